// The gain law's powers, r^e for a float ratio r >= 1 and a double
// exponent e, and the gain rS^eS rA^eA as the one exponential
// exp(eS ln rS + eA ln rA), written once over a lane type (D2 or D4) so
// that the lanes of a chunk carry no branch: a table logarithm in
// double-double, its double-double product with the exponent, and a table
// exponential. Accurate to about one unit in the last place of a double
// for one power (two for the product of two). Lanes outside its range (a
// ratio that is not a finite normal float, or an exponential near the ends
// of the double range) are marked for the math library.
//
// Exact cases: r^0 and 1^e are 1, as from the library.
#pragma once

#include <cstdint>

#include "dsp/fast_pow_tables.h"
#include "dsp/simd_twice.h"

namespace kelbrin::fastpow {

// The tables by rows, so that a lane's entries come in one load: for the
// logarithm (kLogInvC, kLogCHi, kLogCLo, 0) and for the exponential
// (kExp2Hi, kExp2Lo).
struct alignas(32) LogRow {
  double invc, chi, clo, unused;
};
struct alignas(16) ExpRow {
  double hi, lo;
};
template <class Row, class Fill>
constexpr auto Rows(Fill fill) {
  struct Table {
    Row row[128];
  } t{};
  for (int i = 0; i < 128; ++i) t.row[i] = fill(i);
  return t;
}
inline constexpr auto kLogRows = Rows<LogRow>([](int i) {
  return LogRow{kLogInvC[i], kLogCHi[i], kLogCLo[i], 0.0};
});
inline constexpr auto kExpRows = Rows<ExpRow>([](int i) { return ExpRow{kExp2Hi[i], kExp2Lo[i]}; });

inline namespace KELBRIN_ISA {

// |y| below this: exp(y) is a normal double and the table reduction exact.
inline constexpr double kExpLimit = 708.0;

// y = hi + lo, |lo| well below an ulp of hi.
template <class V>
struct Sum {
  V hi, lo;
};

// An exponent e = hi + lo (Veltkamp) with hi of 26 bits, so that hi times
// a number of at most 27 bits is exact.
template <class V>
struct Exponent {
  V e, hi, lo;
  explicit Exponent(double x) : e(x) {
    const V c = V(134217729.0) * e;  // 2^27 + 1
    hi = c - (c - e);
    lo = e - hi;
  }
};

// e ln r of each lane of r (>= 1) as a Sum, and in `ok` the lanes the
// tables serve: r a finite normal float and |e ln r| below kExpLimit.
template <class V>
[[gnu::always_inline]] inline Sum<V> ExponentTimesLog(const float* r, const Exponent<V>& e, V& ok) {
  const auto p = simd::SplitFloats(r, V());
  // ln r = k ln2 + ln(1/invc) + log1p(t), t = m invc - 1 (exact, |t| < 2^-8).
  // k kLn2Hi and kLogCHi are multiples of 2^-45 below 2^7, so s1 is exact.
  V row[3];  // the lanes' kLogInvC, kLogCHi and kLogCLo
  simd::GatherRows<4, 3>(&kLogRows.row[0].invc, p.t, row);
  const V t = p.m * row[0] - V(1.0);
  const V s1 = p.k * V(kLn2Hi) + row[1];
  // ln r = h + rest, h a multiple of 2^-19 (at most 26 bits) near s1 + t;
  // (s1 - h) + t is exact, both steps being sums of multiples of 2^-51
  // below 2^-6.
  const V grid(0x1.8p33);  // its unit in the last place is 2^-19
  const V h = ((s1 + t) + grid) - grid;
  // log1p(t) - t, the polynomial in pairs of terms (Estrin), so that its
  // dependency chain is short.
  const V t2 = t * t;
  const V p01 = V(-0.5) + t * V(0x1.5555555555555p-2);
  const V p23 = V(-0.25) + t * V(0.2);
  const V p45 = V(-0x1.5555555555555p-3) + t * V(0x1.2492492492492p-3);
  const V poly = t2 * (p01 + t2 * (p23 + t2 * p45));
  const V rest = ((s1 - h) + t) + ((p.k * V(kLn2Lo) + row[2]) + poly);

  // e.hi h is exact.
  const Sum<V> y = {e.hi * h, e.lo * h + e.e * rest};

  const V rd = simd::LoadFloatLanes(r, V());
  ok = And(And(Less(Abs(y.hi), V(kExpLimit)), LessEqual(V(double(1.17549435e-38f)), rd)),
           LessEqual(rd, V(double(3.40282347e38f))));
  return y;
}

// exp(y.hi + y.lo) for |y.hi| < kExpLimit; lanes where `ok` is clear give
// some finite value.
template <class V>
[[gnu::always_inline]] inline V Exponential(Sum<V> y, V ok) {
  // exp(y) = 2^(q / 128) exp(rh + rl), q = round(y.hi 128 / ln2), |rh| <= ln2 / 256.
  const V shift(0x1.8p52);
  const V qd = Keep(ok, (y.hi * V(kInvExpStep) + shift) - shift);
  const V rh = y.hi - qd * V(kExpStepHi);  // exact
  const V rl = y.lo - qd * V(kExpStepLo);
  const V x = rh + rl;
  // expm1(x) - x, in pairs of terms as above.
  const V x2 = x * x;
  const V q01 = V(0.5) + x * V(0x1.5555555555555p-3);
  const V q23 = V(0x1.5555555555555p-5) + x * V(0x1.1111111111111p-7);
  const V p = rh + (rl + x2 * (q01 + x2 * (q23 + x2 * V(0x1.6c16c16c16c17p-10))));
  const auto q = simd::SplitExponent(qd);
  V row[2];  // the lanes' kExp2Hi and kExp2Lo
  simd::GatherRows<2, 2>(&kExpRows.row[0].hi, q.t, row);
  const V th = row[0];
  const V tl = row[1];
  return (th + (th * p + tl)) * q.scale;
}

// Two sums added as a Sum (Knuth's two-sum of the high parts).
template <class V>
[[gnu::always_inline]] inline Sum<V> Add(Sum<V> a, Sum<V> b) {
  const V s = a.hi + b.hi;
  const V bb = s - a.hi;
  const V err = (a.hi - (s - bb)) + (b.hi - bb);
  return {s, err + (a.lo + b.lo)};
}

// One factor of the gain over a group of lanes: e ln r, exactly 0 where
// r is 1 (or e is 0), with its lanes served in `ok`.
template <class V>
[[gnu::always_inline]] inline Sum<V> Factor(const float* r, const Exponent<V>& e, bool skip,
                                            V& ok) {
  if (skip) {
    ok = Equal(V(0.0), V(0.0));
    return {V(0.0), V(0.0)};
  }
  Sum<V> y = ExponentTimesLog(r, e, ok);
  const V one = Equal(simd::LoadFloatLanes(r, V()), V(1.0));
  ok = Or(ok, one);
  const V keep = Equal(one, V(0.0));  // lanes with r != 1
  return {Keep(keep, y.hi), Keep(keep, y.lo)};
}

// rS[i]^eS rA[i]^eA into out[i] for i < n (n <= 32, ratios >= 1 or NaN),
// each factor and the product held at most DBL_MAX. Bit i of the result
// is clear where lane i needs the library instead (its out is then some
// finite value). A ratio of 1 or an exponent of 0 gives a factor of
// exactly 1.
template <class V>
uint32_t GainLanes(const float* rS, double eS, const float* rA, double eA, int n, double* out) {
  constexpr int kLanes = int(sizeof(V) / sizeof(double));
  constexpr int kAll = (1 << kLanes) - 1;
  // The last few ratios, padded with 1 to a whole group of lanes.
  const int whole = n - n % kLanes;
  float sLast[kLanes], aLast[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    sLast[k] = whole + k < n ? rS[whole + k] : 1.0f;
    aLast[k] = whole + k < n ? rA[whole + k] : 1.0f;
  }
  // A factor whose ratios are all 1 (the attack ratio away from onsets, the
  // sustain ratio away from decays), or whose exponent is 0, is 1.
  auto ones = [&](const float* r, const float* last) {
    int all = kAll;
    for (int i = 0; i < whole; i += kLanes)
      all &= Bits(Equal(simd::LoadFloatLanes(r + i, V()), V(1.0)));
    return (all & Bits(Equal(simd::LoadFloatLanes(last, V()), V(1.0)))) == kAll;
  };
  const bool skipS = eS == 0.0 || ones(rS, sLast);
  const bool skipA = eA == 0.0 || ones(rA, aLast);
  const Exponent<V> es(eS), ea(eA);
  uint32_t ok = 0;
  // Lanes i..i + kLanes - 1 of rS and rA, to out + i.
  auto group = [&](const float* s, const float* a, double* o, int i) {
    V okS, okA;
    const Sum<V> yS = Factor<V>(s, es, skipS, okS);
    const Sum<V> yA = Factor<V>(a, ea, skipA, okA);
    const Sum<V> y = Add(yS, yA);
    const V good = And(And(okS, okA), Less(Abs(y.hi), V(kExpLimit)));
    simd::Store(o, Exponential(y, good));
    ok |= uint32_t(Bits(good)) << i;
  };
  for (int i = 0; i < whole; i += kLanes) group(rS + i, rA + i, out + i, i);
  if (whole < n) {
    double o[kLanes];
    group(sLast, aLast, o, whole);
    for (int k = 0; whole + k < n; ++k) out[whole + k] = o[k];
  }
  return ok & (n >= 32 ? 0xffffffffu : (1u << n) - 1u);
}

}  // namespace KELBRIN_ISA
}  // namespace kelbrin::fastpow
