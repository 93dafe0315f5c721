// Two doubles operated on together: SSE2 where the target has it, a pair
// of plain doubles elsewhere. Every operation is the IEEE operation of each
// lane, rounded to nearest as the scalar one is, so a lane's result is the
// scalar result to the bit. Masks are lanes of all ones or all zeros.
#pragma once

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelbrin::simd {

#if defined(__SSE2__)

struct D2 {
  __m128d v;
};

inline D2 Make(double lane0, double lane1) { return {_mm_set_pd(lane1, lane0)}; }
inline D2 Splat(double x) { return {_mm_set1_pd(x)}; }
inline D2 Load(const double* p) { return {_mm_loadu_pd(p)}; }  // (p[0], p[1])
inline void Store(double* p, D2 a) { _mm_storeu_pd(p, a.v); }
// (p[0], p[1]) as doubles, and each lane stored rounded to float.
// (p needs only a float's alignment.)
inline D2 LoadFloats(const float* p) {
  double both;
  std::memcpy(&both, p, sizeof both);
  return {_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(&both)))};
}
inline void StoreFloats(float* p, D2 a) {
  const double both = _mm_cvtsd_f64(_mm_castps_pd(_mm_cvtpd_ps(a.v)));
  std::memcpy(p, &both, sizeof both);
}
inline double Lane0(D2 a) { return _mm_cvtsd_f64(a.v); }
inline double Lane1(D2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
inline D2 operator+(D2 a, D2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline D2 operator-(D2 a, D2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline D2 operator*(D2 a, D2 b) { return {_mm_mul_pd(a.v, b.v)}; }
inline D2 operator/(D2 a, D2 b) { return {_mm_div_pd(a.v, b.v)}; }
inline D2 Sqrt(D2 a) { return {_mm_sqrt_pd(a.v)}; }
inline D2 Abs(D2 a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
inline D2 Less(D2 a, D2 b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline D2 LessEqual(D2 a, D2 b) { return {_mm_cmple_pd(a.v, b.v)}; }
inline D2 Equal(D2 a, D2 b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
inline D2 And(D2 a, D2 b) { return {_mm_and_pd(a.v, b.v)}; }
// mask ? a : b, lane by lane.
inline D2 Select(D2 mask, D2 a, D2 b) {
  return {_mm_or_pd(_mm_and_pd(mask.v, a.v), _mm_andnot_pd(mask.v, b.v))};
}
// Bit 0 for lane 0, bit 1 for lane 1: set where the mask lane is set.
inline int Bits(D2 mask) { return _mm_movemask_pd(mask.v); }
// Each lane rounded to float and back: the value a float field would hold.
inline D2 RoundToFloat(D2 a) { return {_mm_cvtps_pd(_mm_cvtpd_ps(a.v))}; }
// (a lane 0, b lane 0) and (a lane 1, b lane 1).
inline D2 Low(D2 a, D2 b) { return {_mm_unpacklo_pd(a.v, b.v)}; }
inline D2 High(D2 a, D2 b) { return {_mm_unpackhi_pd(a.v, b.v)}; }
// (a lane 0, b lane 1) and (a lane 1, b lane 0).
inline D2 Straight(D2 a, D2 b) { return {_mm_shuffle_pd(a.v, b.v, 2)}; }
inline D2 Crossed(D2 a, D2 b) { return {_mm_shuffle_pd(a.v, b.v, 1)}; }

#else

struct D2 {
  double v[2];
};

inline D2 Make(double lane0, double lane1) { return {{lane0, lane1}}; }
inline D2 Splat(double x) { return {{x, x}}; }
inline D2 Load(const double* p) { return {{p[0], p[1]}}; }
inline void Store(double* p, D2 a) {
  p[0] = a.v[0];
  p[1] = a.v[1];
}
inline D2 LoadFloats(const float* p) { return {{double(p[0]), double(p[1])}}; }
inline void StoreFloats(float* p, D2 a) {
  p[0] = static_cast<float>(a.v[0]);
  p[1] = static_cast<float>(a.v[1]);
}
inline double Lane0(D2 a) { return a.v[0]; }
inline double Lane1(D2 a) { return a.v[1]; }
inline D2 operator+(D2 a, D2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline D2 operator-(D2 a, D2 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline D2 operator*(D2 a, D2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline D2 operator/(D2 a, D2 b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
inline D2 Sqrt(D2 a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1])}}; }
inline D2 Abs(D2 a) { return {{std::fabs(a.v[0]), std::fabs(a.v[1])}}; }
inline double MaskOf(bool b) { return b ? -1.0 : 0.0; }  // only its truth is read
inline D2 Less(D2 a, D2 b) { return {{MaskOf(a.v[0] < b.v[0]), MaskOf(a.v[1] < b.v[1])}}; }
inline D2 LessEqual(D2 a, D2 b) { return {{MaskOf(a.v[0] <= b.v[0]), MaskOf(a.v[1] <= b.v[1])}}; }
inline D2 Equal(D2 a, D2 b) { return {{MaskOf(a.v[0] == b.v[0]), MaskOf(a.v[1] == b.v[1])}}; }
inline D2 And(D2 a, D2 b) {
  return {{MaskOf(a.v[0] != 0.0 && b.v[0] != 0.0), MaskOf(a.v[1] != 0.0 && b.v[1] != 0.0)}};
}
inline D2 Select(D2 mask, D2 a, D2 b) {
  return {{mask.v[0] != 0.0 ? a.v[0] : b.v[0], mask.v[1] != 0.0 ? a.v[1] : b.v[1]}};
}
inline int Bits(D2 mask) { return (mask.v[0] != 0.0 ? 1 : 0) | (mask.v[1] != 0.0 ? 2 : 0); }
inline D2 RoundToFloat(D2 a) {
  return {{double(static_cast<float>(a.v[0])), double(static_cast<float>(a.v[1]))}};
}
inline D2 Low(D2 a, D2 b) { return {{a.v[0], b.v[0]}}; }
inline D2 High(D2 a, D2 b) { return {{a.v[1], b.v[1]}}; }
inline D2 Straight(D2 a, D2 b) { return {{a.v[0], b.v[1]}}; }
inline D2 Crossed(D2 a, D2 b) { return {{a.v[1], b.v[0]}}; }

#endif

}  // namespace kelbrin::simd
