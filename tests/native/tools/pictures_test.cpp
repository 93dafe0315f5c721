// The pictures' reductions as the audio streams: the same columns and plots
// as a reduction of the whole file at once, whether the length is known in
// advance, unknown or wrong; bounded when long; the report's gaps where the
// input is below -80 dBFS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support.h"
#include "tools/kelbrin/picture.h"

namespace kelbrin::tool {
namespace {

using kelbrin::testing::RunTool;
using kelbrin::testing::ScratchDir;

// Interleaved frames of a tone whose loudness swells and falls, every
// channel a little different, in sample units.
std::vector<float> Swelling(int64_t frames, int channels) {
  std::vector<float> s(size_t(frames) * size_t(channels));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double level = 0.5 + 0.5 * std::sin(double(i) * 7.3e-4 + c);
      s[size_t(i) * size_t(channels) + size_t(c)] =
          float(20000.0 * level * std::sin(double(i) * (0.05 + 0.01 * c)));
    }
  return s;
}

// The reduction of a whole render at once: 128-frame stretches of the input
// and of the output placed `lag` frames earlier, stretch i of n merged into
// columns i * width / n up to (i + 1) * width / n (at least one).
std::vector<Timeline::Column> WholeFile(const std::vector<float>& in, const std::vector<float>& out,
                                        int channels, int64_t lag, int width) {
  const int64_t frames = int64_t(in.size()) / channels;
  const int64_t n = (frames + 127) / 128;
  std::vector<Timeline::Bucket> b(static_cast<size_t>(n));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const float v = in[size_t(i * channels + c)];
      Timeline::Bucket& k = b[size_t(i / 128)];
      k.inPeak = std::max(k.inPeak, std::fabs(v));
      k.inEnergy += double(v) * double(v);
      if (c == 0) k.inSamples += channels;
    }
  for (int64_t i = 0; i < int64_t(out.size()) / channels; ++i)
    for (int c = 0; c < channels; ++c) {
      const int64_t at = i - lag;
      if (at < 0 || at >= frames) continue;
      const float v = out[size_t(i * channels + c)];
      Timeline::Bucket& k = b[size_t(at / 128)];
      k.outPeak = std::max(k.outPeak, std::fabs(v));
      k.outEnergy += double(v) * double(v);
    }
  std::vector<Timeline::Column> col(static_cast<size_t>(width));
  for (int64_t i = 0; i < n; ++i) {
    const int64_t x = i * width / n;
    for (int64_t c = x; c < std::max(x + 1, (i + 1) * width / n) && c < width; ++c) {
      Timeline::Column& k = col[size_t(c)];
      k.levels.inPeak = std::max(k.levels.inPeak, b[size_t(i)].inPeak);
      k.levels.outPeak = std::max(k.levels.outPeak, b[size_t(i)].outPeak);
      k.levels.inEnergy += b[size_t(i)].inEnergy;
      k.levels.outEnergy += b[size_t(i)].outEnergy;
      k.levels.inSamples += b[size_t(i)].inSamples;
      k.filled = true;
    }
  }
  return col;
}

// Feeds a timeline as a render does: the input in pieces of uneven sizes,
// the output (the input halved) `lag` frames behind it, placed back at the
// input frame it comes from; returns the output it fed.
std::vector<float> Feed(Timeline& t, const std::vector<float>& in, int channels, int64_t lag) {
  const int64_t frames = int64_t(in.size()) / channels;
  std::vector<float> out(size_t(frames + lag) * size_t(channels), 0.0f);
  for (int64_t i = 0; i < frames * channels; ++i) out[size_t(i + lag * channels)] = in[size_t(i)] * 0.5f;
  const int sizes[] = {8192, 77, 1, 4000, 8192, 129};
  int64_t done = 0;
  int64_t written = 0;
  for (int k = 0; done < frames || written < frames + lag; ++k) {
    const int n = sizes[k % 6];
    const int64_t inN = std::min<int64_t>(n, frames - done);
    if (inN > 0) t.AddInput(in.data() + done * channels, int(inN), channels, done);
    done += inN;
    const int64_t outN = std::min<int64_t>(n, frames + lag - written);
    t.AddOutput(out.data() + written * channels, int(outN), channels, written - lag);
    written += outN;
  }
  return out;
}

TEST(Timeline, StreamedColumnsAreTheWholeFilesWhateverTheHeaderSays) {
  const struct {
    const char* what;
    int64_t frames;
    int channels;
    int width;
    int64_t expected;  // what the header says: the length, 0 unknown, or wrong
    int64_t lag;
  } cases[] = {
      {"fewer stretches than columns", 30000, 2, 1024, 30000, 0},
      {"as many", 128 * 1024, 1, 1024, 128 * 1024, 0},
      {"many more, a partial last stretch", 1000003, 2, 1024, 1000003, 301},
      {"narrow", 200000, 2, 16, 200000, 5000},
      {"beyond what is kept, known length", 9000000, 1, 700, 9000000, 0},
      {"unknown length", 1000003, 2, 1024, 0, 301},
      {"header promises more", 500000, 1, 1024, 800000, 0},
      {"header promises less", 500000, 2, 300, 300000, 64},
      {"header's nonsense", 50000, 1, 1024, int64_t(1) << 62, 0},
      {"empty", 0, 2, 1024, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> in = Swelling(c.frames, c.channels);
    Timeline t(c.expected, c.width);
    const std::vector<float> out = Feed(t, in, c.channels, c.lag);
    const std::vector<Timeline::Column> got = t.Columns(c.frames);
    const std::vector<Timeline::Column> want = WholeFile(in, out, c.channels, c.lag, c.width);
    ASSERT_EQ(got.size(), want.size());
    for (size_t x = 0; x < want.size(); ++x) {
      ASSERT_EQ(got[x].filled, want[x].filled) << "column " << x;
      ASSERT_EQ(got[x].levels.inPeak, want[x].levels.inPeak) << "column " << x;
      ASSERT_EQ(got[x].levels.outPeak, want[x].levels.outPeak) << "column " << x;
      ASSERT_EQ(got[x].levels.inEnergy, want[x].levels.inEnergy) << "column " << x;
      ASSERT_EQ(got[x].levels.outEnergy, want[x].levels.outEnergy) << "column " << x;
      ASSERT_EQ(got[x].levels.inSamples, want[x].levels.inSamples) << "column " << x;
    }
  }
}

// A stream longer than what is kept is merged in pairs: the columns hold
// the same audio, each at most a merged stretch away from its own.
TEST(Timeline, ALongStreamOfUnknownLengthKeepsItsLevelsInBoundedColumns) {
  const int64_t frames = int64_t(kKeptSteps) * 128 * 3 + 1000;
  const int width = 1024;
  const std::vector<float> in = Swelling(frames, 1);
  Timeline t(0, width);
  const std::vector<float> out = Feed(t, in, 1, 0);
  const std::vector<Timeline::Column> got = t.Columns(frames);
  const std::vector<Timeline::Column> want = WholeFile(in, out, 1, 0, width);
  double gotEnergy = 0.0;
  double wantEnergy = 0.0;
  for (int x = 0; x < width; ++x) {
    ASSERT_TRUE(got[size_t(x)].filled) << x;
    gotEnergy += got[size_t(x)].levels.inEnergy;
    wantEnergy += want[size_t(x)].levels.inEnergy;
    float near = 0.0f;
    for (int k = std::max(0, x - 1); k <= std::min(width - 1, x + 1); ++k)
      near = std::max(near, want[size_t(k)].levels.inPeak);
    EXPECT_LE(got[size_t(x)].levels.inPeak, near) << x;
    EXPECT_GE(got[size_t(x)].levels.inPeak, want[size_t(x)].levels.inPeak * 0.9f) << x;
  }
  EXPECT_NEAR(gotEnergy / wantEnergy, 1.0, 1e-9);
}

std::vector<AnalyzerSnapshot> Entries(int64_t count) {
  std::vector<AnalyzerSnapshot> e(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const float a = float(16000.0 + 15000.0 * std::sin(double(i) * 0.013));
    const float b = float(9000.0 + 8000.0 * std::sin(double(i) * 0.0041));
    e[size_t(i)] = {a, b, a * 0.9f, a * 0.5f, b * 0.8f, b * 0.7f,
                    float(1.0 + std::fabs(std::sin(double(i) * 0.02))), float(2.0 + std::sin(double(i) * 0.1))};
  }
  return e;
}

TEST(SnapshotLog, StreamedPlotIsTheSweepOfAllEntriesWhateverTheHeaderSays) {
  const struct {
    const char* what;
    int64_t count;
    int width;          // chosen; 0 for the default
    int64_t expected;   // frames the header says
  } cases[] = {
      {"fewer than the window's columns", 300, 0, 300 * 128},
      {"one column each", 1500, 0, 1500 * 128 - 5},
      {"squeezed", 20000, 0, 20000 * 128},
      {"beyond what is kept, known length", int64_t(kKeptSteps) + 5000, 0,
       (int64_t(kKeptSteps) + 5000) * 128},
      {"chosen width", 5000, 333, 5000 * 128},
      {"unknown length", 20000, 0, 0},
      {"header promises more", 20000, 0, 30000 * 128},
      {"header promises less", 20000, 700, 10000 * 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AnalyzerSnapshot> entries = Entries(c.count);
    SnapshotLog log(c.expected, c.width);
    for (const AnalyzerSnapshot& e : entries) log.Add(e);
    ASSERT_EQ(log.Count(), c.count);
    const RasterCanvas got = log.TakePlot();
    RasterCanvas want(SweepColumns(c.count, c.width), kPictureHeight);
    DrawSweep(want, entries, kPictureTraces);
    ASSERT_EQ(got.Width(), want.Width());
    ASSERT_EQ(got.Height(), want.Height());
    EXPECT_TRUE(got.Rgb8() == want.Rgb8());
  }
}

// The report's gain curve has gaps where the input is below -80 dBFS, as
// its legend says, measured per column over every channel: 3 s of stereo in
// 16 columns, a second each at -60, -86 and -74 dBFS.
TEST(ReportPicture, GapsWhereTheInputIsBelowMinus80Dbfs) {
  ScratchDir dir;
  const int rate = 8000;
  std::vector<float> s;
  for (double db : {-60.0, -86.0, -74.0})
    for (int i = 0; i < rate; ++i)
      for (int c = 0; c < 2; ++c)
        s.push_back(float(std::pow(10.0, db / 20.0) * std::sqrt(2.0) * std::sin(i * 0.3 + c)));
  testing::WriteFloats(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, s);
  const auto run = RunTool({"render", "in.wav", "-n", "-q", "-w", "16", "--report", "r.png"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const testing::Picture p = testing::ReadPng(dir / "r.png");
  ASSERT_GT(p.width, 0);
  // The gain panel: 200 rows from 392, 16 columns from 72.
  const auto red = [&](int column) {
    for (int y = 392; y < 592; ++y) {
      const uint8_t* px = &p.rgb[(size_t(y) * size_t(p.width) + size_t(72 + column)) * 3];
      if (px[0] > 150 && px[1] < 110 && px[2] < 110) return true;
    }
    return false;
  };
  for (int x = 1; x <= 4; ++x) EXPECT_TRUE(red(x)) << "column " << x << " at -60 dBFS";
  for (int x = 7; x <= 9; ++x) EXPECT_FALSE(red(x)) << "column " << x << " at -86 dBFS";
  for (int x = 12; x <= 14; ++x) EXPECT_TRUE(red(x)) << "column " << x << " at -74 dBFS";
}

// A file that ends before its header says is drawn from what was kept: the
// same pictures as those of an intact file of the frames it holds.
TEST(Pictures, ATruncatedFileIsDrawnAsTheFramesItHolds) {
  ScratchDir whole;
  ScratchDir cut;
  std::vector<int32_t> top;
  for (int32_t v : testing::TestSignal16(30000, 2, 44100)) top.push_back(v * 65536);
  testing::WriteInts(whole / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                     std::vector<int32_t>(top.begin(), top.begin() + 2 * 18000));
  testing::WriteInts(cut / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, top);
  testing::WriteBytes(cut / "in.wav", testing::ReadBytes(cut / "in.wav").substr(0, 44 + 4 * 18000));
  for (const ScratchDir* d : {&whole, &cut}) {
    const auto run = RunTool({"render", "in.wav", "-n", "-q", "--set", "Attack=110", "--report",
                              "r.png", "--analyzer", "a.png"},
                             d->Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  EXPECT_EQ(testing::ReadBytes(cut / "r.png"), testing::ReadBytes(whole / "r.png"));
  EXPECT_EQ(testing::ReadBytes(cut / "a.png"), testing::ReadBytes(whole / "a.png"));
}

}  // namespace
}  // namespace kelbrin::tool
