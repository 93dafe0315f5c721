// The machine object as the host sees it.
//
// Head (32-bit build):
//   0  table of operations        16 audioInfo (host)
//   4  globalValues               20 callbacks (host)
//   8  zero, unused               24 delegate
//   12 zero, unused               28 extension: its table, then at 32 its delegate
//
// Slots are declared once, in order; slot 0 is a plain operation (a virtual
// destructor would take two slots in the GNU ABI). No operation is
// overloaded, and no class here has a virtual destructor.
#pragma once

#include <cstddef>

#include "analyzer/commands.h"
#include "dsp/shaper.h"
#include "machine/abi.h"
#include "machine/host.h"

namespace kelbrin {

// Fixes the first 19 slots of the table and the head fields that the host reads and writes at set
// offsets. The order of the virtual functions is the slot order, so inserting, removing or
// reordering one shifts those after it and the host would call the wrong operation. The same holds
// for the fields: a new one belongs in a derived class, behind the part the host knows. The
// derived classes here replace slots 0 to 4, 6, 8 and 14; the others keep their defaults.
class MachineBase {
 public:
  // Bit 0 of flags asks for the memory to be freed as well; without it the layers do their
  // clean-up and the storage stays.
  virtual void* KELBRIN_THISCALL Destroy(int32_t flags);                             // 0
  virtual void KELBRIN_THISCALL Initialise(Word arg);                                // 1
  virtual void KELBRIN_THISCALL ApplyParameters();                                   // 2
  virtual bool KELBRIN_THISCALL Forward3(Word a, Word b, Word c);                    // 3
  virtual bool KELBRIN_THISCALL Forward4(Word a, Word b, Word c, Word d);            // 4
  virtual void KELBRIN_THISCALL Idle5();                                             // 5
  virtual Word KELBRIN_THISCALL Forward6(Word a);                                    // 6
  virtual void KELBRIN_THISCALL Idle7();                                             // 7
  virtual void KELBRIN_THISCALL RunCommand(int32_t command);                         // 8
  virtual void KELBRIN_THISCALL Idle9(Word a);                                       // 9
  virtual void KELBRIN_THISCALL Idle10(Word a);                                      // 10
  virtual bool KELBRIN_THISCALL Query11(Word a);                                     // 11
  virtual void KELBRIN_THISCALL Idle12(Word a, Word b, Word c);                      // 12
  virtual void KELBRIN_THISCALL Idle13(Word a);                                      // 13
  virtual const char* KELBRIN_THISCALL FormatValue(int32_t parameterIndex, int32_t value);  // 14
  virtual Word KELBRIN_THISCALL Query15();                                           // 15
  virtual bool KELBRIN_THISCALL Query16(Word a, Word b, Word c);                     // 16
  virtual void KELBRIN_THISCALL Idle17();                                            // 17
  virtual int32_t KELBRIN_THISCALL Query18(Word a);                                  // 18

  // Null in this layer; the ShaperMachine constructor points it at the parameter bytes inside its
  // state.
  uint8_t* globalValues = nullptr;       // the machine's own GlobalValues
  Word unused8 = 0;
  Word unused12 = 0;
  // Stays null until the host sets it, and Rate() then answers null too.
  HostAudioInfo* audioInfo = nullptr;    // written by the host
  // Must be set before Initialise, which otherwise returns without a delegate.
  HostCallbacks* callbacks = nullptr;    // written by the host

 protected:
  // Protected, so that outside code can neither create a bare base nor delete through a base
  // pointer. The destructor is not virtual, and such a delete would skip the derived parts.
  MachineBase() = default;
  ~MachineBase() = default;
};

// Adds the host's delegate and slots 19 to 24. Initialise is written once here and asks the
// derived class for its extension through GetExtension, so this layer need not know where the
// extension is stored. The new slots are pure, which makes a concrete machine supply each of them.
class DelegatingMachine : public MachineBase {
 public:
  void* KELBRIN_THISCALL Destroy(int32_t flags) override;
  void KELBRIN_THISCALL Initialise(Word arg) override;
  // Slots 3, 4 and 6 go to the delegate's slots 6, 7 and 9, and answer false or 0 while there is
  // none.
  bool KELBRIN_THISCALL Forward3(Word a, Word b, Word c) override;
  bool KELBRIN_THISCALL Forward4(Word a, Word b, Word c, Word d) override;
  Word KELBRIN_THISCALL Forward6(Word a) override;

  // Called by Initialise after the delegate is obtained; the result is used without a null test,
  // so it must point at a live extension.
  virtual MachineExtension* KELBRIN_THISCALL GetExtension() = 0;                     // 19
  virtual void KELBRIN_THISCALL Idle20(Word a) = 0;                                  // 20
  virtual bool KELBRIN_THISCALL ProcessMono(float* samples, int32_t frames, int32_t mode) = 0;    // 21
  virtual bool KELBRIN_THISCALL ProcessStereo(float* samples, int32_t frames, int32_t mode) = 0;  // 22
  virtual void KELBRIN_THISCALL Reconfigure(Word ignored) = 0;                       // 23
  virtual void KELBRIN_THISCALL Idle24(Word a) = 0;                                  // 24

  // Fetched from the host in Initialise and given back with Release(1) in Destroy.
  HostDelegate* delegate = nullptr;  // zero until Initialise

 protected:
  DelegatingMachine() = default;
  ~DelegatingMachine() = default;
};

// Second interface object handed to the host by Initialise. It has no
// destroy operation; it ends with its machine.
class MachineExtension {
 public:
  virtual Word KELBRIN_THISCALL Query0(Word a);                          // 0
  virtual bool KELBRIN_THISCALL Query1(Word a);                          // 1
  virtual void KELBRIN_THISCALL Idle2(Word a, Word b);                   // 2
  virtual Word KELBRIN_THISCALL Forward3(Word a, Word b);                // 3 -> delegate 1
  virtual Word KELBRIN_THISCALL Forward4(Word a);                        // 4 -> delegate 2
  virtual Word KELBRIN_THISCALL Forward5(Word a, Word b);                // 5 -> delegate 3
  virtual Word KELBRIN_THISCALL Forward6(Word a, Word b, Word c);        // 6 -> delegate 5
  virtual void KELBRIN_THISCALL Idle7(Word a, Word b, Word c);           // 7
  virtual Word KELBRIN_THISCALL Forward8(Word a, Word b);                // 8 -> delegate 4
  virtual bool KELBRIN_THISCALL Query9(Word a, Word b, Word c);          // 9
  // Slots 10 to 41 do nothing, but each still needs its place: the table must be as long as the
  // slot numbers the host may use.
  virtual void KELBRIN_THISCALL Idle10();
  virtual void KELBRIN_THISCALL Idle11();
  virtual void KELBRIN_THISCALL Idle12();
  virtual void KELBRIN_THISCALL Idle13();
  virtual void KELBRIN_THISCALL Idle14();
  virtual void KELBRIN_THISCALL Idle15();
  virtual void KELBRIN_THISCALL Idle16();
  virtual void KELBRIN_THISCALL Idle17();
  virtual void KELBRIN_THISCALL Idle18();
  virtual void KELBRIN_THISCALL Idle19();
  virtual void KELBRIN_THISCALL Idle20();
  virtual void KELBRIN_THISCALL Idle21();
  virtual void KELBRIN_THISCALL Idle22();
  virtual void KELBRIN_THISCALL Idle23();
  virtual void KELBRIN_THISCALL Idle24();
  virtual void KELBRIN_THISCALL Idle25();
  virtual void KELBRIN_THISCALL Idle26();
  virtual void KELBRIN_THISCALL Idle27();
  virtual void KELBRIN_THISCALL Idle28();
  virtual void KELBRIN_THISCALL Idle29();
  virtual void KELBRIN_THISCALL Idle30();
  virtual void KELBRIN_THISCALL Idle31();
  virtual void KELBRIN_THISCALL Idle32();
  virtual void KELBRIN_THISCALL Idle33();
  virtual void KELBRIN_THISCALL Idle34();
  virtual void KELBRIN_THISCALL Idle35();
  virtual void KELBRIN_THISCALL Idle36();
  virtual void KELBRIN_THISCALL Idle37();
  virtual void KELBRIN_THISCALL Idle38();
  virtual void KELBRIN_THISCALL Idle39();
  virtual void KELBRIN_THISCALL Idle40();
  virtual void KELBRIN_THISCALL Idle41();                                // 41

  // A second copy of the machine's pointer, since an operation called on the extension has no link
  // back to the machine. Initialise sets both.
  HostDelegate* delegate = nullptr;  // zero until Initialise

 protected:
  ~MachineExtension() = default;
  // The constructor and destructor are protected, and ShaperMachine needs access to them to hold
  // an extension as a member.
  friend class ShaperMachine;
  MachineExtension() = default;
};

// The concrete machine: one block of memory that holds the head, the extension, the shaper's state
// and the analyzer's link to that state. Its overrides are thin and hand `state` or `analyzer` to
// free functions, so signal and window logic stay outside the class. Destroy frees the block
// without running destructors, so a member that owns memory or handles would have to be released
// there by hand.
class ShaperMachine final : public DelegatingMachine {
 public:
  ShaperMachine();

  void* KELBRIN_THISCALL Destroy(int32_t flags) override;
  void KELBRIN_THISCALL ApplyParameters() override;
  void KELBRIN_THISCALL RunCommand(int32_t command) override;
  const char* KELBRIN_THISCALL FormatValue(int32_t parameterIndex, int32_t value) override;
  MachineExtension* KELBRIN_THISCALL GetExtension() override;
  void KELBRIN_THISCALL Idle20(Word a) override;
  bool KELBRIN_THISCALL ProcessMono(float* samples, int32_t frames, int32_t mode) override;
  bool KELBRIN_THISCALL ProcessStereo(float* samples, int32_t frames, int32_t mode) override;
  void KELBRIN_THISCALL Reconfigure(Word ignored) override;
  void KELBRIN_THISCALL Idle24(Word a) override;

  // Must remain the first member, directly after delegate, to keep its offset of 28. The host
  // holds its address after Initialise, so it is valid just as long as the machine.
  MachineExtension extension;
  ShaperState state;
  AnalyzerLink analyzer;  // the analyzer's view of this machine

 private:
  // Gives the address of the host's rate field, not a copy, and null before audioInfo is set.
  HostRate Rate() const { return audioInfo ? &audioInfo->sampleRate : nullptr; }
  // Private, so a machine cannot be a local variable or be deleted from outside; it ends through
  // Destroy.
  ~ShaperMachine() = default;
};

// One allocation, constructed; null when the memory cannot be had.
ShaperMachine* CreateMachine();

#if defined(_WIN32) && defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(void*) == 4);
static_assert(offsetof(ShaperMachine, globalValues) == 4);
static_assert(offsetof(ShaperMachine, unused8) == 8);
static_assert(offsetof(ShaperMachine, unused12) == 12);
static_assert(offsetof(ShaperMachine, audioInfo) == 16);
static_assert(offsetof(ShaperMachine, callbacks) == 20);
static_assert(offsetof(ShaperMachine, delegate) == 24);
static_assert(offsetof(ShaperMachine, extension) == 28);
// One table pointer and one delegate pointer; another field would break this size.
static_assert(sizeof(MachineExtension) == 8);
static_assert(offsetof(HostDelegate, machine) == 4);
static_assert(offsetof(HostAudioInfo, sampleRate) == 8);
#pragma GCC diagnostic pop
#endif

}  // namespace kelbrin
