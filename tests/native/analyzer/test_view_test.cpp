// The all-pass test view: a 440 Hz sine through a fresh Hilbert pair.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analyzer/views.h"
#include "recording_canvas.h"

namespace kelbrin {
namespace {

using test::Call;
using test::RecordingCanvas;

struct Curves {
  Call frame;
  Colour colour[3];
  std::vector<int> y[3];  // y[c][n]: the row of sample n; the MoveTo's row is y[c][-1]
  int moveY[3];
};

// Splits the recorded calls into the frame and the three curves, checking
// their shape: pen, MoveTo(0, ...), then LineTo(n, ...) for n = 0..1023.
Curves Split(const std::vector<Call>& calls) {
  Curves out{};
  EXPECT_EQ(calls.size(), 1u + 3 * (2 + 1024));
  if (calls.size() != 1u + 3 * (2 + 1024)) return out;
  out.frame = calls[0];
  size_t i = 1;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(calls[i].op, Call::kPen);
    out.colour[c] = Colour(calls[i++].a);
    EXPECT_EQ(calls[i].op, Call::kMove);
    EXPECT_EQ(calls[i].a, 0);
    out.moveY[c] = calls[i++].b;
    for (int n = 0; n < 1024; ++n, ++i) {
      EXPECT_EQ(calls[i].op, Call::kLine);
      EXPECT_EQ(calls[i].a, n);
      out.y[c].push_back(calls[i].b);
    }
  }
  return out;
}

// A tall area resolves the curves finely: v = (h / 2 - y) * 4 / h.
constexpr int kTall = 1 << 22;
double ValueOf(int y) { return (kTall / 2.0 - y) * 4.0 / kTall; }

TEST(TestView, FrameThenRedGreenBlueCurvesFromMidHeight) {
  auto state = std::make_unique<ShaperState>();
  state->displayFlags = kShowAllpassTest | kShowAttackTraces;
  state->drawCursor = 17;
  state->snapshotWriteIndex.store(40);
  RecordingCanvas canvas(1100, 512);
  PaintAnalyzer(canvas, *state);
  const Curves curves = Split(canvas.calls);
  EXPECT_EQ(curves.frame, test::Rect(0, 0, 1100, 512));
  EXPECT_EQ(curves.colour[0], 0x0000FFu);
  EXPECT_EQ(curves.colour[1], 0x00FF00u);
  EXPECT_EQ(curves.colour[2], 0xFF0000u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(curves.moveY[c], 256);
    EXPECT_EQ(curves.y[c][0], 256);
  }
  // The input curve is the sine itself.
  for (int n = 0; n < 1024; ++n) {
    const float v = static_cast<float>(std::sin(n * 0.06268937722267574));
    EXPECT_EQ(curves.y[0][n], int(512 - 512 * (0.25 * double(v) + 0.5))) << n;
  }
  // The view reads and moves nothing of the sweep.
  EXPECT_EQ(state->drawCursor, 17);
  EXPECT_EQ(state->snapshotWriteIndex.load(), 40);
  EXPECT_EQ(state->displayFlags, kShowAllpassTest | kShowAttackTraces);
}

TEST(TestView, TwoPaintsAreIdenticalAndDependOnlyOnHeight) {
  auto state = std::make_unique<ShaperState>();
  state->displayFlags = kShowAllpassTest;
  RecordingCanvas first(1024, 512), second(1024, 512), narrow(300, 512), other(1024, 400);
  PaintAnalyzer(first, *state);
  // Disturb the machine's own pairs; the view builds its own.
  for (int i = 0; i < 100; ++i) state->hilbertL.Tick(float(i));
  PaintAnalyzer(second, *state);
  PaintAnalyzer(narrow, *state);
  PaintAnalyzer(other, *state);
  EXPECT_EQ(first.calls, second.calls);
  std::vector<Call> narrowCurves(narrow.calls.begin() + 1, narrow.calls.end());
  std::vector<Call> firstCurves(first.calls.begin() + 1, first.calls.end());
  EXPECT_EQ(narrowCurves, firstCurves);  // the width only sizes the frame
  EXPECT_NE(other.calls, first.calls);
}

TEST(TestView, OutputsSettleIntoQuadratureOfUnitAmplitude) {
  auto state = std::make_unique<ShaperState>();
  state->displayFlags = kShowAllpassTest;
  RecordingCanvas canvas(1024, kTall);
  PaintAnalyzer(canvas, *state);
  const Curves curves = Split(canvas.calls);
  ASSERT_EQ(curves.y[1].size(), 1024u);
  // Past the first few cycles (the chains' slowest pole settles in a few
  // hundred samples), over whole periods of 44100 / 440 = 100.23 samples.
  const int from = 420, to = 1022;
  double aa = 0, bb = 0, ab = 0;
  for (int n = from; n < to; ++n) {
    const double a = ValueOf(curves.y[1][n]), b = ValueOf(curves.y[2][n]);
    aa += a * a;
    bb += b * b;
    ab += a * b;
  }
  const double count = to - from;
  EXPECT_NEAR(std::sqrt(2 * aa / count), 1.0, 0.03);
  EXPECT_NEAR(std::sqrt(2 * bb / count), 1.0, 0.03);
  // cos of the phase difference: within about 6 degrees of a quarter turn
  EXPECT_NEAR(ab / std::sqrt(aa * bb), 0.0, 0.1);
  // A quarter period is 25 samples: one output is the other shifted by it.
  int bestLag = 0;
  double best = -1e9;
  for (int lag = -50; lag <= 50; ++lag) {
    double sum = 0;
    for (int n = from; n < to - 50; ++n)
      sum += ValueOf(curves.y[1][n]) * ValueOf(curves.y[2][n + lag]);
    if (sum > best) best = sum, bestLag = lag;
  }
  EXPECT_GE(std::abs(bestLag), 23);
  EXPECT_LE(std::abs(bestLag), 27);
}

}  // namespace
}  // namespace kelbrin
