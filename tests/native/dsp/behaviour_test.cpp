// What a user of the effect hears: onsets boosted or cut by Attack, decays
// lifted or shortened by Sustain, steady tones and silence left alone, one
// gain for both channels, and the Hilbert pair in quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/blocks.h"
#include "dsp/shaper.h"
#include "support.h"

namespace kelbrin {
namespace {

using test::kRate;
using test::NewState;

constexpr int kDelayFrames = 145;  // the default Delay byte at 44100 Hz
constexpr double kAmplitude = 10000.0;

struct Shaping {
  const char* name;
  int attack;
  int sustain;
  int envFollower;
};

// Mono output of the shaper with the defaults except the given bytes.
std::vector<float> Shape(const std::vector<float>& in, int attack, int sustain, int envFollower) {
  auto s = NewState();
  test::Start(
      *s,
      {64, 0, uint8_t(attack), uint8_t(sustain), uint8_t(envFollower), 52, 29, 108, 76, 85, 88, 36},
      kRate);
  std::vector<float> out = in;
  for (size_t done = 0; done < out.size(); done += 256)
    ProcessMono(*s, out.data() + done, int32_t(std::min<size_t>(256, out.size() - done)), 3);
  return out;
}

double PeakOf(const std::vector<float>& x, long from, long count) {
  double p = 0.0;
  for (long n = from; n < from + count; ++n) p = std::max(p, std::fabs(double(x[n])));
  return p;
}

double EnergyOf(const std::vector<float>& x, long from, long count) {
  double e = 0.0;
  for (long n = from; n < from + count; ++n) e += double(x[n]) * double(x[n]);
  return e;
}

// Half a second of silence, then a 1 kHz tone.
constexpr long kOnset = kRate / 2;
std::vector<float> Onset() {
  std::vector<float> x(kRate);
  for (long n = kOnset; n < long(x.size()); ++n) x[n] = test::SineAt(1000, kAmplitude, n - kOnset);
  return x;
}

TEST(Behaviour, AttackBoostsOrCutsAnOnsetAfterSilence) {
  const long ms = kRate / 1000;
  for (const int env : {1, 0}) {
    const std::vector<float> in = Onset();
    // The first millisecond of the tone as it leaves the delay.
    const long start = kOnset + kDelayFrames;
    const double neutral = PeakOf(Shape(in, 64, 64, env), start, ms);
    EXPECT_NEAR(neutral, PeakOf(in, kOnset, ms), 1e-9) << "envelope " << env;
    const double boosted = PeakOf(Shape(in, 128, 64, env), start, ms);
    const double cut = PeakOf(Shape(in, 0, 64, env), start, ms);
    EXPECT_GT(boosted, 1.5 * neutral) << "envelope " << env;
    EXPECT_LT(cut, neutral / 1.5) << "envelope " << env;
    // Half a second later the tone is steady and passes at nearly unity.
    const long late = kOnset + kRate / 2 - 10 * ms;
    for (const int attack : {0, 128})
      EXPECT_NEAR(PeakOf(Shape(in, attack, 64, env), late, 5 * ms), kAmplitude, 0.02 * kAmplitude)
          << "envelope " << env << ", attack " << attack;
  }
}

TEST(Behaviour, SustainLiftsOrShortensADecay) {
  // 0.3 s of a 1 kHz tone, then a 50 ms exponential decay.
  const long stop = long(0.3 * kRate);
  std::vector<float> in(kRate);
  for (long n = 0; n < long(in.size()); ++n) {
    const double env = n < stop ? 1.0 : std::exp(-double(n - stop) / (0.05 * kRate));
    in[n] = static_cast<float>(env * kAmplitude *
                               std::sin(2.0 * std::numbers::pi * 1000.0 * n / kRate));
  }
  // The tail from one time constant after the stop on.
  const long from = stop + long(0.05 * kRate), tail = long(0.25 * kRate);
  const double input = EnergyOf(in, from, tail);
  for (const int env : {1, 0}) {
    const double lifted = EnergyOf(Shape(in, 64, 128, env), from + kDelayFrames, tail);
    const double neutral = EnergyOf(Shape(in, 64, 64, env), from + kDelayFrames, tail);
    const double shortened = EnergyOf(Shape(in, 64, 0, env), from + kDelayFrames, tail);
    EXPECT_NEAR(neutral, input, 1e-6 * input);
    EXPECT_GT(lifted, 2.0 * input) << "envelope " << env;
    EXPECT_LT(shortened, input / 2.0) << "envelope " << env;
  }
}

TEST(Behaviour, SteadySineSettlesToUnityGain) {
  const Shaping shapings[] = {{"strongest boost", 128, 128, 1},
                              {"strongest cut", 0, 0, 1},
                              {"peak boost", 128, 128, 0},
                              {"peak cut", 0, 0, 0}};
  for (const double hz : {100.0, 1000.0, 5000.0}) {
    std::vector<float> in(2 * kRate);
    for (long n = 0; n < long(in.size()); ++n) in[n] = test::SineAt(hz, kAmplitude, n);
    const long from = long(in.size()) - kRate / 4;
    for (const Shaping& s : shapings) {
      const std::vector<float> out = Shape(in, s.attack, s.sustain, s.envFollower);
      const double gain =
          std::sqrt(EnergyOf(out, from, kRate / 4) / EnergyOf(in, from - kDelayFrames, kRate / 4));
      EXPECT_NEAR(gain, 1.0, 0.01) << s.name << " at " << hz << " Hz";
    }
  }
}

TEST(Behaviour, SilenceStaysExactlySilence) {
  for (const int env : {1, 0}) {
    // Silence from the start, and silence once a burst has left the delay.
    std::vector<float> in(20000);
    for (long n = 5000; n < 8000; ++n) in[n] = test::SineAt(700, kAmplitude, n);
    const std::vector<float> out = Shape(in, 128, 0, env);
    for (long n = 0; n < 5000 + kDelayFrames; ++n) ASSERT_EQ(test::BitsOf(out[n]), 0u) << n;
    for (long n = 8000 + kDelayFrames; n < long(out.size()); ++n)
      ASSERT_EQ(test::BitsOf(out[n]), 0u) << n;
    std::vector<float> st(2 * 5000, 0.0f);
    auto s = NewState();
    test::Start(*s, {100, 0, 0, 128, uint8_t(env), 52, 29, 108, 76, 85, 88, 36}, kRate);
    ProcessStereo(*s, st.data(), 5000, 3);
    for (const float v : st) ASSERT_EQ(test::BitsOf(v), 0u);
  }
}

// Left: a quiet steady tone. Right: loud bursts. The linked envelopes give
// both channels the gain of the right channel's bursts.
TEST(Behaviour, ALoudRightChannelShapesBothChannelsEqually) {
  const long frames = 3 * kRate;
  auto bursts = [](long n) { return n % 13230 < 4410 ? test::SineAt(2000, kAmplitude, n) : 0.0f; };
  for (const int env : {1, 0}) {
    std::vector<float> in(2 * frames), quietAlone(2 * frames);
    for (long n = 0; n < frames; ++n) {
      in[2 * n] = quietAlone[2 * n] = test::SineAt(200, 100.0, n);
      in[2 * n + 1] = bursts(n);
    }
    const uint8_t bytes[12] = {64, 0, 128, 128, uint8_t(env), 52, 29, 108, 76, 85, 88, 36};
    auto s = NewState();
    test::Start(*s, bytes, kRate);
    const std::vector<float> out = test::RunInCalls(*s, in, 2, {512}, ProcessStereo);
    auto alone = NewState();
    test::Start(*alone, bytes, kRate);
    const std::vector<float> outAlone =
        test::RunInCalls(*alone, quietAlone, 2, {512}, ProcessStereo);

    double widest = 0.0, widestAlone = 0.0;
    long compared = 0;
    for (long n = kRate; n < frames; ++n) {  // after the quiet tone's own onset
      const double left = in[2 * (n - kDelayFrames)];
      const double right = in[2 * (n - kDelayFrames) + 1];
      if (std::fabs(left) < 20.0) continue;
      const double gainLeft = double(out[2 * n]) / left;
      widest = std::max(widest, std::fabs(gainLeft - 1.0));
      widestAlone = std::max(widestAlone, std::fabs(double(outAlone[2 * n]) / left - 1.0));
      if (std::fabs(right) > 1000.0) {
        ASSERT_NEAR(gainLeft, double(out[2 * n + 1]) / right, 1e-5 * gainLeft) << "frame " << n;
        ++compared;
      }
    }
    EXPECT_GT(compared, kRate / 4);
    EXPECT_GT(widest, 0.5) << "the bursts shape the quiet channel";
    EXPECT_LT(widestAlone, 0.02) << "alone, the quiet steady tone is left at unity";
  }
}

TEST(Behaviour, ZeroExponentsGiveTheDelayedInputTimesMasterGain) {
  const double gain = std::pow(10.0, (100 - 64) * 0.018750000000000003);
  const int length = 41;  // Delay 10
  for (const int env : {1, 0}) {
    for (const int channels : {2, 1}) {
      auto s = NewState();
      test::Start(*s, {100, 0, 64, 64, uint8_t(env), 52, 29, 108, 76, 85, 88, 10}, kRate);
      std::vector<float> in = test::MusicLikeStereo(6000);
      if (channels == 1) in = test::LeftOf(in);
      const std::vector<float> out = test::RunInCalls(*s, in, channels, {100, 31},
                                                      channels == 2 ? ProcessStereo : ProcessMono);
      for (long i = 0; i < long(out.size()); ++i) {
        const long from = i - channels * length;
        const float expected = from < 0 ? 0.0f : float(double(in[from]) * gain);
        ASSERT_EQ(out[i], expected) << "channels " << channels << ", float " << i;
      }
    }
  }
}

// Steady-state amplitude and phase of one chain output for a unit sine, by
// correlation over one second (a whole number of cycles for whole Hz).
struct Tone {
  double amplitude;
  double degrees;
};

void MeasurePair(double hz, Tone& first, Tone& second) {
  HilbertPair pair;
  const double w = 2.0 * std::numbers::pi * hz / kRate;
  for (long n = 0; n < kRate; ++n) pair.Tick(float(std::sin(w * n)));  // settle
  double i1 = 0, q1 = 0, i2 = 0, q2 = 0;
  for (long n = kRate; n < 2 * kRate; ++n) {
    const HilbertOutputs o = pair.Tick(float(std::sin(w * n)));
    i1 += double(o.first) * std::sin(w * n), q1 += double(o.first) * std::cos(w * n);
    i2 += double(o.second) * std::sin(w * n), q2 += double(o.second) * std::cos(w * n);
  }
  first = {2.0 * std::hypot(i1, q1) / kRate, std::atan2(q1, i1) * 180.0 / std::numbers::pi};
  second = {2.0 * std::hypot(i2, q2) / kRate, std::atan2(q2, i2) * 180.0 / std::numbers::pi};
}

double Wrap(double degrees) { return std::remainder(degrees, 360.0); }

// Both chains answer the same sample with no delay in front of either.
// They are then a quarter period apart once chain1 is taken one sample
// later: chain1 - chain2 = -90 degrees + one sample of phase.
TEST(Behaviour, HilbertChainsAreInQuadratureUpToOneSample) {
  struct Case {
    double hz;
    double toleranceDegrees;
  };
  const Case cases[] = {{20, 1.5},    {40, 1.0},    {100, 1.0},   {440, 1.0},
                        {1000, 1.0},  {3000, 1.0},  {5000, 1.0},  {10000, 1.0},
                        {12000, 1.0}, {15000, 1.0}, {18000, 1.0}, {20000, 1.0}};
  for (const Case& c : cases) {
    Tone a, b;
    MeasurePair(c.hz, a, b);
    EXPECT_NEAR(a.amplitude, 1.0, 1e-3) << c.hz << " Hz";  // all-pass: flat magnitude
    EXPECT_NEAR(b.amplitude, 1.0, 1e-3) << c.hz << " Hz";
    const double oneSample = 360.0 * c.hz / kRate;
    EXPECT_NEAR(Wrap(a.degrees - b.degrees - (-90.0 + oneSample)), 0.0, c.toleranceDegrees)
        << c.hz << " Hz";
  }
}

// Where that sample of phase is small, the pair as it stands is close to
// 90 degrees apart: the low band that sets the envelope of bass and voice.
TEST(Behaviour, HilbertChainsAreNinetyDegreesApartInTheLowBand) {
  struct Case {
    double hz;
    double toleranceDegrees;
  };
  const Case cases[] = {{30, 2.0}, {40, 2.0}, {60, 2.0}, {100, 2.0}, {150, 2.0}, {200, 2.0}};
  for (const Case& c : cases) {
    Tone a, b;
    MeasurePair(c.hz, a, b);
    EXPECT_NEAR(Wrap(a.degrees - b.degrees), -90.0, c.toleranceDegrees) << c.hz << " Hz";
  }
}

}  // namespace
}  // namespace kelbrin
