// Cost per frame of "ov kelbrin2.dll" as the host runs it: loaded by file
// name, driven through its exports and the slots of the machine's table,
// blocks of 256 frames at 44100 Hz, timed with QueryPerformanceCounter.
//
//   dll_bench [--smoke] [--repetitions N] [--filter TEXT] [--native SUMMARY]
//
// The cases are those of the native benchmark (bench/), under the same
// names; a copy of the block is timed as the reference loop. Every case
// runs N times (default 9, at least 5), the repetitions interleaved across
// the cases in a shuffled order that changes from one round to the next,
// so that a burst of other work on the machine slows a few repetitions of
// many cases rather than every repetition of one. The table gives the
// fastest and the median repetition of each case.
//
// --native SUMMARY reads the summary that kelbrin_bench printed (lines of
// name, fastest and median ns per frame) and adds the ratio of the DLL's
// fastest repetition to the native one; the last line gives the largest.
// --filter TEXT: only the cases whose names contain TEXT (and the copy).
// --smoke: a few blocks per case, two rounds, for ctest.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/host.h"
#include "tests/support/test_signals.h"

namespace {

constexpr int kBlock = 256;
constexpr int kRate = 44100;

// A machine at 44100 Hz with the given envelope follower and shape.
struct Machine {
  host::RawMachine raw;
  host::HostAudioInfo info;

  Machine(void* (*create)(), bool hilbert, uint8_t attack, uint8_t sustain) : raw(create()) {
    raw.WireAudioInfo(&info);
    const uint8_t bytes[12] = {64, 0, attack, sustain, uint8_t(hilbert ? 1 : 0), 52, 29, 108, 76, 85, 88, 36};
    std::memcpy(raw.GlobalValues(), bytes, sizeof bytes);
    raw.ApplyParameters();
    raw.Reconfigure(0);
  }
  ~Machine() { raw.Destroy(); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  bool Process(int channels, float* x, int frames) {
    return channels == 2 ? raw.ProcessStereo(x, frames, 3) : raw.ProcessMono(x, frames, 3);
  }
};

double Now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return double(c.QuadPart) / double(f.QuadPart);
}

const std::vector<float>& Drum(int channels) {
  static const std::vector<float> drum = kelbrin::signals::DrumLoop(2 * kRate);
  static const std::vector<float> drumMono = kelbrin::signals::LeftChannel(drum);
  return channels == 2 ? drum : drumMono;
}

// One case: its machine (none for the copy), its place in the loop, and the
// time of each repetition.
struct Case {
  std::string name;
  int channels;
  bool hilbert, silence, copyOnly;
  uint8_t attack, sustain;
  std::unique_ptr<Machine> machine;
  std::vector<float> work;
  size_t block = 0;
  std::vector<double> ns;  // per frame, one per repetition

  // A fresh machine; for silence, after a burst of drums and 2.5 s of
  // silence, the decaying tail that the native benchmark times as well.
  void Prepare(void* (*create)()) {
    work.assign(size_t(kBlock) * size_t(channels), 0.0f);
    block = 0;
    if (copyOnly) return;
    machine.reset();
    machine = std::make_unique<Machine>(create, hilbert, attack, sustain);
    if (!silence) return;
    const std::vector<float>& src = Drum(channels);
    for (int b = 0; b < kRate / 4 / kBlock; ++b) {
      std::memcpy(work.data(), src.data() + size_t(b) * work.size(), work.size() * sizeof(float));
      machine->Process(channels, work.data(), kBlock);
    }
    for (int b = 0; b < kRate * 5 / 2 / kBlock; ++b) {
      std::fill(work.begin(), work.end(), 0.0f);
      machine->Process(channels, work.data(), kBlock);
    }
  }

  // Times `blocks` blocks: each copied from the loop (or silent), then
  // processed in place. Silence runs in stretches of 16 blocks, each from a
  // freshly prepared tail (as the native benchmark restores the tail every
  // 16 blocks): further into the silence the envelopes settle and the cost
  // changes. Returns a sample of the output, to keep the work.
  float Repetition(void* (*create)(), int blocks) {
    const std::vector<float>& src = Drum(channels);
    const size_t loopBlocks = src.size() / (size_t(kBlock) * size_t(channels));
    const int stretch = silence ? std::min(blocks, 16) : blocks;
    float sink = 0.0f;
    double seconds = 0.0;
    int done = 0;
    while (done < blocks) {
      if (silence) Prepare(create);
      const int n = std::min(stretch, blocks - done);
      const double t0 = Now();
      for (int k = 0; k < n; ++k) {
        if (silence)
          std::fill(work.begin(), work.end(), 0.0f);
        else
          std::memcpy(work.data(), src.data() + block * work.size(), work.size() * sizeof(float));
        if (!copyOnly) machine->Process(channels, work.data(), kBlock);
        sink += work[size_t(k) % work.size()];
        if (++block == loopBlocks) block = 0;
      }
      seconds += Now() - t0;
      done += n;
    }
    ns.push_back(seconds * 1e9 / (double(blocks) * kBlock));
    return sink;
  }
};

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The fastest ns per frame of each case in kelbrin_bench's summary, the
// table after its "case (...)" heading: lines "name fastest median ...",
// the name with four slashes.
std::map<std::string, double> ReadNative(const char* path) {
  std::map<std::string, double> out;
  FILE* f = std::fopen(path, "r");
  if (!f) return out;
  char line[512];
  bool inSummary = false;  // the per-repetition lines before it are per block
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "case (", 6) == 0) inSummary = true;
    if (!inSummary) continue;
    char name[256];
    double fastest = 0.0;
    if (std::sscanf(line, "%255s %lf", name, &fastest) == 2 && fastest > 0.0 &&
        std::count(name, name + std::strlen(name), '/') == 4)
      out[name] = fastest;
  }
  std::fclose(f);
  return out;
}

// xorshift32: the shuffled order of each round, the same in every run.
uint32_t NextRandom(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int repetitions = 9;
  const char* nativePath = nullptr;
  const char* filter = "";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--filter") == 0 && i + 1 < argc) {
      filter = argv[++i];
    } else if (std::strcmp(argv[i], "--native") == 0 && i + 1 < argc) {
      nativePath = argv[++i];
    } else {
      std::printf("usage: dll_bench [--smoke] [--repetitions N (5 or more)] [--filter TEXT] [--native SUMMARY]\n");
      return 2;
    }
  }
  if (smoke) repetitions = 2;
  else if (repetitions < 5 || repetitions > 1000) {
    std::printf("dll_bench: --repetitions takes 5 to 1000\n");
    return 2;
  }
  std::map<std::string, double> native;
  if (nativePath) {
    native = ReadNative(nativePath);
    if (native.empty()) {
      std::printf("dll_bench: no figures read from %s (the summary of kelbrin_bench)\n", nativePath);
      return 2;
    }
  }

  host::Library dll;
  if (!dll.Load()) {
    std::printf("cannot load ov kelbrin2.dll or its exports\n");
    return 1;
  }
  void* (*const create)() = dll.createMachine;
  const int blocks = smoke ? 8 : 2000;

  struct Params {
    const char* name;
    uint8_t attack, sustain;
  };
  const Params params[] = {{"defaults", 64, 64}, {"shaping", 110, 20}, {"A0_S128", 0, 128}, {"A128_S0", 128, 0}};
  std::vector<Case> cases;
  for (int channels : {2, 1}) {
    const char* ch = channels == 2 ? "stereo" : "mono";
    cases.push_back({std::string(ch) + "/copy/-/-/drum", channels, true, false, true, 64, 64, {}, {}, 0, {}});
    for (bool hilbert : {true, false})
      for (const Params& p : params)
        for (bool silence : {false, true}) {
          if (silence && p.attack != 110 && p.attack != 64) continue;
          const std::string name = std::string(ch) + "/product/" + (hilbert ? "hilbert" : "peak") + "/" + p.name +
                                   (silence ? "/silence" : "/drum");
          if (name.find(filter) == std::string::npos) continue;
          cases.push_back({name, channels, hilbert, silence, false, p.attack, p.sustain, {}, {}, 0, {}});
        }
  }

  std::vector<size_t> order(cases.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  uint32_t seed = 0x6b656c62u;
  volatile float sink = 0.0f;
  for (int r = 0; r < repetitions; ++r) {
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[NextRandom(seed) % i]);
    for (size_t i : order) {
      Case& c = cases[i];
      if (r == 0 && !c.silence) c.Prepare(create);
      sink = sink + c.Repetition(create, c.silence ? blocks / 8 : blocks);
    }
  }

  std::printf("%-40s %9s %9s %8s%s\n", "case (DLL, block 256, 44100 Hz)", "ns/frame", "median", "x copy",
              native.empty() ? "" : " x native");
  int failures = 0;
  double worst = 0.0;
  std::string worstName;
  for (const Case& c : cases) {
    const double fastest = Min(c.ns);
    double copy = 0.0;
    for (const Case& k : cases)
      if (k.copyOnly && k.channels == c.channels) copy = Min(k.ns);
    std::printf("%-40s %9.2f %9.2f %8.2f", c.name.c_str(), fastest, Median(c.ns), copy > 0 ? fastest / copy : 0.0);
    if (!native.empty()) {
      const auto it = native.find(c.name);
      if (it != native.end() && !c.copyOnly) {
        const double ratio = fastest / it->second;
        std::printf(" %8.3f", ratio);
        if (ratio > worst) {
          worst = ratio;
          worstName = c.name;
        }
      } else {
        std::printf(" %8s", "-");
      }
    }
    std::printf("\n");
    if (!(fastest > 0.0)) ++failures;
  }
  if (!native.empty()) {
    if (worstName.empty())
      std::printf("no case of the DLL found in %s\n", nativePath);
    else
      std::printf("largest ratio of the DLL to native (fastest repetitions): %.3f (%s)\n", worst, worstName.c_str());
  }
  for (Case& c : cases) c.machine.reset();
  dll.Unload();
  return failures == 0 ? 0 : 1;
}
