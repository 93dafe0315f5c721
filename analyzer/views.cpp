/*
 * Maps values to rows and draws the two views through a Canvas. PaintAnalyzer picks the view from
 * the display flags: the sweep walks the ring from the stored cursor to the write index, one
 * column per snapshot, while the test view recomputes its curves on each paint. The cursor is
 * advanced through the ring view's pointer, so the next paint continues where this one stopped.
 */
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
  // Negated so that NaN, which fails the comparison, is caught here; casting it to int would be
  // undefined.
  if (!(y >= -kFarOutside)) return -static_cast<int>(kFarOutside);
  if (y > kFarOutside) return static_cast<int>(kFarOutside);
  return static_cast<int>(y);
}

}  // namespace

int TraceY(const TraceStyle& t, float v, int h) {
  return t.scale == TraceScale::kLevel ? LevelY(v, h) : RatioY(v, h);
}

int LevelY(float v, int h) { return TruncateRow(double(h) - double(v) * double(h) / 32768.0); }

// A ratio of 2 at height 512 lands on row 512 - 1 * 512 * 0.5 = 256.
int RatioY(float v, int h) { return TruncateRow(double(h) - (double(v) - 1.0) * double(h) * 0.5); }

int TestViewY(float v, int h) {
  return TruncateRow(double(h) - double(h) * (0.25 * double(v) + 0.5));
}

SnapshotRingView RingOf(ShaperState& s) {
  return {s.snapshots, &s.snapshotWriteIndex, &s.drawCursor, s.displayFlags};
}

void DrawTraceSegments(Canvas& canvas, int32_t flags, const AnalyzerSnapshot& from, int fromX,
                       const AnalyzerSnapshot& to, int toX) {
  const int h = canvas.Height();
  for (const TraceStyle& t : kTraces) {
    if ((flags & t.bit) == 0) continue;
    canvas.SelectPen(t.colour);
    canvas.MoveTo(fromX, TraceY(t, from.*t.field, h));
    canvas.LineTo(toX, TraceY(t, to.*t.field, h));
  }
}

void DrawSweepView(Canvas& canvas, const SnapshotRingView& ring) {
  const int h = canvas.Height();
  int32_t& cursor = *ring.drawCursor;
  while (cursor != ring.writeIndex->load(std::memory_order_acquire)) {
    const int x = cursor;
    // The mask wraps correctly only for a ring size that is a power of two: x = 0 gives the last
    // entry.
    const int p = (x - 1) & (kSnapshotRingSize - 1);
    const AnalyzerSnapshot previous = LoadSnapshot(ring.entries[p]);
    const AnalyzerSnapshot current = LoadSnapshot(ring.entries[x]);
    // White wipes the old sweep's column, and the cursor line the last paint left there, before
    // the traces go over it.
    canvas.SelectPen(kWhite);
    canvas.MoveTo(x, 0);
    canvas.LineTo(x, h);
    DrawTraceSegments(canvas, ring.displayFlags, previous, x - 1, current,
                      x);  // x - 1 is -1 at column 0
    cursor = (x + 1) & (kSnapshotRingSize - 1);
  }
  canvas.SelectPen(kBlack);
  canvas.MoveTo(cursor, 0);
  canvas.LineTo(cursor, h);
}

void DrawSweepView(Canvas& canvas, ShaperState& s) { DrawSweepView(canvas, RingOf(s)); }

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
    // The first call has zero length and draws nothing; each later one starts at the previous
    // sample's point.
    for (int n = 0; n < kTestSamples; ++n) canvas.LineTo(n, TestViewY(curves[c][n], h));
  }
}

// The test view leaves the cursor alone, so the sweep later resumes at the column where it
// stopped.
void PaintAnalyzer(Canvas& canvas, const SnapshotRingView& ring) {
  if ((ring.displayFlags & kShowAllpassTest) != 0)
    DrawTestView(canvas);
  else
    DrawSweepView(canvas, ring);
}

void PaintAnalyzer(Canvas& canvas, ShaperState& s) { PaintAnalyzer(canvas, RingOf(s)); }

}  // namespace kelbrin
