// The machine as a host sees it: the library's exports and the slots of the
// machine's table, called through thiscall pointers by slot number.
#pragma once

#include <windows.h>

#include <cstdint>

// thiscall passes the object in ECX and the arguments on the stack, the
// callee popping them; fastcall with a dummy second argument (EDX) is the
// same thing for a free function pointer.
#define HOST_SLOT __attribute__((fastcall))

// A function from GetProcAddress as the type it really has.
template <typename Fn>
Fn Export(HMODULE dll, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

class RawMachine {
 public:
  explicit RawMachine(void* self) : self_(self) {}
  void* self() const { return self_; }

  // Slot 0: destroy; flags 1 also frees the memory.
  void Destroy() { Slot<void*(HOST_SLOT*)(void*, int, int32_t)>(0)(self_, 0, 1); }
  // Slot 2, after the host has written the parameter bytes.
  void ApplyParameters() { Slot<void(HOST_SLOT*)(void*, int)>(2)(self_, 0); }
  // Slot 8.
  void RunCommand(int32_t command) {
    Slot<void(HOST_SLOT*)(void*, int, int32_t)>(8)(self_, 0, command);
  }
  // Slot 22: interleaved stereo in place.
  bool ProcessStereo(float* samples, int32_t frames, int32_t mode) {
    return Slot<bool(HOST_SLOT*)(void*, int, float*, int32_t, int32_t)>(22)(self_, 0, samples,
                                                                            frames, mode);
  }
  // The GlobalValues block, whose address is the head's word at offset 4.
  uint8_t* GlobalValues() const {
    return *reinterpret_cast<uint8_t**>(static_cast<char*>(self_) + 4);
  }

 private:
  template <typename Fn>
  Fn Slot(int n) const {
    void** table = *static_cast<void***>(self_);
    return reinterpret_cast<Fn>(table[n]);
  }
  void* self_;
};

inline constexpr uint8_t kNoValue = 255;
inline constexpr int kEnvFollowerIndex = 4;
inline constexpr int kParameterCount = 12;
