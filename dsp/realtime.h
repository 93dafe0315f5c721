// Marks the operations that run on the host's audio thread: no allocation,
// no lock, no system call. With clang this is the `nonblocking` function
// effect, which the real-time sanitizer (-fsanitize=realtime) checks at run
// time; elsewhere it expands to nothing.
#pragma once

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define KELBRIN_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef KELBRIN_NONBLOCKING
#define KELBRIN_NONBLOCKING
#endif
