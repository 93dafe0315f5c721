// What the analyzer's views draw on: the window's device context, or a
// picture in memory. Colours are COLORREF values, 0x00BBGGRR.
#pragma once

#include <cstdint>

namespace kelbrin {

using Colour = uint32_t;

constexpr Colour Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

class Canvas {
 public:
  // A solid pen, one pixel wide, for the lines and rectangle frames that follow.
  virtual void SelectPen(Colour colour) = 0;
  virtual void MoveTo(int x, int y) = 0;
  // From the current position to (x, y), the end point excluded; (x, y)
  // becomes the current position.
  virtual void LineTo(int x, int y) = 0;
  // Filled white, framed with the current pen; right and bottom excluded.
  virtual void Rectangle(int left, int top, int right, int bottom) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;

 protected:
  ~Canvas() = default;
};

}  // namespace kelbrin
