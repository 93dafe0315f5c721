// What the processor and the operating system offer, asked here directly
// (cpuid and xgetbv) rather than through the pipeline's own detection, so
// that a test tells a kernel this machine cannot run from a detection that
// went wrong: a kernel that should run here and does not fails its tests
// instead of skipping them. KELBRIN_FOUR_LANE_BUILT (from the dsp library's
// property, see CMakeLists.txt) says whether the build has the four-lane
// kernel at all.
#pragma once

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "dsp/kernels.h"

namespace kelbrin::test_support {

// AVX2 instructions, with the YMM state saved by the operating system.
inline bool ProcessorRunsAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  if (!osxsave || !avx) return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6u) != 0x6u) return false;  // XMM and YMM state enabled
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 5);
#else
  return false;
#endif
}

// Whether kernel k should run on this machine with this build.
inline bool KernelShouldRun(Kernel k) {
  return k == Kernel::kTwoLane || (KELBRIN_FOUR_LANE_BUILT && ProcessorRunsAvx2());
}

}  // namespace kelbrin::test_support

// In a test (or its SetUp) of kernel k: skips where the kernel cannot run
// here, and fails where it should run but the pipeline says it cannot.
#define KELBRIN_SKIP_UNLESS_KERNEL_RUNS(k)                                                  \
  do {                                                                                      \
    if (!::kelbrin::KernelRuns(k)) {                                                        \
      if (::kelbrin::test_support::KernelShouldRun(k))                                      \
        FAIL() << ::kelbrin::KernelName(k) << " kernel: cpuid reports what it needs, but "  \
               << "the pipeline says it cannot run";                                        \
      GTEST_SKIP() << ::kelbrin::KernelName(k) << " kernel: this processor cannot run it"; \
    }                                                                                       \
  } while (0)
