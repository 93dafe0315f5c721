// The file through which the native build hands the Windows build a sequence
// of host calls and the results it got for them. Little-endian 32-bit words:
//   header: kMagic, kVersion, number of operations
//   then per operation its code and operands:
//   kNewMachine                      destroy the current machine, make a new one
//   kSetRate     rate                HostAudioInfo's sample rate, Hz
//   kParameters  12 bytes (3 words)  written into GlobalValues, then slot 2
//   kReconfigure arg                 slot 23
//   kProcess     channels frames mode, input floats, result (0/1), output floats
//                                    slot 21 (1 channel) or 22 (2, interleaved)
//   kFormat      index value length, text bytes padded to a word
//                                    slot 14; length kNullText for a null result
// Floats are stored as their bit patterns.
#pragma once

#include <cstdint>

namespace parity {

inline constexpr uint32_t kMagic = 0x5241504B;  // "KPAR"
inline constexpr uint32_t kVersion = 1;

enum Op : uint32_t {
  kNewMachine = 1,
  kSetRate = 2,
  kParameters = 3,
  kReconfigure = 4,
  kProcess = 5,
  kFormat = 6,
};

inline constexpr uint32_t kNullText = 0xFFFFFFFF;
inline constexpr int kParameterBytes = 12;

}  // namespace parity
