// Builds without a window system (the native tools and tests): the menu
// commands have nothing to open.
#include "analyzer/commands.h"

namespace kelbrin {

void RunAnalyzerCommand(ShaperMachine&, int32_t) {}
void DetachAnalyzerWindows(ShaperMachine&) {}
void ShutDownAnalyzer() {}

}  // namespace kelbrin
