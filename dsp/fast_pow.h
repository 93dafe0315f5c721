// pow(r, e) for the gain law: r a float ratio of at least 1, e a double
// exponent. Accurate to about one unit in the last place of a double, and
// written so that a chunk's lanes carry no branch and run two at a time: a
// table logarithm in double-double, a double-double product with the
// exponent, and a table exponential. Lanes outside its range (a non-finite ratio or exponent, or a
// result near the ends of the double range) take the math library's pow.
//
// Exact cases: pow(r, 0) and pow(1, e) are 1, as from the library.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/fast_pow_avx2.h"
#include "dsp/fast_pow_tables.h"
#include "dsp/simd2.h"

namespace kelbrin {
namespace fastpow {

using simd::D2;

// A double split into two halves of 26 bits each (Veltkamp): the product
// of a half with a number of at most 27 bits is exact.
struct Split {
  D2 hi;
  D2 lo;
};
inline Split SplitDouble(D2 a) {
  const D2 c = simd::Splat(134217729.0) * a;  // 2^27 + 1
  const D2 hi = c - (c - a);
  return {hi, a - hi};
}

// |y| below this: exp(y) is a normal double and the table reduction exact.
inline constexpr double kExpLimit = 708.0;

// The logarithm's argument reduction of one float: r = 2^k m, m in [1, 2),
// and m's table interval i.
struct Reduced {
  double k;
  double m;
  uint32_t i;
};
inline Reduced Reduce(float r) {
  const uint32_t bits = std::bit_cast<uint32_t>(r);
  return {double(int32_t(bits >> 23) - 127),
          double(std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u)), (bits >> 16) & 127};
}

inline D2 Scale(int32_t q0, int32_t q1) {  // 2^(q >> 7) for each lane
  return simd::Make(std::bit_cast<double>(uint64_t(uint32_t((q0 >> 7) + 1023)) << 52),
                    std::bit_cast<double>(uint64_t(uint32_t((q1 >> 7) + 1023)) << 52));
}

// pow of two ratios. `ok` is a mask, clear where the caller must fall back
// to the library.
inline D2 Pair(float r0, float r1, D2 e, Split es, D2& ok) {
  using simd::Make;
  using simd::Splat;
  const Reduced a0 = Reduce(r0);
  const Reduced a1 = Reduce(r1);
  const D2 kd = Make(a0.k, a1.k);

  // ln r = k ln2 + ln(1/invc) + log1p(t), t = m invc - 1 (exact, |t| < 2^-8).
  // k kLn2Hi and kLogCHi are multiples of 2^-45 below 2^7, so s1 is exact.
  const D2 t = Make(a0.m, a1.m) * Make(kLogInvC[a0.i], kLogInvC[a1.i]) - Splat(1.0);
  const D2 s1 = kd * Splat(kLn2Hi) + Make(kLogCHi[a0.i], kLogCHi[a1.i]);
  // ln r = h + rest, h a multiple of 2^-19 (at most 26 bits) near s1 + t;
  // (s1 - h) + t is exact, both steps being sums of multiples of 2^-51
  // below 2^-6.
  const D2 grid = Splat(0x1.8p33);  // its unit in the last place is 2^-19
  const D2 h = ((s1 + t) + grid) - grid;
  const D2 poly =
      (t * t) *
      (Splat(-0.5) +
       t * (Splat(0x1.5555555555555p-2) +
            t * (Splat(-0.25) +
                 t * (Splat(0.2) + t * (Splat(-0x1.5555555555555p-3) + t * Splat(0x1.2492492492492p-3))))));
  const D2 rest = ((s1 - h) + t) + ((kd * Splat(kLn2Lo) + Make(kLogCLo[a0.i], kLogCLo[a1.i])) + poly);

  // y = e ln r = yh + yl: e = es.hi + es.lo with es.hi of 26 bits, so
  // es.hi h is exact.
  const D2 yh = es.hi * h;
  const D2 yl = es.lo * h + e * rest;

  const D2 rd = Make(double(r0), double(r1));
  ok = simd::And(simd::And(simd::Less(simd::Abs(yh), Splat(kExpLimit)),
                           simd::LessEqual(Splat(double(1.17549435e-38f)), rd)),
                 simd::LessEqual(rd, Splat(double(3.40282347e38f))));

  // exp(y) = 2^(q / 128) exp(rh + rl), q = round(yh 128 / ln2), |rh| <= ln2 / 256.
  const D2 shift = Splat(0x1.8p52);
  const D2 qd = simd::Select(ok, (yh * Splat(kInvExpStep) + shift) - shift, Splat(0.0));
  const int32_t q0 = int32_t(simd::Lane0(qd));
  const int32_t q1 = int32_t(simd::Lane1(qd));
  const D2 rh = yh - qd * Splat(kExpStepHi);  // exact
  const D2 rl = yl - qd * Splat(kExpStepLo);
  const D2 x = rh + rl;
  const D2 p =
      rh + (rl + (x * x) * (Splat(0.5) +
                            x * (Splat(0x1.5555555555555p-3) +
                                 x * (Splat(0x1.5555555555555p-5) +
                                      x * (Splat(0x1.1111111111111p-7) + x * Splat(0x1.6c16c16c16c17p-10))))));
  const D2 th = Make(kExp2Hi[q0 & 127], kExp2Hi[q1 & 127]);
  const D2 tl = Make(kExp2Lo[q0 & 127], kExp2Lo[q1 & 127]);
  return (th + (th * p + tl)) * Scale(q0, q1);
}

}  // namespace fastpow

inline constexpr int kFastPowMaxLanes = 32;

namespace fastpow {

// The two-lane kernel over a chunk; the result as FastPowLanesAvx2's.
inline uint32_t LanesPortable(const float* r, double e, int n, double* out) {
  const D2 ev = simd::Splat(e);
  const Split es = SplitDouble(ev);
  uint32_t ok = 0;
  for (int i = 0; i < n; i += 2) {
    const float r0 = r[i];
    const float r1 = i + 1 < n ? r[i + 1] : 1.0f;
    D2 good;
    const D2 v = Pair(r0, r1, ev, es, good);
    const D2 one = simd::Equal(simd::Make(double(r0), double(r1)), simd::Splat(1.0));
    const D2 res = simd::Select(one, simd::Splat(1.0), v);
    ok |= uint32_t(simd::Bits(good) | simd::Bits(one)) << i;
    out[i] = simd::Lane0(res);
    if (i + 1 < n) out[i + 1] = simd::Lane1(res);
  }
  return ok;
}

inline bool Avx2Available() {
#if KELBRIN_FAST_POW_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace fastpow

// pow(r[i], e) for i < n (n <= kFastPowMaxLanes), with r[i] >= 1 or NaN.
// Four lanes at a time where the processor has AVX2, two otherwise; both
// give the same doubles.
inline void FastPowChunk(const float* r, double e, int n, double* out) {
  // pow(r, 0) and pow(1, e) are 1: a chunk of ratios held at 1 (the attack
  // ratio away from onsets, the sustain ratio away from decays) needs none.
  bool allOne = true;
  for (int i = 0; i < n; ++i) allOne = allOne & (r[i] == 1.0f);
  if (e == 0.0 || allOne) {
    for (int i = 0; i < n; ++i) out[i] = 1.0;
    return;
  }
#if KELBRIN_FAST_POW_AVX2
  const uint32_t ok = fastpow::Avx2Available() ? fastpow::FastPowLanesAvx2(r, e, n, out)
                                               : fastpow::LanesPortable(r, e, n, out);
#else
  const uint32_t ok = fastpow::LanesPortable(r, e, n, out);
#endif
  const uint32_t all = n >= 32 ? 0xffffffffu : (1u << n) - 1u;
  if ((ok & all) != all) {
    // A non-finite ratio or exponent, or a result beyond the table range.
    for (int i = 0; i < n; ++i)
      if (!(ok & (1u << i))) out[i] = std::pow(double(r[i]), e);
  }
}

inline double FastPow(float r, double e) {
  double out;
  FastPowChunk(&r, e, 1, &out);
  return out;
}

}  // namespace kelbrin
