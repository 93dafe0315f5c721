// The four-lane kernel of FastPowChunk; see fast_pow.h for the method and
// the error analysis. This unit is compiled with AVX2 and uses no inline
// function shared with other units, so no AVX2 code can reach a caller that
// runs on a processor without it.
#include "dsp/fast_pow_avx2.h"

#if KELBRIN_FAST_POW_AVX2
#include <immintrin.h>

#include <cstdint>

#include "dsp/fast_pow_tables.h"

namespace kelbrin::fastpow {
namespace {

// table[index] of four lanes, by four loads (as fast as a gather
// instruction where gathers are quick, and faster where they are not).
__m256d Gather(const double* table, __m128i index) {
  // The aligned store below faults on an address that is not a multiple of 16.
  alignas(16) int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
  // _mm256_set_pd takes the highest lane first, so lane 0 gets table[i[0]].
  return _mm256_set_pd(table[i[3]], table[i[2]], table[i[1]], table[i[0]]);
}

}  // namespace

// Computes r[i]^e for i < n, four lanes a pass; n is at most 32, one bit of the result per lane. A
// clear bit means out[i] is not the power and the library must supply it. Padding lanes count as
// served: n = 5 runs two groups and sets bits 5 to 7 as well.
uint32_t FastPowLanesAvx2(const float* r, double e, int n, double* out) {
  float padded[32 + 3];
  for (int i = 0; i < 32 + 3; ++i) padded[i] = i < n ? r[i] : 1.0f;
  const __m256d ev = _mm256_set1_pd(e);
  // An exponent so large that this product overflows makes eh NaN; the ordered comparisons for
  // good then fail, and only ratios of 1 stay served.
  const __m256d split = _mm256_mul_pd(_mm256_set1_pd(134217729.0), ev);
  const __m256d eh = _mm256_sub_pd(split, _mm256_sub_pd(split, ev));
  const __m256d el = _mm256_sub_pd(ev, eh);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d grid = _mm256_set1_pd(0x1.8p33);
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  double lanes[32 + 3];
  uint32_t ok = 0;
  for (int i = 0; i < n; i += 4) {
    const __m128 rf = _mm_loadu_ps(padded + i);
    const __m128i bits = _mm_castps_si128(rf);
    const __m256d kd = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
    // The top seven mantissa bits, masked so that even a NaN ratio indexes inside the tables. For
    // r = 3, kd is 1, idx 64 and m 1.5.
    const __m128i idx = _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(127));
    const __m256d m = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_or_si128(
        _mm_and_si128(bits, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x3f800000))));

    const __m256d t = _mm256_sub_pd(_mm256_mul_pd(m, Gather(kLogInvC, idx)), one);
    const __m256d s1 = _mm256_add_pd(_mm256_mul_pd(kd, _mm256_set1_pd(kLn2Hi)),
                                     Gather(kLogCHi, idx));
    // Below 2^7 in steps of 2^-19, h has at most 26 bits, so eh times h fits a double exactly.
    const __m256d h = _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(s1, t), grid), grid);
    __m256d poly = _mm256_mul_pd(t, _mm256_set1_pd(0x1.2492492492492p-3));
    poly = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(-0x1.5555555555555p-3), poly));
    poly = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(0.2), poly));
    poly = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(-0.25), poly));
    poly = _mm256_mul_pd(t, _mm256_add_pd(_mm256_set1_pd(0x1.5555555555555p-2), poly));
    poly = _mm256_mul_pd(_mm256_mul_pd(t, t), _mm256_add_pd(_mm256_set1_pd(-0.5), poly));
    const __m256d small = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(kd, _mm256_set1_pd(kLn2Lo)), Gather(kLogCLo, idx)),
        poly);
    // s1 - h comes first because it cancels exactly; adding small earlier would round away the low
    // bits that rest carries.
    const __m256d rest = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(s1, h), t), small);
    const __m256d yh = _mm256_mul_pd(eh, h);
    const __m256d yl = _mm256_add_pd(_mm256_mul_pd(el, h), _mm256_mul_pd(ev, rest));

    const __m256d rd = _mm256_cvtps_pd(rf);
    const __m256d absYh = _mm256_andnot_pd(_mm256_set1_pd(-0.0), yh);
    const __m256d good = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(absYh, _mm256_set1_pd(708.0), _CMP_LT_OQ),
                      _mm256_cmp_pd(_mm256_set1_pd(double(1.17549435e-38f)), rd, _CMP_LE_OQ)),
        _mm256_cmp_pd(rd, _mm256_set1_pd(double(3.40282347e38f)), _CMP_LE_OQ));
    // Clearing unserved lanes keeps NaN and huge values out of the integer conversion.
    const __m256d qd = _mm256_and_pd(
        good, _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(yh, _mm256_set1_pd(kInvExpStep)), shift), shift));
    const __m128i q = _mm256_cvtpd_epi32(qd);
    const __m256d rh = _mm256_sub_pd(yh, _mm256_mul_pd(qd, _mm256_set1_pd(kExpStepHi)));
    const __m256d rl = _mm256_sub_pd(yl, _mm256_mul_pd(qd, _mm256_set1_pd(kExpStepLo)));
    const __m256d x = _mm256_add_pd(rh, rl);
    __m256d p = _mm256_mul_pd(x, _mm256_set1_pd(0x1.6c16c16c16c17p-10));
    p = _mm256_mul_pd(x, _mm256_add_pd(_mm256_set1_pd(0x1.1111111111111p-7), p));
    p = _mm256_mul_pd(x, _mm256_add_pd(_mm256_set1_pd(0x1.5555555555555p-5), p));
    p = _mm256_mul_pd(x, _mm256_add_pd(_mm256_set1_pd(0x1.5555555555555p-3), p));
    p = _mm256_mul_pd(_mm256_mul_pd(x, x), _mm256_add_pd(_mm256_set1_pd(0.5), p));
    p = _mm256_add_pd(rh, _mm256_add_pd(rl, p));
    // Mask and arithmetic shift split negative q consistently: q = -1 gives j = 127 and a scale of
    // 2^-1, together 2^(-1/128).
    const __m128i j = _mm_and_si128(q, _mm_set1_epi32(127));
    const __m256d th = Gather(kExp2Hi, j);
    const __m256d tl = Gather(kExp2Lo, j);
    // With |yh| below 708, q >> 7 stays within -1022..1021, so the biased exponent is 1..2044 and
    // the scale a normal double.
    const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(
        _mm256_cvtepu32_epi64(_mm_add_epi32(_mm_srai_epi32(q, 7), _mm_set1_epi32(1023))), 52));
    const __m256d v = _mm256_mul_pd(_mm256_add_pd(th, _mm256_add_pd(_mm256_mul_pd(th, p), tl)), scale);
    const __m256d isOne = _mm256_cmp_pd(rd, one, _CMP_EQ_OQ);
    // Whole groups go to lanes, since a store straight to out could run past its n entries. The
    // blend makes 1^e exactly 1, even for a NaN e.
    _mm256_storeu_pd(lanes + i, _mm256_blendv_pd(v, one, isOne));
    ok |= uint32_t(_mm256_movemask_pd(_mm256_or_pd(good, isOne))) << i;
  }
  for (int i = 0; i < n; ++i) out[i] = lanes[i];
  return ok;
}

}  // namespace kelbrin::fastpow
#endif
