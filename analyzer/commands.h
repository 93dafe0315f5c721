// The machine's menu commands and the lifetime of its analyzer windows.
// The analyzer sees a machine only through its AnalyzerLink: the state its
// windows draw and toggle, and the count of its open windows.
#pragma once

#include <cstdint>

#include "dsp/shaper.h"

namespace kelbrin {

enum Command : int32_t {
  kShowAnalyzer = 0,  // "Show analyzer"
  kShowAbout = 1,     // "About ov kelbrin2..."
};

// Held by the machine. A window's user data is the address of its
// machine's link; `openWindows` counts the windows that hold it and is
// read and written only under the analyzer's lock.
struct AnalyzerLink {
  ShaperState* state = nullptr;
  int32_t openWindows = 0;
};

// RunCommand: opens an analyzer window, shows the About box (returning when
// it is dismissed), or does nothing for any other command.
void RunAnalyzerCommand(AnalyzerLink& link, int32_t command);

// Called as the machine is destroyed, on whatever thread: afterwards no
// window reads the machine. Calls no window function when the machine has
// no window open.
void DetachAnalyzerWindows(AnalyzerLink& link);

// Called as the library is unloaded: closes every window and unregisters
// the class; does nothing when no window was ever opened.
void ShutDownAnalyzer();

}  // namespace kelbrin
