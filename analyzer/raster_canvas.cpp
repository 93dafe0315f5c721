/*
 * Paints into a buffer of three bytes per pixel. Lines and rectangles are first cut into clipped
 * runs by the header's templates, and Fill writes each run. Pen and current position carry over
 * from call to call.
 */
#include "analyzer/raster_canvas.h"

#include <algorithm>
#include <cstdlib>

namespace kelbrin {

RasterCanvas::RasterCanvas(int width, int height, Colour background)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  rgb_.resize(size_t(width_) * size_t(height_) * 3);
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = uint8_t(background & 0xFF);
    rgb_[i + 1] = uint8_t((background >> 8) & 0xFF);
    rgb_[i + 2] = uint8_t((background >> 16) & 0xFF);
  }
}

// No bounds check: at width 10, (3, 2) reads from byte (2 * 10 + 3) * 3 = 69.
Colour RasterCanvas::Pixel(int x, int y) const {
  const uint8_t* p = &rgb_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
  return Rgb(p[0], p[1], p[2]);
}

// Writes unchecked, so runs must already be clipped, as both templates ensure.
void RasterCanvas::Fill(const PixelRun& run, Colour colour) {
  for (int64_t y = run.y; y < run.y + run.h; ++y)
    for (int64_t x = run.x; x < run.x + run.w; ++x) {
      uint8_t* p = &rgb_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
      p[0] = uint8_t(colour & 0xFF);
      p[1] = uint8_t((colour >> 8) & 0xFF);
      p[2] = uint8_t((colour >> 16) & 0xFF);
    }
}

void RasterCanvas::MoveTo(int x, int y) {
  x_ = x;
  y_ = y;
}

void RasterCanvas::LineTo(int x, int y) {
  ForEachLineRun(x_, y_, x, y, width_, height_, [this](const PixelRun& r) { Fill(r, pen_); });
  // Moves on even when the line was clipped away entirely, so the next one starts from the true
  // end point.
  x_ = x;
  y_ = y;
}

void RasterCanvas::Rectangle(int left, int top, int right, int bottom) {
  RectangleRuns(
      left, top, right, bottom, width_, height_,
      [this](const PixelRun& r) { Fill(r, Rgb(255, 255, 255)); },
      [this](const PixelRun& r) { Fill(r, pen_); });
}

}  // namespace kelbrin
