// Cost per frame of "ov kelbrin2.dll" as the host runs it: loaded by file
// name, driven through its exports and the slots of the machine's table,
// blocks of 256 frames at 44100 Hz, timed with QueryPerformanceCounter.
//
//   dll_bench [--smoke]     (--smoke: a few blocks per case, for ctest)
//
// The cases are those of the native benchmark (bench/), for the ratio of
// the two figures; a copy of the block is timed as the reference loop.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/host.h"
#include "tests/native/perf/test_signals.h"

namespace {

constexpr int kBlock = 256;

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

// ns per frame, the fastest of `rounds` rounds of `blocks` blocks.
double Time(void* (*create)(), int channels, bool hilbert, uint8_t attack, uint8_t sustain,
            bool silence, bool copyOnly, int blocks, int rounds) {
  static const std::vector<float> drum = kelbrin::signals::DrumLoop(2 * 44100);
  static const std::vector<float> drumMono = kelbrin::signals::LeftChannel(drum);
  const std::vector<float>& src = channels == 2 ? drum : drumMono;
  const size_t blockFloats = size_t(kBlock) * channels;
  const size_t loopBlocks = src.size() / blockFloats;
  std::vector<float> work(blockFloats);
  Machine m(create, hilbert, attack, sustain);
  if (silence) {  // a burst, then 2.5 s of silence: the decaying tail
    for (int b = 0; b < 44100 / 4 / kBlock; ++b) {
      std::memcpy(work.data(), src.data() + b * blockFloats, blockFloats * sizeof(float));
      m.Process(channels, work.data(), kBlock);
    }
    for (int b = 0; b < 44100 * 5 / 2 / kBlock; ++b) {
      std::fill(work.begin(), work.end(), 0.0f);
      m.Process(channels, work.data(), kBlock);
    }
  }
  double best = 1e30;
  size_t b = 0;
  volatile float sink = 0.0f;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = Now();
    for (int k = 0; k < blocks; ++k) {
      if (silence)
        std::fill(work.begin(), work.end(), 0.0f);
      else
        std::memcpy(work.data(), src.data() + b * blockFloats, blockFloats * sizeof(float));
      if (!copyOnly) m.Process(channels, work.data(), kBlock);
      sink = sink + work[k % blockFloats];
      if (++b == loopBlocks) b = 0;
    }
    const double ns = (Now() - t0) * 1e9 / (double(blocks) * kBlock);
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  host::Library dll;
  if (!dll.Load()) {
    std::printf("cannot load ov kelbrin2.dll or its exports\n");
    return 1;
  }
  void* (*const create)() = dll.createMachine;
  const int blocks = smoke ? 8 : 2000;
  const int rounds = smoke ? 1 : 7;
  struct Case {
    const char* params;
    uint8_t attack, sustain;
  };
  const Case params[] = {{"defaults", 64, 64}, {"shaping", 110, 20}, {"A0_S128", 0, 128}, {"A128_S0", 128, 0}};
  std::printf("%-40s %9s %8s\n", "case (DLL, block 256, 44100 Hz)", "ns/frame", "x copy");
  int failures = 0;
  for (int channels : {2, 1}) {
    const char* ch = channels == 2 ? "stereo" : "mono";
    const double copy = Time(create, channels, true, 64, 64, false, true, blocks, rounds);
    std::printf("%s/copy/-/-/drum%*s %9.2f %8.2f\n", ch, int(40 - std::strlen(ch) - 14), "", copy, 1.0);
    for (bool hilbert : {true, false})
      for (const Case& c : params)
        for (bool silence : {false, true}) {
          if (silence && c.attack != 110 && c.attack != 64) continue;
          const double ns = Time(create, channels, hilbert, c.attack, c.sustain, silence, false, blocks, rounds);
          char name[96];
          std::snprintf(name, sizeof name, "%s/product/%s/%s/%s", ch, hilbert ? "hilbert" : "peak",
                        c.params, silence ? "silence" : "drum");
          std::printf("%-40s %9.2f %8.2f\n", name, ns, copy > 0 ? ns / copy : 0.0);
          if (!(ns > 0.0)) ++failures;
        }
  }
  dll.Unload();
  return failures == 0 ? 0 : 1;
}
