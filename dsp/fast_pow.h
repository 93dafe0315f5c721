// pow(r, e) for the gain law: r a float ratio of at least 1, e a double
// exponent. Accurate to about one unit in the last place of a double, and
// written so that a chunk's lanes carry no branch: a table logarithm in
// double-double, a double-double product with the exponent, and a table
// exponential. Lanes outside its range (a non-finite ratio or exponent, or a
// result near the ends of the double range) take the math library's pow.
//
// Exact cases: pow(r, 0) and pow(1, e) are 1, as from the library.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/fast_pow_tables.h"

namespace kelbrin {
namespace fastpow {

// A double split into two halves of 26 bits each (Veltkamp), so that the
// product of two halves is exact.
struct Split {
  double hi;
  double lo;
};
inline Split SplitDouble(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// |y| below this: exp(y) is a normal double and the table reduction exact.
inline constexpr double kExpLimit = 708.0;

// One lane. `ok` is false where the caller must fall back to the library.
inline double Lane(float r, double e, Split es, bool& ok) {
  // r = 2^k m, m in [1, 2); i the interval of m.
  const uint32_t bits = std::bit_cast<uint32_t>(r);
  const int32_t k = int32_t(bits >> 23) - 127;
  const uint32_t i = (bits >> 16) & 127;
  const double m = double(std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u));
  const double kd = double(k);

  // ln r = k ln2 + ln(1/invc) + log1p(t), t = m invc - 1 (exact, |t| < 2^-8).
  const double t = m * kLogInvC[i] - 1.0;
  const double a = kd * kLn2Hi;  // exact
  const double b = kLogCHi[i];
  const double s1 = a + b;  // two-sum: s1 + e1 = a + b exactly
  const double bb = s1 - a;
  const double e1 = (a - (s1 - bb)) + (b - bb);
  const double s2 = s1 + t;  // s2 + e2 = s1 + t exactly
  const double tt = s2 - s1;
  const double e2 = (s1 - (s2 - tt)) + (t - tt);
  const double poly =
      (t * t) *
      (-0.5 + t * (0x1.5555555555555p-2 +
                   t * (-0.25 + t * (0.2 + t * (-0x1.5555555555555p-3 + t * 0x1.2492492492492p-3)))));
  const double lo = ((e1 + e2) + (kd * kLn2Lo + kLogCLo[i])) + poly;

  // y = e ln r = yh + yl, the product e s2 split exactly (Dekker).
  const double yh = e * s2;
  const Split ss = SplitDouble(s2);
  const double err = ((es.hi * ss.hi - yh) + es.hi * ss.lo + es.lo * ss.hi) + es.lo * ss.lo;
  const double yl = err + e * lo;

  // exp(y) = 2^(q / 128) exp(rh + rl), q = round(yh 128 / ln2), |rh| <= ln2 / 256.
  const double shift = 0x1.8p52;
  const double qd = (yh * kInvExpStep + shift) - shift;
  ok = std::fabs(yh) < kExpLimit && r >= 1.17549435e-38f && r <= 3.40282347e38f;
  const int32_t q = ok ? int32_t(qd) : 0;
  const double rh = yh - qd * kExpStepHi;  // exact
  const double rl = yl - qd * kExpStepLo;
  const double x = rh + rl;
  const double p =
      rh + (rl + (x * x) * (0.5 + x * (0x1.5555555555555p-3 +
                                        x * (0x1.5555555555555p-5 +
                                             x * (0x1.1111111111111p-7 + x * 0x1.6c16c16c16c17p-10)))));
  const int32_t j = q & 127;
  const int32_t scaleExp = (q >> 7) + 1023;  // 1..2046 for |y| < 708
  const double scale = std::bit_cast<double>(uint64_t(uint32_t(scaleExp)) << 52);
  const double th = kExp2Hi[j];
  return (th + (th * p + kExp2Lo[j])) * scale;
}

}  // namespace fastpow

inline constexpr int kFastPowMaxLanes = 32;

// pow(r[i], e) for i < n (n <= kFastPowMaxLanes), with r[i] >= 1 or NaN.
inline void FastPowChunk(const float* r, double e, int n, double* out) {
  if (e == 0.0) {
    for (int i = 0; i < n; ++i) out[i] = 1.0;
    return;
  }
  const fastpow::Split es = fastpow::SplitDouble(e);
  bool ok[kFastPowMaxLanes];
  bool allOk = true;
  for (int i = 0; i < n; ++i) {
    const double v = fastpow::Lane(r[i], e, es, ok[i]);
    allOk = allOk & ok[i];
    out[i] = r[i] == 1.0f ? 1.0 : v;
  }
  if (!allOk) {
    // A non-finite ratio or exponent, or a result beyond the table range.
    for (int i = 0; i < n; ++i)
      if (!ok[i] && r[i] != 1.0f) out[i] = std::pow(double(r[i]), e);
  }
}

inline double FastPow(float r, double e) {
  double out;
  FastPowChunk(&r, e, 1, &out);
  return out;
}

}  // namespace kelbrin
