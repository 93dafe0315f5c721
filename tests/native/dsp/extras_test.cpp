// ShaperExtras against the plain shaper and against expectations computed
// here: neutral settings leave every sample and every bit of the state as
// ProcessStereo/ProcessMono leave them; the mono ring holds what the stereo
// path records for the same signal on both channels; the mix blends the
// plain output with the input delayed by the look-ahead; the detector
// high-pass changes what the followers see (as an independently designed
// filter in front of the plain shaper would) and never the audio.
#include "dsp/extras.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/shaper.h"
#include "support.h"

namespace kelbrin {
namespace {

using test::kDefaults;
using test::kRate;
using test::NewState;

constexpr int kDelay145 = 145;  // the Delay default, 36, at 44100 Hz

struct Setting {
  const char* name;
  uint8_t attack, sustain, hilbert, masterGain;
};
const Setting kSettings[] = {
    {"defaults", 64, 64, 1, 64},
    {"shaping hilbert", 110, 20, 1, 64},
    {"shaping peak, master +6 dB", 110, 20, 0, 80},
    {"attack 0, sustain 128", 0, 128, 1, 40},
};

void StartWith(ShaperState& s, const Setting& p) {
  uint8_t bytes[kParameterCount];
  std::copy(std::begin(kDefaults), std::end(kDefaults), bytes);
  bytes[kAttack] = p.attack;
  bytes[kSustain] = p.sustain;
  bytes[kEnvFollower] = p.hilbert;
  bytes[kMasterGain] = p.masterGain;
  test::Start(s, bytes, kRate);
}

// The signal of n frames of `channels` (the music-like pair, or its left).
std::vector<float> Music(long frames, int channels) {
  const std::vector<float> stereo = test::MusicLikeStereo(frames);
  return channels == 2 ? stereo : test::LeftOf(stereo);
}

// Runs x through the extras in calls of the given sizes (cycled).
std::vector<float> RunExtras(ShaperExtras& e, ShaperState& s, std::vector<float> x, int channels,
                             const std::vector<int>& calls, SnapshotRing* ring = nullptr) {
  const long frames = long(x.size()) / channels;
  size_t k = 0;
  for (long done = 0; done < frames;) {
    const long n = std::min<long>(calls[k++ % calls.size()], frames - done);
    e.Process(s, x.data() + channels * done, int32_t(n), channels, ring);
    done += n;
  }
  return x;
}

std::vector<float> RunPlain(ShaperState& s, const std::vector<float>& x, int channels,
                            const std::vector<int>& calls) {
  return test::RunInCalls(s, x, channels, calls, channels == 2 ? ProcessStereo : ProcessMono);
}

ShaperExtras Extras(double mix = 1.0, double hz = 0.0) {
  ShaperExtras e;
  e.Configure(kRate);
  e.SetMix(mix);
  e.SetDetectorHighPass(hz);
  return e;
}

// x delayed by `lag` frames (silence before the start).
std::vector<float> Delayed(const std::vector<float>& x, int channels, long lag) {
  std::vector<float> d(x.size(), 0.0f);
  for (size_t i = size_t(lag) * channels; i < x.size(); ++i) d[i] = x[i - size_t(lag) * channels];
  return d;
}

TEST(ShaperExtras, NeutralGivesEverySampleAndStateBitOfThePlainShaper) {
  const std::vector<std::vector<int>> callSets = {{256}, {1, 7, 33}, {1000}, {4096, 31}};
  for (const int channels : {2, 1})
    for (const bool ring : {false, true})
      for (const Setting& p : kSettings)
        for (const auto& calls : callSets) {
          SCOPED_TRACE(testing::Message() << channels << " channels, ring " << ring << ", "
                                          << p.name << ", first call " << calls[0]);
          const std::vector<float> x = Music(20000, channels);
          auto plain = NewState(), extra = NewState();
          StartWith(*plain, p);
          StartWith(*extra, p);
          // A filter turned on and off again, and a mix set to 1: neutral.
          ShaperExtras e = Extras(1.0, 120.0);
          e.SetDetectorHighPass(0.0);
          SnapshotRing monoRing;
          const std::vector<float> a = RunPlain(*plain, x, channels, calls);
          const std::vector<float> b =
              RunExtras(e, *extra, x, channels, calls, ring ? &monoRing : nullptr);
          ASSERT_EQ(test::FirstBitDifference(a, b), -1);
          ASSERT_TRUE(test::SameBytes(*plain, *extra));
        }
}

// The mono ring's entries are those the stereo path records for the same
// signal on both channels (linking two equal channels changes nothing).
TEST(ShaperExtras, MonoRingHoldsWhatTheStereoPathRecordsForTheSameSignal) {
  for (const Setting& p : kSettings)
    for (const int call : {1, 77, 128, 256, 1000}) {
      SCOPED_TRACE(testing::Message() << p.name << ", calls of " << call);
      const long frames = 1100 * kFramesPerSnapshot + 5;  // the ring wraps
      const std::vector<float> mono = Music(frames, 1);
      std::vector<float> both(2 * mono.size());
      for (size_t i = 0; i < mono.size(); ++i) both[2 * i] = both[2 * i + 1] = mono[i];
      auto stereo = NewState(), single = NewState();
      StartWith(*stereo, p);
      StartWith(*single, p);
      RunPlain(*stereo, both, 2, {call});
      ShaperExtras e = Extras();
      auto ring = std::make_unique<SnapshotRing>();
      RunExtras(e, *single, mono, 1, {call}, ring.get());
      const int32_t written = int32_t((frames + kFramesPerSnapshot - 1) / kFramesPerSnapshot);
      EXPECT_EQ(ring->writeIndex.load(), written % kSnapshotRingSize);
      EXPECT_EQ(ring->writeIndex.load(), stereo->snapshotWriteIndex.load());
      for (int k = 0; k < kSnapshotRingSize; ++k)
        for (int f = 0; f < kSnapshotFields; ++f)
          ASSERT_EQ(test::BitsOf(LoadSnapshot(ring->entries[k]).*kSnapshotField[f]),
                    test::BitsOf(stereo->snapshots[k].*kSnapshotField[f]))
              << "entry " << k << ", field " << f;
      // The machine's own mono path records nothing.
      for (const AnalyzerSnapshot& entry : single->snapshots) ASSERT_EQ(entry.attackEnv, 0.0f);
    }
}

TEST(ShaperExtras, MixBlendsThePlainOutputWithTheInputDelayedByTheLookAhead) {
  struct Case {
    const char* name;
    double mix;
    int delayByte;  // -1: a delay length of 0, which reads the whole ring
    long lag;
  };
  const Case cases[] = {
      {"dry, default delay", 0.0, 36, kDelay145},
      {"dry, shortest delay", 0.0, 0, 1},
      {"dry, longest byte", 0.0, 254, 1017},
      {"dry, whole ring", 0.0, -1, kDelayRingSize},
      {"half, default delay", 0.5, 36, kDelay145},
      {"a fifth wet, whole ring", 0.2, -1, 2048},
      {"wet", 1.0, 36, kDelay145},
  };
  for (const int channels : {2, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << channels << " channels");
      std::vector<float> x = Music(9000, channels);
      x[channels * 5000] = std::numeric_limits<float>::quiet_NaN();
      x[channels * 5100] = std::numeric_limits<float>::infinity();
      auto plain = NewState(), extra = NewState();
      for (ShaperState* s : {plain.get(), extra.get()}) {
        StartWith(*s, kSettings[1]);
        if (c.delayByte >= 0)
          ApplyParameters(*s, test::Tick({{kDelay, c.delayByte}}), &kRate);
        else
          s->stereoDelay.length = s->monoDelay.length = 0;
      }
      ShaperExtras e = Extras(c.mix);
      const std::vector<float> wet = RunPlain(*plain, x, channels, {300, 17});
      const std::vector<float> out = RunExtras(e, *extra, x, channels, {300, 17});
      const std::vector<float> dry = Delayed(x, channels, c.lag);
      for (size_t i = 0; i < out.size(); ++i) {
        if (c.mix == 0.0) {
          ASSERT_EQ(test::BitsOf(out[i]), test::BitsOf(dry[i])) << "sample " << i;
        } else if (c.mix == 1.0) {
          ASSERT_EQ(test::BitsOf(out[i]), test::BitsOf(wet[i])) << "sample " << i;
        } else {
          const float expected =
              static_cast<float>(c.mix * double(wet[i]) + (1.0 - c.mix) * double(dry[i]));
          if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(out[i])) << "sample " << i;
          } else {
            ASSERT_LE(test::UlpDistance(out[i], expected), 1) << "sample " << i;
          }
        }
      }
    }
}

// A changed mix ramps over 20 ms (882 frames at 44100 Hz), then is exact;
// a change of the look-ahead on the way is followed at once.
TEST(ShaperExtras, MixRampsToANewValueAndFollowsAChangedDelay) {
  constexpr long kRamp = 882;
  const int channels = 2;
  const std::vector<float> x = Music(12000, channels);
  auto s = NewState();
  StartWith(*s,
            kSettings[0]);  // unity gain: the wet output is the delayed input
  ShaperExtras e = Extras(1.0);
  std::vector<float> out = x;
  e.Process(*s, out.data(), 3000, channels, nullptr);
  e.SetMix(0.0);
  e.Process(*s, out.data() + 2 * 3000, 3000, channels, nullptr);
  ApplyParameters(*s, test::Tick({{kDelay, 100}}), &kRate);  // 401 frames
  e.Process(*s, out.data() + 2 * 6000, 6000, channels, nullptr);
  // The dry signal: the input `lag` frames back, lag as the shaper's delay had
  // it.
  for (long n = 0; n < 12000; ++n) {
    const long lag = n < 6000 ? kDelay145 : 401;
    const long expectedBitsFrom = 3000 + kRamp;
    for (int ch = 0; ch < channels; ++ch) {
      const float dry = n >= lag ? x[channels * (n - lag) + ch] : 0.0f;
      const float o = out[channels * n + ch];
      if (n < 3000 || n >= expectedBitsFrom) {
        // Before the change wet (the delayed input too, at unity gain), after
        // the ramp dry.
        ASSERT_EQ(test::BitsOf(o), test::BitsOf(dry)) << "frame " << n;
      }
    }
  }
  // On the ramp the weight of the wet signal falls evenly from 1 to 0,
  // here from frame 1000, where the shaper's gain is far from 1.
  auto s2 = NewState();
  StartWith(*s2, kSettings[1]);
  auto plainState = NewState();
  StartWith(*plainState, kSettings[1]);
  const std::vector<float> wet = RunPlain(*plainState, x, channels, {1000});
  ShaperExtras f = Extras(1.0);
  std::vector<float> y = x;
  f.Process(*s2, y.data(), 1000, channels, nullptr);
  f.SetMix(0.0);
  f.Process(*s2, y.data() + 2 * 1000, 1000, channels, nullptr);
  int checked = 0;
  for (long n = 1000; n < 1000 + kRamp; ++n) {
    const double dry = double(x[channels * (n - kDelay145)]);
    const double w = double(wet[channels * n]);
    if (std::fabs(w - dry) < 100.0) continue;
    const double weight = (double(y[channels * n]) - dry) / (w - dry);
    ASSERT_NEAR(weight, 1.0 - double(n - 1000 + 1) / double(kRamp), 2e-3) << "frame " << n;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

// Finite input comes out finite whatever the mix, up to the float limit
// and with the master gain at +24 dB.
TEST(ShaperExtras, FiniteInputNearTheFloatLimitStaysFinite) {
  for (const double mix : {1.0, 0.999, 0.5, 0.37, 0.001, 0.0})
    for (const float level : {FLT_MAX, 1e34f * 32768.0f, 3e38f}) {
      SCOPED_TRACE(testing::Message() << "mix " << mix << ", level " << level);
      std::vector<float> x(2 * 4096);
      for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 2) % 700 < 350 ? level : -level;
      auto s = NewState();
      uint8_t bytes[kParameterCount];
      std::copy(std::begin(kDefaults), std::end(kDefaults), bytes);
      bytes[kMasterGain] = 128;
      bytes[kAttack] = 128;
      test::Start(*s, bytes, kRate);
      ShaperExtras e = Extras(mix, 300.0);
      const std::vector<float> out = RunExtras(e, *s, x, 2, {256, 100});
      for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
}

// An independent design of the same filter: each section's analog
// high-pass s^2 / (s^2 + (W / Q) s + W^2), W the cutoff prewarped by the
// tangent, through the bilinear transform, run in direct form I.
std::vector<float> ReferenceHighPass(const std::vector<float>& x, int channels, double hz,
                                     int32_t rate = kRate) {
  const double k = 2.0 * rate;
  const double w = k * std::tan(std::numbers::pi * hz / rate);
  struct History {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  };
  std::vector<float> y(x.size());
  for (int ch = 0; ch < channels; ++ch) {
    History h[2];
    for (size_t i = size_t(ch); i < x.size(); i += size_t(channels)) {
      double v = double(x[i]);
      for (int sec = 0; sec < 2; ++sec) {
        const double q = 1.0 / (2.0 * std::cos((2 * sec + 1) * std::numbers::pi / 8.0));
        const double a0 = k * k + k * w / q + w * w;
        const double a1 = 2.0 * (w * w - k * k), a2 = k * k - k * w / q + w * w;
        History& s = h[sec];
        const double out = (k * k * (v - 2.0 * s.x1 + s.x2) - a1 * s.y1 - a2 * s.y2) / a0;
        s.x2 = s.x1;
        s.x1 = v;
        s.y2 = s.y1;
        s.y1 = out;
        v = out;
      }
      y[i] = static_cast<float>(v);
    }
  }
  return y;
}

TEST(DetectorHighPass, FollowersSeeWhatAPlainShaperSeesBehindTheSameFilter) {
  struct Case {
    double hz;
    int32_t rate;
  };
  const Case cases[] = {{20.0, 44100}, {120.0, 44100}, {500.0, 44100}, {120.0, 96000},
                        {500.0, 8000}};
  for (const Setting& p : {kSettings[1], kSettings[2]})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << p.name << ", " << c.hz << " Hz at " << c.rate);
      const std::vector<float> x = Music(30000, 2);
      auto plain = NewState(), extra = NewState();
      StartWith(*plain, p);
      StartWith(*extra, p);
      for (ShaperState* s : {plain.get(), extra.get()}) Reconfigure(*s, &c.rate);
      RunPlain(*plain, ReferenceHighPass(x, 2, c.hz, c.rate), 2, {256});
      // The cutoff asked for before the rate is known.
      ShaperExtras e;
      e.SetDetectorHighPass(c.hz);
      e.Configure(c.rate);
      RunExtras(e, *extra, x, 2, {256});
      const int entries = 30000 / kFramesPerSnapshot;
      for (int k = 0; k < entries; ++k)
        for (int f = 0; f < kSnapshotFields; ++f) {
          const double want = double(plain->snapshots[k].*kSnapshotField[f]);
          const double got = double(extra->snapshots[k].*kSnapshotField[f]);
          ASSERT_NEAR(got, want, 1e-3 * std::fabs(want) + 1e-2) << "entry " << k << " field " << f;
        }
    }
}

// The reference filter itself, against the analog Butterworth response.
TEST(DetectorHighPass, ReferenceFilterHasTheButterworthResponse) {
  for (const double f : {30.0, 120.0, 1000.0}) {
    std::vector<float> x(44100);
    for (size_t i = 0; i < x.size(); ++i) x[i] = test::SineAt(f, 10000.0, long(i));
    const std::vector<float> y = ReferenceHighPass(x, 1, 120.0);
    double peak = 0.0;
    for (size_t i = 22050; i < y.size(); ++i) peak = std::max(peak, std::fabs(double(y[i])));
    // |H| = r^4 / sqrt(1 + r^8), r = f / fc: the analog response, near
    // enough below a fortieth of the rate.
    const double r = f / 120.0;
    EXPECT_NEAR(peak / 10000.0, std::pow(r, 4) / std::sqrt(1.0 + std::pow(r, 8)), 0.01) << f;
  }
}

TEST(DetectorHighPass, NeverTouchesTheAudio) {
  for (const int channels : {2, 1}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    const std::vector<float> x = Music(20000, channels);
    // Unity law, master +6 dB: every output is the delayed input times the
    // master gain, whatever the detector sees.
    {
      auto plain = NewState(), extra = NewState();
      const Setting p = {"unity law", 64, 64, 1, 80};
      StartWith(*plain, p);
      StartWith(*extra, p);
      const std::vector<float> a = RunPlain(*plain, x, channels, {256});
      ShaperExtras e = Extras(1.0, 250.0);
      const std::vector<float> b = RunExtras(e, *extra, x, channels, {256});
      ASSERT_EQ(test::FirstBitDifference(a, b), -1);
    }
    // Shaping: at each snapshot frame the output is the delayed input
    // times the gain law of that entry's ratios.
    auto s = NewState();
    StartWith(*s, kSettings[1]);
    ShaperExtras e = Extras(1.0, 250.0);
    SnapshotRing ring;
    const std::vector<float> out = RunExtras(e, *s, x, channels, {128}, &ring);
    const AnalyzerSnapshot* entries = channels == 2 ? s->snapshots : ring.entries;
    int checked = 0;
    for (long k = 2; k < 20000 / kFramesPerSnapshot; ++k) {
      const long n = k * kFramesPerSnapshot;
      const double in = double(x[channels * (n - kDelay145)]);
      if (std::fabs(in) < 100.0) continue;
      const AnalyzerSnapshot& entry = entries[k];
      const double law = std::pow(double(entry.sustainRatio), s->sustainExponent) *
                         std::pow(double(entry.attackRatio), s->attackExponent);
      ASSERT_NEAR(double(out[channels * n]) / in, law, 1e-5 * law) << "frame " << n;
      ASSERT_NEAR(AppliedGainDb(entry, s->attackExponent, s->sustainExponent,
                                20.0 * std::log10(s->masterGain)),
                  20.0 * std::log10(law), 1e-4) << "frame " << n;
      ++checked;
    }
    EXPECT_GT(checked, 50);
  }
}

// The cutoff is held within 20..500 Hz and below a quarter of the rate, at
// whatever rate, and the detection stays finite there.
TEST(DetectorHighPass, CutoffIsHeldWithinItsRangeAtEveryRate) {
  struct Case {
    int32_t rate;
    double asked, used;
  };
  const Case cases[] = {
      {44100, 120.0, 120.0},    {44100, 5.0, 20.0},   {44100, 1e9, 500.0},
      {44100, 0.0, 0.0},        {44100, -3.0, 0.0},   {44100, std::nan(""), 0.0},
      {44100, HUGE_VAL, 500.0}, {8000, 500.0, 500.0}, {1000, 500.0, 250.0},
      {40, 20.0, 10.0},         {0, 500.0, 500.0},    {-5, 500.0, 500.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, asked " << c.asked);
    ShaperExtras e;
    e.Configure(c.rate);
    e.SetDetectorHighPass(c.asked);
    EXPECT_EQ(e.DetectorHighPassHz(), c.used);
    // Asked before the rate: held by the rate that comes.
    ShaperExtras early;
    early.SetDetectorHighPass(c.asked);
    early.Configure(c.rate);
    EXPECT_EQ(early.DetectorHighPassHz(), c.used);
    auto s = NewState();
    const int32_t rate = c.rate > 0 ? c.rate : kRate;
    test::Start(*s, kDefaults, rate);
    std::vector<float> x = Music(3000, 2);
    e.Process(*s, x.data(), 3000, 2, nullptr);
    for (const AnalyzerSnapshot& entry : s->snapshots)
      for (int f = 0; f < kSnapshotFields; ++f)
        ASSERT_TRUE(std::isfinite(entry.*kSnapshotField[f]));
  }
}

// A 50 Hz hum at -12 dBFS with short 3 kHz clicks on top, every 0.25 s.
std::vector<float> HumAndClicks(long frames, bool hum, bool clicks) {
  std::vector<float> x(frames);
  for (long n = 0; n < frames; ++n) {
    double v = hum ? 8000.0 * std::sin(2.0 * std::numbers::pi * 50.0 * double(n) / kRate) : 0.0;
    const long t = n % 11025;
    if (clicks && n >= 11025 && t < 400)
      v += 8000.0 * std::exp(-double(t) / 44.1) *
           std::sin(2.0 * std::numbers::pi * 3000.0 * double(t) / kRate);
    x[n] = static_cast<float>(v);
  }
  return x;
}

struct AttackTrace {
  double quietEnv = 0.0;    // the attack follower's highest level well between clicks
  double clickRatio = 0.0;  // the lowest of the attack ratio's peaks at the clicks
};

AttackTrace Trace(const std::vector<float>& mono, double hz) {
  auto s = NewState();
  StartWith(*s, {"defaults", 64, 64, 1, 64});
  ShaperExtras e = Extras(1.0, hz);
  auto ring = std::make_unique<SnapshotRing>();
  RunExtras(e, *s, mono, 1, {256}, ring.get());
  AttackTrace t;
  t.clickRatio = HUGE_VAL;
  const long perClick = 11025;
  for (long click = 1; (click + 1) * perClick <= long(mono.size()); ++click) {
    double peak = 0.0;
    for (long n = click * perClick; n < (click + 1) * perClick; n += kFramesPerSnapshot) {
      const AnalyzerSnapshot& entry = ring->entries[n / kFramesPerSnapshot];
      peak = std::max(peak, double(entry.attackRatio));
      // From 150 ms after a click to the next: the follower has let go of it.
      if (n - click * perClick > 6615) t.quietEnv = std::max(t.quietEnv, double(entry.attackEnv));
    }
    t.clickRatio = std::min(t.clickRatio, peak);
  }
  return t;
}

TEST(DetectorHighPass, KeepsAHumFromTheAttackFollowerWhileClicksStillRaiseIt) {
  const long frames = 5 * 11025 + 11025;  // the ring holds 1024 entries: under 3 s
  const AttackTrace clicksAlone = Trace(HumAndClicks(frames, false, true), 0.0);
  const AttackTrace humOpen = Trace(HumAndClicks(frames, true, true), 0.0);
  const AttackTrace humFiltered = Trace(HumAndClicks(frames, true, true), 120.0);
  // The setting shows the fault it guards against: the hum holds the
  // follower up and the clicks barely raise the ratio over it.
  ASSERT_GT(humOpen.quietEnv, 6000.0);
  ASSERT_GT(clicksAlone.clickRatio, 2.0);
  ASSERT_LT(humOpen.clickRatio - 1.0, 0.5 * (clicksAlone.clickRatio - 1.0));
  // Filtered at 120 Hz: the hum is 30 dB down to the follower (about 250
  // here), and the clicks raise the ratio by half as much as alone (the
  // rest of the hum is in the slow envelope), many times more than unfiltered.
  EXPECT_LT(humFiltered.quietEnv, 400.0);
  EXPECT_GT(humFiltered.clickRatio - 1.0, 0.4 * (clicksAlone.clickRatio - 1.0));
  EXPECT_GT(humFiltered.clickRatio - 1.0, 20.0 * (humOpen.clickRatio - 1.0));
}

// Non-finite samples are silence to the filter: the followers and the
// smoothers run as they do for zeros there, and the filter goes on.
TEST(DetectorHighPass, NonFiniteSamplesDoNotPoisonIt) {
  const float kBad[] = {std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()};
  for (const float bad : kBad)
    for (const int channels : {2, 1}) {
      SCOPED_TRACE(testing::Message() << bad << ", " << channels << " channels");
      std::vector<float> x = Music(20000, channels), zeros = x;
      for (long n = 7000; n < 7040; ++n) {
        x[channels * n] = bad;
        zeros[channels * n] = 0.0f;
      }
      auto a = NewState(), b = NewState();
      StartWith(*a, kSettings[1]);
      StartWith(*b, kSettings[1]);
      ShaperExtras ea = Extras(1.0, 120.0), eb = Extras(1.0, 120.0);
      SnapshotRing ra, rb;
      const std::vector<float> ya = RunExtras(ea, *a, x, channels, {256}, &ra);
      const std::vector<float> yb = RunExtras(eb, *b, zeros, channels, {256}, &rb);
      const AnalyzerSnapshot* sa = channels == 2 ? a->snapshots : ra.entries;
      const AnalyzerSnapshot* sb = channels == 2 ? b->snapshots : rb.entries;
      for (int k = 0; k < 20000 / kFramesPerSnapshot; ++k)
        ASSERT_EQ(test::BitsOf(sa[k].attackEnv), test::BitsOf(sb[k].attackEnv)) << k;
      // The output: the bad samples pass the delay as they came; all else as
      // with zeros.
      for (size_t i = 0; i < ya.size(); ++i) {
        const long n = long(i) / channels;
        if (n >= 7000 + kDelay145 && n < 7040 + kDelay145 && long(i) % channels == 0)
          ASSERT_TRUE(std::isnan(bad) ? std::isnan(ya[i]) : ya[i] == bad) << i;
        else
          ASSERT_EQ(test::BitsOf(ya[i]), test::BitsOf(yb[i])) << i;
      }
    }
}

}  // namespace
}  // namespace kelbrin
