// The analyzer's sweep view of a render, drawn by the analyzer's own paint
// code into a picture of the window's size, and written as a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/raster_canvas.h"
#include "dsp/shaper.h"

namespace kelbrin::tool {

inline constexpr int kPictureWidth = 1024;  // the window's client area
inline constexpr int kPictureHeight = 512;

class AnalyzerPicture {
 public:
  AnalyzerPicture() : canvas_(kPictureWidth, kPictureHeight) {}

  // One paint, as the window's timer would cause: draws every snapshot
  // recorded since the last paint and the cursor line.
  void Paint(ShaperState& state);

  const RasterCanvas& Canvas() const { return canvas_; }

 private:
  RasterCanvas canvas_;  // starts white
};

// Writes rows of red, green, blue bytes as an 8-bit RGB PNG to an open
// descriptor, which stays open; `name` is the target's name for messages.
void WritePng(int fd, const std::string& name, int width, int height,
              const std::vector<uint8_t>& rgb);

}  // namespace kelbrin::tool
