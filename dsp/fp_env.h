// The floating-point environment of the audio operations: for the length
// of one call, subnormal results are flushed to zero and subnormal operands
// read as zero (a decaying all-pass history or smoother state would
// otherwise crawl through the subnormal range at many times the cost of a
// normal number), rounding is to nearest and every exception is masked.
// The caller's control and status word comes back exactly as it was.
//
// Normal-range results are unchanged: only values below FLT_MIN (in float
// fields) or DBL_MIN (in double ones) are affected.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "double arithmetic must be SSE2 (-msse2 -mfpmath=sse), as in the 64-bit build"
#endif

namespace kelbrin {

#if defined(__SSE__)
class AudioFloatEnvironment {
 public:
  // MXCSR: flush to zero (bit 15), denormals are zero (bit 6), all six
  // exceptions masked (bits 7 to 12), round to nearest, no flags raised.
  static constexpr unsigned kControl = 0x8000u | 0x0040u | 0x1f80u;

  AudioFloatEnvironment() : saved_(_mm_getcsr()) { _mm_setcsr(kControl); }
  ~AudioFloatEnvironment() { _mm_setcsr(saved_); }
  AudioFloatEnvironment(const AudioFloatEnvironment&) = delete;
  AudioFloatEnvironment& operator=(const AudioFloatEnvironment&) = delete;

 private:
  unsigned saved_;
};
#else
// Elsewhere the platform's default environment is used as it is.
class AudioFloatEnvironment {
 public:
  AudioFloatEnvironment() = default;
  AudioFloatEnvironment(const AudioFloatEnvironment&) = delete;
  AudioFloatEnvironment& operator=(const AudioFloatEnvironment&) = delete;
};
#endif

}  // namespace kelbrin
