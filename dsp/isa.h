// The name of the instruction set a unit is compiled for, as a namespace.
// Code that is compiled once per instruction set (the lane types and the
// kernels) lives in kelbrin::simd::KELBRIN_ISA and kelbrin::KELBRIN_ISA,
// so that its inline functions and template instances are distinct symbols
// in each build of it.
#pragma once

#if defined(__AVX2__)
#define KELBRIN_ISA avx2
#else
#define KELBRIN_ISA base
#endif
