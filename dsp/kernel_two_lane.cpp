// The pipeline's passes for every processor the build targets (SSE2 on x86).
#include "dsp/kernel_passes.h"
