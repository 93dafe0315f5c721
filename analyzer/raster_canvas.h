// A picture in memory that draws as the window's device context does:
// one-pixel solid pens, lines without their end point, rectangles filled
// white with right and bottom edges excluded, everything clipped.
#pragma once

#include <cstdint>
#include <vector>

#include "analyzer/canvas.h"

namespace kelbrin {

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
  void Plot(int64_t x, int64_t y, Colour colour);

  int width_;
  int height_;
  std::vector<uint8_t> rgb_;
  Colour pen_ = Rgb(0, 0, 0);
  int x_ = 0;
  int y_ = 0;
};

}  // namespace kelbrin
