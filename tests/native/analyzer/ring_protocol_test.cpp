// The snapshot ring shared without a lock: a writer thread processes stereo
// audio while a reader thread paints the sweep view into a picture. Built
// also under ThreadSanitizer; it needs only the DSP and the portable views.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "analyzer/raster_canvas.h"
#include "analyzer/views.h"
#include "dsp/parameter_table.h"
#include "dsp/shaper.h"

namespace kelbrin {
namespace {

constexpr int kHeight = 512;
constexpr double kPeak = 24000.0;  // largest sample of the test signal
constexpr int kSnapshots = 16 * kSnapshotRingSize + 321;
constexpr int kBlockFrames = 256;

// Kick and snare hits over a little noise, every quarter second at 44.1 kHz.
void DrumBlock(std::vector<float>& block, int64_t& frame, uint32_t& noise) {
  for (size_t i = 0; i < block.size() / 2; ++i, ++frame) {
    const int64_t beat = frame % 11025;
    const bool snare = (frame / 11025) % 2 == 1;
    noise = noise * 1664525u + 1013904223u;
    const double white = double(int32_t(noise)) / 2147483648.0;
    const double t = double(beat) / 44100.0;
    const double hit = snare ? 0.5 * white * std::exp(-t * 30.0)
                             : std::sin(2 * 3.14159265358979 * 55.0 * t) * std::exp(-t * 12.0);
    const double v = kPeak * (0.9 * hit + 0.1 * white * 0.05);
    block[2 * i] = static_cast<float>(v);
    block[2 * i + 1] = static_cast<float>(0.8 * v);
  }
}

// Paints into a picture and checks every call on the way: erase columns in
// ring order, full height, and trace rows that the signal can produce.
class CheckingCanvas final : public Canvas {
 public:
  CheckingCanvas() : picture_(kSnapshotRingSize, kHeight) {}
  void SelectPen(Colour colour) override {
    pen_ = colour;
    picture_.SelectPen(colour);
  }
  void MoveTo(int x, int y) override {
    // Until the first lap ends, column 0 joins entry 1023 of a new machine,
    // all zero: a ratio of 0.
    if (!(x == -1 && y == RatioY(0.0f, kHeight))) CheckRow(y);
    picture_.MoveTo(x, y);
  }
  void LineTo(int x, int y) override {
    CheckRow(y);
    if (pen_ == kWhite) {
      if (erased > 0 && x != (lastErased + 1) % kSnapshotRingSize) ++outOfOrder;
      if (y != kHeight) ++badColumns;
      lastErased = x;
      ++erased;
    }
    picture_.LineTo(x, y);
  }
  void Rectangle(int, int, int, int) override { ++rectangles; }
  int Width() const override { return picture_.Width(); }
  int Height() const override { return kHeight; }
  const RasterCanvas& Picture() const { return picture_; }

  int64_t erased = 0;
  int lastErased = -1;
  int outOfOrder = 0;
  int badColumns = 0;
  int badRows = 0;
  int rectangles = 0;

 private:
  void CheckRow(int y) {
    if (pen_ == kWhite || pen_ == kBlack) return;
    for (const TraceStyle& t : kTraces) {
      if (t.colour != pen_) continue;
      // Levels lie between silence and twice the peak (a Hilbert magnitude
      // can exceed the peak a little); ratios are at least 1.
      const int top =
          t.scale == TraceScale::kLevel ? LevelY(float(2 * kPeak), kHeight) : -(1 << 27);
      if (y > kHeight || y < top) ++badRows;
    }
  }

  RasterCanvas picture_;
  Colour pen_ = kBlack;
};

TEST(RingProtocol, ReaderPaintsWhileWriterProcesses) {
  auto state = std::make_unique<ShaperState>();
  ApplyParameters(*state, kDefaultValues, nullptr);
  Reconfigure(*state, nullptr);

  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    std::vector<float> block(2 * kBlockFrames);
    int64_t frame = 0;
    uint32_t noise = 1;
    for (int64_t done = 0; done < int64_t(kSnapshots) * kFramesPerSnapshot; done += kBlockFrames) {
      DrumBlock(block, frame, noise);
      const int frames =
          int(std::min<int64_t>(kBlockFrames, int64_t(kSnapshots) * kFramesPerSnapshot - done));
      ProcessStereo(*state, block.data(), frames, 3);
    }
    writerDone.store(true, std::memory_order_release);
  });

  CheckingCanvas canvas;
  int paints = 0;
  std::thread reader([&] {
    for (;;) {
      const bool last = writerDone.load(std::memory_order_acquire);
      PaintAnalyzer(canvas, *state);
      ++paints;
      if (last) break;
      std::this_thread::yield();
    }
  });
  writer.join();
  reader.join();

  // The reader ends at the write index, having advanced one column per
  // erase column, laps included.
  const int end = kSnapshots % kSnapshotRingSize;
  EXPECT_EQ(state->drawCursor, end);
  EXPECT_EQ(state->snapshotWriteIndex.load(), end);
  EXPECT_EQ(canvas.erased % kSnapshotRingSize, end);
  EXPECT_GT(canvas.erased, 0);
  EXPECT_EQ(canvas.outOfOrder, 0);
  EXPECT_EQ(canvas.badColumns, 0);
  EXPECT_EQ(canvas.badRows, 0);
  EXPECT_EQ(canvas.rectangles, 0);
  EXPECT_GT(paints, 1);
  // The cursor stands in the column after the last one drawn.
  for (int y = 0; y < kHeight; ++y) ASSERT_EQ(canvas.Picture().Pixel(end, y), kBlack) << y;
  // The drum hits left traces in the picture: some pixel of every colour.
  for (const TraceStyle& t : kTraces) {
    bool seen = false;
    for (int x = 0; x < kSnapshotRingSize && !seen; ++x)
      for (int y = 0; y < kHeight && !seen; ++y) seen = canvas.Picture().Pixel(x, y) == t.colour;
    EXPECT_TRUE(seen) << std::hex << t.colour;
  }
}

}  // namespace
}  // namespace kelbrin
