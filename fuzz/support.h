// What the fuzzers share: their view of the input (values read from the
// front, a missing byte reading as 0, so that every input is a valid program
// of calls), and the marker that fills the guard zones around buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelbrin::fuzz {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Little-endian: the first byte read is the low one. Each read is its own
  // statement, so the order does not depend on the compiler.
  uint16_t U16() {
    const unsigned lo = Byte();
    const unsigned hi = Byte();
    return uint16_t(lo | (hi << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    const uint32_t hi = U16();
    return lo | (hi << 16);
  }
  uint64_t U64() {
    const uint64_t lo = U32();
    const uint64_t hi = U32();
    return lo | (hi << 32);
  }
  int32_t I32() { return As<int32_t>(U32()); }
  float F32() { return As<float>(U32()); }
  double F64() { return As<double>(U64()); }

 private:
  template <typename T, typename U>
  static T As(U bits) {
    static_assert(sizeof(T) == sizeof(U));
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A marker no output sample can carry: a NaN with a payload of our own.
inline constexpr uint32_t kMarkerBits = 0x7fa5a5a5u;
inline constexpr int kGuard = 16;  // floats on each side of a buffer

inline uint32_t Bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline float Marker() {
  float m;
  std::memcpy(&m, &kMarkerBits, sizeof m);
  return m;
}

}  // namespace kelbrin::fuzz
