// ProcessMono and ProcessStereo: the shaper's signal path, chunk by chunk.
//
//   input -> envelope (Hilbert magnitude or |x|) -> peak followers
//         -> fast and slow smoothers (+1e-6 floor)
//         -> gain = max(slowS/fastS, 1)^sustainExp * max(fastA/slowA, 1)^attackExp
//   output = delayed input * gain * masterGain
//
// Each chunk runs in a few passes over its frames, in the order of the
// path above (Chunk): detection; followers, linking, smoothers and floor;
// the clamped ratios; the gains; the delay and the output. Each pass is a
// kernel's (kernel_passes.h), the widest the processor runs (kernels.h):
// within a pass the independent recursions advance together in the lanes
// of one register, with their state in locals, so that their latencies
// overlap. Each step is that of steps.h, which the blocks of blocks.h run
// as well, so the running state is that of the blocks run one after the
// other, to the bit; the floor and the stereo linking are in the
// followers' and smoothers' out arrays. Only the gain, one exponential of
// the summed exponent-weighted logarithms (fast_pow.h), may differ from the
// library's pow in its last bits.
//
// Each call runs under AudioFloatEnvironment (flush to zero, denormals are
// zero, round to nearest), which the caller's state is restored from.
#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/fp_env.h"
#include "dsp/kernel_table.h"
#include "dsp/kernels.h"
#include "dsp/shaper.h"
#include "dsp/steps.h"

// Set by the build where it builds the four-lane kernel.
#ifndef KELBRIN_FOUR_LANE_KERNEL
#define KELBRIN_FOUR_LANE_KERNEL 0
#endif

namespace kelbrin {
namespace {

// The processing modes that only reset; 1 answers true, 0 and 2 false.
enum class Entry { kProcess, kResetTrue, kResetFalse, kNothing };

Entry Classify(const ShaperState& s, const float* samples, int32_t frames, int32_t mode) {
  if (mode == 2 || mode == 0) return Entry::kResetFalse;
  if (mode == 1 || s.bypass == 1) return Entry::kResetTrue;
  if (frames <= 0 || samples == nullptr) return Entry::kNothing;
  return Entry::kProcess;
}

// A kernel this processor cannot run is never called: the two-lane one
// runs instead.
const KernelPasses& Passes(Kernel k) {
#if KELBRIN_FOUR_LANE_KERNEL
  if (k == Kernel::kFourLane && KernelRuns(k)) return avx2::kPasses;
#endif
  (void)k;
  return base::kPasses;
}

// Whether each stage of the pair takes the previous stage's output as its
// input history, as HilbertPair::Tick leaves it; the kernels keep that
// history once.
bool Chained(const HilbertPair& h) {
  for (const AllpassChain* c : {&h.chain1, &h.chain2})
    for (int k = 1; k < 4; ++k) {
      const AllpassStage& prev = c->stages[k - 1];
      const AllpassStage& st = c->stages[k];
      if (std::bit_cast<uint32_t>(st.x1) != std::bit_cast<uint32_t>(prev.y1) ||
          std::bit_cast<uint32_t>(st.x2) != std::bit_cast<uint32_t>(prev.y2))
        return false;
    }
  return true;
}

// The Hilbert magnitudes of a chunk as the followers take them, per
// channel at env + Channels i + channel.
template <int Channels>
void HilbertMagnitudes(const KernelPasses& k, ShaperState& s, const float* x, int n, double* env) {
  HilbertPair* pairs[2] = {&s.hilbertL, &s.hilbertR};
  bool chained = true;
  for (int ch = 0; ch < Channels; ++ch) chained = chained && Chained(*pairs[ch]);
  if (!chained) {
    // A history that the blocks did not leave: the pairs themselves.
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < Channels; ++ch)
        env[Channels * i + ch] = steps::DetectorMagnitude(
            double(pairs[ch]->Magnitude(DetectorInput(x[Channels * i + ch]))));
  } else if (Channels == 2) {
    k.stereoHilbert(s.hilbertL, s.hilbertR, x, n, env);
  } else {
    k.monoHilbert(s.hilbertL, x, n, env);
  }
  for (int ch = 0; ch < Channels; ++ch) pairs[ch]->ClearIfOverflowed();
}

// One analyzer entry every kFramesPerSnapshot frames of a stereo stream.
void Snapshot(ShaperState& s, int n) {
  const int32_t c0 = s.snapshotCountdown;
  if (c0 < 0 || c0 >= n) {
    s.snapshotCountdown = c0 - n;
    return;
  }
  s.snapshotCountdown = c0 - n + kFramesPerSnapshot;
  const double attack = steps::ClampedRatio(double(s.attackFastSmoother.out[c0]),
                                            double(s.attackSlowSmoother.out[c0]));
  const double sustain = steps::ClampedRatio(double(s.sustainSlowSmoother.out[c0]),
                                             double(s.sustainFastSmoother.out[c0]));
  const float fields[kSnapshotFields] = {
      s.attackFollowerL.out[c0],    s.sustainFollowerL.out[c0],    s.attackFastSmoother.out[c0],
      s.attackSlowSmoother.out[c0], s.sustainFastSmoother.out[c0], s.sustainSlowSmoother.out[c0],
      static_cast<float>(attack),   static_cast<float>(sustain)};
  const int32_t index = s.snapshotWriteIndex.load(std::memory_order_relaxed);
  StoreSnapshot(s.snapshots[index], fields);
  s.snapshotWriteIndex.store((index + 1) & (kSnapshotRingSize - 1), std::memory_order_release);
}

// The gain law of a chunk; lanes the kernel leaves to the library take it.
void Gains(const KernelPasses& k, const float* rS, double eS, const float* rA, double eA, int n,
           double* g) {
  const uint32_t ok = k.gainLanes(rS, eS, rA, eA, n, g);
  const uint32_t all = n >= 32 ? 0xffffffffu : (1u << n) - 1u;
  if ((ok & all) == all) return;
  // A non-finite ratio, or a factor or gain beyond the table range.
  for (int i = 0; i < n; ++i)
    if (!(ok & (1u << i)))
      g[i] = steps::HeldGain(std::pow(double(rS[i]), eS), std::pow(double(rA[i]), eA));
}

template <int Channels>
void Chunk(const KernelPasses& k, ShaperState& s, float* x, int n) {
  double env[2 * kMaxChunk];  // what the followers take, per channel
  if (s.hilbertMode != 0)
    HilbertMagnitudes<Channels>(k, s, x, n, env);
  else
    k.peakInputs(x, Channels * n, env);
  (Channels == 2 ? k.stereoEnvelopes : k.monoEnvelopes)(s, env, n);
  if (Channels == 2) Snapshot(s, n);

  // Both exponents 0: a gain of 1 throughout.
  const bool unity = s.attackExponent == 0.0 && s.sustainExponent == 0.0;
  double g[kMaxChunk];
  if (!unity) {
    float attack[kMaxChunk], sustain[kMaxChunk];
    k.ratios(s, n, attack, sustain);
    Gains(k, sustain, s.sustainExponent, attack, s.attackExponent, n, g);
  }
  const float* d =
      Channels == 2 ? s.stereoDelay.ProcessBlock(x, n) : s.monoDelay.ProcessBlock(x, n);
  (Channels == 2 ? k.stereoOutput : k.monoOutput)(d, unity ? nullptr : g, s.masterGain, n, x);
}

template <int Channels>
bool Process(Kernel kernel, ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  const AudioFloatEnvironment environment;
  switch (Classify(s, samples, frames, mode)) {
    case Entry::kResetFalse: ResetState(s); return false;
    case Entry::kResetTrue: ResetState(s); return true;
    case Entry::kNothing: return true;
    case Entry::kProcess: break;
  }
  const KernelPasses& k = Passes(kernel);
  for (int32_t done = 0; done < frames;) {
    const int n = std::min<int32_t>(kMaxChunk, frames - done);
    Chunk<Channels>(k, s, samples + Channels * done, n);
    done += n;
  }
  return true;
}

}  // namespace

const char* KernelName(Kernel k) {
  return k == Kernel::kFourLane ? "four-lane (AVX2)" : "two-lane (SSE2)";
}

bool KernelRuns(Kernel k) {
  if (k == Kernel::kTwoLane) return true;
#if KELBRIN_FOUR_LANE_KERNEL
  return k == Kernel::kFourLane && __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Kernel BestKernel() { return KernelRuns(Kernel::kFourLane) ? Kernel::kFourLane : Kernel::kTwoLane; }

bool ProcessMonoWith(Kernel k, ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1>(k, s, samples, frames, mode);
}

bool ProcessStereoWith(Kernel k, ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2>(k, s, samples, frames, mode);
}

bool ProcessMono(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1>(BestKernel(), s, samples, frames, mode);
}

bool ProcessStereo(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2>(BestKernel(), s, samples, frames, mode);
}

void GainsWith(Kernel k, const float* rS, double eS, const float* rA, double eA, int n, double* g) {
  const AudioFloatEnvironment environment;
  Gains(Passes(k), rS, eS, rA, eA, n, g);
}

void StoreSnapshot(AnalyzerSnapshot& entry, const float (&fields)[kSnapshotFields]) {
  for (int k = 0; k < kSnapshotFields; ++k)
    std::atomic_ref<float>(entry.*kSnapshotField[k]).store(fields[k], std::memory_order_relaxed);
}

AnalyzerSnapshot LoadSnapshot(const AnalyzerSnapshot& entry) {
  AnalyzerSnapshot out;
  auto& shared = const_cast<AnalyzerSnapshot&>(entry);
  for (int k = 0; k < kSnapshotFields; ++k)
    out.*kSnapshotField[k] =
        std::atomic_ref<float>(shared.*kSnapshotField[k]).load(std::memory_order_relaxed);
  return out;
}

}  // namespace kelbrin
