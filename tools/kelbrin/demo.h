// `kelbrin demo`: a short drum-like test signal, rendered once with the
// attack boosted and once with the sustain cut, with the report's and the
// analyzer's picture of each render.
#pragma once

#include <string>
#include <vector>

#include "tools/kelbrin/parameters.h"

namespace kelbrin::tool {

inline constexpr int kDemoRate = 44100;
// 2.8 s: the 965 snapshots of one render fit in the sweep's 1024 columns.
inline constexpr int kDemoFrames = kDemoRate * 28 / 10;

// Interleaved stereo in sample units (full scale 32768): decaying hits every
// 0.35 s, alternately low (a falling sine) and bright (noise with a short
// tone), over a quieter sustained two-note tone. The same every time.
std::vector<float> SynthesizeDemoSignal();

struct DemoRender {
  std::string name;     // file stem, e.g. "attack-boost"
  std::string setting;  // as given to --set, e.g. "Attack=128"
  std::string what;     // one line for the user
};
// The two renders of the demo.
std::vector<DemoRender> DemoRenders();

struct DemoFile {
  std::string path;
  std::string what;
};

// Makes `dir` if needed and writes input.wav and, per render, NAME.wav,
// NAME-report.png and NAME-analyzer.png into it, the audio as 32-bit float
// WAV. Returns the files in order.
std::vector<DemoFile> RunDemo(const std::string& dir);

// What `kelbrin demo` prints about the files it wrote; `program` is how the
// user called kelbrin, for the example command.
std::string DemoReport(const std::string& dir, const std::vector<DemoFile>& files,
                       const std::string& program);

}  // namespace kelbrin::tool
