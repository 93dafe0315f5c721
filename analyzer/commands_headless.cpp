// Builds without a window system (the native tools and tests): the menu
// commands have nothing to open.
#include "analyzer/commands.h"

namespace kelbrin {

void RunAnalyzerCommand(AnalyzerLink&, int32_t) {}
void DetachAnalyzerWindows(AnalyzerLink&) {}
void ShutDownAnalyzer() {}

}  // namespace kelbrin
