// The real-time drives' canary and their audio. Given --canary, a drive
// calls malloc from a function marked nonblocking instead of driving
// anything, so that scripts/reliability.sh can see the real-time sanitizer
// catch it in that very program; outside that build nothing reports it.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/realtime.h"

namespace kelbrin::test {

inline void* volatile canaryBlock;
inline void CanaryMalloc(size_t bytes) KELBRIN_NONBLOCKING;
inline void CanaryMalloc(size_t bytes) {
  canaryBlock = std::malloc(bytes);
  std::free(canaryBlock);
}

// True, after the canary has run, when the drive was asked for it; `what`
// names what the drive checks ("the plugin is").
inline bool RanCanary(int argc, char** argv, const char* what) {
  if (argc < 2 || std::strcmp(argv[1], "--canary") != 0) return false;
  CanaryMalloc(64);
  std::printf("canary: no report (%s not checked in this build)\n", what);
  return true;
}

// Audio for a drive, prepared outside the operations: `samples` of noise at
// about full scale (32768), with every kind of hostile sample in it.
inline std::vector<float> DriveAudio(size_t samples) {
  std::vector<float> source(samples);
  uint32_t seed = 1;
  for (float& x : source) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(double(int32_t(seed)) / 65536.0);
  }
  const float hostile[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1e30f,
                           3e38f,
                           FLT_MAX,
                           1e-40f};
  for (size_t k = 0; k < sizeof hostile / sizeof hostile[0]; ++k)
    if (977 * k + 13 < samples) source[977 * k + 13] = hostile[k];
  return source;
}

}  // namespace kelbrin::test
