// The kernels of the pipeline: the same chunk passes built for two lane
// widths. The two-lane kernel runs on every processor the build targets
// (SSE2, or plain doubles); the four-lane kernel needs AVX2. Both give the
// same running state and output, to the bit. ProcessMono and ProcessStereo
// run the best kernel the processor has; the *With forms run a given one.
#pragma once

#include <cstdint>

#include "dsp/shaper.h"

namespace kelbrin {

enum class Kernel : int32_t {
  kTwoLane = 0,
  kFourLane = 1,
};
inline constexpr Kernel kKernels[] = {Kernel::kTwoLane, Kernel::kFourLane};

const char* KernelName(Kernel k);
// Whether this build has the kernel and this processor can run it.
bool KernelRuns(Kernel k);
Kernel BestKernel();

// As ProcessMono and ProcessStereo, with kernel k (the two-lane kernel
// where k cannot run here).
bool ProcessMonoWith(Kernel k, ShaperState& s, float* samples, int32_t frames, int32_t mode);
bool ProcessStereoWith(Kernel k, ShaperState& s, float* samples, int32_t frames, int32_t mode);

// The gain law of n <= 32 frames with kernel k (as above): rS[i]^eS * rA[i]^eA, each
// factor and the product held at most DBL_MAX; ratios at least 1 or NaN.
void GainsWith(Kernel k, const float* rS, double eS, const float* rA, double eA, int n, double* g);

}  // namespace kelbrin
