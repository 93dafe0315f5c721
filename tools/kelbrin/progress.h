// The progress line of a long render: shown on a terminal only, and only
// once the render has taken more than a moment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace kelbrin::tool {

class Progress {
 public:
  using Clock = std::function<double()>;  // seconds from any fixed point

  // Shows nothing unless `enabled`. `total` frames may be 0 when unknown.
  Progress(std::FILE* out, bool enabled, std::string label, int64_t total, Clock clock = {});

  // Call as frames get done; redraws the line at most ten times a second,
  // starting after half a second.
  void Update(int64_t done);
  // Completes the line if one was shown.
  void Finish();
  // Erases the line if one is shown, so that other lines can be printed
  // (the next Update draws it again).
  void Clear();

  // Whether stderr is a terminal.
  static bool StderrIsTerminal();

 private:
  void Draw(int64_t done);

  std::FILE* out_;
  bool enabled_;
  std::string label_;
  int64_t total_;
  Clock clock_;
  double start_ = 0.0;
  double lastDrawn_ = -1.0;
  bool shown_ = false;
};

}  // namespace kelbrin::tool
