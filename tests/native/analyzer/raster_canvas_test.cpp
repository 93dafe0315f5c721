// The in-memory picture draws lines and rectangles as a GDI device context.
#include "analyzer/raster_canvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbrin {
namespace {

// Draws on small pictures, turns them into rows of text and compares those with pictures typed in
// by hand, so that a stray pixel fails as surely as a missing one. The drawing tests select the
// red pen first, because a new picture's pen is black. Each LineTo leaves the position at its end
// point, so a MoveTo is needed only where a new path starts.
constexpr Colour kW = Rgb(255, 255, 255);
constexpr Colour kR = Rgb(255, 0, 0);

// The picture as rows of '#' (pen colour c) and '.' (anything else).
std::vector<std::string> Rows(const RasterCanvas& p, Colour c) {
  std::vector<std::string> rows;
  for (int y = 0; y < p.Height(); ++y) {
    std::string row;
    for (int x = 0; x < p.Width(); ++x) row += p.Pixel(x, y) == c ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(RasterCanvas, StartsInItsBackgroundWithABlackPen) {
  RasterCanvas p(3, 2, Rgb(1, 2, 3));
  EXPECT_EQ(p.Pixel(2, 1), Rgb(1, 2, 3));
  EXPECT_EQ(p.Pen(), Rgb(0, 0, 0));
  // Six pixels of three bytes, red first. Rows follow each other without padding: at 3 pixels a
  // row takes 9 bytes, not 12.
  const std::vector<uint8_t> expected = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  EXPECT_EQ(p.Rgb8(), expected);
  EXPECT_EQ(RasterCanvas(4, 4).Pixel(0, 0), kW);
}

TEST(RasterCanvas, LinesExcludeTheirEndPointAndContinueFromIt) {
  RasterCanvas p(8, 6);
  p.SelectPen(kR);
  p.MoveTo(1, 1);
  p.LineTo(5, 1);  // x 1..4
  p.LineTo(5, 4);  // y 1..3 at x 5
  p.LineTo(2, 4);  // x 5..3 at y 4
  p.MoveTo(0, 5);
  p.LineTo(0, 5);  // nothing
  // The corner (5, 1) is left out by the first line and painted as the start of the second. The
  // last end point, (2, 4), stays unpainted.
  const std::vector<std::string> expected = {"........", ".#####..", ".....#..",
                                             ".....#..", "...###..", "........"};
  EXPECT_EQ(Rows(p, kR), expected);
}

TEST(RasterCanvas, SlopedLinesStepOnePixelPerMajorStep) {
  RasterCanvas p(6, 4);
  p.SelectPen(kR);
  p.MoveTo(0, 0);
  p.LineTo(3, 3);
  const std::vector<std::string> diagonal = {"#.....", ".#....", "..#...", "......"};
  EXPECT_EQ(Rows(p, kR), diagonal);
  // Slope -1/2 drawn leftwards: rows 0, 0.5, 1, 1.5 round to 0, 1, 1, 2.
  RasterCanvas q(6, 4);
  q.SelectPen(kR);
  q.MoveTo(5, 0);
  q.LineTo(1, 2);
  const std::vector<std::string> shallow = {".....#", "...##.", "..#...", "......"};
  EXPECT_EQ(Rows(q, kR), shallow);
  // Steep: one pixel per row.
  RasterCanvas r(4, 6);
  r.SelectPen(kR);
  r.MoveTo(0, 0);
  r.LineTo(2, 5);
  int pixels = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) pixels += r.Pixel(x, y) == kR;
  // Rows 0 to 4 get one pixel each and the end point (2, 5) none. Only the count is checked, not
  // the columns.
  EXPECT_EQ(pixels, 5);
}

TEST(RasterCanvas, ClipsAtEveryEdgeAndFarAway) {
  RasterCanvas p(10, 10);
  p.SelectPen(kR);
  p.MoveTo(-1, 3);
  p.LineTo(0, 3);  // only x = -1, outside
  EXPECT_EQ(Rows(p, kR)[3], "..........");
  p.MoveTo(-100000000, 5);
  p.LineTo(4, 5);
  EXPECT_EQ(Rows(p, kR)[5], "####......");
  p.MoveTo(7, 1 << 27);
  // The line spans 2^28 rows, which an int holds, though a product of two such lengths would not
  // fit.
  p.LineTo(7, -(1 << 27));
  int column = 0;
  for (int y = 0; y < 10; ++y) column += p.Pixel(7, y) == kR;
  EXPECT_EQ(column, 10);
  RasterCanvas q(10, 10);
  q.SelectPen(kR);
  q.MoveTo(-1000000, -1000000);
  q.LineTo(10, 10);
  // The end point (10, 10) is just outside, so (9, 9) is the last pixel painted.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q.Pixel(i, i), kR) << i;
}

TEST(RasterCanvas, RectangleFillsWhiteAndFramesWithThePenRightAndBottomExcluded) {
  RasterCanvas p(7, 6, Rgb(0, 0, 0));
  p.SelectPen(kR);
  // The frame covers x 1..5 and y 1..4, the white fill x 2..4 and y 2..3. The black background
  // tells filled pixels from untouched ones.
  p.Rectangle(1, 1, 6, 5);
  const std::vector<std::string> frame = {".......", ".#####.", ".#...#.",
                                          ".#...#.", ".#####.", "......."};
  EXPECT_EQ(Rows(p, kR), frame);
  const std::vector<std::string> fill = {".......", ".......", "..###..",
                                         "..###..", ".......", "......."};
  EXPECT_EQ(Rows(p, kW), fill);
  RasterCanvas whole(5, 4);
  whole.SelectPen(kR);
  whole.Rectangle(-3, 0, 5, 40);  // clipped: left and bottom edges outside
  const std::vector<std::string> clipped = {"#####", "....#", "....#", "....#"};
  EXPECT_EQ(Rows(whole, kR), clipped);
}

}  // namespace
}  // namespace kelbrin
