// Marks the operations that run on the host's audio thread: no allocation,
// no lock, no system call. In a build with clang's real-time sanitizer
// (-fsanitize=realtime) this is the `nonblocking` function effect, which the
// sanitizer checks at run time; everywhere else it expands to nothing. (In
// clang the effect is part of the function's type, so outside that build
// pointers to these operations keep their plain type.)
#pragma once

#if defined(__clang__) && defined(__has_feature) && defined(__has_cpp_attribute)
#if __has_feature(realtime_sanitizer) && __has_cpp_attribute(clang::nonblocking)
#define KELBRIN_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef KELBRIN_NONBLOCKING
#define KELBRIN_NONBLOCKING
#endif
