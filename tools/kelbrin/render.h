// One render: an audio file or stream through the machine into another, or
// into nothing, with the report of what happened and optionally the
// analyzer's picture and the report's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kelbrin/formats.h"
#include "tools/kelbrin/offline_host.h"
#include "tools/kelbrin/parameters.h"

namespace kelbrin::tool {

struct RenderJob {
  std::string input;                       // a path, or "-" for stdin
  // An open descriptor to read instead (a file in memory, an unnamed file,
  // a stream), left open; `input` then only names it in messages. -1: none.
  int inputDescriptor = -1;
  std::string output;                      // a path, or "-" for stdout; "" with noOutput
  bool noOutput = false;                   // render without writing audio (-n)
  std::vector<ParameterSetting> settings;  // applied after the defaults, in order
  int block = kDefaultBlock;               // frames per host block, 1..8192
  std::string analyzerPicture;             // PNG of the analyzer's sweep; "" for none
  std::string reportPicture;               // PNG of levels and gain; "" for none
  int pictureWidth = 0;                    // plot columns of the pictures; 0 for the default
  FormatRequest format;                    // container and sample format of the output
  bool showProgress = false;               // a progress line on stderr
  // Trim the look-ahead from the front and flush the tail through the
  // machine, so that the output lines up with the input and is exactly as
  // long; false gives the host's stream, delayed by the look-ahead.
  bool align = true;
};

struct RenderSummary {
  std::string input;   // names for the report
  std::string output;  // "" when no audio was written
  int channels = 0;
  int sampleRate = 0;
  int64_t frames = 0;    // input frames rendered (and, aligned, written)
  int outputFormat = 0;  // libsndfile format word; 0 when no audio was written
  int latency = 0;       // look-ahead in frames
  bool aligned = true;
  float inputPeak = 0.0f;   // largest magnitude, sample units (full scale 32768)
  float outputPeak = 0.0f;
  int64_t clipped = 0;      // output samples held at the limits of the output's range
  std::vector<ParameterSetting> settings;
  std::vector<std::string> warnings;  // printed even when quiet (a truncated input)
  // How the audio went, one line each: a stream read through a copy, a
  // WAV become RF64, an output streamed or spooled; "" for plain files.
  std::string route;
};

// Checks the job, then renders. Throws ToolError; nothing appears under the
// output's or a picture's name unless the whole render succeeded, the input
// is never written, and nothing that is not a regular file is replaced.
// Safe to call again and again in one process (a fuzzer does, with
// inputDescriptor on a file in memory): it keeps no state between calls.
RenderSummary Render(const RenderJob& job);

// The report on stderr after a render, several lines, each starting with
// "kelbrin: ".
std::string ReportText(const RenderSummary& summary);

// A magnitude in sample units as dBFS text: "-6.02 dBFS", "-inf dBFS".
std::string Dbfs(double magnitude);

// Throws a usage error unless 1 <= block <= 8192.
void CheckBlockSize(int block);

}  // namespace kelbrin::tool
