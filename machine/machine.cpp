/*
 * Implements the operations the host calls by slot number, in layers. MachineBase gives neutral
 * answers, DelegatingMachine passes some calls to the host's delegate, and ShaperMachine passes
 * parameters, audio and commands to the shaper and analyzer functions with its own state.
 * CreateMachine builds the object; the host then fills in callbacks, and Initialise obtains the
 * delegate and shares it with the extension. Destroy runs the layers in reverse: analyzer windows
 * are detached, the delegate is released, and the memory is freed last.
 */
#include "machine/machine.h"

#include <cstdlib>
#include <new>

#include "analyzer/commands.h"
#include "dsp/fp_env.h"

namespace kelbrin {

// ---- MachineBase: the defaults of slots 0 to 18 ----

void* MachineBase::Destroy(int32_t flags) {
  // The object owns nothing that needs releasing; its memory came from
  // malloc in CreateMachine.
  if (flags & 1) std::free(this);
  return this;
}
// These bodies are what the host reaches in a slot that no derived class overrides, so each must
// be harmless to call at any time.
void MachineBase::Initialise(Word) {}
void MachineBase::ApplyParameters() {}
bool MachineBase::Forward3(Word, Word, Word) { return false; }
bool MachineBase::Forward4(Word, Word, Word, Word) { return false; }
void MachineBase::Idle5() {}
Word MachineBase::Forward6(Word) { return 0; }
void MachineBase::Idle7() {}
void MachineBase::RunCommand(int32_t) {}
void MachineBase::Idle9(Word) {}
void MachineBase::Idle10(Word) {}
bool MachineBase::Query11(Word) { return false; }
void MachineBase::Idle12(Word, Word, Word) {}
void MachineBase::Idle13(Word) {}
const char* MachineBase::FormatValue(int32_t, int32_t) { return nullptr; }
Word MachineBase::Query15() { return 0; }
bool MachineBase::Query16(Word, Word, Word) { return false; }
void MachineBase::Idle17() {}
// Answers -1, unlike the 0 of the other integer defaults.
int32_t MachineBase::Query18(Word) { return -1; }

// ---- DelegatingMachine: the tie to the host's delegate ----

void* DelegatingMachine::Destroy(int32_t flags) {
  // Comes before the base call, which may free this object and the delegate field with it.
  if (delegate) delegate->Release(1);
  return MachineBase::Destroy(flags);
}

void DelegatingMachine::Initialise(Word arg) {
  if (!callbacks) return;  // the host has not wired the machine up
  // A null result stays in the field, and the forwarding operations test for it.
  delegate = callbacks->CreateDelegate(-1, -1);
  if (!delegate) return;
  delegate->machine = this;
  MachineExtension* ext = GetExtension();
  // The extension tests its own copy of the pointer, so it is set before registration; a call
  // arriving from then on already finds the delegate.
  ext->delegate = delegate;
  callbacks->RegisterExtension(ext);
  // Comes last, when the delegate knows its machine and the extension is registered.
  delegate->Attach(arg);
}

// Forwarding before Initialise has no delegate to reach; it answers as the
// base layer does (false, 0) and does nothing.
bool DelegatingMachine::Forward3(Word a, Word b, Word c) {
  return delegate ? delegate->Query6(a, b, c) : false;
}
bool DelegatingMachine::Forward4(Word a, Word b, Word c, Word d) {
  return delegate ? delegate->Query7(a, b, c, d) : false;
}
Word DelegatingMachine::Forward6(Word a) { return delegate ? delegate->Call9(a) : 0; }

// ---- MachineExtension ----

Word MachineExtension::Query0(Word) { return 0; }
bool MachineExtension::Query1(Word) { return false; }
void MachineExtension::Idle2(Word, Word) {}
// The delegate's slot numbers differ from the extension's: slot 3 here calls its slot 1, and slot
// 6 calls its slot 5.
Word MachineExtension::Forward3(Word a, Word b) { return delegate ? delegate->Call1(a, b) : 0; }
Word MachineExtension::Forward4(Word a) { return delegate ? delegate->Call2(a) : 0; }
Word MachineExtension::Forward5(Word a, Word b) { return delegate ? delegate->Call3(a, b) : 0; }
Word MachineExtension::Forward6(Word a, Word b, Word c) {
  return delegate ? delegate->Call5(a, b, c) : 0;
}
void MachineExtension::Idle7(Word, Word, Word) {}
Word MachineExtension::Forward8(Word a, Word b) { return delegate ? delegate->Call4(a, b) : 0; }
bool MachineExtension::Query9(Word, Word, Word) { return false; }
void MachineExtension::Idle10() {}
void MachineExtension::Idle11() {}
void MachineExtension::Idle12() {}
void MachineExtension::Idle13() {}
void MachineExtension::Idle14() {}
void MachineExtension::Idle15() {}
void MachineExtension::Idle16() {}
void MachineExtension::Idle17() {}
void MachineExtension::Idle18() {}
void MachineExtension::Idle19() {}
void MachineExtension::Idle20() {}
void MachineExtension::Idle21() {}
void MachineExtension::Idle22() {}
void MachineExtension::Idle23() {}
void MachineExtension::Idle24() {}
void MachineExtension::Idle25() {}
void MachineExtension::Idle26() {}
void MachineExtension::Idle27() {}
void MachineExtension::Idle28() {}
void MachineExtension::Idle29() {}
void MachineExtension::Idle30() {}
void MachineExtension::Idle31() {}
void MachineExtension::Idle32() {}
void MachineExtension::Idle33() {}
void MachineExtension::Idle34() {}
void MachineExtension::Idle35() {}
void MachineExtension::Idle36() {}
void MachineExtension::Idle37() {}
void MachineExtension::Idle38() {}
void MachineExtension::Idle39() {}
void MachineExtension::Idle40() {}
void MachineExtension::Idle41() {}

// ---- ShaperMachine ----

ShaperMachine::ShaperMachine() {
  // Both pointers lead into this same object, so a machine must stay at the address where it was
  // constructed; a bytewise copy would still point at the old one.
  globalValues = state.parameterValues.values;
  analyzer.state = &state;
}

void* ShaperMachine::Destroy(int32_t flags) {
  // Analyzer windows hold the machine's address; none may outlive it.
  DetachAnalyzerWindows(analyzer);
  // Must stay the last step, since it can free the object.
  return DelegatingMachine::Destroy(flags);
}

void ShaperMachine::ApplyParameters() {
  // The qualifier is needed: inside the class the plain name finds the member, which takes no
  // arguments. The values read here are the ones globalValues exposes.
  kelbrin::ApplyParameters(state, state.parameterValues, Rate());
}
void ShaperMachine::RunCommand(int32_t command) { RunAnalyzerCommand(analyzer, command); }
const char* ShaperMachine::FormatValue(int32_t parameterIndex, int32_t value) {
  return kelbrin::FormatValue(parameterIndex, value);
}
MachineExtension* ShaperMachine::GetExtension() { return &extension; }
void ShaperMachine::Idle20(Word) {}
bool ShaperMachine::ProcessMono(float* samples, int32_t frames, int32_t mode) {
  return kelbrin::ProcessMono(state, samples, frames, mode);
}
bool ShaperMachine::ProcessStereo(float* samples, int32_t frames, int32_t mode) {
  return kelbrin::ProcessStereo(state, samples, frames, mode);
}
// Ignores its argument; the rate comes from audioInfo as it stands at the call.
void ShaperMachine::Reconfigure(Word) { kelbrin::Reconfigure(state, Rate()); }
void ShaperMachine::Idle24(Word) {}

// Uses malloc with placement new to match the std::free in MachineBase::Destroy; plain new would
// not pair with it. The environment object lives until the return, so it spans the constructor.
ShaperMachine* CreateMachine() {
  const AudioFloatEnvironment environment;
  void* memory = std::malloc(sizeof(ShaperMachine));
  if (!memory) return nullptr;
  return new (memory) ShaperMachine();
}

}  // namespace kelbrin
