// A picture in memory that draws as the window's device context does:
// one-pixel solid pens, lines without their end point, rectangles filled
// white with right and bottom edges excluded, everything clipped.
#pragma once

#include <cstdint>
#include <vector>

#include "analyzer/canvas.h"

namespace kelbrin {

// A block of pixels: columns x .. x + w - 1, rows y .. y + h - 1.
struct PixelRun {
  int64_t x, y, w, h;
};

// The pixels of a line from (x0, y0) to (x1, y1) as a device context draws
// it with a one-pixel pen, the end point excluded, clipped to a picture of
// width x height, as runs of neighbouring pixels (rows of an x-major line,
// columns of a y-major one), in drawing order. Far-off end points cost
// nothing: only the steps inside the picture are visited.
template <class Emit>
void ForEachLineRun(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width, int64_t height,
                    Emit emit);

// The rectangle's interior and frame as the device context fills and
// frames it (right and bottom excluded), clipped: emits the interior once,
// then the frame's four sides.
template <class EmitInterior, class EmitFrame>
void RectangleRuns(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t width,
                   int64_t height, EmitInterior interior, EmitFrame frame);

class RasterCanvas final : public Canvas {
 public:
  // Starts with every pixel `background`, the pen black and the current
  // position at (0, 0), like a fresh device context.
  RasterCanvas(int width, int height, Colour background = Rgb(255, 255, 255));

  void SelectPen(Colour colour) override { pen_ = colour; }
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void Rectangle(int left, int top, int right, int bottom) override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  Colour Pen() const { return pen_; }
  // The pixel at (x, y), which must lie inside the picture.
  Colour Pixel(int x, int y) const;
  // Rows top to bottom, each width pixels of red, green, blue bytes.
  const std::vector<uint8_t>& Rgb8() const { return rgb_; }

 private:
  void Fill(const PixelRun& run, Colour colour);

  int width_;
  int height_;
  std::vector<uint8_t> rgb_;
  Colour pen_ = Rgb(0, 0, 0);
  int x_ = 0;
  int y_ = 0;
};

}  // namespace kelbrin

// Implementation of the templates above.
namespace kelbrin {

namespace detail {
// Rounds num / den to the nearest integer, halves away from zero; den > 0.
inline int64_t RoundedQuotient(int64_t num, int64_t den) {
  return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
}
inline bool Clip(PixelRun& r, int64_t width, int64_t height) {
  const int64_t xa = r.x < 0 ? 0 : r.x, ya = r.y < 0 ? 0 : r.y;
  const int64_t xb = r.x + r.w > width ? width : r.x + r.w;
  const int64_t yb = r.y + r.h > height ? height : r.y + r.h;
  if (xb <= xa || yb <= ya) return false;
  r = {xa, ya, xb - xa, yb - ya};
  return true;
}
}  // namespace detail

// Steps along the major axis from the start point, one pixel per step; the
// minor coordinate is the nearest pixel to the true line.
template <class Emit>
void ForEachLineRun(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width, int64_t height,
                    Emit emit) {
  const int64_t dx = x1 - x0, dy = y1 - y0;
  const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const int64_t major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
  const int64_t dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  const int64_t extent = xMajor ? width : height;
  const int64_t steps = dMajor < 0 ? -dMajor : dMajor;
  if (steps == 0) return;
  const int64_t dir = dMajor > 0 ? 1 : -1;
  // Steps i with 0 <= major0 + dir * i < extent.
  int64_t first = dir > 0 ? -major0 : major0 - extent + 1;
  int64_t last = dir > 0 ? extent - 1 - major0 : major0;  // inclusive
  if (first < 0) first = 0;
  if (last > steps - 1) last = steps - 1;
  // A run gathers the steps of one minor coordinate.
  int64_t runStart = 0, runMinor = 0, runLength = 0;
  const auto flush = [&] {
    if (runLength == 0) return;
    const int64_t lo = dir > 0 ? runStart : runStart - runLength + 1;
    PixelRun r =
        xMajor ? PixelRun{lo, runMinor, runLength, 1} : PixelRun{runMinor, lo, 1, runLength};
    if (detail::Clip(r, width, height)) emit(r);
    runLength = 0;
  };
  for (int64_t i = first; i <= last; ++i) {
    const int64_t major = major0 + dir * i;
    const int64_t minor = minor0 + detail::RoundedQuotient(i * dMinor, steps);
    if (runLength > 0 && minor != runMinor) flush();
    if (runLength == 0) {
      runStart = major;
      runMinor = minor;
    }
    ++runLength;
  }
  flush();
}

template <class EmitInterior, class EmitFrame>
void RectangleRuns(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t width,
                   int64_t height, EmitInterior interior, EmitFrame frame) {
  if (right <= left || bottom <= top) return;
  const auto emitClipped = [&](auto& e, PixelRun r) {
    if (detail::Clip(r, width, height)) e(r);
  };
  emitClipped(interior, {left, top, right - left, bottom - top});
  emitClipped(frame, {left, top, right - left, 1});
  emitClipped(frame, {left, bottom - 1, right - left, 1});
  emitClipped(frame, {left, top, 1, bottom - top});
  emitClipped(frame, {right - 1, top, 1, bottom - top});
}

}  // namespace kelbrin
