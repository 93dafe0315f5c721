// Two doubles operated on together: SSE2 where the target has it, a pair
// of plain doubles elsewhere. Every operation is the IEEE operation of each
// lane, rounded to nearest as the scalar one is, so a lane's result is the
// scalar result to the bit. Masks are lanes of all ones or all zeros.
//
// The lane types live in an inline namespace named after the instruction
// set the unit is compiled for (isa.h), so that a unit built for AVX2 and
// one built for SSE2 never share an inline function: the linker keeps one
// copy of each, and an AVX2 copy picked for an SSE2 caller would fault.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/isa.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelbrin::simd {
inline namespace KELBRIN_ISA {

#if defined(__SSE2__)

struct D2 {
  __m128d v;
  D2() = default;
  explicit D2(__m128d x) : v(x) {}
  explicit D2(double x) : v(_mm_set1_pd(x)) {}  // both lanes
};

inline D2 Make(double lane0, double lane1) { return D2(_mm_set_pd(lane1, lane0)); }
inline D2 Load(const double* p) { return D2(_mm_loadu_pd(p)); }  // (p[0], p[1])
inline void Store(double* p, D2 a) { _mm_storeu_pd(p, a.v); }
// (p[0], p[1]) as doubles, and each lane stored rounded to float.
// (p needs only a float's alignment.)
inline D2 LoadFloats(const float* p) {
  double both;
  std::memcpy(&both, p, sizeof both);
  return D2(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(&both))));
}
inline void StoreFloats(float* p, D2 a) {
  const double both = _mm_cvtsd_f64(_mm_castps_pd(_mm_cvtpd_ps(a.v)));
  std::memcpy(p, &both, sizeof both);
}
inline double Lane0(D2 a) { return _mm_cvtsd_f64(a.v); }
inline double Lane1(D2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
inline D2 operator+(D2 a, D2 b) { return D2(_mm_add_pd(a.v, b.v)); }
inline D2 operator-(D2 a, D2 b) { return D2(_mm_sub_pd(a.v, b.v)); }
inline D2 operator*(D2 a, D2 b) { return D2(_mm_mul_pd(a.v, b.v)); }
inline D2 operator/(D2 a, D2 b) { return D2(_mm_div_pd(a.v, b.v)); }
inline D2 Sqrt(D2 a) { return D2(_mm_sqrt_pd(a.v)); }
inline D2 Abs(D2 a) { return D2(_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)); }
inline D2 Less(D2 a, D2 b) { return D2(_mm_cmplt_pd(a.v, b.v)); }
inline D2 LessEqual(D2 a, D2 b) { return D2(_mm_cmple_pd(a.v, b.v)); }
inline D2 Equal(D2 a, D2 b) { return D2(_mm_cmpeq_pd(a.v, b.v)); }
inline D2 And(D2 a, D2 b) { return D2(_mm_and_pd(a.v, b.v)); }
inline D2 Or(D2 a, D2 b) { return D2(_mm_or_pd(a.v, b.v)); }
// mask ? a : b, lane by lane.
inline D2 Select(D2 mask, D2 a, D2 b) {
  return D2(_mm_or_pd(_mm_and_pd(mask.v, a.v), _mm_andnot_pd(mask.v, b.v)));
}
// mask ? a : 0, lane by lane.
inline D2 Keep(D2 mask, D2 a) { return D2(_mm_and_pd(mask.v, a.v)); }
// Bit 0 for lane 0, bit 1 for lane 1: set where the mask lane is set.
inline int Bits(D2 mask) { return _mm_movemask_pd(mask.v); }
// Each lane rounded to float and back: the value a float field would hold.
inline D2 RoundToFloat(D2 a) { return D2(_mm_cvtps_pd(_mm_cvtpd_ps(a.v))); }
// (a lane 0, b lane 0) and (a lane 1, b lane 1).
inline D2 Low(D2 a, D2 b) { return D2(_mm_unpacklo_pd(a.v, b.v)); }
inline D2 High(D2 a, D2 b) { return D2(_mm_unpackhi_pd(a.v, b.v)); }
// (a lane 0, b lane 1) and (a lane 1, b lane 0).
inline D2 Straight(D2 a, D2 b) { return D2(_mm_shuffle_pd(a.v, b.v, 2)); }
inline D2 Crossed(D2 a, D2 b) { return D2(_mm_shuffle_pd(a.v, b.v, 1)); }
// Each lane rounded to float, lane 0 stored at *p0 and lane 1 at *p1.
inline void ScatterFloats(D2 a, float* p0, float* p1) {
  const __m128 f = _mm_cvtpd_ps(a.v);
  _mm_store_ss(p0, f);
  _mm_store_ss(p1, _mm_shuffle_ps(f, f, 1));
}

#else

struct D2 {
  double v[2];
  D2() = default;
  D2(double lane0, double lane1) : v{lane0, lane1} {}
  explicit D2(double x) : v{x, x} {}  // both lanes
};

inline D2 Make(double lane0, double lane1) { return D2(lane0, lane1); }
inline D2 Load(const double* p) { return D2(p[0], p[1]); }
inline void Store(double* p, D2 a) {
  p[0] = a.v[0];
  p[1] = a.v[1];
}
inline D2 LoadFloats(const float* p) { return D2(double(p[0]), double(p[1])); }
inline void StoreFloats(float* p, D2 a) {
  p[0] = static_cast<float>(a.v[0]);
  p[1] = static_cast<float>(a.v[1]);
}
inline double Lane0(D2 a) { return a.v[0]; }
inline double Lane1(D2 a) { return a.v[1]; }
inline D2 operator+(D2 a, D2 b) { return D2(a.v[0] + b.v[0], a.v[1] + b.v[1]); }
inline D2 operator-(D2 a, D2 b) { return D2(a.v[0] - b.v[0], a.v[1] - b.v[1]); }
inline D2 operator*(D2 a, D2 b) { return D2(a.v[0] * b.v[0], a.v[1] * b.v[1]); }
inline D2 operator/(D2 a, D2 b) { return D2(a.v[0] / b.v[0], a.v[1] / b.v[1]); }
inline D2 Sqrt(D2 a) { return D2(std::sqrt(a.v[0]), std::sqrt(a.v[1])); }
inline D2 Abs(D2 a) { return D2(std::fabs(a.v[0]), std::fabs(a.v[1])); }
inline double MaskOf(bool b) { return b ? -1.0 : 0.0; }  // only its truth is read
inline D2 Less(D2 a, D2 b) { return D2(MaskOf(a.v[0] < b.v[0]), MaskOf(a.v[1] < b.v[1])); }
inline D2 LessEqual(D2 a, D2 b) { return D2(MaskOf(a.v[0] <= b.v[0]), MaskOf(a.v[1] <= b.v[1])); }
inline D2 Equal(D2 a, D2 b) { return D2(MaskOf(a.v[0] == b.v[0]), MaskOf(a.v[1] == b.v[1])); }
inline D2 And(D2 a, D2 b) {
  return D2(MaskOf(a.v[0] != 0.0 && b.v[0] != 0.0), MaskOf(a.v[1] != 0.0 && b.v[1] != 0.0));
}
inline D2 Or(D2 a, D2 b) {
  return D2(MaskOf(a.v[0] != 0.0 || b.v[0] != 0.0), MaskOf(a.v[1] != 0.0 || b.v[1] != 0.0));
}
inline D2 Select(D2 mask, D2 a, D2 b) {
  return D2(mask.v[0] != 0.0 ? a.v[0] : b.v[0], mask.v[1] != 0.0 ? a.v[1] : b.v[1]);
}
inline D2 Keep(D2 mask, D2 a) { return Select(mask, a, D2(0.0)); }
inline int Bits(D2 mask) { return (mask.v[0] != 0.0 ? 1 : 0) | (mask.v[1] != 0.0 ? 2 : 0); }
inline D2 RoundToFloat(D2 a) {
  return D2(double(static_cast<float>(a.v[0])), double(static_cast<float>(a.v[1])));
}
inline D2 Low(D2 a, D2 b) { return D2(a.v[0], b.v[0]); }
inline D2 High(D2 a, D2 b) { return D2(a.v[1], b.v[1]); }
inline D2 Straight(D2 a, D2 b) { return D2(a.v[0], b.v[1]); }
inline D2 Crossed(D2 a, D2 b) { return D2(a.v[1], b.v[0]); }
inline void ScatterFloats(D2 a, float* p0, float* p1) {
  *p0 = static_cast<float>(a.v[0]);
  *p1 = static_cast<float>(a.v[1]);
}

#endif

// A lane of zeros, to name the lane type in an overload: F(p, D2()).
inline D2 LoadLanes(const double* p, D2) { return Load(p); }
inline D2 LoadFloatLanes(const float* p, D2) { return LoadFloats(p); }

// Floats r[0..1] as 2^k m, m in [1, 2), with t the top seven fraction bits
// of m (for finite positive normal floats; other lanes get some k and m).
struct FloatParts2 {
  D2 k, m;
  int32_t t[2];
};
inline FloatParts2 SplitFloats(const float* r, D2) {
  const uint32_t b0 = std::bit_cast<uint32_t>(r[0]);
  const uint32_t b1 = std::bit_cast<uint32_t>(r[1]);
  return {Make(double(int32_t(b0 >> 23) - 127), double(int32_t(b1 >> 23) - 127)),
          Make(double(std::bit_cast<float>((b0 & 0x7fffffu) | 0x3f800000u)),
               double(std::bit_cast<float>((b1 & 0x7fffffu) | 0x3f800000u))),
          {int32_t((b0 >> 16) & 127), int32_t((b1 >> 16) & 127)}};
}

// Of lanes q holding integers (|q| < 2^17): 2^(q >> 7), and q & 127 (t).
struct ExpParts2 {
  D2 scale;
  int32_t t[2];  // q & 127
};
inline ExpParts2 SplitExponent(D2 q) {
  const int32_t q0 = int32_t(Lane0(q));
  const int32_t q1 = int32_t(Lane1(q));
  return {Make(std::bit_cast<double>(uint64_t(uint32_t((q0 >> 7) + 1023)) << 52),
               std::bit_cast<double>(uint64_t(uint32_t((q1 >> 7) + 1023)) << 52)),
          {q0 & 127, q1 & 127}};
}

}  // namespace KELBRIN_ISA
}  // namespace kelbrin::simd
