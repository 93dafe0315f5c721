// The analyzer's two views, drawn through a Canvas: the sweep of the
// snapshot ring and the all-pass test view. Both are free of any window
// system, so the window, the renderer tool and the tests share them.
#pragma once

#include <cstdint>

#include "analyzer/canvas.h"
#include "dsp/shaper.h"

namespace kelbrin {

inline constexpr Colour kWhite = Rgb(255, 255, 255);
inline constexpr Colour kBlack = Rgb(0, 0, 0);

enum class TraceScale { kLevel, kRatio };

// One trace of the sweep view: the snapshot field it shows, the display bit
// that enables it, its pen and its vertical scaling.
struct TraceStyle {
  float AnalyzerSnapshot::*field;
  int32_t bit;
  Colour colour;
  TraceScale scale;
};

// The traces in drawing order, which is the field order of the snapshot.
inline constexpr TraceStyle kTraces[kSnapshotFields] = {
    {&AnalyzerSnapshot::attackEnv, kShowAttackTraces, Rgb(0, 0, 128), TraceScale::kLevel},
    {&AnalyzerSnapshot::sustainEnv, kShowSustainTraces, Rgb(0, 128, 0), TraceScale::kLevel},
    {&AnalyzerSnapshot::attackFast, kShowAttackTraces, Rgb(0, 255, 255), TraceScale::kLevel},
    {&AnalyzerSnapshot::attackSlow, kShowAttackTraces, Rgb(0, 0, 255), TraceScale::kLevel},
    {&AnalyzerSnapshot::sustainFast, kShowSustainTraces, Rgb(255, 0, 0), TraceScale::kLevel},
    {&AnalyzerSnapshot::sustainSlow, kShowSustainTraces, Rgb(255, 255, 0), TraceScale::kLevel},
    {&AnalyzerSnapshot::attackRatio, kShowAttackTraces, Rgb(128, 0, 0), TraceScale::kRatio},
    {&AnalyzerSnapshot::sustainRatio, kShowSustainTraces, Rgb(255, 128, 0), TraceScale::kRatio},
};

// The test view's curves in drawing order: input, chain1, chain2.
inline constexpr Colour kTestCurveColours[3] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)};
// Phase step of the test sine: 2 pi 440 / 44100, very nearly.
inline constexpr double kTestSineStep = 0.06268937722267574;
inline constexpr int kTestSamples = 1024;

// value with the bits of bit cleared if any of them is set, else set.
constexpr int32_t ToggleBit(int32_t value, int32_t bit) {
  return (value & bit) != 0 ? (value & ~bit) : (value | bit);
}

// Rows for a client height h, y growing downwards, truncated toward zero.
// Level: full scale 32768 at row 0, 0 at row h (just below the client area).
int LevelY(float v, int h);
// Ratio: 3 at row 0, 1 at row h.
int RatioY(float v, int h);
// Test view: +1 a quarter from the top, 0 at mid-height, -1 a quarter from the bottom.
int TestViewY(float v, int h);

// Draws every snapshot from drawCursor up to the published write index
// (read again after each column, so entries completed meanwhile are drawn
// too), advancing drawCursor, then the cursor line at drawCursor.
void DrawSweepView(Canvas& canvas, ShaperState& s);

// The Hilbert pair's response to a 440 Hz test sine, from a fresh pair;
// reads nothing of the machine.
void DrawTestView(Canvas& canvas);

// The whole paint: the test view while bit 4 of displayFlags is set, the
// sweep view otherwise.
void PaintAnalyzer(Canvas& canvas, ShaperState& s);

}  // namespace kelbrin
