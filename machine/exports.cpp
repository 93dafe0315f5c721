// The library's entry point and its two exports (named in kelbrin2.def).
//
// The DLL links no C or C++ runtime start-up: DllMain is the entry point
// itself, and there are no global constructors, exit-time destructors, TLS
// callbacks or pseudo-relocations to run. What the start-up would have done
// that the machine needs is done here: the processor's features are read
// for the run-time choice of the AVX2 kernels.
#include <windows.h>

#include "analyzer/commands.h"
#include "machine/info.h"
#include "machine/machine.h"

namespace {
// Fills the compiler's processor feature table, which __builtin_cpu_supports
// reads. Without the runtime's start-up nothing else does; repeating it is
// harmless (the table is filled once).
void DetectProcessorFeatures() { __builtin_cpu_init(); }
}  // namespace

extern "C" const kelbrin::MachineInfo* GetInfo() { return &kelbrin::kMachineInfo; }

extern "C" kelbrin::MachineBase* CreateMachine() {
  DetectProcessorFeatures();
  return kelbrin::CreateMachine();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    DetectProcessorFeatures();
  }
  // Unloaded while the process lives on: no window may keep running this
  // library's code. When the process ends (reserved set) its other threads
  // are gone already and the system takes the windows down itself; waiting
  // on them here, under the loader lock, could only delay the exit.
  if (reason == DLL_PROCESS_DETACH && !reserved) kelbrin::ShutDownAnalyzer();
  return TRUE;
}
