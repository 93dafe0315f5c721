// ProcessMono and ProcessStereo: the shaper's signal path, chunk by chunk.
//
//   input -> envelope (Hilbert magnitude or |x|) -> peak followers
//         -> fast and slow smoothers (+1e-6 floor)
//         -> gain = max(slowS/fastS, 1)^sustainExp * max(fastA/slowA, 1)^attackExp
//   output = delayed input * gain * masterGain
//
// Each chunk runs in a few passes over its frames: the Hilbert magnitudes
// (the four stages of both chains skewed by a frame each), then followers,
// linking, smoothers, floor and ratios, then the gains (FastPowChunk), then
// the delay and the output. Within a pass the independent recursions
// advance together, two lanes at a time, with their state in locals, so
// that their latencies overlap; decisions inside a frame are selects. The
// arithmetic of every step is that of the blocks in dsp/blocks.h, operation
// for operation, so the running state is that of the blocks run one after
// the other, to the bit; only pow's last bits may differ from the library.
//
// Each call runs under AudioFloatEnvironment (flush to zero, denormals are
// zero, round to nearest), which the caller's state is restored from.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "dsp/fast_pow.h"
#include "dsp/fp_env.h"
#include "dsp/shaper.h"
#include "dsp/simd2.h"
#include "dsp/unit_gain.h"

namespace kelbrin {
namespace {

constexpr float kFloor = 1e-6f;  // keeps every smoothed envelope positive

// The processing modes that only reset; 1 answers true, 0 and 2 false.
enum class Entry { kProcess, kResetTrue, kResetFalse, kNothing };

Entry Classify(const ShaperState& s, const float* samples, int32_t frames, int32_t mode) {
  if (mode == 2 || mode == 0) return Entry::kResetFalse;
  if (mode == 1 || s.bypass == 1) return Entry::kResetTrue;
  if (frames <= 0 || samples == nullptr) return Entry::kNothing;
  return Entry::kProcess;
}

using simd::D2;
using simd::Splat;

// The Hilbert pair of one channel in two lanes, chain1 and chain2, with
// the history held as doubles (each the value of its float field).
struct PairLanes {
  D2 coef[4], x1[4], x2[4], y1[4], y2[4];

  void Load(const HilbertPair& h) {
    for (int k = 0; k < 4; ++k) {
      const AllpassStage& a = h.chain1.stages[k];
      const AllpassStage& b = h.chain2.stages[k];
      coef[k] = simd::Make(double(a.coef), double(b.coef));
      x1[k] = simd::Make(double(a.x1), double(b.x1));
      x2[k] = simd::Make(double(a.x2), double(b.x2));
      y1[k] = simd::Make(double(a.y1), double(b.y1));
      y2[k] = simd::Make(double(a.y2), double(b.y2));
    }
  }
  void Store(HilbertPair& h) const {
    for (int k = 0; k < 4; ++k) {
      AllpassStage& a = h.chain1.stages[k];
      AllpassStage& b = h.chain2.stages[k];
      a.x1 = static_cast<float>(simd::Lane0(x1[k]));
      b.x1 = static_cast<float>(simd::Lane1(x1[k]));
      a.x2 = static_cast<float>(simd::Lane0(x2[k]));
      b.x2 = static_cast<float>(simd::Lane1(x2[k]));
      a.y1 = static_cast<float>(simd::Lane0(y1[k]));
      b.y1 = static_cast<float>(simd::Lane1(y1[k]));
      a.y2 = static_cast<float>(simd::Lane0(y2[k]));
      b.y2 = static_cast<float>(simd::Lane1(y2[k]));
    }
  }
  // AllpassStage::Tick of stage k of both chains, on the value in each lane.
  D2 Step(int k, D2 v) {
    const D2 y = simd::RoundToFloat(coef[k] * (v + y2[k]) - x2[k]);
    x2[k] = x1[k];
    x1[k] = v;
    y2[k] = y1[k];
    y1[k] = y;
    return y;
  }
};

// PeakFollower's update of one sample, as a select.
inline D2 FollowerStep(D2 level, D2 x, D2 attackCoef, D2 releaseCoef) {
  const D2 rise = level + (x - level) * attackCoef;
  const D2 t = level * releaseCoef;
  const D2 fall = simd::Select(simd::Less(t, x), x, t);
  return simd::Select(simd::Less(level, x), rise, fall);
}

// What the followers take of a value: DetectorInput, then the magnitude.
inline D2 FollowerInput(D2 x) {
  const D2 a = simd::Abs(x);
  return simd::Select(simd::LessEqual(a, Splat(double(FLT_MAX))), a, Splat(0.0));
}

struct Ratios {
  float attack;
  float sustain;
};

inline Ratios RatiosAt(const ShaperState& s, int i) {
  float attack = static_cast<float>(double(s.attackFastSmoother.out[i]) /
                                    double(s.attackSlowSmoother.out[i]));
  float sustain = static_cast<float>(double(s.sustainSlowSmoother.out[i]) /
                                     double(s.sustainFastSmoother.out[i]));
  if (attack < 1.0f) attack = 1.0f;
  if (sustain < 1.0f) sustain = 1.0f;
  return {attack, sustain};
}

void RecordSnapshot(ShaperState& s, int i, Ratios r) {
  const int32_t index = s.snapshotWriteIndex.load(std::memory_order_relaxed);
  const float fields[kSnapshotFields] = {
      s.attackFollowerL.out[i],     s.sustainFollowerL.out[i],    s.attackFastSmoother.out[i],
      s.attackSlowSmoother.out[i],  s.sustainFastSmoother.out[i], s.sustainSlowSmoother.out[i],
      r.attack,                     r.sustain};
  StoreSnapshot(s.snapshots[index], fields);
  s.snapshotWriteIndex.store((index + 1) & (kSnapshotRingSize - 1), std::memory_order_release);
}

// The Hilbert magnitudes of a chunk, as the followers take them: lanes
// (left, right) in stereo, (x, x) in mono. The four stages run skewed: in
// one step stage k takes frame i - k, so that the steps of the four stages
// are independent of each other and only the recursion of each stage is
// carried from frame to frame. Each stage still sees its frames in order.
template <int Channels>
void HilbertMagnitudes(ShaperState& s, const float* x, int n, D2 (&env)[kMaxChunk]) {
  PairLanes p[Channels];
  HilbertPair* pairs[2] = {&s.hilbertL, &s.hilbertR};
  for (int ch = 0; ch < Channels; ++ch) p[ch].Load(*pairs[ch]);
  using Lanes = D2[Channels];
  auto input = [&](int i, Lanes& v) {
    for (int ch = 0; ch < Channels; ++ch) v[ch] = Splat(double(DetectorInput(x[Channels * i + ch])));
  };
  auto step = [&](int k, Lanes& v) {
    for (int ch = 0; ch < Channels; ++ch) v[ch] = p[ch].Step(k, v[ch]);
  };
  auto emit = [&](int i, const Lanes& v) {
    const D2 sq0 = v[0] * v[0];
    const D2 sq1 = v[Channels - 1] * v[Channels - 1];
    // sqrt(a a + b b) of each channel, a from chain1, b from chain2.
    env[i] = FollowerInput(simd::RoundToFloat(simd::Sqrt(simd::Low(sq0, sq1) + simd::High(sq0, sq1))));
  };
  if (n < 3) {
    for (int i = 0; i < n; ++i) {
      Lanes v;
      input(i, v);
      for (int k = 0; k < 4; ++k) step(k, v);
      emit(i, v);
    }
  } else {
    Lanes c1, c2, c3;  // the inputs of stages 1, 2 and 3
    input(0, c1);
    step(0, c1);
    input(1, c2);
    std::swap(c1, c2);
    step(1, c2);
    step(0, c1);
    input(2, c3);
    std::swap(c3, c2);  // c3: stage 1's output, c2: frame 2's input
    step(2, c3);
    std::swap(c2, c1);  // c2: stage 0's output, c1: frame 2's input
    step(1, c2);
    step(0, c1);
    for (int i = 3; i < n; ++i) {
      Lanes v;
      input(i, v);
      step(3, c3);
      step(2, c2);
      step(1, c1);
      step(0, v);
      emit(i - 3, c3);
      for (int ch = 0; ch < Channels; ++ch) {
        c3[ch] = c2[ch];
        c2[ch] = c1[ch];
        c1[ch] = v[ch];
      }
    }
    step(3, c3);
    emit(n - 3, c3);
    step(2, c2);
    step(1, c1);
    step(3, c2);
    emit(n - 2, c2);
    step(2, c1);
    step(3, c1);
    emit(n - 1, c1);
  }
  for (int ch = 0; ch < Channels; ++ch) {
    p[ch].Store(*pairs[ch]);
    pairs[ch]->ClearIfOverflowed();
  }
}

// The clamped ratios of a chunk, for the gain.
struct ChunkRatios {
  float attack[kMaxChunk];
  float sustain[kMaxChunk];
};

// Envelope inputs, followers, linking, smoothers, floor and (when `ratios`
// is given) the clamped ratios of one chunk, frame by frame. Every block's
// out array and running state end as the blocks themselves leave them.
template <int Channels, bool kHilbert>
void Envelopes(ShaperState& s, const float* x, int n, ChunkRatios* ratios) {
  D2 magnitudes[kMaxChunk];
  if (kHilbert) HilbertMagnitudes<Channels>(s, x, n, magnitudes);
  OnePoleSmoother& af = s.attackFastSmoother;
  OnePoleSmoother& as = s.attackSlowSmoother;
  OnePoleSmoother& sf = s.sustainFastSmoother;
  OnePoleSmoother& ss = s.sustainSlowSmoother;
  // Smoothers in pairs: (attack fast, attack slow), (sustain fast, sustain slow).
  D2 sa = simd::Make(af.state, as.state);
  D2 sb = simd::Make(sf.state, ss.state);
  const D2 ca = simd::Make(af.coef, as.coef);
  const D2 cb = simd::Make(sf.coef, ss.coef);
  const D2 ka = Splat(1.0) - ca;
  const D2 kb = Splat(1.0) - cb;
  const D2 floor = Splat(double(kFloor));

  // Followers in pairs: stereo (left, right) of each path, mono (attack, sustain).
  PeakFollower& al = s.attackFollowerL;
  PeakFollower& ar = s.attackFollowerR;
  PeakFollower& sl = s.sustainFollowerL;
  PeakFollower& sr = s.sustainFollowerR;
  D2 fa, fb, fac, far, fbc, fbr;
  if (Channels == 2) {
    fa = simd::Make(double(al.level), double(ar.level));
    fb = simd::Make(double(sl.level), double(sr.level));
    fac = simd::Make(al.attackCoef, ar.attackCoef);
    far = simd::Make(al.releaseCoef, ar.releaseCoef);
    fbc = simd::Make(sl.attackCoef, sr.attackCoef);
    fbr = simd::Make(sl.releaseCoef, sr.releaseCoef);
  } else {
    fa = simd::Make(double(al.level), double(sl.level));
    fac = simd::Make(al.attackCoef, sl.attackCoef);
    far = simd::Make(al.releaseCoef, sl.releaseCoef);
    fb = fbc = fbr = Splat(0.0);
  }

  for (int i = 0; i < n; ++i) {
    // Envelope inputs, both lanes: stereo (left, right), mono (x, x).
    const D2 env = kHilbert ? magnitudes[i]
                            : FollowerInput(simd::Make(double(x[Channels * i]),
                                                       double(x[Channels * i + Channels - 1])));

    D2 linked;  // (attack, sustain) envelope, the larger channel in stereo
    if (Channels == 2) {
      fa = FollowerStep(fa, env, fac, far);
      fb = FollowerStep(fb, env, fbc, fbr);
      const D2 ra = simd::RoundToFloat(fa);  // (left, right)
      const D2 rb = simd::RoundToFloat(fb);
      ar.out[i] = static_cast<float>(simd::Lane1(ra));
      sr.out[i] = static_cast<float>(simd::Lane1(rb));
      const D2 left = simd::Low(ra, rb);
      const D2 right = simd::High(ra, rb);
      linked = simd::Select(simd::Less(left, right), right, left);  // std::max(left, right)
    } else {
      fa = FollowerStep(fa, env, fac, far);
      linked = simd::RoundToFloat(fa);
    }
    al.out[i] = static_cast<float>(simd::Lane0(linked));
    sl.out[i] = static_cast<float>(simd::Lane1(linked));

    sa = ka * simd::Low(linked, linked) + ca * sa;
    sb = kb * simd::High(linked, linked) + cb * sb;
    const D2 oa = simd::RoundToFloat(simd::RoundToFloat(sa) + floor);  // (attack fast, slow)
    const D2 ob = simd::RoundToFloat(simd::RoundToFloat(sb) + floor);  // (sustain fast, slow)
    af.out[i] = static_cast<float>(simd::Lane0(oa));
    as.out[i] = static_cast<float>(simd::Lane1(oa));
    sf.out[i] = static_cast<float>(simd::Lane0(ob));
    ss.out[i] = static_cast<float>(simd::Lane1(ob));
    if (ratios) {
      // (attack fast / attack slow, sustain slow / sustain fast), held at 1 or more.
      D2 r = simd::RoundToFloat(simd::Straight(oa, ob) / simd::Crossed(oa, ob));
      r = simd::Select(simd::Less(r, Splat(1.0)), Splat(1.0), r);
      ratios->attack[i] = static_cast<float>(simd::Lane0(r));
      ratios->sustain[i] = static_cast<float>(simd::Lane1(r));
    }
  }

  if (Channels == 2) {
    al.level = static_cast<float>(simd::Lane0(fa));
    ar.level = static_cast<float>(simd::Lane1(fa));
    sl.level = static_cast<float>(simd::Lane0(fb));
    sr.level = static_cast<float>(simd::Lane1(fb));
  } else {
    al.level = static_cast<float>(simd::Lane0(fa));
    sl.level = static_cast<float>(simd::Lane1(fa));
  }
  af.state = simd::Lane0(sa);
  as.state = simd::Lane1(sa);
  sf.state = simd::Lane0(sb);
  ss.state = simd::Lane1(sb);
}

// The gain of each frame of the chunk, held at most DBL_MAX.
void Gains(const ShaperState& s, const ChunkRatios& r, int n, double* g) {
  double pa[kMaxChunk];
  FastPowChunk(r.sustain, s.sustainExponent, n, g);
  FastPowChunk(r.attack, s.attackExponent, n, pa);
  for (int i = 0; i < n; ++i) {
    // Each factor and the product held finite, so that no 0 x inf is NaN.
    const double ps = g[i] <= DBL_MAX ? g[i] : DBL_MAX;
    const double pt = pa[i] <= DBL_MAX ? pa[i] : DBL_MAX;
    const double p = ps * pt;
    g[i] = p <= DBL_MAX ? p : DBL_MAX;
  }
}

// A finite delayed sample gives a finite output: beyond the float range it
// is held at +-FLT_MAX. A non-finite one passes as it is, times the gain.
inline float Output(float delayed, double y) {
  const double held = y > double(FLT_MAX) ? double(FLT_MAX) : y < -double(FLT_MAX) ? -double(FLT_MAX) : y;
  return static_cast<float>(std::fabs(delayed) <= FLT_MAX ? held : y);
}

template <int Channels, bool kUnitGain>
void Chunk(ShaperState& s, float* x, int n) {
  const bool unity = kUnitGain || (s.attackExponent == 0.0 && s.sustainExponent == 0.0);
  ChunkRatios ratios;
  ChunkRatios* wanted = unity ? nullptr : &ratios;
  if (s.hilbertMode != 0)
    Envelopes<Channels, true>(s, x, n, wanted);
  else
    Envelopes<Channels, false>(s, x, n, wanted);

  if (Channels == 2) {
    const int32_t c0 = s.snapshotCountdown;
    if (c0 >= 0 && c0 < n) {
      RecordSnapshot(s, c0, RatiosAt(s, c0));
      s.snapshotCountdown = c0 - n + kFramesPerSnapshot;
    } else {
      s.snapshotCountdown = c0 - n;
    }
  }

  double g[kMaxChunk];
  if (!unity) Gains(s, ratios, n, g);
  const double mg = s.masterGain;
  if (Channels == 2) {
    const float* d = s.stereoDelay.ProcessBlock(x, n);
    if (unity) {
      for (int i = 0; i < n; ++i) {
        x[2 * i] = Output(d[2 * i], (double(d[2 * i]) * 1.0) * mg);
        x[2 * i + 1] = Output(d[2 * i + 1], (1.0 * double(d[2 * i + 1])) * mg);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        x[2 * i] = Output(d[2 * i], (double(d[2 * i]) * g[i]) * mg);
        x[2 * i + 1] = Output(d[2 * i + 1], (g[i] * double(d[2 * i + 1])) * mg);
      }
    }
  } else {
    const float* d = s.monoDelay.ProcessBlock(x, n);
    if (unity) {
      for (int i = 0; i < n; ++i) x[i] = Output(d[i], (1.0 * double(d[i])) * mg);
    } else {
      for (int i = 0; i < n; ++i) x[i] = Output(d[i], (g[i] * double(d[i])) * mg);
    }
  }
}

template <int Channels, bool kUnitGain = false>
bool Process(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  const AudioFloatEnvironment environment;
  switch (Classify(s, samples, frames, mode)) {
    case Entry::kResetFalse: ResetState(s); return false;
    case Entry::kResetTrue: ResetState(s); return true;
    case Entry::kNothing: return true;
    case Entry::kProcess: break;
  }
  for (int32_t done = 0; done < frames;) {
    const int n = std::min<int32_t>(kMaxChunk, frames - done);
    Chunk<Channels, kUnitGain>(s, samples + Channels * done, n);
    done += n;
  }
  return true;
}

}  // namespace

bool ProcessMono(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1>(s, samples, frames, mode);
}

bool ProcessStereo(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2>(s, samples, frames, mode);
}

bool ProcessMonoUnitGain(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1, true>(s, samples, frames, mode);
}

bool ProcessStereoUnitGain(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2, true>(s, samples, frames, mode);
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
