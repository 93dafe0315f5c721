// Four doubles operated on together: one AVX register in a unit built for
// AVX2, two D2 elsewhere. As in simd2.h, every operation is the IEEE
// operation of each lane (no fused multiply-add), so a lane's result is the
// scalar result to the bit, and masks are lanes of all ones or all zeros.
// Lanes are numbered 0..3; "pairs" are lanes (0, 1) and (2, 3).
#pragma once

#include <cstring>

#include "dsp/simd2.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace kelbrin::simd {
inline namespace KELBRIN_ISA {

#if defined(__AVX2__)

struct D4 {
  __m256d v;
  D4() = default;
  explicit D4(__m256d x) : v(x) {}
  explicit D4(double x) : v(_mm256_set1_pd(x)) {}  // every lane
};

inline D4 Concat(D2 low, D2 high) { return D4(_mm256_set_m128d(high.v, low.v)); }
inline D4 Load4(const double* p) { return D4(_mm256_loadu_pd(p)); }
inline void Store(double* p, D4 a) { _mm256_storeu_pd(p, a.v); }
inline D4 LoadFloats4(const float* p) { return D4(_mm256_cvtps_pd(_mm_loadu_ps(p))); }
inline void StoreFloats(float* p, D4 a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a.v)); }
inline D4 operator+(D4 a, D4 b) { return D4(_mm256_add_pd(a.v, b.v)); }
inline D4 operator-(D4 a, D4 b) { return D4(_mm256_sub_pd(a.v, b.v)); }
inline D4 operator*(D4 a, D4 b) { return D4(_mm256_mul_pd(a.v, b.v)); }
inline D4 operator/(D4 a, D4 b) { return D4(_mm256_div_pd(a.v, b.v)); }
inline D4 Sqrt(D4 a) { return D4(_mm256_sqrt_pd(a.v)); }
inline D4 Abs(D4 a) { return D4(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)); }
inline D4 Less(D4 a, D4 b) { return D4(_mm256_cmp_pd(a.v, b.v, _CMP_LT_OS)); }
inline D4 LessEqual(D4 a, D4 b) { return D4(_mm256_cmp_pd(a.v, b.v, _CMP_LE_OS)); }
inline D4 Equal(D4 a, D4 b) { return D4(_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)); }
inline D4 And(D4 a, D4 b) { return D4(_mm256_and_pd(a.v, b.v)); }
inline D4 Or(D4 a, D4 b) { return D4(_mm256_or_pd(a.v, b.v)); }
inline D4 Select(D4 mask, D4 a, D4 b) { return D4(_mm256_blendv_pd(b.v, a.v, mask.v)); }
inline D4 Keep(D4 mask, D4 a) { return D4(_mm256_and_pd(mask.v, a.v)); }
inline int Bits(D4 mask) { return _mm256_movemask_pd(mask.v); }
inline D4 RoundToFloat(D4 a) { return D4(_mm256_cvtps_pd(_mm256_cvtpd_ps(a.v))); }
// (a1, a0, a3, a2): each pair swapped.
inline D4 SwapPairs(D4 a) { return D4(_mm256_permute_pd(a.v, 0x5)); }
// (a0, a0, a2, a2).
inline D4 DupEven(D4 a) { return D4(_mm256_movedup_pd(a.v)); }
// (a0, b0, a2, b2) and (a1, b1, a3, b3).
inline D4 EvenPairs(D4 a, D4 b) { return D4(_mm256_unpacklo_pd(a.v, b.v)); }
inline D4 OddPairs(D4 a, D4 b) { return D4(_mm256_unpackhi_pd(a.v, b.v)); }
// (a0, a2, a1, a3).
inline D4 SwapMiddle(D4 a) { return D4(_mm256_permute4x64_pd(a.v, 0xd8)); }
// (a0, a0, a1, a1).
inline D4 Spread(D2 a) { return D4(_mm256_permute4x64_pd(_mm256_castpd128_pd256(a.v), 0x50)); }
// Each lane rounded to float, lane k stored at *pk.
inline void ScatterFloats(D4 a, float* p0, float* p1, float* p2, float* p3) {
  const __m128 f = _mm256_cvtpd_ps(a.v);
  _mm_store_ss(p0, f);
  const int b1 = _mm_extract_ps(f, 1), b2 = _mm_extract_ps(f, 2), b3 = _mm_extract_ps(f, 3);
  std::memcpy(p1, &b1, sizeof b1);
  std::memcpy(p2, &b2, sizeof b2);
  std::memcpy(p3, &b3, sizeof b3);
}
// (a0, b1, a2, b3).
inline D4 EvenOdd(D4 a, D4 b) { return D4(_mm256_blend_pd(a.v, b.v, 0xa)); }

// As FloatParts2 and SplitFloats (simd2.h), for four floats.
struct FloatParts4 {
  D4 k, m;
  __m128i t;
};
inline FloatParts4 SplitFloats(const float* r, D4) {
  const __m128i bits = _mm_castps_si128(_mm_loadu_ps(r));
  return {D4(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)))),
          D4(_mm256_cvtps_pd(_mm_castsi128_ps(_mm_or_si128(
              _mm_and_si128(bits, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x3f800000))))),
          _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(127))};
}
// Rows of a table of `kWidth` doubles (2 or 4, the rows aligned to their
// size), one row per lane: column c of the lanes' rows to cols[c], for
// c < kColumns. One load per lane and a transposition: fewer instructions
// than a gather per column, and no slower than gather instructions here.
template <int kWidth, int kColumns>
inline void GatherRows(const double* table, __m128i index, D4 (&cols)[kColumns]) {
  alignas(16) int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
  if constexpr (kWidth == 4) {
    const __m256d r0 = _mm256_load_pd(table + 4 * i[0]), r1 = _mm256_load_pd(table + 4 * i[1]);
    const __m256d r2 = _mm256_load_pd(table + 4 * i[2]), r3 = _mm256_load_pd(table + 4 * i[3]);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    const __m256d c[4] = {
        _mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
        _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    for (int k = 0; k < kColumns; ++k) cols[k] = D4(c[k]);
  } else {
    static_assert(kWidth == 2 && kColumns == 2);
    const __m256d a =
        _mm256_set_m128d(_mm_load_pd(table + 2 * i[2]), _mm_load_pd(table + 2 * i[0]));
    const __m256d b =
        _mm256_set_m128d(_mm_load_pd(table + 2 * i[3]), _mm_load_pd(table + 2 * i[1]));
    cols[0] = D4(_mm256_unpacklo_pd(a, b));
    cols[1] = D4(_mm256_unpackhi_pd(a, b));
  }
}
// As ExpParts2 and SplitExponent, for four lanes.
struct ExpParts4 {
  D4 scale;
  __m128i t;
};
inline ExpParts4 SplitExponent(D4 q) {
  const __m128i qi = _mm256_cvtpd_epi32(q.v);
  return {
      D4(_mm256_castsi256_pd(_mm256_slli_epi64(
          _mm256_cvtepu32_epi64(_mm_add_epi32(_mm_srai_epi32(qi, 7), _mm_set1_epi32(1023))), 52))),
      _mm_and_si128(qi, _mm_set1_epi32(127))};
}

#else

struct D4 {
  D2 low, high;  // lanes (0, 1) and (2, 3)
  D4() = default;
  D4(D2 l, D2 h) : low(l), high(h) {}
  explicit D4(double x) : low(x), high(x) {}  // every lane
};

inline D4 Concat(D2 low, D2 high) { return D4(low, high); }
inline D4 Load4(const double* p) { return D4(Load(p), Load(p + 2)); }
inline void Store(double* p, D4 a) {
  Store(p, a.low);
  Store(p + 2, a.high);
}
inline D4 LoadFloats4(const float* p) { return D4(LoadFloats(p), LoadFloats(p + 2)); }
inline void StoreFloats(float* p, D4 a) {
  StoreFloats(p, a.low);
  StoreFloats(p + 2, a.high);
}
inline D4 operator+(D4 a, D4 b) { return D4(a.low + b.low, a.high + b.high); }
inline D4 operator-(D4 a, D4 b) { return D4(a.low - b.low, a.high - b.high); }
inline D4 operator*(D4 a, D4 b) { return D4(a.low * b.low, a.high * b.high); }
inline D4 operator/(D4 a, D4 b) { return D4(a.low / b.low, a.high / b.high); }
inline D4 Sqrt(D4 a) { return D4(Sqrt(a.low), Sqrt(a.high)); }
inline D4 Abs(D4 a) { return D4(Abs(a.low), Abs(a.high)); }
inline D4 Less(D4 a, D4 b) { return D4(Less(a.low, b.low), Less(a.high, b.high)); }
inline D4 LessEqual(D4 a, D4 b) { return D4(LessEqual(a.low, b.low), LessEqual(a.high, b.high)); }
inline D4 Equal(D4 a, D4 b) { return D4(Equal(a.low, b.low), Equal(a.high, b.high)); }
inline D4 And(D4 a, D4 b) { return D4(And(a.low, b.low), And(a.high, b.high)); }
inline D4 Or(D4 a, D4 b) { return D4(Or(a.low, b.low), Or(a.high, b.high)); }
inline D4 Select(D4 mask, D4 a, D4 b) {
  return D4(Select(mask.low, a.low, b.low), Select(mask.high, a.high, b.high));
}
inline D4 Keep(D4 mask, D4 a) { return D4(Keep(mask.low, a.low), Keep(mask.high, a.high)); }
inline int Bits(D4 mask) { return Bits(mask.low) | Bits(mask.high) << 2; }
inline D4 RoundToFloat(D4 a) { return D4(RoundToFloat(a.low), RoundToFloat(a.high)); }
inline D4 SwapPairs(D4 a) { return D4(Crossed(a.low, a.low), Crossed(a.high, a.high)); }
inline D4 DupEven(D4 a) { return D4(Low(a.low, a.low), Low(a.high, a.high)); }
inline D4 EvenPairs(D4 a, D4 b) { return D4(Low(a.low, b.low), Low(a.high, b.high)); }
inline D4 OddPairs(D4 a, D4 b) { return D4(High(a.low, b.low), High(a.high, b.high)); }
inline D4 SwapMiddle(D4 a) { return D4(Low(a.low, a.high), High(a.low, a.high)); }
inline D4 Spread(D2 a) { return D4(Low(a, a), High(a, a)); }
inline D4 EvenOdd(D4 a, D4 b) { return D4(Straight(a.low, b.low), Straight(a.high, b.high)); }
inline void ScatterFloats(D4 a, float* p0, float* p1, float* p2, float* p3) {
  ScatterFloats(a.low, p0, p1);
  ScatterFloats(a.high, p2, p3);
}

struct FloatParts4 {
  D4 k, m;
  int32_t t[4];
};
inline FloatParts4 SplitFloats(const float* r, D4) {
  const FloatParts2 low = SplitFloats(r, D2());
  const FloatParts2 high = SplitFloats(r + 2, D2());
  return {D4(low.k, high.k), D4(low.m, high.m), {low.t[0], low.t[1], high.t[0], high.t[1]}};
}
template <int kWidth, int kColumns>
inline void GatherRows(const double* table, const int32_t (&i)[4], D4 (&cols)[kColumns]) {
  for (int c = 0; c < kColumns; ++c)
    cols[c] = D4(Make(table[kWidth * i[0] + c], table[kWidth * i[1] + c]),
                 Make(table[kWidth * i[2] + c], table[kWidth * i[3] + c]));
}
struct ExpParts4 {
  D4 scale;
  int32_t t[4];
};
inline ExpParts4 SplitExponent(D4 q) {
  const ExpParts2 low = SplitExponent(q.low);
  const ExpParts2 high = SplitExponent(q.high);
  return {D4(low.scale, high.scale), {low.t[0], low.t[1], high.t[0], high.t[1]}};
}

#endif

inline D4 LoadLanes(const double* p, D4) { return Load4(p); }
inline D4 LoadFloatLanes(const float* p, D4) { return LoadFloats4(p); }

}  // namespace KELBRIN_ISA
}  // namespace kelbrin::simd
