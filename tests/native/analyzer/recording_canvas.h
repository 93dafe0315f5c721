// A Canvas that writes down every call, for comparing against a list of
// expected calls.
#pragma once

#include <ostream>
#include <vector>

#include "analyzer/canvas.h"

namespace kelbrin::test {

// Turns each drawing call into a value appended to a list, which a test compares with a list built
// by the same helper functions. Nothing is painted and the list is not cleared between paints, so
// a canvas used twice holds the calls of both.
struct Call {
  enum Op { kPen, kMove, kLine, kRectangle } op;
  // Operands that an operation does not use stay 0, so the memberwise comparison is not upset by
  // them.
  int a = 0, b = 0, c = 0, d = 0;  // pen: a = colour; move/line: (a, b); rectangle: a..d
  bool operator==(const Call&) const = default;
};

inline Call Pen(Colour colour) { return {Call::kPen, int(colour)}; }
inline Call Move(int x, int y) { return {Call::kMove, x, y}; }
inline Call Line(int x, int y) { return {Call::kLine, x, y}; }
inline Call Rect(int l, int t, int r, int b) { return {Call::kRectangle, l, t, r, b}; }

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  // Indexed by op, so the order must match the enum.
  static const char* const names[] = {"Pen", "Move", "Line", "Rect"};
  os << names[c.op] << '(' << std::hex << (c.op == Call::kPen ? c.a : 0) << std::dec;
  if (c.op != Call::kPen) os << c.a << ',' << c.b;
  if (c.op == Call::kRectangle) os << ',' << c.c << ',' << c.d;
  return os << ')';
}

class RecordingCanvas final : public Canvas {
 public:
  // The size is only reported to the view. Calls outside it are recorded unclipped.
  RecordingCanvas(int width, int height) : width_(width), height_(height) {}
  void SelectPen(Colour colour) override { calls.push_back(Pen(colour)); }
  void MoveTo(int x, int y) override { calls.push_back(Move(x, y)); }
  void LineTo(int x, int y) override { calls.push_back(Line(x, y)); }
  void Rectangle(int l, int t, int r, int b) override { calls.push_back(Rect(l, t, r, b)); }
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  std::vector<Call> calls;

 private:
  int width_;
  int height_;
};

}  // namespace kelbrin::test
