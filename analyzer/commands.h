// The machine's menu commands and the lifetime of its analyzer windows.
#pragma once

#include <cstdint>

namespace kelbrin {

class ShaperMachine;

enum Command : int32_t {
  kShowAnalyzer = 0,  // "Show analyzer"
  kShowAbout = 1,     // "About ov kelbrin2..."
};

// RunCommand: opens an analyzer window, shows the About box (returning when
// it is dismissed), or does nothing for any other command.
void RunAnalyzerCommand(ShaperMachine& machine, int32_t command);

// Called as the machine is destroyed, on whatever thread: afterwards no
// window reads the machine.
void DetachAnalyzerWindows(ShaperMachine& machine);

// Called as the library is unloaded: closes every window, unregisters the class.
void ShutDownAnalyzer();

}  // namespace kelbrin
