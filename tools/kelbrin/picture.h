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

// Every snapshot a machine records, in order, gathered from its ring after
// each host block (a block of at most 8192 frames records at most 64, so
// the ring of 1024 is never lapped in between).
class SnapshotLog {
 public:
  void Collect(const ShaperState& state);
  const std::vector<AnalyzerSnapshot>& Entries() const { return entries_; }

 private:
  std::vector<AnalyzerSnapshot> entries_;
  int32_t read_ = 0;
};

// The window's sweep of `entries` without wrapping: entry i in column
// i * width / count (one column each when width == count), joined to the
// entry before as the window joins them, on white. The first entry is
// joined to an all-zero one, as on a new machine.
void DrawSweep(Canvas& canvas, const std::vector<AnalyzerSnapshot>& entries, int32_t displayFlags);

// Columns of the sweep plot for `count` snapshots: the chosen width, or one
// per snapshot (at least the window's 1024, at most kMaxSweepColumns).
int SweepColumns(size_t count, int chosenWidth);

// Levels and energy of the input and the aligned output in stretches of
// 128 frames, for the report.
class Timeline {
 public:
  static constexpr int kBucketFrames = 128;
  struct Bucket {
    float inPeak = 0.0f;   // largest magnitude, sample units
    float outPeak = 0.0f;
    double inEnergy = 0.0;  // sum of squares, sample units
    double outEnergy = 0.0;
  };
  // Interleaved frames; `first` is the input frame the first of them
  // stands for (output frames are placed at the input frame they come from).
  void AddInput(const float* samples, int frames, int channels, int64_t first);
  void AddOutput(const float* samples, int frames, int channels, int64_t first);
  const std::vector<Bucket>& Buckets() const { return buckets_; }

 private:
  Bucket& At(int64_t frame);
  std::vector<Bucket> buckets_;
};

struct PictureText {
  std::string title;     // first line, e.g. "drums.wav -> punchy.wav"
  std::string subtitle;  // the settings
};

// Draw and write to an open descriptor, which stays open; `name` is the
// target's name for messages. Throw a file error when the PNG cannot be
// written.
void WriteAnalyzerPicture(int fd, const std::string& name, const std::vector<AnalyzerSnapshot>& entries,
                          int sampleRate, int chosenWidth, const PictureText& text);
void WriteReportPicture(int fd, const std::string& name, const Timeline& timeline, int64_t frames,
                        int sampleRate, int chosenWidth, const PictureText& text);

// Frees what Cairo and fontconfig keep for the process's life (font caches),
// so that a leak checker sees only real leaks; call once, at the end.
void ReleasePictureCaches();

}  // namespace kelbrin::tool
