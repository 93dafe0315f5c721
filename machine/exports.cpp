// The library's entry point and its two exports (named in kelbrin2.def).
#include <windows.h>

#include "analyzer/commands.h"
#include "machine/info.h"
#include "machine/machine.h"

extern "C" const kelbrin::MachineInfo* GetInfo() { return &kelbrin::kMachineInfo; }

extern "C" kelbrin::MachineBase* CreateMachine() { return kelbrin::CreateMachine(); }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  // Unloaded while the process lives on: no window may keep running this
  // library's code. When the process ends (reserved set) its other threads
  // are gone already and the system takes the windows down itself; waiting
  // on them here, under the loader lock, could only delay the exit.
  if (reason == DLL_PROCESS_DETACH && !reserved) kelbrin::ShutDownAnalyzer();
  return TRUE;
}
