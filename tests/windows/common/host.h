// The host's side of the library's binary contract, written from the outside:
// the library is loaded by file name, objects are raw memory, and every
// operation is reached through slot n of the table whose address is the
// object's first word. Nothing here knows the machine's own declarations.
// Shared by every Windows test program.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#define HOST_THISCALL __attribute__((thiscall))

namespace host {

using Word = uint32_t;

inline Word WordAt(const void* base, int offset) {
  Word w;
  std::memcpy(&w, static_cast<const uint8_t*>(base) + offset, sizeof w);
  return w;
}
inline void SetWordAt(void* base, int offset, Word w) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &w, sizeof w);
}
inline Word Address(const void* p) { return static_cast<Word>(reinterpret_cast<uintptr_t>(p)); }
inline void* Pointer(Word w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }
inline const void* SlotAddress(const void* object, int slot) {
  return Pointer(WordAt(Pointer(WordAt(object, 0)), 4 * slot));
}

// What a thiscall operation left behind: EAX, and the bytes the callee took
// off the stack (four per argument word when the slot's count is right).
struct SlotResult {
  Word eax;
  int32_t popped;
  uint8_t al() const { return static_cast<uint8_t>(eax & 0xFF); }
};

// Calls `function` with `object` in ECX and `count` words from `args` pushed
// right to left; ESP is `stackOffset` (mod 16) at the call instruction.
extern "C" Word RawThiscall(const void* function, void* object, const Word* args, int32_t count,
                            int32_t* popped, int32_t stackOffset);

// A host built with another compiler guarantees only 4-byte alignment of the
// stack it calls in on; by default calls are made 8 bytes off 16.
inline constexpr int32_t kDefaultStackOffset = 8;

// Calls slot `slot` of `object`'s table.
inline SlotResult CallSlotAligned(void* object, int slot, const Word* args, int32_t count,
                                  int32_t stackOffset) {
  SlotResult r{};
  r.eax = RawThiscall(SlotAddress(object, slot), object, args, count, &r.popped, stackOffset);
  return r;
}
inline SlotResult CallSlot(void* object, int slot, std::initializer_list<Word> args = {}) {
  return CallSlotAligned(object, slot, args.begin(), static_cast<int32_t>(args.size()),
                         kDefaultStackOffset);
}

// An argument as the word pushed for it.
template <typename T>
Word ToWord(T value) {
  if constexpr (std::is_pointer_v<T>)
    return Address(value);
  else
    return static_cast<Word>(value);
}

// Calls slot `slot` with typed arguments, one word each, and reads the result
// as R: nothing for void, AL for bool (the rest of EAX is undefined), EAX
// otherwise.
template <typename R = void, typename... A>
R Invoke(void* object, int slot, A... args) {
  const SlotResult r = CallSlot(object, slot, {ToWord(args)...});
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_same_v<R, bool>)
    return r.al() != 0;
  else if constexpr (std::is_pointer_v<R>)
    return static_cast<R>(Pointer(r.eax));
  else
    return static_cast<R>(r.eax);
}

// The two exports, plain functions without arguments.
struct Library {
  HMODULE module = nullptr;
  void* (*getInfo)() = nullptr;
  void* (*createMachine)() = nullptr;

  bool Load() {
    module = LoadLibraryA("ov kelbrin2.dll");
    if (!module) return false;
    getInfo = reinterpret_cast<void* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetInfo")));
    createMachine = reinterpret_cast<void* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateMachine")));
    return getInfo && createMachine;
  }
  void Unload() {
    if (module) FreeLibrary(module);
    module = nullptr;
    getInfo = nullptr;
    createMachine = nullptr;
  }
  // True when `p` lies in the library's loaded image.
  bool Holds(const void* p) const {
    MEMORY_BASIC_INFORMATION m{};
    return p && VirtualQuery(p, &m, sizeof m) == sizeof m &&
           m.AllocationBase == static_cast<void*>(module);
  }
};

// Machine slots and head offsets the host uses.
namespace machine {
inline constexpr int kDestroy = 0;
inline constexpr int kInitialise = 1;
inline constexpr int kApplyParameters = 2;
inline constexpr int kRunCommand = 8;
inline constexpr int kFormatValue = 14;
inline constexpr int kGetExtension = 19;
inline constexpr int kProcessMono = 21;
inline constexpr int kProcessStereo = 22;
inline constexpr int kReconfigure = 23;
inline constexpr int kSlotCount = 25;

inline constexpr int kGlobalValues = 4;
inline constexpr int kAudioInfo = 16;
inline constexpr int kCallbacks = 20;
inline constexpr int kDelegate = 24;
inline constexpr int kExtension = 28;
inline constexpr int kExtensionDelegate = 32;
}  // namespace machine

inline constexpr int kExtensionSlotCount = 42;
inline constexpr int kParameterCount = 12;
inline constexpr uint8_t kNoValue = 255;

// The host's audio description: only the third word, the sample rate in Hz,
// is read by the machine.
struct HostAudioInfo {
  int32_t reserved0 = 0x0BADF00D;
  int32_t reserved1 = 0x0BADF00D;
  int32_t sampleRate = 44100;
};
static_assert(sizeof(HostAudioInfo) == 12);

// A machine reached through its table by slot number; the host owns it
// until Destroy.
class RawMachine {
 public:
  explicit RawMachine(void* self = nullptr) : self_(self) {}
  void* self() const { return self_; }

  // Flags 1: the machine also releases its memory.
  void Destroy() { Invoke<void*>(self_, machine::kDestroy, int32_t{1}); }
  void Initialise(Word arg) { Invoke(self_, machine::kInitialise, arg); }
  // After the host has written the parameter bytes.
  void ApplyParameters() { Invoke(self_, machine::kApplyParameters); }
  void RunCommand(int32_t command) { Invoke(self_, machine::kRunCommand, command); }
  const char* FormatValue(int32_t index, int32_t value) {
    return Invoke<const char*>(self_, machine::kFormatValue, index, value);
  }
  // Mono in place.
  bool ProcessMono(float* samples, int32_t frames, int32_t mode) {
    return Invoke<bool>(self_, machine::kProcessMono, samples, frames, mode);
  }
  // Interleaved stereo in place.
  bool ProcessStereo(float* samples, int32_t frames, int32_t mode) {
    return Invoke<bool>(self_, machine::kProcessStereo, samples, frames, mode);
  }
  void Reconfigure(Word arg) { Invoke(self_, machine::kReconfigure, arg); }

  // The GlobalValues block, whose address is the head's word at offset 4.
  uint8_t* GlobalValues() const {
    return static_cast<uint8_t*>(Pointer(WordAt(self_, machine::kGlobalValues)));
  }
  // The host's audio description and callbacks, written into the head.
  void WireAudioInfo(const HostAudioInfo* info) {
    SetWordAt(self_, machine::kAudioInfo, Address(info));
  }
  void WireCallbacks(const void* callbacks) {
    SetWordAt(self_, machine::kCallbacks, Address(callbacks));
  }

 private:
  void* self_;
};

// ---- host objects ----

using TableEntry = void (*)();

// Code address of a thiscall member function. In the GNU C++ ABI a pointer
// to a non-virtual member function holds that address in its first word.
template <typename Method>
TableEntry CodeOf(Method method) {
  static_assert(sizeof(Method) >= sizeof(TableEntry));
  TableEntry entry;
  std::memcpy(&entry, &method, sizeof entry);
  return entry;
}

[[noreturn]] inline void Unexpected(const char* what) {
  std::fprintf(stderr, "host: unexpected call: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// The least HostDelegate a machine can live with: the word the machine
// overwrites with its address, slot 0 (release) and slot 8 (attach)
// counted; any other slot aborts the program.
struct HostDelegate {
  const TableEntry* table;
  void* machine = nullptr;
  int releases = 0;       // slot 0 calls
  int releaseArg = 0;     // the argument of the last slot 0 call
  uint32_t attached = 0;  // slot 8's argument

  void HOST_THISCALL Release(int32_t one) {
    ++releases;
    releaseArg = one;
  }
  void HOST_THISCALL Attach(uint32_t arg) { attached = arg; }
  void HOST_THISCALL Other() { Unexpected("HostDelegate slot"); }
};

// The least HostCallbacks: slot 16 hands out the delegate, slot 29 keeps
// the extension; any other slot aborts the program.
struct HostCallbacks {
  const TableEntry* table;
  HostDelegate* delegate = nullptr;
  void* extension = nullptr;

  HostDelegate* HOST_THISCALL CreateDelegate(int32_t, int32_t) { return delegate; }
  void HOST_THISCALL RegisterExtension(void* e) { extension = e; }
  void HOST_THISCALL Other() { Unexpected("HostCallbacks slot"); }
};

const TableEntry* MinimalDelegateTable();
const TableEntry* MinimalCallbacksTable();

// The three host objects of one machine: the delegate, the callbacks that
// hand it out, and the audio description.
struct MinimalHost {
  HostDelegate delegate{MinimalDelegateTable()};
  HostCallbacks callbacks{MinimalCallbacksTable(), &delegate};
  HostAudioInfo audioInfo;

  MinimalHost() = default;
  MinimalHost(const MinimalHost&) = delete;
  MinimalHost& operator=(const MinimalHost&) = delete;

  void Wire(RawMachine machine) {
    machine.WireAudioInfo(&audioInfo);
    machine.WireCallbacks(&callbacks);
  }
};

}  // namespace host
