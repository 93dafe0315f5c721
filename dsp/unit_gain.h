// The pipeline with the gain held at 1: every all-pass, follower, smoother
// and delay runs as in ProcessMono and ProcessStereo, and the output is the
// delayed input times masterGain. The cost of the recursive filters alone,
// for the benchmarks.
#pragma once

#include <cstdint>

#include "dsp/shaper.h"

namespace kelbrin {

bool ProcessMonoUnitGain(ShaperState& s, float* samples, int32_t frames, int32_t mode);
bool ProcessStereoUnitGain(ShaperState& s, float* samples, int32_t frames, int32_t mode);

}  // namespace kelbrin
