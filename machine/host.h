// The host's objects, as far as the machine uses them. Each is an object
// with a table of operations: first word the table's address, slot n the
// n-th entry. The slots are declared in order; unused ones are placeholders
// so that the used ones land on their numbers.
#pragma once

#include "machine/abi.h"

namespace kelbrin {

class MachineExtension;

// One per machine, handed out by HostCallbacks slot 16.
class HostDelegate {
 public:
  virtual void KELBRIN_THISCALL Release(Word one) = 0;                   // 0
  virtual Word KELBRIN_THISCALL Call1(Word a, Word b) = 0;               // 1
  virtual Word KELBRIN_THISCALL Call2(Word a) = 0;                       // 2
  virtual Word KELBRIN_THISCALL Call3(Word a, Word b) = 0;               // 3
  virtual Word KELBRIN_THISCALL Call4(Word a, Word b) = 0;               // 4
  virtual Word KELBRIN_THISCALL Call5(Word a, Word b, Word c) = 0;       // 5
  virtual bool KELBRIN_THISCALL Query6(Word a, Word b, Word c) = 0;      // 6
  virtual bool KELBRIN_THISCALL Query7(Word a, Word b, Word c, Word d) = 0;  // 7
  virtual void KELBRIN_THISCALL Attach(Word arg) = 0;                    // 8
  virtual Word KELBRIN_THISCALL Call9(Word a) = 0;                       // 9

  void* machine;  // second word; Initialise writes the machine's address here

 protected:
  ~HostDelegate() = default;
};

class HostCallbacks {
 public:
  virtual void KELBRIN_THISCALL Unused00() {}
  virtual void KELBRIN_THISCALL Unused01() {}
  virtual void KELBRIN_THISCALL Unused02() {}
  virtual void KELBRIN_THISCALL Unused03() {}
  virtual void KELBRIN_THISCALL Unused04() {}
  virtual void KELBRIN_THISCALL Unused05() {}
  virtual void KELBRIN_THISCALL Unused06() {}
  virtual void KELBRIN_THISCALL Unused07() {}
  virtual void KELBRIN_THISCALL Unused08() {}
  virtual void KELBRIN_THISCALL Unused09() {}
  virtual void KELBRIN_THISCALL Unused10() {}
  virtual void KELBRIN_THISCALL Unused11() {}
  virtual void KELBRIN_THISCALL Unused12() {}
  virtual void KELBRIN_THISCALL Unused13() {}
  virtual void KELBRIN_THISCALL Unused14() {}
  virtual void KELBRIN_THISCALL Unused15() {}
  virtual HostDelegate* KELBRIN_THISCALL CreateDelegate(int32_t a, int32_t b) = 0;  // 16
  virtual void KELBRIN_THISCALL Unused17() {}
  virtual void KELBRIN_THISCALL Unused18() {}
  virtual void KELBRIN_THISCALL Unused19() {}
  virtual void KELBRIN_THISCALL Unused20() {}
  virtual void KELBRIN_THISCALL Unused21() {}
  virtual void KELBRIN_THISCALL Unused22() {}
  virtual void KELBRIN_THISCALL Unused23() {}
  virtual void KELBRIN_THISCALL Unused24() {}
  virtual void KELBRIN_THISCALL Unused25() {}
  virtual void KELBRIN_THISCALL Unused26() {}
  virtual void KELBRIN_THISCALL Unused27() {}
  virtual void KELBRIN_THISCALL Unused28() {}
  virtual void KELBRIN_THISCALL RegisterExtension(MachineExtension* extension) = 0;  // 29

 protected:
  ~HostCallbacks() = default;
};

// Only the third word is read: the sample rate in Hz.
struct HostAudioInfo {
  int32_t word0;
  int32_t word1;
  int32_t sampleRate;
};

}  // namespace kelbrin
