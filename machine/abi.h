// Calling convention of the host's objects: member operations are thiscall
// (object in ECX, arguments on the stack, callee pops) on 32-bit Windows.
// Every argument and result is one 32-bit word; truth values come back as
// one byte in AL.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define KELBRIN_THISCALL __attribute__((thiscall))
#else
#define KELBRIN_THISCALL
#endif

namespace kelbrin {
using Word = uint32_t;  // an argument or result the machine passes on unread
}
