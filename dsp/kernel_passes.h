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
// float value held as a double. Each stage keeps its last two outputs, o1
// the latest; these are also the input history of the next stage (stage
// k's x1 and x2 are stage k - 1's y1 and y2), so the history is kept once.
// u1 and u2 are stage 0's input history. A stage's output depends on its
// own output two frames back, not on the last one, so consecutive frames
// overlap in the processor.
template <class V>
struct ChainLanes {
  static constexpr int kLanes = int(sizeof(V) / sizeof(double));
  AllpassStage* chain[kLanes];  // the four stages of each lane's chain
  V coef[4], u1, u2, o1[4], o2[4];

  explicit ChainLanes(AllpassStage* const (&chains)[kLanes]) {
    for (int l = 0; l < kLanes; ++l) chain[l] = chains[l];
    u1 = Gather(&AllpassStage::x1, 0);
    u2 = Gather(&AllpassStage::x2, 0);
    for (int k = 0; k < 4; ++k) {
      coef[k] = Gather(&AllpassStage::coef, k);
      o1[k] = Gather(&AllpassStage::y1, k);
      o2[k] = Gather(&AllpassStage::y2, k);
    }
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
  // The four stages take frames 0..n-1, frame i's input at inputs[i + 2]
  // (inputs[0] and [1] the two before); the last stage's output of frame i
  // to outputs + kLanes i. The state in locals through the loop, so that
  // it stays in registers (the inputs are read from memory).
  void Run(const V* inputs, int n, double* outputs) {
    V a[4], y1[4], y2[4];
    for (int k = 0; k < 4; ++k) {
      a[k] = coef[k];
      y1[k] = o1[k];
      y2[k] = o2[k];
    }
    // Two frames a turn, f and f + 1, their steps interleaved stage by
    // stage: they are independent (each depends on the frames two back), and
    // so are next to each other for the processor. y2 and y1 hold the
    // outputs of frames f - 2 and f - 1, and then of f and f + 1.
    int i = 0;
    for (; i + 1 < n; i += 2) {
      V x = inputs[i + 2], xNext = inputs[i + 3];
      V x2 = inputs[i], x2Next = inputs[i + 1];
      for (int k = 0; k < 4; ++k) {
        const V y = steps::Allpass(a[k], x, x2, y2[k]);
        const V yNext = steps::Allpass(a[k], xNext, x2Next, y1[k]);
        x2 = y2[k];
        x2Next = y1[k];
        y2[k] = y;
        y1[k] = yNext;
        x = y;
        xNext = yNext;
      }
      simd::Store(outputs + kLanes * i, x);
      simd::Store(outputs + kLanes * (i + 1), xNext);
    }
    if (i < n) {
      V x = inputs[i + 2];
      V x2 = inputs[i];
      for (int k = 0; k < 4; ++k) {
        const V y = steps::Allpass(a[k], x, x2, y2[k]);
        x2 = y2[k];
        y2[k] = y1[k];
        y1[k] = y;
        x = y;
      }
      simd::Store(outputs + kLanes * i, x);
    }
    for (int k = 0; k < 4; ++k) {
      o1[k] = y1[k];
      o2[k] = y2[k];
    }
    u2 = inputs[n];
    u1 = inputs[n + 1];
  }
};

// DetectorSample of `count` samples, at out + i (out holds count rounded
// up to four).
void DetectorSamples(const float* x, int count, double* out) {
  int i = 0;
  for (; i + 4 <= count; i += 4)
    simd::Store(out + i, steps::DetectorSample(simd::LoadFloats4(x + i)));
  if (i < count) {
    float last[4] = {};
    for (int k = 0; i + k < count; ++k) last[k] = x[i + k];
    simd::Store(out + i, steps::DetectorSample(simd::LoadFloats4(last)));
  }
}

// The magnitudes of `count` pairs (chain1, chain2) at pairs + 2 j, four at a
// time, as the followers take them, at env + j. `pairs` holds count
// rounded up to four pairs.
void Magnitudes(double* pairs, int count, double* env) {
  for (int j = count; j % 4 != 0; ++j) pairs[2 * j] = pairs[2 * j + 1] = 0.0;
  for (int j = 0; j < count; j += 4) {
    const D4 p = simd::Load4(pairs + 2 * j);      // pairs j, j + 1
    const D4 q = simd::Load4(pairs + 2 * j + 4);  // pairs j + 2, j + 3
    // Magnitudes of pairs (j, j + 2, j + 1, j + 3), then in order.
    const D4 m =
        simd::SwapMiddle(steps::HilbertMagnitude(simd::EvenPairs(p, q), simd::OddPairs(p, q)));
    const D4 e = steps::DetectorMagnitude(m);
    if (j + 4 <= count) {
      simd::Store(env + j, e);
    } else {
      double last[4];
      simd::Store(last, e);
      for (int k = 0; j + k < count; ++k) env[j + k] = last[k];
    }
  }
}

// Both pairs in one D4, lanes (left chain1, left chain2, right chain1,
// right chain2): a frame's chain outputs are its (left, right) pairs.
void StereoHilbert(HilbertPair& left, HilbertPair& right, const float* x, int n, double* env) {
  double in[2 * kMaxChunk];
  DetectorSamples(x, 2 * n, in);
  AllpassStage* const chains[4] = {left.chain1.stages, left.chain2.stages, right.chain1.stages,
                                   right.chain2.stages};
  ChainLanes<D4> c(chains);
  D4 inputs[kMaxChunk + 2];  // frame i at i + 2
  inputs[0] = c.u2;
  inputs[1] = c.u1;
  for (int i = 0; i < n; ++i) inputs[i + 2] = simd::Spread(simd::Load(in + 2 * i));
  double outputs[4 * kMaxChunk];
  c.Run(inputs, n, outputs);
  c.Store();
  Magnitudes(outputs, 2 * n, env);
}

// The pair over two frames at a time in one D4, lanes (chain1, chain2) of
// an even frame f, then of frame f + 1. A stage's output depends on its
// own output two frames back, not on the last one, so the two frames of a
// step are independent, and each stage's recursion is carried from step to
// step: y = a (x + y') - x', primes one step back.
void MonoHilbert(HilbertPair& h, const float* x, int n, double* env) {
  const int steps = (n + 1) / 2;
  AllpassChain* const chain[2] = {&h.chain1, &h.chain2};
  // Lanes 2 half and 2 half + 1 of a D4 from, or to, a field of stage k of
  // both chains.
  auto gather = [&](float AllpassStage::*older, float AllpassStage::*newer, int k) {
    const double v[4] = {double(chain[0]->stages[k].*older), double(chain[1]->stages[k].*older),
                         double(chain[0]->stages[k].*newer), double(chain[1]->stages[k].*newer)};
    return simd::Load4(v);
  };
  auto scatter = [&](D4 value, int half, float AllpassStage::*field, int k) {
    double v[4];
    simd::Store(v, value);
    for (int c = 0; c < 2; ++c)
      chain[c]->stages[k].*field = static_cast<float>(v[2 * half + c]);  // exact
  };

  // The stage inputs, step j's at inputs[j + 1]; inputs[0] the two frames before.
  float padded[kMaxChunk + 1];
  for (int i = 0; i < n; ++i) padded[i] = x[i];
  padded[n] = 0.0f;  // an odd chunk's last step has no second frame
  D4 inputs[kMaxChunk / 2 + 2];
  inputs[0] = gather(&AllpassStage::x2, &AllpassStage::x1, 0);
  for (int j = 0; j < steps; ++j)
    inputs[j + 1] = steps::DetectorSample(simd::Spread(simd::LoadFloats(padded + 2 * j)));

  D4 a[4], y[4];  // coefficients and the outputs of the last step, per stage
  for (int k = 0; k < 4; ++k) {
    a[k] = gather(&AllpassStage::coef, &AllpassStage::coef, k);
    y[k] = gather(&AllpassStage::y2, &AllpassStage::y1, k);
  }
  auto step = [&](D4 in, D4 in2) {
    for (int k = 0; k < 4; ++k) {
      const D4 out = steps::Allpass(a[k], in, in2, y[k]);
      in2 = y[k];
      y[k] = out;
      in = out;
    }
    return in;
  };
  double outputs[2 * kMaxChunk + 8];  // (chain1, chain2) of each frame
  int j = 0;
  for (; j + 1 < steps; ++j) simd::Store(outputs + 4 * j, step(inputs[j + 1], inputs[j]));
  D4 before[4];
  for (int k = 0; k < 4; ++k) before[k] = y[k];
  simd::Store(outputs + 4 * j, step(inputs[j + 1], inputs[j]));

  // Each stage's last two outputs (and stage 0's inputs): with an even n
  // the last step's two frames; with an odd n its first frame and the
  // second of the step before.
  const bool even = n % 2 == 0;
  for (int k = 0; k < 4; ++k) {
    scatter(y[k], even ? 1 : 0, &AllpassStage::y1, k);
    scatter(even ? y[k] : before[k], even ? 0 : 1, &AllpassStage::y2, k);
    if (k < 3) {
      scatter(y[k], even ? 1 : 0, &AllpassStage::x1, k + 1);
      scatter(even ? y[k] : before[k], even ? 0 : 1, &AllpassStage::x2, k + 1);
    }
  }
  scatter(inputs[steps], even ? 1 : 0, &AllpassStage::x1, 0);
  scatter(even ? inputs[steps] : inputs[steps - 1], even ? 0 : 1, &AllpassStage::x2, 0);
  Magnitudes(outputs, n, env);
}

void PeakInputs(const float* x, int count, double* env) {
  int i = 0;
  for (; i + 1 < count; i += 2)
    simd::Store(env + i, steps::DetectorMagnitude(simd::LoadFloats(x + i)));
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
// fast, sustain slow); their out arrays floored.
struct SmootherLanes {
  OnePoleSmoother* m[4];
  D4 state, coef, gain;

  explicit SmootherLanes(ShaperState& s)
      : m{&s.attackFastSmoother, &s.attackSlowSmoother, &s.sustainFastSmoother,
          &s.sustainSlowSmoother},
        state(Lanes(m[0]->state, m[1]->state, m[2]->state, m[3]->state)),
        coef(Lanes(m[0]->coef, m[1]->coef, m[2]->coef, m[3]->coef)),
        gain(D4(1.0) - coef) {}
  // Frame i, inputs (attack, attack, sustain, sustain).
  void Step(D4 in, int i) {
    state = steps::Smoothed(state, in, gain, coef);
    // Floored, rounded to float by the stores.
    simd::ScatterFloats(steps::WithFloor(RoundToFloat(state)), m[0]->out + i, m[1]->out + i,
                        m[2]->out + i, m[3]->out + i);
  }
  void Store() const {
    double end[4];
    simd::Store(end, state);
    for (int k = 0; k < 4; ++k) m[k]->state = end[k];
  }
};

// The four followers in one D4, lanes (attack left, attack right, sustain
// left, sustain right); each path linked to its louder channel in its left
// follower's out array; then the smoothers of the frame. The followers'
// and the smoothers' recursions are independent, so they overlap.
void StereoEnvelopes(ShaperState& s, const double* env, int n) {
  PeakFollower* f[4] = {&s.attackFollowerL, &s.attackFollowerR, &s.sustainFollowerL,
                        &s.sustainFollowerR};
  D4 level =
      Lanes(double(f[0]->level), double(f[1]->level), double(f[2]->level), double(f[3]->level));
  const D4 attack = Lanes(f[0]->attackCoef, f[1]->attackCoef, f[2]->attackCoef, f[3]->attackCoef);
  const D4 release =
      Lanes(f[0]->releaseCoef, f[1]->releaseCoef, f[2]->releaseCoef, f[3]->releaseCoef);
  SmootherLanes smoothers(s);
  for (int i = 0; i < n; ++i) {
    const D2 lr = simd::Load(env + 2 * i);
    level = steps::PeakLevel(level, simd::Concat(lr, lr), attack, release);
    const D4 rounded = RoundToFloat(level);
    const D4 louder = steps::Louder(rounded, simd::SwapPairs(rounded));
    simd::ScatterFloats(simd::EvenOdd(louder, rounded), f[0]->out + i, f[1]->out + i, f[2]->out + i,
                        f[3]->out + i);
    smoothers.Step(simd::DupEven(louder), i);
  }
  double end[4];
  simd::Store(end, level);
  for (int k = 0; k < 4; ++k) f[k]->level = static_cast<float>(end[k]);
  smoothers.Store();
}

// The two followers in one D2, lanes (attack, sustain).
void MonoEnvelopes(ShaperState& s, const double* env, int n) {
  PeakFollower& a = s.attackFollowerL;
  PeakFollower& b = s.sustainFollowerL;
  D2 level = simd::Make(double(a.level), double(b.level));
  const D2 attack = simd::Make(a.attackCoef, b.attackCoef);
  const D2 release = simd::Make(a.releaseCoef, b.releaseCoef);
  SmootherLanes smoothers(s);
  for (int i = 0; i < n; ++i) {
    level = steps::PeakLevel(level, D2(env[i]), attack, release);
    const D2 rounded = RoundToFloat(level);
    simd::ScatterFloats(rounded, a.out + i, b.out + i);
    smoothers.Step(simd::Spread(rounded), i);
  }
  a.level = static_cast<float>(simd::Lane0(level));
  b.level = static_cast<float>(simd::Lane1(level));
  smoothers.Store();
}

// Four frames at a time; the last few through a padded copy.
void Ratios(const ShaperState& s, int n, float* attack, float* sustain) {
  const float* af = s.attackFastSmoother.out;
  const float* as = s.attackSlowSmoother.out;
  const float* sf = s.sustainFastSmoother.out;
  const float* ss = s.sustainSlowSmoother.out;
  auto four = [](const float* a, const float* b, const float* c, const float* d, float* ra,
                 float* rs) {
    // ClampedRatio, rounded to float by the stores.
    simd::StoreFloats(ra, steps::ClampedQuotient(simd::LoadFloats4(a), simd::LoadFloats4(b)));
    simd::StoreFloats(rs, steps::ClampedQuotient(simd::LoadFloats4(d), simd::LoadFloats4(c)));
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
  for (; i + kFrames <= n; i += kFrames)
    four(delayed + Channels * i, gain ? gain + i : nullptr, out + Channels * i);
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
const KernelPasses kPasses = {StereoHilbert,
                              MonoHilbert,
                              PeakInputs,
                              StereoEnvelopes,
                              MonoEnvelopes,
                              Ratios,
                              fastpow::GainLanes<simd::Twice<D4>>,
                              Output<2>,
                              Output<1>};

}  // namespace kelbrin::KELBRIN_ISA
