// The two pictures of a render, drawn with Cairo and written as PNG:
//   the analyzer's sweep of the whole file, with the window's own traces,
//   colours and scales, a legend, a time axis and the two value axes;
//   the report: input and output waveform envelopes over time and the gain
//   the shaper applied, in dB.
// Both give the same bytes for the same render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/raster_canvas.h"
#include "dsp/shaper.h"

namespace kelbrin::tool {

inline constexpr int kPictureWidth = 1024;  // the window's client area
inline constexpr int kPictureHeight = 512;
// Without a chosen width, a sweep longer than this many columns is scaled down.
inline constexpr int kMaxSweepColumns = 2048;

// The pictures reduce the audio as it streams: a picture of any length
// costs memory in proportion to its width, not to the length. Where the
// length is not known in advance (a stream) or the header's turns out wrong,
// up to kKeptSteps steps (snapshots or 128-frame stretches) are kept as they
// are, which gives the same pixels; beyond that, pairs of neighbours are
// merged, so the picture is the same at the resolution kept.
inline constexpr size_t kKeptSteps = size_t(1) << 16;

// Keeps items in order while they number at most `capacity` (even, at least
// 2); beyond, each kept item stands for Stride() consecutive ones merged by
// Merge(into, next), the stride doubling whenever the capacity is reached.
template <typename T, void (*Merge)(T&, const T&)>
class BoundedSeries {
 public:
  explicit BoundedSeries(size_t capacity) : capacity_(capacity) {}
  void Push(const T& item) {
    if (inPartial_ == 0)
      partial_ = item;
    else
      Merge(partial_, item);
    if (++inPartial_ < stride_) return;
    kept_.push_back(partial_);
    inPartial_ = 0;
    if (kept_.size() < capacity_) return;
    for (size_t i = 0; i < capacity_ / 2; ++i) {
      kept_[i] = kept_[2 * i];
      Merge(kept_[i], kept_[2 * i + 1]);
    }
    kept_.resize(capacity_ / 2);
    stride_ *= 2;
  }
  // The kept items, the last of which may stand for fewer than Stride().
  std::vector<T> Items() const {
    std::vector<T> items = kept_;
    if (inPartial_ > 0) items.push_back(partial_);
    return items;
  }
  int64_t Stride() const { return stride_; }

 private:
  size_t capacity_;
  std::vector<T> kept_;
  T partial_{};
  int64_t inPartial_ = 0;
  int64_t stride_ = 1;
};

// Draws the window's sweep of `count` entries without wrapping, one entry
// at a time: entry i in column i * width / count (column i when count <=
// width), joined to the entry before as the window joins them. The first
// entry is joined to an all-zero one, as on a new machine. Entries beyond
// `count` are not drawn.
class SweepDrawer {
 public:
  SweepDrawer(Canvas& canvas, int64_t count, int32_t displayFlags);
  void Draw(const AnalyzerSnapshot& entry);

 private:
  int Column(int64_t i) const;

  Canvas* canvas_;
  int64_t count_;
  int32_t displayFlags_;
  int64_t next_ = 0;
  AnalyzerSnapshot previous_{};
};

// The window's sweep of `entries` on white, as SweepDrawer draws them.
void DrawSweep(Canvas& canvas, const std::vector<AnalyzerSnapshot>& entries, int32_t displayFlags);

// Columns of the sweep plot for `count` snapshots: the chosen width, or one
// per snapshot (at least the window's 1024, at most kMaxSweepColumns).
int SweepColumns(int64_t count, int chosenWidth);

// The traces the analyzer picture shows.
inline constexpr int32_t kPictureTraces = kShowAttackTraces | kShowSustainTraces;

// Every snapshot a machine records, in order, gathered from its ring after
// each host block (a block of at most 8192 frames records at most 64, so
// the ring of 1024 is never lapped in between), and drawn into the sweep
// plot as it comes when the number of snapshots is known in advance: one at
// frame 0 and every 128 frames after.
class SnapshotLog {
 public:
  // expectedFrames: the input's length as its header gives it, 0 or less
  // when unknown; chosenWidth as for SweepColumns.
  explicit SnapshotLog(int64_t expectedFrames = 0, int chosenWidth = 0);
  void Collect(const ShaperState& state);
  void Add(const AnalyzerSnapshot& entry);
  int64_t Count() const { return count_; }
  // The sweep of every entry, SweepColumns(Count(), chosenWidth) columns by
  // kPictureHeight rows; call once, at the end.
  RasterCanvas TakePlot();

 private:
  static void MergeLarger(AnalyzerSnapshot& into, const AnalyzerSnapshot& next);

  int chosenWidth_;
  int64_t expected_ = 0;  // snapshots, or 0 when unknown
  int64_t count_ = 0;
  int32_t read_ = 0;
  RasterCanvas plot_;
  SweepDrawer drawer_;
  BoundedSeries<AnalyzerSnapshot, MergeLarger> kept_{kKeptSteps};
};

// Levels and energy of the input and the aligned output in stretches of
// 128 frames, reduced to the report's columns as they complete (exactly
// when the length is known in advance).
class Timeline {
 public:
  static constexpr int kBucketFrames = 128;
  struct Bucket {
    float inPeak = 0.0f;   // largest magnitude, sample units
    float outPeak = 0.0f;
    double inEnergy = 0.0;  // sum of squares, sample units
    double outEnergy = 0.0;
    int64_t inSamples = 0;  // input samples summed, every channel's
  };
  struct Column {
    Bucket levels;        // the merge of the stretches that fall in it
    bool filled = false;  // whether any does
  };
  // expectedFrames: the input's length as its header gives it, 0 or less
  // when unknown; chosenWidth: the plot's columns, 0 for kPictureWidth.
  explicit Timeline(int64_t expectedFrames = 0, int chosenWidth = 0);
  // Interleaved frames; `first` is the input frame the first of them
  // stands for (output frames are placed at the input frame they come from).
  // Each call starts where the last of its kind ended, or later.
  void AddInput(const float* samples, int frames, int channels, int64_t first);
  void AddOutput(const float* samples, int frames, int channels, int64_t first);
  // The plot's columns for a render of `frames` input frames: stretch i
  // (of n) in columns i * width / n up to (i + 1) * width / n, at least one.
  // Call once, at the end.
  std::vector<Column> Columns(int64_t frames);

 private:
  static void MergeBuckets(Bucket& into, const Bucket& next);
  Bucket* At(int64_t frame);
  // Reduces the stretches before `end` (a stretch index), which are complete.
  void Retire(int64_t end);
  void MergeInto(std::vector<Column>& columns, const Bucket& b, int64_t first, int64_t last,
                 int64_t count) const;

  int columns_;
  int64_t expected_ = 0;  // stretches, or 0 when unknown
  int64_t base_ = 0;      // index of pending_.front()
  int64_t seen_ = 0;      // stretches touched so far
  int64_t inputEnd_ = 0;  // frames added so far, of each kind
  int64_t outputEnd_ = 0;
  std::vector<Bucket> pending_;  // stretches not yet complete, from base_
  std::vector<Column> streamed_;
  BoundedSeries<Bucket, MergeBuckets> kept_{kKeptSteps};
};

struct PictureText {
  std::string title;     // first line, e.g. "drums.wav -> punchy.wav"
  std::string subtitle;  // the settings
};

// Draw and write to an open descriptor, which stays open; `name` is the
// target's name for messages. Throw a file error when the PNG cannot be
// written. Each takes what its log or timeline gathered (and ends it).
void WriteAnalyzerPicture(int fd, const std::string& name, SnapshotLog& snapshots, int sampleRate,
                          int chosenWidth, const PictureText& text);
void WriteReportPicture(int fd, const std::string& name, Timeline& timeline, int64_t frames,
                        int sampleRate, int chosenWidth, const PictureText& text);

// Frees what Cairo and fontconfig keep for the process's life (font caches),
// so that a leak checker sees only real leaks; call once, at the end.
void ReleasePictureCaches();

}  // namespace kelbrin::tool
