// The host's side of the library's binary contract, written from the outside:
// the library is loaded by file name, objects are raw memory, and every
// operation is reached through slot n of the table whose address is the
// object's first word. Nothing here knows the machine's own declarations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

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

}  // namespace host
