// The host's side of the boundary, as the reliability programs need it: the
// shared host side (common/), plus the parameter ranges, a machine wired to
// minimal host objects, the analyzer windows of this process and its memory.
// Nothing here includes the machine's own headers.
#pragma once

#include <windows.h>

#include <malloc.h>
#include <psapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/host.h"
#include "common/messages.h"

namespace host {

inline constexpr uint8_t kNoChange = kNoValue;
// Highest value of each parameter, in parameter order.
inline constexpr uint8_t kParameterMax[kParameterCount] = {128, 1, 128, 128, 1, 128,
                                                           128, 128, 128, 128, 128, 128};
inline constexpr int kBypass = 1;
inline constexpr int kProcessMode = 3;
inline constexpr const char* kAnalyzerClass = "kelbrinanalyzer";

// ---- the library ----

// A loaded image's address range [begin, end).
inline void ImageRange(HMODULE module, uintptr_t& begin, uintptr_t& end) {
  MODULEINFO info{};
  GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info);
  begin = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
  end = begin + info.SizeOfImage;
}

// Reserves an address range (64 KiB aligned begin) so that nothing is
// loaded there again: a library loaded next is placed elsewhere, and a stale
// pointer into its former image faults instead of reaching new code.
inline bool ReserveRange(uintptr_t begin, uintptr_t end) {
  return VirtualAlloc(reinterpret_cast<void*>(begin), end - begin, MEM_RESERVE, PAGE_NOACCESS) !=
         nullptr;
}

// ---- one machine, with its host objects ----

class Machine {
 public:
  // Creates, wires and initialises a machine at the given host rate.
  bool Create(const Library& library, int32_t rate, uint32_t initArg = 0x1234) {
    host_.audioInfo.sampleRate = rate;
    machine_ = RawMachine(library.createMachine());
    if (!machine_.self()) return false;
    host_.Wire(machine_);
    machine_.Initialise(initArg);
    return host_.delegate.machine == machine_.self() && host_.delegate.attached == initArg;
  }

  // Destroy with flags 1: the machine releases its memory.
  void Destroy() {
    machine_.Destroy();
    machine_ = RawMachine();
  }

  // One parameter tick: the twelve bytes, then ApplyParameters.
  void Tick(const uint8_t (&values)[kParameterCount]) {
    std::memcpy(machine_.GlobalValues(), values, kParameterCount);
    machine_.ApplyParameters();
  }
  void SetRate(int32_t rate) { host_.audioInfo.sampleRate = rate; }
  void Reconfigure() { machine_.Reconfigure(0xDEADBEEFu); }
  void RunCommand(int32_t command) { machine_.RunCommand(command); }
  const char* FormatValue(int32_t index, int32_t value) {
    return machine_.FormatValue(index, value);
  }
  bool ProcessMono(float* samples, int32_t frames, int32_t mode) {
    return machine_.ProcessMono(samples, frames, mode);
  }
  bool ProcessStereo(float* samples, int32_t frames, int32_t mode) {
    return machine_.ProcessStereo(samples, frames, mode);
  }

  uint8_t* GlobalValues() const { return machine_.GlobalValues(); }
  void* Object() const { return machine_.self(); }
  const HostDelegate& Delegate() const { return host_.delegate; }
  const HostCallbacks& Callbacks() const { return host_.callbacks; }

 private:
  RawMachine machine_;
  MinimalHost host_;
};

// ---- windows of this process ----

// Top-level analyzer windows of this process (other test processes may have
// their own open on the same display).
inline std::vector<HWND> AnalyzerWindows() { return OwnWindows(kAnalyzerClass); }

inline bool ClassRegistered(HINSTANCE instance) {
  WNDCLASSA wc{};
  return GetClassInfoA(instance, kAnalyzerClass, &wc) != 0;
}

// ---- memory of this process ----

// Committed private memory, summed over the address space.
inline size_t CommittedPrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  uintptr_t address = 0;
  while (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == sizeof info) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

inline size_t PrivateUsage() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(),
                            reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return 0;
  return counters.PrivateUsage;
}

// Stereo or mono test signal in sample units (full scale 32768).
inline void FillSignal(float* samples, int count, uint32_t& seed, float amplitude) {
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    samples[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
}

}  // namespace host
