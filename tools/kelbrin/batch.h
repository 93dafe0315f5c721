// `kelbrin render`'s files: IN OUT, or several inputs into a folder (-d),
// or inputs rendered without output (-n); one render and one report each.
// Several inputs render in parallel, each in its own machine; what each
// prints is held until it is whole and comes out in the order of the inputs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/kelbrin/render.h"

namespace kelbrin::tool {

// The most renders at once that -j takes.
inline constexpr int kMaxParallelRenders = 64;

struct BatchOptions {
  std::vector<std::string> files;  // as given on the command line
  std::string dir;                 // -d: the folder for the outputs; "" for none
  std::string analyzerPicture;     // as given; with several inputs a name pattern
  std::string reportPicture;
  bool quiet = false;
  int jobs = 0;   // renders at once (-j); 0 for the processors available
  bool showProgress = false;  // a progress line on stderr (a terminal)
  RenderJob job;  // every other setting; input, output and pictures are set per file
};

// The jobs the options ask for. With several inputs (or -d), the output of
// each is DIR/NAME (its extension the -t type's when one is given), and a
// picture named P goes to STEM-P beside it. Throws a usage error when the
// files do not fit the options, or when one render would write another's
// input or output (two inputs of the same name into one folder).
std::vector<RenderJob> PlanBatch(const BatchOptions& options);

// Renders every job, up to options.jobs at once, printing each one's
// report (unless quiet), its warnings and its error to `err` in the order
// of the inputs; a failed file does not stop the others. Returns the exit
// status: 0, or the status of the last failure in that order.
int RunBatch(const BatchOptions& options, std::FILE* err);

// The processors this process may run on (at least 1).
int AvailableProcessors();

}  // namespace kelbrin::tool
