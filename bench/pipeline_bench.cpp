// Cost of ProcessStereo and ProcessMono per frame, in blocks of 256 frames
// at 44100 Hz, and the same figures as ratios to two references timed in
// the same run: a copy of the block, and the product at its defaults (both
// exponents 0, so the gain path is skipped and the recursive filters and
// the delay are what remains). The straightforward pipeline kept for the
// tests is timed as well.
//
//   kelbrin_bench [--benchmark_filter=...] [--benchmark_min_time=...]
//                 [--benchmark_repetitions=N]
// The summary after the run takes the fastest repetition of each case, the
// one least disturbed by other work on the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dsp/shaper.h"
#include "tests/native/perf/reference_pipeline.h"
#include "tests/native/perf/test_signals.h"

namespace {

using namespace kelbrin;

constexpr int kBlock = 256;
constexpr int32_t kRate = 44100;
constexpr int32_t kProcessMode = 3;

using ProcessFn = bool (*)(ShaperState&, float*, int32_t, int32_t);

struct Params {
  const char* name;
  uint8_t attack;
  uint8_t sustain;
};
constexpr Params kParams[] = {
    {"defaults", 64, 64}, {"shaping", 110, 20}, {"A0_S128", 0, 128}, {"A128_S0", 128, 0}};

struct StateDeleter {
  void operator()(ShaperState* s) const {
    s->~ShaperState();
    ::operator delete(s);
  }
};
using StatePtr = std::unique_ptr<ShaperState, StateDeleter>;

StatePtr NewState(bool hilbert, const Params& p) {
  StatePtr s(new (::operator new(sizeof(ShaperState))) ShaperState());
  const GlobalValues defaults = {{64, 0, p.attack, p.sustain, uint8_t(hilbert ? 1 : 0), 52, 29, 108,
                                  76, 85, 88, 36}};
  ApplyParameters(*s, defaults, &kRate);
  Reconfigure(*s, &kRate);
  return s;
}

const std::vector<float>& Drum() {
  static const std::vector<float> drum = signals::DrumLoop(2 * kRate);
  return drum;
}
const std::vector<float>& DrumMono() {
  static const std::vector<float> drum = signals::LeftChannel(Drum());
  return drum;
}

// The running state that decays in silence.
struct DecayState {
  HilbertPair hilbertL, hilbertR;
  PeakFollower followers[4];
  OnePoleSmoother smoothers[4];
};
DecayState Save(const ShaperState& s) {
  return {s.hilbertL,
          s.hilbertR,
          {s.attackFollowerL, s.attackFollowerR, s.sustainFollowerL, s.sustainFollowerR},
          {s.attackFastSmoother, s.sustainFastSmoother, s.attackSlowSmoother, s.sustainSlowSmoother}};
}
void Restore(ShaperState& s, const DecayState& d) {
  s.hilbertL = d.hilbertL;
  s.hilbertR = d.hilbertR;
  s.attackFollowerL = d.followers[0];
  s.attackFollowerR = d.followers[1];
  s.sustainFollowerL = d.followers[2];
  s.sustainFollowerR = d.followers[3];
  s.attackFastSmoother = d.smoothers[0];
  s.sustainFastSmoother = d.smoothers[1];
  s.attackSlowSmoother = d.smoothers[2];
  s.sustainSlowSmoother = d.smoothers[3];
}

void SetFrameCounter(benchmark::State& state) {
  state.counters["frame"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Drum loop: each block is copied from the loop into the work buffer, then
// processed in place.
void RunDrum(benchmark::State& state, ProcessFn fn, int channels, bool hilbert, Params p) {
  StatePtr s = NewState(hilbert, p);
  const std::vector<float>& src = channels == 2 ? Drum() : DrumMono();
  const size_t blockFloats = size_t(kBlock) * channels;
  const size_t blocks = src.size() / blockFloats;
  std::vector<float> work(blockFloats);
  size_t b = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), src.data() + b * blockFloats, blockFloats * sizeof(float));
    if (fn) fn(*s, work.data(), kBlock, kProcessMode);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
    if (++b == blocks) b = 0;
  }
  SetFrameCounter(state);
}

// Silence after a loud burst: the state after 0.25 s of drums and 2.5 s of
// silence, where the decaying all-pass history and follower levels reach
// the subnormal range; it is restored every 16 blocks so that the timed
// blocks stay in that tail.
void RunSilence(benchmark::State& state, ProcessFn fn, int channels, bool hilbert, Params p) {
  StatePtr s = NewState(hilbert, p);
  const std::vector<float>& src = channels == 2 ? Drum() : DrumMono();
  const size_t blockFloats = size_t(kBlock) * channels;
  std::vector<float> work(blockFloats);
  const int burstBlocks = kRate / 4 / kBlock;
  for (int b = 0; b < burstBlocks; ++b) {
    std::memcpy(work.data(), src.data() + b * blockFloats, blockFloats * sizeof(float));
    fn(*s, work.data(), kBlock, kProcessMode);
  }
  const int silentBlocks = kRate * 5 / 2 / kBlock;
  for (int b = 0; b < silentBlocks; ++b) {
    std::fill(work.begin(), work.end(), 0.0f);
    fn(*s, work.data(), kBlock, kProcessMode);
  }
  const DecayState tail = Save(*s);
  int k = 0;
  for (auto _ : state) {
    std::fill(work.begin(), work.end(), 0.0f);
    fn(*s, work.data(), kBlock, kProcessMode);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
    if (++k == 16) {
      k = 0;
      Restore(*s, tail);
    }
  }
  SetFrameCounter(state);
}

// ---- Collecting the figures for the summary ----

struct Figure {
  double nsPerFrame;
};
std::map<std::string, Figure> figures;

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // The least disturbed of the repetitions.
      const double ns = r.real_accumulated_time * 1e9 / double(r.iterations) / kBlock;
      const auto it = figures.find(r.benchmark_name());
      if (it == figures.end() || ns < it->second.nsPerFrame) figures[r.benchmark_name()] = {ns};
    }
  }
};

std::string Name(const char* channels, const char* pipeline, const char* path, const char* params,
                 const char* signal) {
  return std::string(channels) + "/" + pipeline + "/" + path + "/" + params + "/" + signal;
}

double Get(const std::string& name) {
  const auto it = figures.find(name);
  return it == figures.end() ? 0.0 : it->second.nsPerFrame;
}

void PrintSummary() {
  std::printf("\n%-44s %9s %8s %8s %8s\n", "case (block 256, 44100 Hz)", "ns/frame", "x copy",
              "x dflt", "x drum");
  for (const auto& [name, f] : figures) {
    // name: channels/pipeline/path/params/signal
    std::vector<std::string> part;
    size_t from = 0;
    for (size_t to; (to = name.find('/', from)) != std::string::npos; from = to + 1)
      part.push_back(name.substr(from, to - from));
    part.push_back(name.substr(from));
    if (part.size() < 5) continue;
    const double copy = Get(part[0] + "/copy/-/-/drum");
    const double dflt = Get(Name(part[0].c_str(), "product", part[2].c_str(), "defaults", "drum"));
    const double drum = Get(Name(part[0].c_str(), part[1].c_str(), part[2].c_str(), part[3].c_str(), "drum"));
    std::printf("%-44s %9.2f", name.c_str(), f.nsPerFrame);
    if (copy > 0) std::printf(" %8.2f", f.nsPerFrame / copy); else std::printf(" %8s", "-");
    if (dflt > 0 && part[1] != "copy") std::printf(" %8.2f", f.nsPerFrame / dflt); else std::printf(" %8s", "-");
    if (part[4] != "drum" && drum > 0) std::printf(" %8.2f", f.nsPerFrame / drum); else std::printf(" %8s", "-");
    std::printf("\n");
  }
}

void Register() {
  struct Pipeline {
    const char* name;
    ProcessFn mono;
    ProcessFn stereo;
  };
  const Pipeline product = {"product", ProcessMono, ProcessStereo};
  const Pipeline straight = {"straightforward", reference::ProcessMono, reference::ProcessStereo};
  for (int channels : {2, 1}) {
    const char* ch = channels == 2 ? "stereo" : "mono";
    benchmark::RegisterBenchmark(Name(ch, "copy", "-", "-", "drum").c_str(), RunDrum, nullptr,
                                 channels, true, kParams[0]);
    for (bool hilbert : {true, false}) {
      const char* path = hilbert ? "hilbert" : "peak";
      auto add = [&](const Pipeline& pl, const Params& p, const char* paramName) {
        const ProcessFn fn = channels == 2 ? pl.stereo : pl.mono;
        benchmark::RegisterBenchmark(Name(ch, pl.name, path, paramName, "drum").c_str(), RunDrum, fn,
                                     channels, hilbert, p);
        benchmark::RegisterBenchmark(Name(ch, pl.name, path, paramName, "silence").c_str(),
                                     RunSilence, fn, channels, hilbert, p);
      };
      for (const Params& p : kParams) add(product, p, p.name);
      add(straight, kParams[0], kParams[0].name);
      add(straight, kParams[1], kParams[1].name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
