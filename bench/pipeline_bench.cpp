// Cost of ProcessStereo and ProcessMono per frame, in blocks of 256 frames
// at 44100 Hz, and the same figures as ratios to two references timed in
// the same run: a copy of the block, and the product at its defaults (both
// exponents 0, so the gain path is skipped and the recursive filters and
// the delay are what remains). The straightforward pipeline kept for the
// tests is timed as well, and, where the processor has AVX2, the two-lane
// kernel that runs where it has not, and ShaperExtras::Process (the LV2
// plugins' entry: neutral, with meters, with the mono ring, with mix and
// detector high-pass) beside the plain call ("x mach"). Two peers run in
// the same process through lilv on the same drum loop (scaled to LV2's full scale of 1), block and rate:
// Calf's Transient Designer (attack boost 0.5, release boost -0.5), the
// measure of the summary, and MDA Transient (attack 0.75, release 0.25).
//
//   kelbrin_bench [--benchmark_filter=...] [--benchmark_min_time=...]
//                 [--benchmark_repetitions=N]
// By default each case runs 5 times for 0.2 s, the repetitions of all cases
// interleaved in random order. The summary after
// the run gives the fastest repetition of each case (the one least
// disturbed by other work on the machine) and the median, and the ratios
// of the fastest ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/lv2_runner.h"
#include "dsp/extras.h"
#include "dsp/kernels.h"
#include "dsp/shaper.h"
#include "tests/support/reference_pipeline.h"
#include "tests/support/test_signals.h"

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

// ---- The front ends' extras ----

// ShaperExtras::Process in place of the plain call, as the LV2 plugins run
// it: neutral (mix 1, filter off: the cost of a plugin with no UI open, and
// with the meters it feeds its control outputs), neutral with the mono
// ring, and with the mix at 50 % and the detector high-pass at 120 Hz.
enum class ExtrasCase { kNeutral, kMeters, kRing, kMixFilter };
struct ExtrasRun {
  ShaperExtras extras;
  SnapshotRing ring;
  PeakMeter input, output;
  GainMeter gain;
};
template <ExtrasCase kCase>
ExtrasRun& ExtrasOf() {
  static ExtrasRun run;
  static const bool configured = [] {
    run.extras.Configure(kRate);
    run.extras.SetMix(kCase == ExtrasCase::kMixFilter ? 0.5 : 1.0);
    run.extras.SetDetectorHighPass(kCase == ExtrasCase::kMixFilter ? 120.0 : 0.0);
    run.input.Configure(kRate, 32768.0);
    run.output.Configure(kRate, 32768.0);
    run.gain.Configure(kRate);
    return true;
  }();
  (void)configured;
  return run;
}
template <ExtrasCase kCase, int kChannels>
bool RunExtras(ShaperState& s, float* x, int32_t frames, int32_t) {
  ExtrasRun& r = ExtrasOf<kCase>();
  if (kCase == ExtrasCase::kMeters) r.input.Add(x, kChannels * frames);
  r.extras.Process(s, x, frames, kChannels, kCase == ExtrasCase::kRing ? &r.ring : nullptr);
  if (kCase == ExtrasCase::kMeters) {
    r.output.Add(x, kChannels * frames);
    r.input.EndBlock(frames);
    r.output.EndBlock(frames);
    r.gain.Update(r.extras.LastGains(), frames);
    benchmark::DoNotOptimize(r.input.Db() + r.output.Db() + r.gain.Db());
  }
  return true;
}

// ---- Peers, through lilv ----

struct Peer {
  const char* name;  // in the case names
  const char* uri;
  const char* package;  // the Debian package that provides it
  struct Control {
    const char* symbol;  // null: none (the rest of the array)
    float value;
  } controls[4];
  int channels = 2;
  const char* bundle = "";  // the folder it is loaded from; "": the LV2 path
  const char* unconnectedAtom = nullptr;  // an atom port left unconnected
};
constexpr Peer kPeers[] = {
    {"calf", "http://calf.sourceforge.net/plugins/TransientDesigner", "calf-plugins",
     {{"attack_boost", 0.5f}, {"release_boost", -0.5f}}},
    {"mda", "http://drobilla.net/plugins/mda/Transient", "mda-lv2", {{"attack", 0.75f}, {"release", 0.25f}}},
};
constexpr const char* kPeerParams = "boost";

// The project's own LV2 plugins from the build tree's bundle, at the
// "shaping" bytes 110 and 20: their cases sit beside the machine's
// hilbert/shaping ones, and "x mach" is the ratio. The "lv2" pipeline has
// the extras at their neutral defaults (mix 100 %, filter off), its meters
// and its notify port for the UI connected, as a host with no UI open runs
// it; "lv2nonotify" leaves notify unconnected; "lv2mixhp" mixes at 50 % with
// the detector's high-pass at 120 Hz.
struct OwnPlugin {
  const char* pipeline;
  Peer plugin;
};
constexpr const char* kOwnPipeline = "lv2";
constexpr OwnPlugin kOwnPlugins[] = {
    {kOwnPipeline,
     {"stereo", "urn:ov-kelbrin2:stereo", "-", {{"attack", 46.0f}, {"sustain", -44.0f}}, 2,
      KELBRIN_LV2_BUNDLE_DIR}},
    {kOwnPipeline,
     {"mono", "urn:ov-kelbrin2:mono", "-", {{"attack", 46.0f}, {"sustain", -44.0f}}, 1,
      KELBRIN_LV2_BUNDLE_DIR}},
    {"lv2nonotify",
     {"stereo", "urn:ov-kelbrin2:stereo", "-", {{"attack", 46.0f}, {"sustain", -44.0f}}, 2,
      KELBRIN_LV2_BUNDLE_DIR, "notify"}},
    {"lv2nonotify",
     {"mono", "urn:ov-kelbrin2:mono", "-", {{"attack", 46.0f}, {"sustain", -44.0f}}, 1,
      KELBRIN_LV2_BUNDLE_DIR, "notify"}},
    {"lv2mixhp",
     {"stereo", "urn:ov-kelbrin2:stereo", "-",
      {{"attack", 46.0f}, {"sustain", -44.0f}, {"mix", 50.0f}, {"detector_hp", 120.0f}}, 2,
      KELBRIN_LV2_BUNDLE_DIR}},
    {"lv2mixhp",
     {"mono", "urn:ov-kelbrin2:mono", "-",
      {{"attack", 46.0f}, {"sustain", -44.0f}, {"mix", 50.0f}, {"detector_hp", 120.0f}}, 1,
      KELBRIN_LV2_BUNDLE_DIR}},
};

// The peer loaded with its controls set, or null with the reason in `error`.
std::unique_ptr<bench::Lv2Plugin> LoadPeer(const Peer& peer, std::string& error) {
  std::unique_ptr<bench::Lv2Plugin> p = bench::Lv2Plugin::Load(peer.uri, kRate, kBlock, error, peer.bundle);
  if (!p) return nullptr;
  if (p->AudioInputs() < peer.channels || p->AudioOutputs() < peer.channels) {
    error = "it has fewer than " + std::to_string(peer.channels) + " audio inputs or outputs";
    return nullptr;
  }
  if (peer.unconnectedAtom && !p->DisconnectAtom(peer.unconnectedAtom)) {
    error = std::string("it has no atom port \"") + peer.unconnectedAtom + "\"";
    return nullptr;
  }
  for (const Peer::Control& c : peer.controls)
    if (c.symbol && !p->SetControl(c.symbol, c.value)) {
      error = std::string("it has no control input \"") + c.symbol + "\"";
      return nullptr;
    }
  return p;
}

// The drum loop as two planar channels at LV2's full scale.
struct Planar {
  std::vector<float> left, right;
};
const Planar& DrumPlanar() {
  static const Planar planar = [] {
    const std::vector<float>& d = Drum();
    Planar p;
    p.left.resize(d.size() / 2);
    p.right.resize(d.size() / 2);
    for (size_t i = 0; i < p.left.size(); ++i) {
      p.left[i] = d[2 * i] / 32768.0f;
      p.right[i] = d[2 * i + 1] / 32768.0f;
    }
    return p;
  }();
  return planar;
}

// A peer in place (stereo, or the left channel for a mono plugin), as the
// machine runs: each block is copied from
// the loop into the two channel buffers, then processed. Silence: after the
// same burst and 2.5 s of silence as RunSilence, silent blocks run on (a
// plugin's state cannot be restored, so its tail keeps decaying).
void RunPeer(benchmark::State& state, const Peer* peer, bool silence) {
  std::string error;
  std::unique_ptr<bench::Lv2Plugin> p = LoadPeer(*peer, error);
  if (!p) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<float> left(kBlock), right(kBlock);
  p->ConnectInput(0, left.data());
  p->ConnectOutput(0, left.data());
  if (peer->channels == 2) {
    p->ConnectInput(1, right.data());
    p->ConnectOutput(1, right.data());
  }
  const Planar& src = DrumPlanar();
  const size_t blocks = src.left.size() / kBlock;
  auto load = [&](size_t b) {
    std::memcpy(left.data(), src.left.data() + b * kBlock, kBlock * sizeof(float));
    std::memcpy(right.data(), src.right.data() + b * kBlock, kBlock * sizeof(float));
  };
  auto quiet = [&] {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
  };
  if (silence) {
    for (int b = 0; b < kRate / 4 / kBlock; ++b) {
      load(size_t(b));
      p->Run(kBlock);
    }
    for (int b = 0; b < kRate * 5 / 2 / kBlock; ++b) {
      quiet();
      p->Run(kBlock);
    }
  }
  size_t b = 0;
  for (auto _ : state) {
    if (silence)
      quiet();
    else
      load(b);
    p->Run(kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
    if (++b == blocks) b = 0;
  }
  SetFrameCounter(state);
}

// ---- Collecting the figures for the summary ----

// ns per frame of every repetition of each case.
std::map<std::string, std::vector<double>> figures;

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      figures[r.benchmark_name()].push_back(r.real_accumulated_time * 1e9 / double(r.iterations) / kBlock);
    }
  }
};

std::string Name(const char* channels, const char* pipeline, const char* path, const char* params,
                 const char* signal) {
  return std::string(channels) + "/" + pipeline + "/" + path + "/" + params + "/" + signal;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The fastest repetition of a case, 0 if it did not run.
double Get(const std::string& name) {
  const auto it = figures.find(name);
  return it == figures.end() || it->second.empty() ? 0.0 : Min(it->second);
}

void PrintRatio(double ns, double reference, bool shown) {
  if (shown && reference > 0)
    std::printf(" %8.3f", ns / reference);
  else
    std::printf(" %8s", "-");
}

void PrintSummary() {
  const double calf = Get(Name("stereo", "calf", "-", kPeerParams, "drum"));
  std::printf("\n%-48s %8s %8s %8s %8s %8s %8s %8s\n", "case (block 256, 44100 Hz; min of reps)", "ns/frame",
              "median", "x copy", "x dflt", "x calf", "x drum", "x mach");
  for (const auto& [name, reps] : figures) {
    if (reps.empty()) continue;
    // name: channels/pipeline/path/params/signal
    std::vector<std::string> part;
    size_t from = 0;
    for (size_t to; (to = name.find('/', from)) != std::string::npos; from = to + 1)
      part.push_back(name.substr(from, to - from));
    part.push_back(name.substr(from));
    if (part.size() < 5) continue;
    const bool measured = part[1] != "copy";
    const double ns = Min(reps);
    const double copy = Get(part[0] + "/copy/-/-/drum");
    const double dflt = Get(Name(part[0].c_str(), "product", part[2].c_str(), "defaults", "drum"));
    const double drum = Get(Name(part[0].c_str(), part[1].c_str(), part[2].c_str(), part[3].c_str(), "drum"));
    std::printf("%-48s %8.2f %8.2f", name.c_str(), ns, Median(reps));
    PrintRatio(ns, copy, true);
    PrintRatio(ns, dflt, measured);
    PrintRatio(ns, calf, measured);
    PrintRatio(ns, drum, part[4] != "drum");
    // The plugin beside the machine at the same settings and signal.
    const double machine = Get(Name(part[0].c_str(), "product", part[2].c_str(), part[3].c_str(), part[4].c_str()));
    PrintRatio(ns, machine, part[1].rfind(kOwnPipeline, 0) == 0 || part[1].rfind("extras", 0) == 0);
    std::printf("\n");
  }
  if (calf == 0) std::printf("(Calf's stereo drum case did not run: no \"x calf\" ratios)\n");
}

void Register() {
  struct Pipeline {
    const char* name;
    ProcessFn mono;
    ProcessFn stereo;
  };
  const Pipeline product = {"product", ProcessMono, ProcessStereo};
  const Pipeline straight = {"straightforward", reference::ProcessMono, reference::ProcessStereo};
  // What runs on a processor without AVX2, where this one has it.
  const Pipeline twoLane = {
      "twolane",
      [](ShaperState& st, float* x, int32_t n, int32_t m) { return ProcessMonoWith(Kernel::kTwoLane, st, x, n, m); },
      [](ShaperState& st, float* x, int32_t n, int32_t m) {
        return ProcessStereoWith(Kernel::kTwoLane, st, x, n, m);
      }};
  const Pipeline extras[] = {
      {"extras", RunExtras<ExtrasCase::kNeutral, 1>, RunExtras<ExtrasCase::kNeutral, 2>},
      {"extrasmeters", RunExtras<ExtrasCase::kMeters, 1>, RunExtras<ExtrasCase::kMeters, 2>},
      {"extrasring", RunExtras<ExtrasCase::kRing, 1>, nullptr},
      {"extrasmixhp", RunExtras<ExtrasCase::kMixFilter, 1>, RunExtras<ExtrasCase::kMixFilter, 2>},
  };
  const bool timeTwoLane = BestKernel() != Kernel::kTwoLane;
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
      if (timeTwoLane) {
        add(twoLane, kParams[0], kParams[0].name);
        add(twoLane, kParams[1], kParams[1].name);
      }
      add(straight, kParams[0], kParams[0].name);
      add(straight, kParams[1], kParams[1].name);
      for (const Pipeline& pl : extras)
        if (channels == 2 ? pl.stereo : pl.mono) {
          add(pl, kParams[0], kParams[0].name);
          add(pl, kParams[1], kParams[1].name);
        }
    }
  }
  for (const Peer& peer : kPeers)
    for (bool silence : {false, true})
      benchmark::RegisterBenchmark(Name("stereo", peer.name, "-", kPeerParams, silence ? "silence" : "drum").c_str(),
                                   RunPeer, &peer, silence);
  for (const OwnPlugin& own : kOwnPlugins)
    for (bool silence : {false, true})
      benchmark::RegisterBenchmark(
          Name(own.plugin.name, own.pipeline, "hilbert", kParams[1].name, silence ? "silence" : "drum").c_str(),
          RunPeer, &own.plugin, silence);
}

// Every peer loads; otherwise says which one does not and why.
bool PeersAvailable() {
  bool ok = true;
  for (const Peer& peer : kPeers) {
    std::string error;
    if (!LoadPeer(peer, error)) {
      std::fprintf(stderr, "kelbrin_bench: the peer %s <%s> is not available: %s.\n"
                   "  It comes with the Debian package %s (bash scripts/setup.sh test installs it).\n",
                   peer.name, peer.uri, error.c_str(), peer.package);
      ok = false;
    }
  }
  for (const OwnPlugin& mine : kOwnPlugins) {
    const Peer& own = mine.plugin;
    std::string error;
    if (!LoadPeer(own, error)) {
      std::fprintf(stderr, "kelbrin_bench: the project's plugin <%s> is not available: %s.\n"
                   "  Build the bundle (target kelbrin2_lv2) into %s.\n",
                   own.uri, error.c_str(), own.bundle);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults: 5 repetitions of 0.2 s, interleaved across the cases; each
  // is left to the command line where it is given there.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.2";
  for (char* flag : {repetitions, interleave, minTime}) {
    const size_t nameLength = size_t(std::strchr(flag, '=') - flag);
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::strncmp(argv[i], flag, nameLength) == 0;
    if (!given) args.insert(args.begin() + 1, flag);
  }
  int count = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  if (!PeersAvailable()) return 1;
  Register();
  // Colour only on a terminal; the summary is often kept in a file.
  SummaryReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
