// The sweep view's drawing calls for snapshots written into the ring by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analyzer/views.h"
#include "recording_canvas.h"

namespace kelbrin {
namespace {

using test::Call;
using test::Line;
using test::Move;
using test::Pen;
using test::RecordingCanvas;

// The trace table, written out independently of the code under test.
struct Trace {
  // The bit of displayFlags that switches this trace on; several traces share one bit.
  int bit;
  Colour colour;
  // Chooses the scaling in ExpectedY: a ratio of 1 lies at y = h and 3 at the top, a level of 0 at
  // y = h and 32768 at the top.
  bool ratio;
};
// The order counts twice: it is the order of drawing, and the index of a trace is also the index
// of its field in a snapshot.
constexpr Trace kExpectedTraces[8] = {
    {1, 0x800000, false}, {2, 0x008000, false}, {1, 0xFFFF00, false}, {1, 0xFF0000, false},
    {2, 0x0000FF, false}, {2, 0x00FFFF, false}, {1, 0x000080, true},  {2, 0x0080FF, true},
};

// Works in double and rounds only at the end, toward zero. With h = 512, level 16416 gives 512 -
// 256.5 = 255.5, so row 255; ratio 3.5 gives 512 - 2.5 * 256 = -128, above the area.
int ExpectedY(const Trace& t, float v, int h) {
  const double y = t.ratio ? h - (double(v) - 1.0) * h * 0.5 : h - double(v) * h / 32768.0;
  return static_cast<int>(std::trunc(y));
}

// Eight field values per entry, chosen so that truncation toward zero and
// flooring differ (rows -0.5 and 255.5), and some rows lie outside the area.
std::vector<float> EntryValues(int entry) {
  // Neighbouring entries always differ, also across the wrap, since 1023 falls in the last pattern
  // and 0 in the first. A view that mixed up the previous and the current entry would therefore
  // draw other rows.
  switch (entry % 4) {
    case 0:
      return {16416, 32800, 1e-6f, 0, 40000, 8192, 1.0f, 3.5f};
    case 1:
      return {100, 200, 300, 400, 500, 600, 1.25f, 2.0f};
    case 2:
      return {32767, 0, 16384, 16416, 1, 2, 1.0001f, 3.001f};
    default:
      return {5000, 6000, 7000, 8000, 9000, 10000, 2.5f, 1.5f};
  }
}

class SweepView : public ::testing::Test {
 protected:
  SweepView() : state_(std::make_unique<ShaperState>()) {}

  void Write(int entry) {
    const std::vector<float> v = EntryValues(entry);
    float fields[kSnapshotFields];
    for (int k = 0; k < kSnapshotFields; ++k) fields[k] = v[k];
    StoreSnapshot(state_->snapshots[entry], fields);
  }
  // Fills the ring without moving the write index. Which entries count as new is set by each test
  // through the two indices, while the entry before the first new one must hold values too, as the
  // first segments start from it.
  void WriteAll() {
    for (int e = 0; e < kSnapshotRingSize; ++e) Write(e);
  }

  // The calls that drawing entries from..to (ring order, to excluded) must make.
  static std::vector<Call> Expected(int from, int to, int flags, int h) {
    std::vector<Call> calls;
    // With from equal to to the loop does not run: that means nothing new, not a full lap.
    for (int x = from; x != to; x = (x + 1) % 1024) {
      calls.insert(calls.end(), {Pen(0xFFFFFF), Move(x, 0), Line(x, h)});
      // Adding 1023 steps back by one modulo 1024 without going negative: x = 0 gives entry 1023.
      const std::vector<float> prev = EntryValues((x + 1023) % 1024), cur = EntryValues(x);
      for (int k = 0; k < 8; ++k) {
        const Trace& t = kExpectedTraces[k];
        // A trace that is switched off leaves no call at all, not even its pen.
        if ((flags & t.bit) == 0) continue;
        // The start column is not wrapped like the entry is, so column 0 is joined from x = -1
        // rather than by a line across the whole picture.
        calls.insert(calls.end(), {Pen(t.colour), Move(x - 1, ExpectedY(t, prev[k], h)),
                                   Line(x, ExpectedY(t, cur[k], h))});
      }
    }
    // The black cursor comes last and stands in column to, whose entry has not been drawn yet.
    calls.insert(calls.end(), {Pen(0x000000), Move(to, 0), Line(to, h)});
    return calls;
  }

  std::unique_ptr<ShaperState> state_;
};

TEST_F(SweepView, DrawsNewEntriesInTableOrderAndAdvancesTheCursor) {
  struct Case {
    int flags, height;
  };
  // Both groups, then each alone; heights 300 and 7 make rows with fractions that 512 would not
  // give.
  for (const Case c : {Case{3, 512}, Case{1, 512}, Case{2, 300}, Case{3, 7}}) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " height " << c.height);
    state_ = std::make_unique<ShaperState>();
    WriteAll();
    state_->displayFlags = c.flags;
    // Entries 5 to 8 are new. With all traces on that makes 4 * (3 + 8 * 3) + 3 = 111 calls.
    state_->drawCursor = 5;
    state_->snapshotWriteIndex.store(9);
    RecordingCanvas canvas(1024, c.height);
    DrawSweepView(canvas, *state_);
    EXPECT_EQ(canvas.calls, Expected(5, 9, c.flags, c.height));
    EXPECT_EQ(state_->drawCursor, 9);
    // The write index belongs to the audio side; drawing may move only its own cursor.
    EXPECT_EQ(state_->snapshotWriteIndex.load(), 9);
  }
}

TEST_F(SweepView, WrapsFrom1023ToColumn0WithSegmentsFromMinusOne) {
  WriteAll();
  state_->drawCursor = 1022;
  state_->snapshotWriteIndex.store(2);
  RecordingCanvas canvas(1024, 512);
  DrawSweepView(canvas, *state_);
  // The flags are 3 because a new state shows both groups and this test leaves them alone. The
  // columns drawn are 1022, 1023, 0 and 1.
  const std::vector<Call> expected = Expected(1022, 2, 3, 512);
  EXPECT_EQ(canvas.calls, expected);
  EXPECT_EQ(state_->drawCursor, 2);
  // Column 0's first segment starts at x = -1 with entry 1023's value.
  const Call moveAtZero = Move(-1, ExpectedY(kExpectedTraces[0], EntryValues(1023)[0], 512));
  EXPECT_NE(std::find(canvas.calls.begin(), canvas.calls.end(), moveAtZero), canvas.calls.end());
}

TEST_F(SweepView, RowsFollowTheScalings) {
  // A few rows worked by hand for h = 512.
  EXPECT_EQ(LevelY(16416.0f, 512), 255);   // 255.5
  EXPECT_EQ(LevelY(32800.0f, 512), 0);     // -0.5, truncated toward zero
  EXPECT_EQ(LevelY(40000.0f, 512), -113);  // -113.0
  EXPECT_EQ(LevelY(0.0f, 512), 512);       // just below the area
  EXPECT_EQ(LevelY(1e-6f, 512), 511);      // the floor: bottom row
  EXPECT_EQ(RatioY(1.0f, 512), 512);
  EXPECT_EQ(RatioY(3.0f, 512), 0);
  EXPECT_EQ(RatioY(3.001f, 512), 0);  // -0.256
  EXPECT_EQ(RatioY(3.5f, 512), -128);
  EXPECT_EQ(RatioY(1.25f, 512), 448);
  EXPECT_EQ(RatioY(0.0f, 512), 768);  // 1 + h / 2, before any clamping
  EXPECT_EQ(TestViewY(0.0f, 512), 256);
  EXPECT_EQ(TestViewY(1.0f, 512), 128);
  EXPECT_EQ(TestViewY(-1.0f, 512), 384);
  // Values no int can hold stay far outside any area instead of overflowing.
  EXPECT_LT(LevelY(3e38f, 512), -1000000);
  EXPECT_GT(LevelY(-3e38f, 512), 1000000);
  // A NaN compares false with everything, so a plain range check would let it through to the
  // conversion. It is expected far above the area, like a huge level.
  EXPECT_LT(LevelY(std::nanf(""), 512), -1000000);
}

TEST_F(SweepView, FirstSnapshotOfANewMachineJoinsTheZeroEntry1023) {
  const float fields[kSnapshotFields] = {1000, 1000, 1000, 1000, 1000, 1000, 2, 2};
  StoreSnapshot(state_->snapshots[0], fields);
  state_->snapshotWriteIndex.store(1);
  RecordingCanvas canvas(1024, 512);
  DrawSweepView(canvas, *state_);
  // Three calls erase the column, eight traces take three each and the cursor three: 30 in all.
  ASSERT_EQ(canvas.calls.size(), 3u + 8 * 3 + 3);
  EXPECT_EQ(canvas.calls[4], Move(-1, 512));   // level 0
  // Trace 6 is the first ratio. Its pen is call 3 + 6 * 3 = 21 and its MoveTo the one after.
  EXPECT_EQ(canvas.calls[22], Move(-1, 768));  // ratio 0: h + h / 2
}

TEST_F(SweepView, WithBothGroupsOffOnlyErasesAndMovesTheCursor) {
  WriteAll();
  state_->displayFlags = 0;
  // The cursor of a new state is at 0, so columns 0 to 2 are erased and the cursor line goes to 3.
  state_->snapshotWriteIndex.store(3);
  RecordingCanvas canvas(1024, 512);
  DrawSweepView(canvas, *state_);
  const std::vector<Call> expected = {Pen(0xFFFFFF), Move(0, 0),   Line(0, 512),  Pen(0xFFFFFF),
                                      Move(1, 0),    Line(1, 512), Pen(0xFFFFFF), Move(2, 0),
                                      Line(2, 512),  Pen(0),       Move(3, 0),    Line(3, 512)};
  EXPECT_EQ(canvas.calls, expected);
}

TEST_F(SweepView, CursorOnlyWhenNothingIsNew) {
  WriteAll();
  state_->drawCursor = 700;
  state_->snapshotWriteIndex.store(700);
  RecordingCanvas canvas(1024, 512);
  // Goes through the entry point that chooses the view; with the test view's flag clear it must
  // give the sweep.
  PaintAnalyzer(canvas, *state_);
  const std::vector<Call> expected = {Pen(0), Move(700, 0), Line(700, 512)};
  EXPECT_EQ(canvas.calls, expected);
  EXPECT_EQ(state_->drawCursor, 700);
}

TEST_F(SweepView, MonoProcessingRecordsNothingSoOnlyTheCursorIsDrawn) {
  std::vector<float> mono(4096, 10000.0f);
  // The write index stays at 0, equal to the cursor, however loud the input is.
  EXPECT_TRUE(ProcessMono(*state_, mono.data(), int32_t(mono.size()), 3));
  RecordingCanvas canvas(1024, 512);
  PaintAnalyzer(canvas, *state_);
  const std::vector<Call> expected = {Pen(0), Move(0, 0), Line(0, 512)};
  EXPECT_EQ(canvas.calls, expected);
}

TEST(ToggleBit, ClearsWhenAnyBitIsSetElseSets) {
  struct Case {
    int32_t value, bit, expected;
  };
  // The last four cases use a mask of two bits. One of them being set is enough to clear both: 2
  // with 6 gives 0, where an exclusive or would give 4. Bits outside the mask are kept, as in 3
  // with 4 giving 7.
  for (const Case c : {Case{3, 1, 2}, Case{2, 1, 3}, Case{3, 2, 1}, Case{3, 4, 7}, Case{7, 4, 3},
                       Case{0, 6, 6}, Case{2, 6, 0}, Case{4, 6, 0}, Case{6, 6, 0}}) {
    EXPECT_EQ(ToggleBit(c.value, c.bit), c.expected) << c.value << " " << c.bit;
  }
}

}  // namespace
}  // namespace kelbrin
