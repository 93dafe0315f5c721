// The chunk passes of the pipeline, written once over the lane types D2
// and D4 (simd4.h) and compiled once per instruction set: kernel_two_lane.cpp
// builds them for SSE2, where a D4 is two D2, and kernel_four_lane.cpp for
// AVX2, where a D4 is one register. Each step is the one of steps.h; a pass
// only decides which recursions share a register and in which order the
// frames run.
//
// Include this in exactly one unit per instruction set: everything here is
// in that unit's own namespace, and the passes have internal linkage. It
// calls no inline function of blocks.h (those are shared by every unit).
#pragma once

#include "dsp/fast_pow.h"
#include "dsp/kernel_table.h"
#include "dsp/shaper.h"
#include "dsp/simd4.h"
#include "dsp/steps.h"

namespace kelbrin::KELBRIN_ISA {
namespace {

using simd::D2;
using simd::D4;

// The all-pass stages of kLanes chains, one chain per lane; every value a
// float value held as a double.
//
// The stages run skewed: in a step of the main loop stage k takes frame
// i - k, so that the four stage updates of a step are independent and only
// each stage's own recursion is carried from step to step. Each stage keeps
// its last three outputs, o1 the latest; these are also the input history
// of the next stage (stage k's x1 and x2 are stage k - 1's y1 and y2), so
// when stage k takes frame f, stage k - 1 has just taken f: its o1 is stage
// k's input and its o3 stage k's x2, and stage k's own o2 is its y2. u1 and
// u2 are stage 0's input history.
template <class V>
struct SkewedChains {
  static constexpr int kLanes = int(sizeof(V) / sizeof(double));
  AllpassStage* chain[kLanes];  // the four stages of each lane's chain
  V coef[4], u1, u2, o1[4], o2[4], o3[4];

  explicit SkewedChains(AllpassStage* const (&chains)[kLanes]) {
    for (int l = 0; l < kLanes; ++l) chain[l] = chains[l];
    Load();
  }

  V Gather(float AllpassStage::*field, int k) const {
    double v[kLanes];
    for (int l = 0; l < kLanes; ++l) v[l] = double(chain[l][k].*field);
    return simd::LoadLanes(v, V());
  }
  void Scatter(V value, float AllpassStage::*field, int k) const {
    double v[kLanes];
    simd::Store(v, value);
    for (int l = 0; l < kLanes; ++l) chain[l][k].*field = static_cast<float>(v[l]);  // exact
  }
  void Load() {
    u1 = Gather(&AllpassStage::x1, 0);
    u2 = Gather(&AllpassStage::x2, 0);
    for (int k = 0; k < 4; ++k) {
      coef[k] = Gather(&AllpassStage::coef, k);
      o1[k] = Gather(&AllpassStage::y1, k);
      o2[k] = Gather(&AllpassStage::y2, k);
      o3[k] = V(0.0);  // not read before the stage's first step
    }
  }
  void Store() const {
    Scatter(u1, &AllpassStage::x1, 0);
    Scatter(u2, &AllpassStage::x2, 0);
    for (int k = 0; k < 4; ++k) {
      if (k > 0) {
        Scatter(o1[k - 1], &AllpassStage::x1, k);
        Scatter(o2[k - 1], &AllpassStage::x2, k);
      }
      Scatter(o1[k], &AllpassStage::y1, k);
      Scatter(o2[k], &AllpassStage::y2, k);
    }
  }
  // Stages kFirst..kLast take their next frame, stage 0 the value `input`;
  // the result is stage kLast's output.
  template <int kFirst, int kLast>
  V Step(V input) {
    V y[4];
    for (int k = kFirst; k <= kLast; ++k)
      y[k] = k == 0 ? steps::Allpass(coef[0], input, u2, o2[0])
                    : steps::Allpass(coef[k], o1[k - 1], o3[k - 1], o2[k]);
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

// The skewed order of a chunk of n frames: step.template operator()<kFirst,
// kLast>(in, out) advances stages kFirst..kLast, stage 0 taking frame `in`
// and stage 3 giving frame `out` (-1: none).
template <class Step>
void RunSkewed(int n, Step&& step) {
  if (n < 3) {
    for (int i = 0; i < n; ++i) {
      step.template operator()<0, 0>(i, -1);
      step.template operator()<1, 1>(-1, -1);
      step.template operator()<2, 2>(-1, -1);
      step.template operator()<3, 3>(-1, i);
    }
    return;
  }
  step.template operator()<0, 0>(0, -1);
  step.template operator()<0, 1>(1, -1);
  step.template operator()<0, 2>(2, -1);
  for (int i = 3; i < n; ++i) step.template operator()<0, 3>(i, i - 3);
  step.template operator()<1, 3>(-1, n - 3);
  step.template operator()<2, 3>(-1, n - 2);
  step.template operator()<3, 3>(-1, n - 1);
}

// Both pairs in one D4, lanes (left chain1, left chain2, right chain1,
// right chain2).
void StereoHilbert(HilbertPair& left, HilbertPair& right, const float* x, int n, double* env) {
  AllpassStage* const chains[4] = {left.chain1.stages, left.chain2.stages, right.chain1.stages,
                                   right.chain2.stages};
  SkewedChains<D4> c(chains);
  RunSkewed(n, [&]<int kFirst, int kLast>(int in, int out) {
    D4 input(0.0);
    if constexpr (kFirst == 0) input = steps::DetectorSample(simd::Spread(simd::LoadFloats(x + 2 * in)));
    const D4 y = c.template Step<kFirst, kLast>(input);
    if constexpr (kLast == 3)
      simd::Store(env + 2 * out, steps::DetectorMagnitude(
                                     steps::HilbertMagnitude(simd::EvenLanes(y), simd::OddLanes(y))));
  });
  c.Store();
}

// The pair in one D2, lanes (chain1, chain2); the magnitudes of two frames
// at a time after the chains.
void MonoHilbert(HilbertPair& h, const float* x, int n, double* env) {
  AllpassStage* const chains[2] = {h.chain1.stages, h.chain2.stages};
  SkewedChains<D2> c(chains);
  double outputs[2 * kMaxChunk + 2];  // (chain1, chain2) of each frame
  RunSkewed(n, [&]<int kFirst, int kLast>(int in, int out) {
    D2 input(0.0);
    if constexpr (kFirst == 0) input = steps::DetectorSample(D2(double(x[in])));
    const D2 y = c.template Step<kFirst, kLast>(input);
    if constexpr (kLast == 3) simd::Store(outputs + 2 * out, y);
  });
  c.Store();
  outputs[2 * n] = outputs[2 * n + 1] = 0.0;
  for (int i = 0; i < n; i += 2) {
    const D2 a = simd::Load(outputs + 2 * i);
    const D2 b = simd::Load(outputs + 2 * i + 2);
    const D2 m = steps::DetectorMagnitude(steps::HilbertMagnitude(simd::Low(a, b), simd::High(a, b)));
    if (i + 1 < n)
      simd::Store(env + i, m);
    else
      env[i] = simd::Lane0(m);
  }
}

void PeakInputs(const float* x, int count, double* env) {
  int i = 0;
  for (; i + 1 < count; i += 2) simd::Store(env + i, steps::DetectorMagnitude(simd::LoadFloats(x + i)));
  if (i < count) {
    const float last[2] = {x[i], 0.0f};
    env[i] = simd::Lane0(steps::DetectorMagnitude(simd::LoadFloats(last)));
  }
}

D4 Lanes(double a, double b, double c, double d) {
  const double v[4] = {a, b, c, d};
  return simd::Load4(v);
}

// The four smoothers in one D4, lanes (attack fast, attack slow, sustain
// fast, sustain slow), over their inputs at in + 4 i; out arrays floored.
void Smoothers(ShaperState& s, const double* in, int n) {
  OnePoleSmoother* m[4] = {&s.attackFastSmoother, &s.attackSlowSmoother, &s.sustainFastSmoother,
                           &s.sustainSlowSmoother};
  D4 state = Lanes(m[0]->state, m[1]->state, m[2]->state, m[3]->state);
  const D4 coef = Lanes(m[0]->coef, m[1]->coef, m[2]->coef, m[3]->coef);
  const D4 gain = D4(1.0) - coef;
  for (int i = 0; i < n; ++i) {
    state = steps::Smoothed(state, simd::Load4(in + 4 * i), gain, coef);
    simd::ScatterFloats(steps::Floored(RoundToFloat(state)), m[0]->out + i, m[1]->out + i,
                        m[2]->out + i, m[3]->out + i);
  }
  double end[4];
  simd::Store(end, state);
  for (int k = 0; k < 4; ++k) m[k]->state = end[k];
}

// The four followers in one D4, lanes (attack left, attack right, sustain
// left, sustain right); each path linked to its louder channel in its left
// follower's out array. The smoothers in a pass of their own, so that the
// followers' and the smoothers' recursions overlap across frames.
void StereoEnvelopes(ShaperState& s, const double* env, int n) {
  PeakFollower* f[4] = {&s.attackFollowerL, &s.attackFollowerR, &s.sustainFollowerL,
                        &s.sustainFollowerR};
  D4 level = Lanes(double(f[0]->level), double(f[1]->level), double(f[2]->level), double(f[3]->level));
  const D4 attack = Lanes(f[0]->attackCoef, f[1]->attackCoef, f[2]->attackCoef, f[3]->attackCoef);
  const D4 release = Lanes(f[0]->releaseCoef, f[1]->releaseCoef, f[2]->releaseCoef, f[3]->releaseCoef);
  double linked[4 * kMaxChunk];  // the smoothers' inputs, (attack, attack, sustain, sustain)
  for (int i = 0; i < n; ++i) {
    const D2 lr = simd::Load(env + 2 * i);
    level = steps::PeakLevel(level, simd::Concat(lr, lr), attack, release);
    const D4 rounded = RoundToFloat(level);
    const D4 louder = steps::Louder(rounded, simd::SwapPairs(rounded));
    simd::ScatterFloats(simd::EvenOdd(louder, rounded), f[0]->out + i, f[1]->out + i, f[2]->out + i,
                        f[3]->out + i);
    simd::Store(linked + 4 * i, simd::DupEven(louder));
  }
  double end[4];
  simd::Store(end, level);
  for (int k = 0; k < 4; ++k) f[k]->level = static_cast<float>(end[k]);
  Smoothers(s, linked, n);
}

// The two followers in one D2, lanes (attack, sustain).
void MonoEnvelopes(ShaperState& s, const double* env, int n) {
  PeakFollower& a = s.attackFollowerL;
  PeakFollower& b = s.sustainFollowerL;
  D2 level = simd::Make(double(a.level), double(b.level));
  const D2 attack = simd::Make(a.attackCoef, b.attackCoef);
  const D2 release = simd::Make(a.releaseCoef, b.releaseCoef);
  double linked[4 * kMaxChunk];
  for (int i = 0; i < n; ++i) {
    level = steps::PeakLevel(level, D2(env[i]), attack, release);
    const D2 rounded = RoundToFloat(level);
    simd::ScatterFloats(rounded, a.out + i, b.out + i);
    simd::Store(linked + 4 * i, simd::Spread(rounded));
  }
  a.level = static_cast<float>(simd::Lane0(level));
  b.level = static_cast<float>(simd::Lane1(level));
  Smoothers(s, linked, n);
}

// Four frames at a time; the last few through a padded copy.
void Ratios(const ShaperState& s, int n, float* attack, float* sustain) {
  const float* af = s.attackFastSmoother.out;
  const float* as = s.attackSlowSmoother.out;
  const float* sf = s.sustainFastSmoother.out;
  const float* ss = s.sustainSlowSmoother.out;
  auto four = [](const float* a, const float* b, const float* c, const float* d, float* ra, float* rs) {
    simd::StoreFloats(ra, steps::ClampedRatio(simd::LoadFloats4(a), simd::LoadFloats4(b)));
    simd::StoreFloats(rs, steps::ClampedRatio(simd::LoadFloats4(d), simd::LoadFloats4(c)));
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) four(af + i, as + i, sf + i, ss + i, attack + i, sustain + i);
  if (i < n) {
    float in[4][4], ra[4], rs[4];
    for (int k = 0; k < 4; ++k) {
      const bool real = i + k < n;
      in[0][k] = real ? af[i + k] : 1.0f;
      in[1][k] = real ? as[i + k] : 1.0f;
      in[2][k] = real ? sf[i + k] : 1.0f;
      in[3][k] = real ? ss[i + k] : 1.0f;
    }
    four(in[0], in[1], in[2], in[3], ra, rs);
    for (int k = 0; i + k < n; ++k) {
      attack[i + k] = ra[k];
      sustain[i + k] = rs[k];
    }
  }
}

// Four samples at a time: two stereo frames or four mono ones.
template <int Channels>
void Output(const float* delayed, const double* gain, double masterGain, int n, float* out) {
  const D4 master(masterGain);
  auto four = [&](const float* d, const double* g, float* o) {
    const D4 x = simd::LoadFloats4(d);
    // A gain of 1 is still multiplied: a subnormal sample reads as 0.
    D4 gains(1.0);
    if (g) gains = Channels == 2 ? simd::Spread(simd::Load(g)) : simd::Load4(g);
    simd::StoreFloats(o, steps::HeldOutput(x, (x * gains) * master));
  };
  constexpr int kFrames = 4 / Channels;
  int i = 0;
  for (; i + kFrames <= n; i += kFrames) four(delayed + Channels * i, gain ? gain + i : nullptr, out + Channels * i);
  if (i < n) {
    float d[4] = {}, o[4];
    double g[4] = {1.0, 1.0, 1.0, 1.0};
    const int samples = Channels * (n - i);
    for (int k = 0; k < samples; ++k) d[k] = delayed[Channels * i + k];
    if (gain)
      for (int k = 0; i + k < n; ++k) g[k] = gain[i + k];
    four(d, gain ? g : nullptr, o);
    for (int k = 0; k < samples; ++k) out[Channels * i + k] = o[k];
  }
}

}  // namespace

extern const KernelPasses kPasses;
const KernelPasses kPasses = {StereoHilbert, MonoHilbert,         PeakInputs,
                              StereoEnvelopes, MonoEnvelopes,     Ratios,
                              fastpow::GainLanes<D4>, Output<2>, Output<1>};

}  // namespace kelbrin::KELBRIN_ISA
