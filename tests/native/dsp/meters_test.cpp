// The meters of the control outputs: peak readings in dB of their full
// scale with a release of 20 dB per second and a floor at -90 dB, the gain
// meter's strongest boost or cut per block, and the gains the extras report
// against the output over the delayed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/extras.h"
#include "support.h"

namespace kelbrin {
namespace {

std::vector<float> Sine(double hz, double amplitude, int frames, int32_t rate) {
  std::vector<float> x(frames);
  for (int i = 0; i < frames; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return x;
}

TEST(PeakMeter, ReadsASineInDbOfItsFullScale) {
  struct Case {
    const char* name;
    double dbfs, hz, fullScale;
    int32_t rate;
    int block;
  };
  const Case cases[] = {
      {"-6 dBFS, 1 kHz, LV2 units", -6.0, 1000.0, 1.0, 48000, 256},
      {"-6 dBFS, 1 kHz, shaper units", -6.0, 1000.0, 32768.0, 48000, 64},
      {"0 dBFS, 750 Hz", 0.0, 750.0, 1.0, 48000, 512},
      {"-40 dBFS, 441 Hz at 44.1 kHz", -40.0, 441.0, 1.0, 44100, 1024},
      {"-80 dBFS", -80.0, 1000.0, 1.0, 96000, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeakMeter m;
    m.Configure(c.rate, c.fullScale);
    const std::vector<float> x =
        Sine(c.hz, c.fullScale * std::pow(10.0, c.dbfs / 20.0), 40 * c.block, c.rate);
    for (size_t at = 0; at < x.size(); at += size_t(c.block)) {
      m.Add(x.data() + at, c.block);
      m.EndBlock(c.block);
    }
    // Each of these blocks holds a crest of the sine.
    EXPECT_NEAR(m.Db(), c.dbfs, 0.005);
  }
}

TEST(PeakMeter, StereoFramesAndTheLouderChannel) {
  PeakMeter m;
  m.Configure(48000);
  std::vector<float> frames(2 * 256, 0.0f);
  frames[2 * 10] = 0.25f;      // left
  frames[2 * 20 + 1] = -0.5f;  // right: the louder
  m.Add(frames.data(), 256, 2);
  m.Add(frames.data() + 1, 256, 2);
  m.EndBlock(256);
  EXPECT_NEAR(m.Db(), 20.0 * std::log10(0.5), 1e-9);
}

TEST(PeakMeter, ReleasesAtTwentyDbPerSecondDownToTheFloor) {
  constexpr int32_t kRate = 48000;
  constexpr int kBlock = 480;  // 10 ms: 0.2 dB of release each
  PeakMeter m;
  m.Configure(kRate);
  std::vector<float> loud(kBlock, 0.0f), silence(kBlock, 0.0f);
  loud[100] = 1.0f;
  m.Add(loud.data(), kBlock);
  m.EndBlock(kBlock);
  ASSERT_NEAR(m.Db(), 0.0, 1e-12);
  for (int b = 1; b <= 600; ++b) {
    m.Add(silence.data(), kBlock);
    m.EndBlock(kBlock);
    ASSERT_NEAR(m.Db(), std::max(-90.0, -0.2 * b), 1e-9) << "block " << b;
  }
  // A quieter block above the released reading shows at once.
  std::vector<float> some(kBlock, 0.0f);
  some[3] = 0.1f;
  m.Add(some.data(), kBlock);
  m.EndBlock(kBlock);
  EXPECT_NEAR(m.Db(), -20.0, 1e-6);
  // Blocks of changing lengths release by their own durations; a block
  // just under the released reading does not raise it, one just over does.
  long elapsed = 0;
  const double start = m.Db();
  for (const int frames : {96, 480, 1, 4800, 333, 96, 96}) {
    m.Add(silence.data(), 0);
    m.EndBlock(frames);
    elapsed += frames;
    ASSERT_NEAR(m.Db(), start - 20.0 * double(elapsed) / kRate, 1e-9) << "after " << elapsed;
  }
  const double before = m.Db();
  for (const double offset : {-0.01, 0.01}) {
    const double next = std::max(-90.0, m.Db() - 20.0 * 96 / kRate);
    std::vector<float> near(96, 0.0f);
    near[50] = static_cast<float>(std::pow(10.0, (next + offset) / 20.0));
    m.Add(near.data(), 96);
    m.EndBlock(96);
    EXPECT_NEAR(m.Db(), offset < 0 ? next : next + offset, 1e-5) << "offset " << offset;
  }
  EXPECT_LT(m.Db(), before);
}

TEST(PeakMeter, StaysFiniteAndAtTheFloorForSilenceAndBadSamples) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> block;
    double atLeast, atMost;
  };
  const Case cases[] = {
      {"silence", {0.0f, 0.0f, 0.0f}, -90.0, -90.0},
      {"below the floor", {1e-6f, -1e-7f}, -90.0, -90.0},
      {"NaN only", {kNaN, kNaN}, -90.0, -90.0},
      {"NaN beside a sample", {kNaN, 0.5f, kNaN}, 20 * std::log10(0.5), 20 * std::log10(0.5)},
      {"+inf", {0.1f, kInf}, 700.0, 800.0},
      {"-inf", {-kInf}, 700.0, 800.0},
      {"FLT_MAX", {-FLT_MAX}, 700.0, 800.0},
      // Long enough for the eight-at-a-time path, the peak in every position of
      // it.
      {"NaN among many",
       {kNaN, 0.1f, kNaN, 0.0f, 0.2f, kNaN, 0.1f, 0.1f, kNaN, 0.1f, 0.1f, 0.1f, 0.1f, -0.5f, 0.1f,
        0.1f, 0.1f, kNaN},
       20 * std::log10(0.5),
       20 * std::log10(0.5)},
      {"last of many",
       {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.25f},
       20 * std::log10(0.25),
       20 * std::log10(0.25)},
      {"inf among many", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, -kInf, 0.1f, 0.1f}, 700.0, 800.0},
  };
  for (const Case& c : cases)
    for (size_t shift = 0; shift < 8; ++shift) {
      SCOPED_TRACE(testing::Message() << c.name << ", rotated by " << shift);
      std::vector<float> block = c.block;
      std::rotate(block.begin(), block.begin() + long(shift % block.size()), block.end());
      PeakMeter m;
      m.Configure(44100);
      m.Add(block.data(), int32_t(block.size()));
      m.EndBlock(int32_t(c.block.size()));
      EXPECT_TRUE(std::isfinite(m.Db()));
      EXPECT_GE(m.Db(), c.atLeast - 1e-9);
      EXPECT_LE(m.Db(), c.atMost + 1e-9);
    }
}

TEST(GainMeter, ShowsTheStrongestBoostOrCutAndReturnsTowardsZero) {
  constexpr int32_t kRate = 48000;
  constexpr int kBlock = 480;  // 0.2 dB of release per block
  const double k6 = 20.0 * std::log10(2.0);
  struct Step {
    AppliedGains gains;
    double expected;
  };
  const Step steps[] = {
      {{1.0, 1.0}, 0.0},
      {{0.5, 2.0}, k6},            // a boost and a cut as strong: the boost
      {{0.5, 1.0}, -k6},           // a cut
      {{1.0, 1.0}, -k6 + 0.2},     // released towards 0
      {{0.5, 4.0}, 2 * k6},        // the boost is the stronger
      {{0.9, 1.1}, 2 * k6 - 0.2},  // weaker than the released reading
      {{0.25, 1.0}, -2 * k6},      // as strong as the reading, of the other sign
      {{1.0, 1.0}, -2 * k6 + 0.2},
      {{0.0, 1.0}, -kGainDbLimit},  // a zero gain: the limit, finite
      {{1.0, DBL_MAX}, kGainDbLimit},
  };
  GainMeter m;
  m.Configure(kRate);
  int i = 0;
  for (const Step& s : steps) {
    m.Update(s.gains, kBlock);
    EXPECT_NEAR(m.Db(), s.expected, 1e-9) << "step " << i++;
  }
  // Release stops at 0 dB.
  m.Reset();
  m.Update({1.0, std::pow(10.0, 0.1 / 20.0)}, kBlock);
  m.Update({1.0, 1.0}, kBlock);
  EXPECT_EQ(m.Db(), 0.0);
}

// The extras' gain range brackets the output over the delayed input of
// every frame, and is the master gain alone where the law is unity.
TEST(AppliedGains, BracketTheOutputOverTheDelayedInput) {
  struct Case {
    const char* name;
    uint8_t attack, sustain, master;
  };
  const Case cases[] = {{"unity law, -6 dB", 64, 64, 48},
                        {"shaping", 110, 20, 64},
                        {"hard attack, +3 dB", 128, 0, 72}};
  for (const Case& c : cases)
    for (const int channels : {2, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << channels << " channels");
      auto s = test::NewState();
      uint8_t bytes[kParameterCount];
      std::copy(std::begin(test::kDefaults), std::end(test::kDefaults), bytes);
      bytes[kAttack] = c.attack;
      bytes[kSustain] = c.sustain;
      bytes[kMasterGain] = c.master;
      test::Start(*s, bytes, test::kRate);
      ShaperExtras e;
      e.Configure(test::kRate);
      const std::vector<float> stereo = test::MusicLikeStereo(12000);
      const std::vector<float> x = channels == 2 ? stereo : test::LeftOf(stereo);
      std::vector<float> y = x;
      const double master = std::pow(10.0, (double(c.master) - 64.0) * 0.375 / 20.0);
      constexpr int kBlock = 500;
      constexpr long kLag = 145;
      for (long at = 0; at < 12000; at += kBlock) {
        e.Process(*s, y.data() + channels * at, kBlock, channels, nullptr);
        const AppliedGains g = e.LastGains();
        ASSERT_LE(g.lowest, g.highest);
        if (c.attack == 64 && c.sustain == 64) {
          ASSERT_NEAR(g.lowest, master, 1e-12);
          ASSERT_NEAR(g.highest, master, 1e-12);
        }
        for (long n = std::max(at, kLag); n < at + kBlock; ++n)
          for (int ch = 0; ch < channels; ++ch) {
            const double in = double(x[channels * (n - kLag) + ch]);
            if (std::fabs(in) < 50.0) continue;
            const double ratio = double(y[channels * n + ch]) / in;
            ASSERT_GE(ratio, g.lowest * (1.0 - 1e-6)) << "frame " << n;
            ASSERT_LE(ratio, g.highest * (1.0 + 1e-6)) << "frame " << n;
          }
      }
    }
}

TEST(AppliedGains, AreOneWhereTheShaperPassesTheInput) {
  auto s = test::NewState();
  test::Start(*s, test::kDefaults, test::kRate);
  ApplyParameters(*s, test::Tick({{kBypass, 1}, {kMasterGain, 100}}), &test::kRate);
  ShaperExtras e;
  e.Configure(test::kRate);
  e.SetMix(0.5);
  std::vector<float> x = test::LeftOf(test::MusicLikeStereo(1000)), y = x;
  e.Process(*s, y.data(), 1000, 1, nullptr);
  EXPECT_EQ(e.LastGains().lowest, 1.0);
  EXPECT_EQ(e.LastGains().highest, 1.0);
  EXPECT_EQ(test::FirstBitDifference(x, y),
            -1);  // the bypass, mixed with itself
}

}  // namespace
}  // namespace kelbrin
