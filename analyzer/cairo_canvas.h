// The analyzer's Canvas on a Cairo context: the same pixels as the device
// context and the RasterCanvas draw (one-pixel pens, lines without their
// end point, rectangles filled white and framed), as axis-aligned blocks
// filled without antialiasing, so that a picture or a UI that draws the
// views through Cairo shows them pixel for pixel as the machine's window.
//
// Coordinates are the context's user space at the time of each call, whole
// units being pixels; the canvas's width and height are those it was made
// with (what the views take as the client area), and drawing is clipped to
// them. The context is borrowed and must outlive the canvas.
#pragma once

#include <cairo.h>

#include <string>

#include "analyzer/canvas.h"

namespace kelbrin {

// What the pictures and the plugin's UI write their texts in.
inline constexpr const char* kCairoFont = "DejaVu Sans";

// A colour of the analyzer's palette as the context's source.
void SetCairoColour(cairo_t* cr, Colour c);
// A text with its baseline at y, its left end at x less alignX times its
// width (0 left, 0.5 centred, 1 right).
void CairoText(cairo_t* cr, double x, double y, const std::string& text, double size,
               double alignX = 0.0, bool bold = false);

class CairoCanvas final : public Canvas {
 public:
  CairoCanvas(cairo_t* cr, int width, int height);

  void SelectPen(Colour colour) override { pen_ = colour; }
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void Rectangle(int left, int top, int right, int bottom) override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  Colour Pen() const { return pen_; }
  // Another context for the drawing that follows (the pen and the current
  // position carry over, as a device context's do between paints).
  void Retarget(cairo_t* cr, int width, int height);

 private:
  cairo_t* cr_;
  int width_;
  int height_;
  Colour pen_ = Rgb(0, 0, 0);
  int x_ = 0;
  int y_ = 0;
};

}  // namespace kelbrin
