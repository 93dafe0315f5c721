// The four-lane kernel of FastPowChunk, for processors with AVX2. Its
// arithmetic is the two-lane kernel's, operation for operation (no fused
// multiply-add), so both give the same doubles. Compiled in its own unit
// with AVX2 enabled; call it only where the processor has AVX2.
#pragma once

#include <cstdint>

namespace kelbrin::fastpow {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KELBRIN_FAST_POW_AVX2 1
#else
#define KELBRIN_FAST_POW_AVX2 0
#endif

// pow(r[i], e) for i < n (n <= 32, e != 0) into out; bit i of the result is
// clear where lane i needs the library's pow instead. Lanes with r[i] == 1
// give exactly 1 and a set bit.
uint32_t FastPowLanesAvx2(const float* r, double e, int n, double* out);

}  // namespace kelbrin::fastpow
