// The pipeline's passes for processors with AVX2; this unit alone is built
// with -mavx2, and the pipeline runs it only where the processor has AVX2.
#if defined(__AVX2__)
#include "dsp/kernel_passes.h"
#endif
