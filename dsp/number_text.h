// The machine's own number texts: what printf writes for "%d" of a 64-bit
// integer and for "%.2f" of a double (exact decimal value, correctly
// rounded to two places, ties to even; "inf", "-inf", "nan" and "-0.00" as
// glibc prints them), so that a value text reads the same under every C
// runtime. Nothing here reads or sets the floating-point environment: the
// conversion is done in integer arithmetic on the bits of the double.
//
// Every writer takes an output of `size` bytes (size >= 1) and always
// terminates it. A text that does not fit is cut after size - 1 characters,
// so the output is the start of the full text. The result is the count of
// characters written, without the terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelbrin::numtext {

size_t WriteInteger(char* out, size_t size, int64_t value);

// "%.2f" of value, followed by suffix (may be empty, not null).
size_t WriteFixed2(char* out, size_t size, double value, const char* suffix);

}  // namespace kelbrin::numtext
