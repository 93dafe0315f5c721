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
// The front ends' extras (extras.h) run the same chunks through a tapped
// entry (ProcessTapped): the detection may read a copy of the input of its
// own (the detector's high-pass), and the chunk hands out the delayed input,
// the mono path's analyzer entries and the range of the applied gain. The
// taps are a template parameter: the machine's calls compile without them.
//
// Each call runs under AudioFloatEnvironment (flush to zero, denormals are
// zero, round to nearest), which the caller's state is restored from.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/extras.h"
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

// The Hilbert magnitudes of a chunk as the followers take them, per
// channel at env + Channels i + channel. The kernels keep each pair's
// all-pass history once (a stage's input history is the output history of
// the stage before): every state the blocks, the kernels and the clears
// leave is of that form.
template <int Channels>
void HilbertMagnitudes(const KernelPasses& k, ShaperState& s, const float* x, int n, double* env) {
  if (Channels == 2)
    k.stereoHilbert(s.hilbertL, s.hilbertR, x, n, env);
  else
    k.monoHilbert(s.hilbertL, x, n, env);
  s.hilbertL.ClearIfOverflowed();
  if (Channels == 2) s.hilbertR.ClearIfOverflowed();
}

// One analyzer entry every kFramesPerSnapshot frames, into a ring of
// `entries` whose next slot `writeIndex` publishes; `countdown` is the
// ring's frames before its next entry.
void Snapshot(const ShaperState& s, int n, int32_t& countdown, AnalyzerSnapshot* entries,
              std::atomic<int32_t>& writeIndex) {
  const int32_t c0 = countdown;
  if (c0 < 0 || c0 >= n) {
    countdown = c0 - n;
    return;
  }
  countdown = c0 - n + kFramesPerSnapshot;
  const double attack = steps::ClampedRatio(double(s.attackFastSmoother.out[c0]),
                                            double(s.attackSlowSmoother.out[c0]));
  const double sustain = steps::ClampedRatio(double(s.sustainSlowSmoother.out[c0]),
                                             double(s.sustainFastSmoother.out[c0]));
  const float fields[kSnapshotFields] = {
      s.attackFollowerL.out[c0],    s.sustainFollowerL.out[c0],    s.attackFastSmoother.out[c0],
      s.attackSlowSmoother.out[c0], s.sustainFastSmoother.out[c0], s.sustainSlowSmoother.out[c0],
      static_cast<float>(attack),   static_cast<float>(sustain)};
  const int32_t index = writeIndex.load(std::memory_order_relaxed);
  StoreSnapshot(entries[index], fields);
  writeIndex.store((index + 1) & (kSnapshotRingSize - 1), std::memory_order_release);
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

// What a tapped chunk reads and writes beside the machine's own path, at
// the chunk's first frame.
struct ChunkTaps {
  const float* detector;  // what the detection reads; the input itself where there is no tap
  float* delayed;         // the chunk's delayed input; null: not kept
  SnapshotRing* ring;     // mono entries; null: none
  PipelineTaps* out;      // the gain range
};

// The applied gains of a chunk (master gain included) into the tap's range.
// The master gain is positive, so the extremes of the products are the
// products of the extremes. A gain is never NaN (the law holds a NaN
// factor at DBL_MAX), so the order of the comparisons does not matter:
// four at a time where the compiler has vector types.
void WidenGainRange(const double* g, double masterGain, int n, PipelineTaps& out) {
  double low = 1.0, high = 1.0;
  if (g != nullptr) {
    low = high = g[0];
    int i = 0;
#if defined(__GNUC__)
    typedef double V2 __attribute__((vector_size(16)));
    V2 lo0 = {low, low}, lo1 = lo0, hi0 = lo0, hi1 = lo0;
    for (; i + 4 <= n; i += 4) {
      V2 a, b;
      std::memcpy(&a, g + i, sizeof a);
      std::memcpy(&b, g + i + 2, sizeof b);
      lo0 = a < lo0 ? a : lo0;
      lo1 = b < lo1 ? b : lo1;
      hi0 = a > hi0 ? a : hi0;
      hi1 = b > hi1 ? b : hi1;
    }
    lo0 = lo1 < lo0 ? lo1 : lo0;
    hi0 = hi1 > hi0 ? hi1 : hi0;
    low = std::min(lo0[0], lo0[1]);
    high = std::max(hi0[0], hi0[1]);
#endif
    for (; i < n; ++i) {
      low = g[i] < low ? g[i] : low;
      high = g[i] > high ? g[i] : high;
    }
  }
  low *= masterGain;
  high *= masterGain;
  out.gainLow = low < out.gainLow ? low : out.gainLow;
  out.gainHigh = high > out.gainHigh ? high : out.gainHigh;
}

// The machine's chunk (no taps: Tapped false, taps unused) or a front end's.
template <int Channels, bool Tapped>
void Chunk(const KernelPasses& k, ShaperState& s, float* x, int n, const ChunkTaps& taps) {
  const float* detected = Tapped ? taps.detector : x;
  double env[2 * kMaxChunk];  // what the followers take, per channel
  if (s.hilbertMode != 0)
    HilbertMagnitudes<Channels>(k, s, detected, n, env);
  else
    k.peakInputs(detected, Channels * n, env);
  (Channels == 2 ? k.stereoEnvelopes : k.monoEnvelopes)(s, env, n);
  if (Channels == 2)
    Snapshot(s, n, s.snapshotCountdown, s.snapshots, s.snapshotWriteIndex);
  else if (Tapped && taps.ring)
    Snapshot(s, n, taps.ring->countdown, taps.ring->entries, taps.ring->writeIndex);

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
  if (Tapped) {
    if (taps.delayed) std::copy(d, d + Channels * n, taps.delayed);
    WidenGainRange(unity ? nullptr : g, s.masterGain, n, *taps.out);
  }
  (Channels == 2 ? k.stereoOutput : k.monoOutput)(d, unity ? nullptr : g, s.masterGain, n, x);
}

template <int Channels, bool Tapped>
bool Process(Kernel kernel, ShaperState& s, float* samples, int32_t frames, int32_t mode,
             PipelineTaps* taps) {
  const AudioFloatEnvironment environment;
  switch (Classify(s, samples, frames, mode)) {
    case Entry::kResetFalse: ResetState(s); return false;
    case Entry::kResetTrue: ResetState(s); return true;
    case Entry::kNothing: return true;
    case Entry::kProcess: break;
  }
  const KernelPasses& k = Passes(kernel);
  if (Tapped) taps->ran = true;
  for (int32_t done = 0; done < frames;) {
    const int n = std::min<int32_t>(kMaxChunk, frames - done);
    ChunkTaps at = {};
    if (Tapped) {
      const size_t offset = size_t(Channels) * size_t(done);
      at = {taps->detector ? taps->detector + offset : samples + offset,
            taps->delayed ? taps->delayed + offset : nullptr, taps->monoRing, taps};
    }
    Chunk<Channels, Tapped>(k, s, samples + Channels * done, n, at);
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
  return Process<1, false>(k, s, samples, frames, mode, nullptr);
}

bool ProcessStereoWith(Kernel k, ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2, false>(k, s, samples, frames, mode, nullptr);
}

bool ProcessTapped(Kernel k, int channels, ShaperState& s, float* samples, int32_t frames,
                   int32_t mode, PipelineTaps& taps) {
  taps.ran = false;
  return channels == 2 ? Process<2, true>(k, s, samples, frames, mode, &taps)
                       : Process<1, true>(k, s, samples, frames, mode, &taps);
}

bool ProcessMono(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1, false>(BestKernel(), s, samples, frames, mode, nullptr);
}

bool ProcessStereo(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2, false>(BestKernel(), s, samples, frames, mode, nullptr);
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
