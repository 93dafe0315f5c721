// The library's entry point and its two exports (named in kelbrin2.def).
#include <windows.h>

#include "analyzer/commands.h"
#include "machine/info.h"
#include "machine/machine.h"

extern "C" const kelbrin::MachineInfo* GetInfo() { return &kelbrin::kMachineInfo; }

extern "C" kelbrin::MachineBase* CreateMachine() { return kelbrin::CreateMachine(); }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  if (reason == DLL_PROCESS_DETACH) kelbrin::ShutDownAnalyzer();
  return TRUE;
}
