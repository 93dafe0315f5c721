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
// that their latencies overlap; decisions inside a frame are selects. In
// stereo on a processor with AVX2 the envelope passes run four lanes at a
// time instead (dsp/stereo_avx2.h), with the same arithmetic. The
// arithmetic of every step is that of the blocks in dsp/blocks.h, operation
// for operation, so the running state is that of the blocks run one after
// the other, to the bit; only pow's last bits may differ from the library.
//
// Each call runs under AudioFloatEnvironment (flush to zero, denormals are
// zero, round to nearest), which the caller's state is restored from.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include "dsp/fast_pow.h"
#include "dsp/fp_env.h"
#include "dsp/shaper.h"
#include "dsp/simd2.h"
#include "dsp/stereo_avx2.h"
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

// The Hilbert pair of one channel in two lanes, chain1 and chain2; every
// value a float value held as a double.
//
// The stages run skewed: in a step of the main loop stage k takes frame
// i - k, so that the four stage updates of a step are independent and only
// each stage's own recursion is carried from step to step. Each stage keeps
// its last three outputs, o1 the latest; these are also the input history
// of the next stage (stage k's x1 and x2 are stage k - 1's y1 and y2, see
// Chained), so when stage k takes frame f, stage k - 1 has just taken f: its
// o1 is stage k's input and its o3 stage k's x2, and stage k's own o2 is its
// y2. u1 and u2 are stage 0's input history.
struct PairLanes {
  D2 coef[4], u1, u2, o1[4], o2[4], o3[4];

  void Load(const HilbertPair& h) {
    auto lanes = [&](float AllpassStage::*field, int k) {
      return simd::Make(double(h.chain1.stages[k].*field), double(h.chain2.stages[k].*field));
    };
    u1 = lanes(&AllpassStage::x1, 0);
    u2 = lanes(&AllpassStage::x2, 0);
    for (int k = 0; k < 4; ++k) {
      coef[k] = lanes(&AllpassStage::coef, k);
      o1[k] = lanes(&AllpassStage::y1, k);
      o2[k] = lanes(&AllpassStage::y2, k);
      o3[k] = Splat(0.0);  // not read before the stage's first step
    }
  }
  void Store(HilbertPair& h) const {
    auto store = [&](D2 v, float AllpassStage::*field, int k) {
      h.chain1.stages[k].*field = static_cast<float>(simd::Lane0(v));
      h.chain2.stages[k].*field = static_cast<float>(simd::Lane1(v));
    };
    store(u1, &AllpassStage::x1, 0);
    store(u2, &AllpassStage::x2, 0);
    for (int k = 0; k < 4; ++k) {
      if (k > 0) {
        store(o1[k - 1], &AllpassStage::x1, k);
        store(o2[k - 1], &AllpassStage::x2, k);
      }
      store(o1[k], &AllpassStage::y1, k);
      store(o2[k], &AllpassStage::y2, k);
    }
  }
  // Stages kFirst..kLast take their next frame, stage 0 the value `input`
  // in both lanes; the result is stage kLast's output.
  template <int kFirst, int kLast>
  D2 Step(D2 input) {
    D2 y[4];
    for (int k = kFirst; k <= kLast; ++k) {
      // AllpassStage::Tick: y = a (x + y2) - x2, as a float.
      const D2 x = k == 0 ? input : o1[k - 1];
      const D2 x2 = k == 0 ? u2 : o3[k - 1];
      y[k] = simd::RoundToFloat(coef[k] * (x + o2[k]) - x2);
    }
    for (int k = kFirst; k <= kLast; ++k) {
      if (k == 0) {
        u2 = u1;
        u1 = input;
      }
      o3[k] = o2[k];
      o2[k] = o1[k];
      o1[k] = y[k];
    }
    return y[kLast];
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

// Whether each stage of the pair takes the previous stage's output as its
// input history, as HilbertPair::Tick leaves it; the lanes keep that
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

// The Hilbert magnitudes of a chunk, as the followers take them, at env +
// 2 i: (left, right) in stereo, (x, x) in mono.
template <int Channels>
void HilbertMagnitudes(ShaperState& s, const float* x, int n, double* env) {
  HilbertPair* pairs[2] = {&s.hilbertL, &s.hilbertR};
  auto emit = [&](int i, const D2 (&y)[Channels]) {
    const D2 sq0 = y[0] * y[0];
    const D2 sq1 = y[Channels - 1] * y[Channels - 1];
    // sqrt(a a + b b) of each channel, a from chain1, b from chain2.
    simd::Store(env + 2 * i,
                FollowerInput(simd::RoundToFloat(simd::Sqrt(simd::Low(sq0, sq1) + simd::High(sq0, sq1)))));
  };
  bool chained = true;
  for (int ch = 0; ch < Channels; ++ch) chained = chained && Chained(*pairs[ch]);
  if (!chained) {
    // A history that the blocks did not leave: the pairs themselves.
    for (int i = 0; i < n; ++i) {
      float m[2];
      for (int ch = 0; ch < Channels; ++ch) m[ch] = pairs[ch]->Magnitude(DetectorInput(x[Channels * i + ch]));
      simd::Store(env + 2 * i, FollowerInput(simd::Make(double(m[0]), double(m[Channels - 1]))));
    }
  } else {
    PairLanes p[Channels];
    for (int ch = 0; ch < Channels; ++ch) p[ch].Load(*pairs[ch]);
    auto input = [&](int i, int ch) { return Splat(double(DetectorInput(x[Channels * i + ch]))); };
    // Stages kFirst..kLast of every channel; stage 0 takes frame `in`, and
    // stage 3's output is the magnitude of frame `out`.
    auto step = [&]<int kFirst, int kLast>(int in, int out) {
      D2 y[Channels];
      for (int ch = 0; ch < Channels; ++ch)
        y[ch] = p[ch].template Step<kFirst, kLast>(kFirst == 0 ? input(in, ch) : Splat(0.0));
      if (kLast == 3) emit(out, y);
    };
    if (n < 3) {
      for (int i = 0; i < n; ++i) {
        step.template operator()<0, 0>(i, -1);
        step.template operator()<1, 1>(-1, -1);
        step.template operator()<2, 2>(-1, -1);
        step.template operator()<3, 3>(-1, i);
      }
    } else {
      step.template operator()<0, 0>(0, -1);
      step.template operator()<0, 1>(1, -1);
      step.template operator()<0, 2>(2, -1);
      for (int i = 3; i < n; ++i) step.template operator()<0, 3>(i, i - 3);
      step.template operator()<1, 3>(-1, n - 3);
      step.template operator()<2, 3>(-1, n - 2);
      step.template operator()<3, 3>(-1, n - 1);
    }
    for (int ch = 0; ch < Channels; ++ch) p[ch].Store(*pairs[ch]);
  }
  for (int ch = 0; ch < Channels; ++ch) pairs[ch]->ClearIfOverflowed();
}

// The clamped ratios of a chunk, for the gain.
struct ChunkRatios {
  float attack[kMaxChunk];
  float sustain[kMaxChunk];
};

// Envelope inputs, followers, linking, smoothers and floor of one chunk,
// frame by frame. Every block's
// out array and running state end as the blocks themselves leave them.
template <int Channels, bool kHilbert>
void Envelopes(ShaperState& s, const float* x, int n) {
#if KELBRIN_STEREO_AVX2
  if (Channels == 2 && fastpow::Avx2Available() &&
      (!kHilbert || (Chained(s.hilbertL) && Chained(s.hilbertR)))) {
    const StereoBlocks blocks = {&s.hilbertL,           &s.hilbertR,          &s.attackFollowerL,
                                 &s.attackFollowerR,    &s.sustainFollowerL,  &s.sustainFollowerR,
                                 &s.attackFastSmoother, &s.attackSlowSmoother, &s.sustainFastSmoother,
                                 &s.sustainSlowSmoother};
    const int finite = StereoEnvelopesAvx2(blocks, kHilbert, x, n, kFloor);
    // ClearIfOverflowed, called where the kernel saw a non-finite history.
    if (!(finite & 1)) s.hilbertL.ClearIfOverflowed();
    if (!(finite & 2)) s.hilbertR.ClearIfOverflowed();
    return;
  }
#endif
  double magnitudes[2 * kMaxChunk];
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
    const D2 env = kHilbert ? simd::Load(magnitudes + 2 * i)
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

// The clamped ratios of the chunk, from the smoother outs, two frames at a
// time: a pass of its own, so that the divisions stay off the recursions'
// path through the envelope loop.
void ClampedRatios(const ShaperState& s, int n, ChunkRatios& r) {
  int i = 0;
  for (; i + 1 < n; i += 2) {
    const D2 af = simd::LoadFloats(s.attackFastSmoother.out + i);
    const D2 as = simd::LoadFloats(s.attackSlowSmoother.out + i);
    const D2 sf = simd::LoadFloats(s.sustainFastSmoother.out + i);
    const D2 ss = simd::LoadFloats(s.sustainSlowSmoother.out + i);
    const D2 one = Splat(1.0);
    const D2 attack = simd::RoundToFloat(af / as);
    const D2 sustain = simd::RoundToFloat(ss / sf);
    simd::StoreFloats(r.attack + i, simd::Select(simd::Less(attack, one), one, attack));
    simd::StoreFloats(r.sustain + i, simd::Select(simd::Less(sustain, one), one, sustain));
  }
  if (i < n) {
    const Ratios last = RatiosAt(s, i);
    r.attack[i] = last.attack;
    r.sustain[i] = last.sustain;
  }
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

// Output of two samples at once, lane by lane.
inline D2 Output(D2 delayed, D2 y) {
  const D2 top = Splat(double(FLT_MAX));
  const D2 bottom = Splat(-double(FLT_MAX));
  const D2 held = simd::Select(simd::Less(top, y), top, simd::Select(simd::Less(y, bottom), bottom, y));
  return simd::Select(simd::LessEqual(simd::Abs(delayed), top), held, y);
}

template <int Channels, bool kUnitGain>
void Chunk(ShaperState& s, float* x, int n) {
  const bool unity = kUnitGain || (s.attackExponent == 0.0 && s.sustainExponent == 0.0);
  if (s.hilbertMode != 0)
    Envelopes<Channels, true>(s, x, n);
  else
    Envelopes<Channels, false>(s, x, n);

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
  if (!unity) {
    ChunkRatios ratios;
    ClampedRatios(s, n, ratios);
    Gains(s, ratios, n, g);
  }
  // delayed sample * gain * masterGain; a product is the same either way
  // round, and a gain of 1 is still multiplied (a subnormal reads as 0).
  const D2 mg = Splat(s.masterGain);
  if (Channels == 2) {
    const float* d = s.stereoDelay.ProcessBlock(x, n);
    for (int i = 0; i < n; ++i) {  // (left, right)
      const D2 delayed = simd::LoadFloats(d + 2 * i);
      const D2 gain = Splat(unity ? 1.0 : g[i]);
      simd::StoreFloats(x + 2 * i, Output(delayed, (delayed * gain) * mg));
    }
  } else {
    const float* d = s.monoDelay.ProcessBlock(x, n);
    int i = 0;
    for (; i + 1 < n; i += 2) {  // frames i and i + 1
      const D2 delayed = simd::LoadFloats(d + i);
      const D2 gain = unity ? Splat(1.0) : simd::Load(g + i);
      simd::StoreFloats(x + i, Output(delayed, (gain * delayed) * mg));
    }
    if (i < n) x[i] = Output(d[i], ((unity ? 1.0 : g[i]) * double(d[i])) * simd::Lane0(mg));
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
