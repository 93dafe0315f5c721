// Each per-sample step of the shaper, written once over a lane type: a
// plain double, or a D2 or D4 of simd2.h and simd4.h, whose lanes advance
// independent recursions (or frames) together. The blocks of blocks.h run
// them on doubles; the kernels run them on the lanes of a chunk pass. Every
// operation is the IEEE one of each lane, so a lane gives the double's
// result to the bit.
//
// Values are in sample units (full scale 32768) unless noted. Decisions are
// selects: mask ? a : b, the mask from a comparison of the same lane type.
#pragma once

#include <cfloat>
#include <cmath>

namespace kelbrin {

// Added to every smoothed envelope, so that the ratios of the gain law
// never divide by zero.
inline constexpr float kEnvelopeFloor = 1e-6f;

// The operations of a one-lane "lane type", a double; a mask is a bool.
namespace simd {
inline bool Less(double a, double b) { return a < b; }
inline bool LessEqual(double a, double b) { return a <= b; }
inline double Select(bool mask, double a, double b) { return mask ? a : b; }
inline double Keep(bool mask, double a) { return mask ? a : 0.0; }
inline double Abs(double a) { return std::fabs(a); }
inline double Sqrt(double a) { return std::sqrt(a); }
inline double RoundToFloat(double a) { return double(static_cast<float>(a)); }
}  // namespace simd

namespace steps {
using namespace simd;

// Second-order all-pass, y[n] = a (x[n] + y[n-2]) - x[n-2], as a float.
template <class V>
V Allpass(V coef, V x, V x2, V y2) {
  return RoundToFloat(coef * (x + y2) - x2);
}

// The Hilbert pair's envelope, sqrt(a a + b b) of its two outputs, as a float.
template <class V>
V HilbertMagnitude(V a, V b) {
  return RoundToFloat(Sqrt(a * a + b * b));
}

// What the detection takes of a sample: itself when finite, else silence
// (an infinity or NaN would stick in a follower or the all-pass history).
template <class V>
V DetectorSample(V x) {
  return Keep(LessEqual(Abs(x), V(double(FLT_MAX))), x);
}
// What a follower takes of a value: |x| when finite, else 0.
template <class V>
V DetectorMagnitude(V x) {
  const V a = Abs(x);
  return Keep(LessEqual(a, V(double(FLT_MAX))), a);
}

// Peak follower: towards a louder input by attackCoef of the distance,
// otherwise down by the factor releaseCoef but never below the input.
template <class V>
V PeakLevel(V level, V x, V attackCoef, V releaseCoef) {
  const V rise = level + (x - level) * attackCoef;
  const V t = level * releaseCoef;
  const V fall = Select(Less(t, x), x, t);
  return Select(Less(level, x), rise, fall);
}

// One-pole lowpass, state = (1 - c) in + c state; `gain` is 1 - c.
template <class V>
V Smoothed(V state, V in, V gain, V coef) {
  return gain * in + coef * state;
}

// A smoother's float output plus the envelope floor, as a float.
template <class V>
V Floored(V smoothed) {
  return RoundToFloat(smoothed + V(double(kEnvelopeFloor)));
}

// The louder of two channels' envelopes (std::max: a unless a < b).
template <class V>
V Louder(V a, V b) {
  return Select(Less(a, b), b, a);
}

// num / den as a float, held at least 1: the gain law's ratios.
template <class V>
V ClampedRatio(V num, V den) {
  const V r = RoundToFloat(num / den);
  return Select(Less(r, V(1.0)), V(1.0), r);
}

// The gain from its two factors: each factor and the product held at most
// DBL_MAX, so that no 0 x inf is NaN.
template <class V>
V HeldGain(V sustainFactor, V attackFactor) {
  const V top(DBL_MAX);
  const V ps = Select(LessEqual(sustainFactor, top), sustainFactor, top);
  const V pa = Select(LessEqual(attackFactor, top), attackFactor, top);
  const V p = ps * pa;
  return Select(LessEqual(p, top), p, top);
}

// The output sample y of a delayed sample: for a finite delayed sample
// held within +-FLT_MAX, so that it stays finite; a non-finite one passes
// as it is, times the gain.
template <class V>
V HeldOutput(V delayed, V y) {
  const V top(double(FLT_MAX));
  const V bottom(-double(FLT_MAX));
  const V held = Select(Less(top, y), top, Select(Less(y, bottom), bottom, y));
  return Select(LessEqual(Abs(delayed), top), held, y);
}

}  // namespace steps
}  // namespace kelbrin
