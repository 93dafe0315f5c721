#include "analyzer/views.h"

#include <atomic>
#include <cmath>

#include "dsp/blocks.h"

namespace kelbrin {

namespace {

// Far enough outside any client area to be clipped, and inside the range
// that GDI takes for a coordinate. NaN goes above the top, where the x86
// conversion of an unrepresentable value (INT_MIN) would put it.
constexpr double kFarOutside = 1 << 27;

int TruncateRow(double y) {
  if (!(y >= -kFarOutside)) return -static_cast<int>(kFarOutside);
  if (y > kFarOutside) return static_cast<int>(kFarOutside);
  return static_cast<int>(y);
}

int TraceY(const TraceStyle& t, float v, int h) {
  return t.scale == TraceScale::kLevel ? LevelY(v, h) : RatioY(v, h);
}

}  // namespace

int LevelY(float v, int h) { return TruncateRow(double(h) - double(v) * double(h) / 32768.0); }

int RatioY(float v, int h) { return TruncateRow(double(h) - (double(v) - 1.0) * double(h) * 0.5); }

int TestViewY(float v, int h) {
  return TruncateRow(double(h) - double(h) * (0.25 * double(v) + 0.5));
}

void DrawSweepView(Canvas& canvas, ShaperState& s) {
  const int h = canvas.Height();
  while (s.drawCursor != s.snapshotWriteIndex.load(std::memory_order_acquire)) {
    const int x = s.drawCursor;
    const int p = (x - 1) & (kSnapshotRingSize - 1);
    const AnalyzerSnapshot previous = LoadSnapshot(s.snapshots[p]);
    const AnalyzerSnapshot current = LoadSnapshot(s.snapshots[x]);
    canvas.SelectPen(kWhite);
    canvas.MoveTo(x, 0);
    canvas.LineTo(x, h);
    for (const TraceStyle& t : kTraces) {
      if ((s.displayFlags & t.bit) == 0) continue;
      canvas.SelectPen(t.colour);
      canvas.MoveTo(x - 1, TraceY(t, previous.*t.field, h));  // x - 1 is -1 at column 0
      canvas.LineTo(x, TraceY(t, current.*t.field, h));
    }
    s.drawCursor = (x + 1) & (kSnapshotRingSize - 1);
  }
  canvas.SelectPen(kBlack);
  canvas.MoveTo(s.drawCursor, 0);
  canvas.LineTo(s.drawCursor, h);
}

void DrawTestView(Canvas& canvas) {
  HilbertPair pair;
  float curves[3][kTestSamples];
  for (int n = 0; n < kTestSamples; ++n)
    curves[0][n] = static_cast<float>(std::sin(double(n) * kTestSineStep));
  for (int n = 0; n < kTestSamples; ++n) {
    const HilbertOutputs o = pair.Tick(curves[0][n]);
    curves[1][n] = o.first;
    curves[2][n] = o.second;
  }
  const int w = canvas.Width();
  const int h = canvas.Height();
  // Filled white and framed with whatever pen the previous paint left selected.
  canvas.Rectangle(0, 0, w, h);
  for (int c = 0; c < 3; ++c) {
    canvas.SelectPen(kTestCurveColours[c]);
    canvas.MoveTo(0, TestViewY(curves[c][0], h));
    for (int n = 0; n < kTestSamples; ++n) canvas.LineTo(n, TestViewY(curves[c][n], h));
  }
}

void PaintAnalyzer(Canvas& canvas, ShaperState& s) {
  if ((s.displayFlags & kShowAllpassTest) != 0)
    DrawTestView(canvas);
  else
    DrawSweepView(canvas, s);
}

}  // namespace kelbrin
