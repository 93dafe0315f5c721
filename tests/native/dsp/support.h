// Small helpers shared by the shaper tests: a freshly built state on the
// heap, parameter ticks, test signals and bit-exact comparisons.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "dsp/shaper.h"

namespace kelbrin::test {

inline constexpr int32_t kRate = 44100;

// The parameter defaults, in parameter order.
inline constexpr uint8_t kDefaults[kParameterCount] = {64, 0,   64, 64, 1,  52,
                                                       29, 108, 76, 85, 88, 36};

// Value-initialised, so padding and the unset `out` arrays start at zero and
// two states that went through the same calls compare equal byte for byte.
inline std::unique_ptr<ShaperState> NewState() { return std::make_unique<ShaperState>(); }

// One tick whose block carries only the given (index, value) pairs.
inline GlobalValues Tick(std::initializer_list<std::pair<int, int>> changes) {
  GlobalValues g;
  std::memset(g.values, kNoValue, sizeof g.values);
  for (const auto& [index, value] : changes) g.values[index] = static_cast<uint8_t>(value);
  return g;
}

inline GlobalValues AllOf(const uint8_t (&bytes)[kParameterCount]) {
  GlobalValues g;
  std::memcpy(g.values, bytes, sizeof g.values);
  return g;
}

// What a host does before it plays: rate, then every parameter.
inline void Start(ShaperState& s, const uint8_t (&bytes)[kParameterCount], const int32_t& rate) {
  Reconfigure(s, &rate);
  ApplyParameters(s, AllOf(bytes), &rate);
}

inline std::vector<uint8_t> Bytes(const ShaperState& s) {
  std::vector<uint8_t> b(sizeof s);
  std::memcpy(b.data(), static_cast<const void*>(&s), sizeof s);
  return b;
}

inline bool SameBytes(const ShaperState& a, const ShaperState& b) {
  return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof a) == 0;
}

inline uint32_t BitsOf(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Index of the first sample whose bits differ, or -1.
inline long FirstBitDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (BitsOf(a[i]) != BitsOf(b[i])) return long(i);
  return -1;
}

// Distance in units in the last place between two floats of the same sign
// (0 for equal bits and for two NaNs).
inline int64_t UlpDistance(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return 0;
  auto key = [](float x) {
    const int64_t u = BitsOf(x);
    return u & 0x80000000u ? -(u & 0x7fffffff) : u;
  };
  const int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

// Index of the first sample further than `ulps` from its counterpart, or -1.
// Outputs pass through pow, whose last bits the math library decides: one
// unit of the float result covers them.
inline long FirstUlpDifference(const std::vector<float>& a, const std::vector<float>& b,
                               int64_t ulps = 1) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (UlpDistance(a[i], b[i]) > ulps) return long(i);
  return -1;
}

inline float SineAt(double hz, double amplitude, long n, int32_t rate = kRate) {
  return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(n) / rate));
}

// Deterministic noise in -1..1 (a 32-bit linear congruential generator).
struct Noise {
  uint32_t seed = 12345;
  float Next() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(double(seed) / 2147483648.0 - 1.0);
  }
};

// A stereo test signal in sample units (full scale 32768): a sine pair with
// a few onsets, stops and a decaying tail, so that every branch of the
// followers and both ratios are exercised.
inline std::vector<float> MusicLikeStereo(long frames) {
  std::vector<float> x(2 * frames);
  Noise noise;
  for (long n = 0; n < frames; ++n) {
    const long phase = n % 4000;
    double env = 0.0;
    if (phase >= 500 && phase < 1500)
      env = 1.0;
    else if (phase >= 1500)
      env = std::exp(-double(phase - 1500) / 600.0);
    x[2 * n] = static_cast<float>(
        env * (8000.0 * std::sin(0.031 * double(n)) + 300.0 * double(noise.Next())));
    x[2 * n + 1] = static_cast<float>(env * 5000.0 * std::sin(0.113 * double(n) + 1.0) +
                                      (n % 1777 < 40 ? 12000.0 : 0.0));
  }
  return x;
}

inline std::vector<float> LeftOf(const std::vector<float>& stereo) {
  std::vector<float> m(stereo.size() / 2);
  for (size_t i = 0; i < m.size(); ++i) m[i] = stereo[2 * i];
  return m;
}

// Runs a whole buffer through the pipeline in calls of the given sizes
// (cycled), returning the output.
template <typename Process>
std::vector<float> RunInCalls(ShaperState& s, std::vector<float> x, int channels,
                              const std::vector<int>& calls, Process process) {
  const long frames = long(x.size()) / channels;
  size_t k = 0;
  for (long done = 0; done < frames;) {
    const long n = std::min<long>(calls[k++ % calls.size()], frames - done);
    process(s, x.data() + channels * done, int32_t(n), 3);
    done += n;
  }
  return x;
}

}  // namespace kelbrin::test
