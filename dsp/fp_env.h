// The floating-point environment of the machine's computing operations: for
// the length of one call, subnormal results are flushed to zero and
// subnormal operands read as zero (a decaying all-pass history or smoother
// state would otherwise crawl through the subnormal range at many times the
// cost of a normal number), rounding is to nearest and every exception is
// masked. On 32-bit x86 the x87 unit, on which the math library's pow and
// exp run there, is set to 64-bit precision, round to nearest, every
// exception masked, so that a caller that left it at 24-bit precision or
// another rounding (graphics code does) gets the same results. The full
// 64 bits, not the 53 of a double: those routines keep their intermediate
// results in the x87 registers and round once to double at the end, and
// only so do they return the doubles of the 64-bit build's library (at 53
// bits, 1000^(1000/128) comes out one ulp off). The caller's
// SSE control and status word, and its x87 control, status and tag words,
// come back exactly as they were.
//
// Normal-range results are unchanged: only values below FLT_MIN (in float
// fields) or DBL_MIN (in double ones) are affected.
#pragma once

#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "double arithmetic must be SSE2 (-msse2 -mfpmath=sse), as in the 64-bit build"
#endif

namespace kelbrin {

#if defined(__i386__)
// The x87 environment as fnstenv stores it in 32-bit protected mode.
class X87Environment {
 public:
  // Precision control 64 bits (bits 8-9 = 11), round to nearest (bits
  // 10-11 = 00), all six exceptions masked (bits 0-5), reserved bit 6 set.
  static constexpr uint16_t kControl = 0x037F;

  X87Environment() {
    // fnstenv also masks every x87 exception; fldcw then sets ours.
    __asm__ volatile("fnstenv %0" : "=m"(saved_) : : "memory");
    const uint16_t control = kControl;
    __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
  }
  ~X87Environment() { __asm__ volatile("fldenv %0" : : "m"(saved_) : "memory"); }
  X87Environment(const X87Environment&) = delete;
  X87Environment& operator=(const X87Environment&) = delete;

 private:
  struct {
    uint32_t words[7];
  } saved_;
};
#else
// No x87 arithmetic elsewhere: doubles are computed in SSE2 registers.
class X87Environment {
 public:
  X87Environment() = default;
  X87Environment(const X87Environment&) = delete;
  X87Environment& operator=(const X87Environment&) = delete;
};
#endif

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
  [[maybe_unused]] X87Environment x87_;  // held for its constructor and destructor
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
