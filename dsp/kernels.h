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

struct SnapshotRing;

// What a front end's run reads and keeps beside the machine's path. Null
// pointers are taps not taken; with none taken the run is the machine's.
struct PipelineTaps {
  // What the envelope detection reads in place of the samples (the same
  // frames, interleaved alike); null: the samples. The audio path always
  // takes the samples.
  const float* detector = nullptr;
  // Receives the input as the look-ahead delayed it, frames x channels floats.
  float* delayed = nullptr;
  // Mono: where the entries that the stereo path keeps in the state go.
  SnapshotRing* monoRing = nullptr;
  // Out, widened by each processed chunk (the caller sets the start): the
  // lowest and highest gain applied, the master gain included.
  double gainLow = 0.0;
  double gainHigh = 0.0;
  bool ran = false;  // out: frames were processed (not a reset or an empty call)
};

// As ProcessMonoWith (channels 1) or ProcessStereoWith (2), with taps.
bool ProcessTapped(Kernel k, int channels, ShaperState& s, float* samples, int32_t frames,
                   int32_t mode, PipelineTaps& taps);

// The gain law of n <= 32 frames with kernel k (as above): rS[i]^eS * rA[i]^eA, each
// factor and the product held at most DBL_MAX; ratios at least 1 or NaN.
void GainsWith(Kernel k, const float* rS, double eS, const float* rA, double eA, int n, double* g);

}  // namespace kelbrin
