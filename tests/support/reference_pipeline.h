// The straightforward pipeline, for comparison with the product's.
#pragma once

#include <cstdint>

#include "dsp/shaper.h"

namespace kelbrin::reference {

bool ProcessMono(ShaperState& s, float* samples, int32_t frames, int32_t mode);
bool ProcessStereo(ShaperState& s, float* samples, int32_t frames, int32_t mode);

}  // namespace kelbrin::reference
