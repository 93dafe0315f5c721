// The host's side of the boundary, as small as the reliability programs need:
// the library by file name, machines reached through raw slot numbers and
// byte offsets, and a minimal HostCallbacks / HostDelegate / HostAudioInfo.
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

// thiscall puts the object in ECX and the arguments on the stack, the callee
// popping them. GCC accepts thiscall only on class members, so free functions
// and function pointers here use fastcall with an unused second argument
// (EDX): the same registers, stack and result on i686.
#define HOST_THISCALL __attribute__((fastcall))
using Edx = int;  // the unused register argument

namespace host {

inline constexpr int kParameterCount = 12;
inline constexpr uint8_t kNoChange = 255;
// Highest value of each parameter, in parameter order.
inline constexpr uint8_t kParameterMax[kParameterCount] = {128, 1, 128, 128, 1, 128,
                                                           128, 128, 128, 128, 128, 128};
inline constexpr int kBypass = 1;
inline constexpr int kProcessMode = 3;
inline constexpr const char* kAnalyzerClass = "kelbrinanalyzer";

// Machine slots.
enum Slot : int {
  kDestroy = 0,
  kInitialise = 1,
  kApplyParameters = 2,
  kRunCommand = 8,
  kFormatValue = 14,
  kProcessMono = 21,
  kProcessStereo = 22,
  kReconfigure = 23,
};

// Head offsets of a machine, in bytes.
inline constexpr int kGlobalValuesOffset = 4;
inline constexpr int kAudioInfoOffset = 16;
inline constexpr int kCallbacksOffset = 20;

// ---- the host's objects ----

// Third word: the sample rate in Hz.
struct AudioInfo {
  int32_t word0 = 0;
  int32_t word1 = 0;
  int32_t sampleRate = 44100;
};

// A delegate: table, then the word the machine overwrites with its address.
struct Delegate {
  void* const* table;
  void* machine = nullptr;
  int releases = 0;       // slot 0 calls
  int releaseArg = 0;     // the argument of the last slot 0 call
  uint32_t attached = 0;  // slot 8's argument
};

struct Callbacks {
  void* const* table;
  Delegate* delegate = nullptr;  // handed out by slot 16
  void* extension = nullptr;     // received by slot 29
};

[[noreturn]] inline void Unexpected(const char* what) {
  std::fprintf(stderr, "host: unexpected call: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Slots the machine must not call in these programs; one function per
// arity is not needed because none returns.
inline void HOST_THISCALL UnexpectedSlot(void*, Edx) { Unexpected("host object slot"); }

inline void HOST_THISCALL DelegateRelease(Delegate* self, Edx, int32_t one) {
  ++self->releases;
  self->releaseArg = one;
}
inline void HOST_THISCALL DelegateAttach(Delegate* self, Edx, uint32_t arg) { self->attached = arg; }

inline Delegate* HOST_THISCALL CallbacksCreateDelegate(Callbacks* self, Edx, int32_t, int32_t) {
  return self->delegate;
}
inline void HOST_THISCALL CallbacksRegisterExtension(Callbacks* self, Edx, void* extension) {
  self->extension = extension;
}

template <int N>
struct Table {
  void* slots[N];
  Table() {
    for (void*& slot : slots) slot = reinterpret_cast<void*>(&UnexpectedSlot);
  }
};

inline void* const* DelegateTable() {
  static const Table<10> table = [] {
    Table<10> t;
    t.slots[0] = reinterpret_cast<void*>(&DelegateRelease);
    t.slots[8] = reinterpret_cast<void*>(&DelegateAttach);
    return t;
  }();
  return table.slots;
}
inline void* const* CallbacksTable() {
  static const Table<30> table = [] {
    Table<30> t;
    t.slots[16] = reinterpret_cast<void*>(&CallbacksCreateDelegate);
    t.slots[29] = reinterpret_cast<void*>(&CallbacksRegisterExtension);
    return t;
  }();
  return table.slots;
}

// ---- the library ----

struct Library {
  HMODULE module = nullptr;
  void* (*createMachine)() = nullptr;

  bool Load() {
    module = LoadLibraryA("ov kelbrin2.dll");
    if (!module) return false;
    createMachine = reinterpret_cast<void* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateMachine")));
    return createMachine != nullptr;
  }
  void Unload() {
    if (module) FreeLibrary(module);
    module = nullptr;
    createMachine = nullptr;
  }
};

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
    audioInfo_.sampleRate = rate;
    delegate_.table = DelegateTable();
    callbacks_.table = CallbacksTable();
    callbacks_.delegate = &delegate_;
    object_ = static_cast<uint8_t*>(library.createMachine());
    if (!object_) return false;
    Word(kAudioInfoOffset) = reinterpret_cast<uintptr_t>(&audioInfo_);
    Word(kCallbacksOffset) = reinterpret_cast<uintptr_t>(&callbacks_);
    Call<void, uint32_t>(kInitialise, initArg);
    return delegate_.machine == object_ && delegate_.attached == initArg;
  }

  // Destroy with flags 1: the machine releases its memory.
  void Destroy() {
    Call<void*, int32_t>(kDestroy, 1);
    object_ = nullptr;
  }

  // One parameter tick: the twelve bytes, then ApplyParameters.
  void Tick(const uint8_t (&values)[kParameterCount]) {
    std::memcpy(GlobalValues(), values, kParameterCount);
    Call<void>(kApplyParameters);
  }
  void SetRate(int32_t rate) { audioInfo_.sampleRate = rate; }
  void Reconfigure() { Call<void, uint32_t>(kReconfigure, 0xDEADBEEFu); }
  void RunCommand(int32_t command) { Call<void, int32_t>(kRunCommand, command); }
  const char* FormatValue(int32_t index, int32_t value) {
    return Call<const char*, int32_t, int32_t>(kFormatValue, index, value);
  }
  bool ProcessMono(float* samples, int32_t frames, int32_t mode) {
    return Call<bool, float*, int32_t, int32_t>(kProcessMono, samples, frames, mode);
  }
  bool ProcessStereo(float* samples, int32_t frames, int32_t mode) {
    return Call<bool, float*, int32_t, int32_t>(kProcessStereo, samples, frames, mode);
  }

  uint8_t* GlobalValues() const { return reinterpret_cast<uint8_t*>(Word(kGlobalValuesOffset)); }
  void* Object() const { return object_; }
  const Delegate& HostDelegate() const { return delegate_; }
  const Callbacks& HostCallbacks() const { return callbacks_; }

 private:
  uintptr_t& Word(int offset) const { return *reinterpret_cast<uintptr_t*>(object_ + offset); }

  template <typename R, typename... A>
  R Call(int slot, A... args) {
    using Fn = R(HOST_THISCALL*)(void*, Edx, A...);
    void* const* table = *reinterpret_cast<void* const* const*>(object_);
    return reinterpret_cast<Fn>(table[slot])(object_, 0, args...);
  }

  uint8_t* object_ = nullptr;
  AudioInfo audioInfo_;
  Callbacks callbacks_{};
  Delegate delegate_{};
};

// ---- windows of this process ----

inline BOOL CALLBACK CollectAnalyzerWindow(HWND hwnd, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char name[64] = {};
  if (pid == GetCurrentProcessId() && GetClassNameA(hwnd, name, sizeof name) &&
      std::strcmp(name, kAnalyzerClass) == 0)
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

// Top-level analyzer windows of this process (other test processes may have
// their own open on the same display).
inline std::vector<HWND> AnalyzerWindows() {
  std::vector<HWND> found;
  EnumWindows(&CollectAnalyzerWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

inline bool ClassRegistered(HINSTANCE instance) {
  WNDCLASSA wc{};
  return GetClassInfoA(instance, kAnalyzerClass, &wc) != 0;
}

// Dispatches this thread's messages for about the given time. An analyzer
// window's timer comes due again every 10 ms; on a loaded machine a paint can
// take longer than that, so the queue need never run dry, and the time is
// checked after every message, not only once the queue is empty.
inline void Pump(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (GetTickCount() - start >= milliseconds) return;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  } while (GetTickCount() - start < milliseconds);
}

// How long a test waits for something that takes milliseconds on an idle
// machine: generous, for a loaded one with two cores.
inline constexpr DWORD kPatienceMs = 20000;

// Waits, without pumping this thread's messages, until done() holds or the
// patience runs out; returns whether it holds.
template <typename Done>
bool WaitFor(Done done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start >= kPatienceMs) return false;
    Sleep(5);
  }
  return true;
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
