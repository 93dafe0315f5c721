// The constant description the host reads before any machine exists.
// Laid out as little-endian 32-bit words with 32-bit addresses; the offsets
// are checked in the 32-bit build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/shaper.h"

namespace kelbrin {

struct ParameterInfo {
  int32_t kind;  // 1 for Bypass, 2 for every other parameter
  const char* name;
  const char* description;
  int32_t minValue;
  int32_t maxValue;
  int32_t noValue;  // 255
  int32_t flags;    // 2
  int32_t defaultValue;
};

struct MachineInfo {
  int32_t word0;  // 2
  int32_t word1;  // 15
  int32_t word2;  // 16
  int32_t word3;  // 0
  int32_t word4;  // 0
  int32_t parameterCount;
  int32_t word6;  // 0
  const ParameterInfo* const* parameters;
  int32_t word8;  // 0
  int32_t word9;  // 0
  const char* fullName;
  const char* shortName;
  const char* author;
  const char* commands;  // lines separated by '\n'; the line index is RunCommand's argument
  int32_t word14;  // 0
};

extern const ParameterInfo kParameters[kParameterCount];
extern const MachineInfo kMachineInfo;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ParameterInfo) == 32);
static_assert(offsetof(ParameterInfo, defaultValue) == 28);
static_assert(sizeof(MachineInfo) == 60);
static_assert(offsetof(MachineInfo, parameters) == 28);
static_assert(offsetof(MachineInfo, fullName) == 40);
static_assert(offsetof(MachineInfo, commands) == 52);
#endif

}  // namespace kelbrin
