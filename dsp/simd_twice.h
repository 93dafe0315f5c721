// Twice<V>: two lane groups of a lane type V operated on together, lanes
// of `low` first. Its use is to put two independent computations side by
// side in the instruction stream, so that the processor overlaps their
// dependency chains (the gain law's polynomials are long ones).
#pragma once

#include "dsp/simd4.h"

namespace kelbrin::simd {
inline namespace KELBRIN_ISA {

template <class V>
struct Twice {
  static constexpr int kHalf = int(sizeof(V) / sizeof(double));  // lanes of one half
  V low, high;
  Twice() = default;
  Twice(V l, V h) : low(l), high(h) {}
  explicit Twice(double x) : low(x), high(x) {}  // every lane
};

// The two halves' results of something that is not a lane type.
template <class P>
struct Both {
  P low, high;
};

template <class V>
Twice<V> operator+(Twice<V> a, Twice<V> b) {
  return {a.low + b.low, a.high + b.high};
}
template <class V>
Twice<V> operator-(Twice<V> a, Twice<V> b) {
  return {a.low - b.low, a.high - b.high};
}
template <class V>
Twice<V> operator*(Twice<V> a, Twice<V> b) {
  return {a.low * b.low, a.high * b.high};
}
template <class V>
Twice<V> Abs(Twice<V> a) {
  return {Abs(a.low), Abs(a.high)};
}
template <class V>
Twice<V> Less(Twice<V> a, Twice<V> b) {
  return {Less(a.low, b.low), Less(a.high, b.high)};
}
template <class V>
Twice<V> LessEqual(Twice<V> a, Twice<V> b) {
  return {LessEqual(a.low, b.low), LessEqual(a.high, b.high)};
}
template <class V>
Twice<V> Equal(Twice<V> a, Twice<V> b) {
  return {Equal(a.low, b.low), Equal(a.high, b.high)};
}
template <class V>
Twice<V> And(Twice<V> a, Twice<V> b) {
  return {And(a.low, b.low), And(a.high, b.high)};
}
template <class V>
Twice<V> Or(Twice<V> a, Twice<V> b) {
  return {Or(a.low, b.low), Or(a.high, b.high)};
}
template <class V>
Twice<V> Keep(Twice<V> mask, Twice<V> a) {
  return {Keep(mask.low, a.low), Keep(mask.high, a.high)};
}
template <class V>
int Bits(Twice<V> mask) {
  return Bits(mask.low) | Bits(mask.high) << Twice<V>::kHalf;
}
template <class V>
void Store(double* p, Twice<V> a) {
  Store(p, a.low);
  Store(p + Twice<V>::kHalf, a.high);
}
template <class V>
Twice<V> LoadFloatLanes(const float* p, Twice<V>) {
  return {LoadFloatLanes(p, V()), LoadFloatLanes(p + Twice<V>::kHalf, V())};
}

// SplitFloats, GatherRows and SplitExponent of simd2.h and simd4.h (an
// index is the `t` of the parts of each half).
template <class V>
[[gnu::always_inline]] inline auto SplitFloats(const float* r, Twice<V>) {
  const auto low = SplitFloats(r, V());
  const auto high = SplitFloats(r + Twice<V>::kHalf, V());
  struct Parts {
    Twice<V> k, m;
    Both<decltype(low)> t;
  };
  return Parts{{low.k, high.k}, {low.m, high.m}, {low, high}};
}
template <int kWidth, int kColumns, class V, class P>
[[gnu::always_inline]] inline void GatherRows(const double* table, const Both<P>& index,
                                              Twice<V> (&cols)[kColumns]) {
  V low[kColumns], high[kColumns];
  GatherRows<kWidth, kColumns>(table, index.low.t, low);
  GatherRows<kWidth, kColumns>(table, index.high.t, high);
  for (int c = 0; c < kColumns; ++c) cols[c] = {low[c], high[c]};
}
template <class V>
[[gnu::always_inline]] inline auto SplitExponent(Twice<V> q) {
  const auto low = SplitExponent(q.low);
  const auto high = SplitExponent(q.high);
  struct Parts {
    Twice<V> scale;
    Both<decltype(low)> t;
  };
  return Parts{{low.scale, high.scale}, {low, high}};
}

}  // namespace KELBRIN_ISA
}  // namespace kelbrin::simd
