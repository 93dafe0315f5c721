// The real-time drives' canary. Given --canary, a drive calls malloc from a
// function marked nonblocking instead of driving anything, so that
// scripts/reliability.sh can see the real-time sanitizer catch it in that
// very program; outside that build nothing reports it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace kelbrin::test
