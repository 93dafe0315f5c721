// One render: an audio file through the machine into another, and
// optionally the analyzer's picture of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kelbrin/offline_host.h"
#include "tools/kelbrin/parameters.h"

namespace kelbrin::tool {

struct RenderJob {
  std::string input;
  std::string output;
  std::vector<ParameterSetting> settings;  // applied after the defaults, in order
  int block = kDefaultBlock;               // frames per host block, 1..8192
  std::string picture;                     // analyzer PNG; empty for none
  bool asFloat = false;                    // 32-bit float WAV instead of the input's format
  bool showProgress = false;               // a progress line on stderr
  // Trim the look-ahead from the front and flush the tail through the
  // machine, so that the output lines up with the input and is exactly as
  // long; false gives the host's stream, delayed by the look-ahead.
  bool align = true;
};

struct RenderSummary {
  int channels = 0;
  int sampleRate = 0;
  int64_t frames = 0;
  int outputFormat = 0;  // libsndfile format word
  int latency = 0;       // look-ahead in frames
  std::vector<std::string> notes;  // things the user may not expect, one line each
};

// Checks the job, then renders. Throws ToolError; nothing appears under the
// output's or the picture's name unless the whole render succeeded, and the
// input is never written.
RenderSummary Render(const RenderJob& job);

// Throws a usage error unless 1 <= block <= 8192.
void CheckBlockSize(int block);

}  // namespace kelbrin::tool
