#include "analyzer/raster_canvas.h"

#include <algorithm>
#include <cstdlib>

namespace kelbrin {

namespace {

// Rounds num / den to the nearest integer, halves away from zero; den > 0.
int64_t RoundedQuotient(int64_t num, int64_t den) {
  return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
}

}  // namespace

RasterCanvas::RasterCanvas(int width, int height, Colour background)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  rgb_.resize(size_t(width_) * size_t(height_) * 3);
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = uint8_t(background & 0xFF);
    rgb_[i + 1] = uint8_t((background >> 8) & 0xFF);
    rgb_[i + 2] = uint8_t((background >> 16) & 0xFF);
  }
}

Colour RasterCanvas::Pixel(int x, int y) const {
  const uint8_t* p = &rgb_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
  return Rgb(p[0], p[1], p[2]);
}

void RasterCanvas::Plot(int64_t x, int64_t y, Colour colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = &rgb_[(size_t(y) * size_t(width_) + size_t(x)) * 3];
  p[0] = uint8_t(colour & 0xFF);
  p[1] = uint8_t((colour >> 8) & 0xFF);
  p[2] = uint8_t((colour >> 16) & 0xFF);
}

void RasterCanvas::MoveTo(int x, int y) {
  x_ = x;
  y_ = y;
}

// Steps along the major axis from the start point, one pixel per step, the
// end point excluded; the minor coordinate is the nearest pixel to the true
// line. Only the steps whose major coordinate falls inside the picture are
// visited, so far-off end points cost nothing.
void RasterCanvas::LineTo(int x, int y) {
  const int64_t x0 = x_, y0 = y_;
  const int64_t dx = int64_t(x) - x0, dy = int64_t(y) - y0;
  x_ = x;
  y_ = y;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
  const int64_t dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  const int64_t extent = xMajor ? width_ : height_;
  const int64_t steps = std::llabs(dMajor);
  if (steps == 0) return;
  const int64_t dir = dMajor > 0 ? 1 : -1;
  // Steps i with 0 <= major0 + dir * i < extent.
  int64_t first = dir > 0 ? -major0 : major0 - extent + 1;
  int64_t last = dir > 0 ? extent - 1 - major0 : major0;  // inclusive
  first = std::max<int64_t>(first, 0);
  last = std::min<int64_t>(last, steps - 1);
  for (int64_t i = first; i <= last; ++i) {
    const int64_t major = major0 + dir * i;
    const int64_t minor = minor0 + RoundedQuotient(i * dMinor, steps);
    if (xMajor)
      Plot(major, minor, pen_);
    else
      Plot(minor, major, pen_);
  }
}

void RasterCanvas::Rectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  const int64_t x0 = std::max(left, 0), x1 = std::min(right, width_);
  const int64_t y0 = std::max(top, 0), y1 = std::min(bottom, height_);
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) Plot(x, y, Rgb(255, 255, 255));
  for (int64_t x = x0; x < x1; ++x) {
    Plot(x, top, pen_);
    Plot(x, int64_t(bottom) - 1, pen_);
  }
  for (int64_t y = y0; y < y1; ++y) {
    Plot(left, y, pen_);
    Plot(int64_t(right) - 1, y, pen_);
  }
}

}  // namespace kelbrin
