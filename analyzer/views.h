// The analyzer's two views, drawn through a Canvas: the sweep of a
// snapshot ring and the all-pass test view. Both are free of any window
// system, so the machine's window, the renderer tool's pictures, the LV2
// plugin's UI and the tests share them.
//
// The sweep reads a SnapshotRingView: the machine's own ring in its
// ShaperState, or any ring of the same form (the UI keeps one filled from
// the plugin's messages). Entries before the published write index are
// complete; the view loads the index with acquire ordering before it reads
// them.
#pragma once

#include <atomic>
#include <cstdint>

#include "analyzer/canvas.h"
#include "dsp/shaper.h"

namespace kelbrin {

inline constexpr Colour kWhite = Rgb(255, 255, 255);
inline constexpr Colour kBlack = Rgb(0, 0, 0);

enum class TraceScale { kLevel, kRatio };

// One trace of the sweep view: the snapshot field it shows, the display bit
// that enables it, its pen, its vertical scaling and the field's name.
struct TraceStyle {
  float AnalyzerSnapshot::*field;
  int32_t bit;
  Colour colour;
  TraceScale scale;
  const char* name;
};

// The traces in drawing order, which is the field order of the snapshot.
inline constexpr TraceStyle kTraces[kSnapshotFields] = {
    {&AnalyzerSnapshot::attackEnv, kShowAttackTraces, Rgb(0, 0, 128), TraceScale::kLevel,
     "attackEnv"},
    {&AnalyzerSnapshot::sustainEnv, kShowSustainTraces, Rgb(0, 128, 0), TraceScale::kLevel,
     "sustainEnv"},
    {&AnalyzerSnapshot::attackFast, kShowAttackTraces, Rgb(0, 255, 255), TraceScale::kLevel,
     "attackFast"},
    {&AnalyzerSnapshot::attackSlow, kShowAttackTraces, Rgb(0, 0, 255), TraceScale::kLevel,
     "attackSlow"},
    {&AnalyzerSnapshot::sustainFast, kShowSustainTraces, Rgb(255, 0, 0), TraceScale::kLevel,
     "sustainFast"},
    {&AnalyzerSnapshot::sustainSlow, kShowSustainTraces, Rgb(255, 255, 0), TraceScale::kLevel,
     "sustainSlow"},
    {&AnalyzerSnapshot::attackRatio, kShowAttackTraces, Rgb(128, 0, 0), TraceScale::kRatio,
     "attackRatio"},
    {&AnalyzerSnapshot::sustainRatio, kShowSustainTraces, Rgb(255, 128, 0), TraceScale::kRatio,
     "sustainRatio"},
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
// Test view: +1 a quarter from the top, 0 at mid-height, -1 a quarter from the
// bottom.
int TestViewY(float v, int h);

// A ring of kSnapshotRingSize snapshots as the sweep view reads it: the
// entries, the index of the next one to be written (published by the
// writer), the sweep's cursor (the next column to draw, advanced by the
// view) and the display bits.
struct SnapshotRingView {
  const AnalyzerSnapshot* entries;
  const std::atomic<int32_t>* writeIndex;
  int32_t* drawCursor;
  int32_t displayFlags;
};

// The machine's ring, cursor and flags.
SnapshotRingView RingOf(ShaperState& s);

// The row of trace t for the value v at client height h.
int TraceY(const TraceStyle& t, float v, int h);

// One segment of every trace that `flags` enables, in table order: from
// column fromX at the entry `from` to column toX at the entry `to`.
void DrawTraceSegments(Canvas& canvas, int32_t flags, const AnalyzerSnapshot& from, int fromX,
                       const AnalyzerSnapshot& to, int toX);

// Draws every snapshot from the cursor up to the published write index
// (read again after each column, so entries completed meanwhile are drawn
// too), advancing the cursor, then the cursor line at the cursor.
void DrawSweepView(Canvas& canvas, const SnapshotRingView& ring);
void DrawSweepView(Canvas& canvas, ShaperState& s);

// The Hilbert pair's response to a 440 Hz test sine, from a fresh pair;
// reads nothing of the machine.
void DrawTestView(Canvas& canvas);

// The whole paint: the test view while bit 4 of the display flags is set,
// the sweep view otherwise.
void PaintAnalyzer(Canvas& canvas, const SnapshotRingView& ring);
void PaintAnalyzer(Canvas& canvas, ShaperState& s);

}  // namespace kelbrin
