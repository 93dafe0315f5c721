// The parameter table against what each parameter is: the host's names,
// ranges and defaults, the LV2 names, and the laws in closed form, computed
// here without the laws of dsp/; the texts of the extras; the nearest-step
// rule at its bounds and ends; and the shared facts beside the table.
#include "dsp/parameter_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace kelbrin {
namespace {

// What the host and the front ends are told, entry by entry.
struct Expected {
  const char* name;
  const char* description;
  const char* symbol;  // null: no LV2 control of its own
  const char* label;
  int max;
  int defaultValue;
  Unit unit;
  bool extra;
};
constexpr Expected kExpected[kTableSize] = {
    {"MasterGain", "Master Gain", "mastergain", "Master gain", 128, 64, Unit::kDecibel, false},
    {"Bypass", "Bypass", nullptr, "Bypass", 1, 0, Unit::kNone, false},
    {"Attack", "Attack", "attack", "Attack", 128, 64, Unit::kSteps, false},
    {"Sustain", "Sustain", "sustain", "Sustain", 128, 64, Unit::kSteps, false},
    {"EnvFollower", "Use Hilbert Transformer", "envfollower", "Envelope follower", 1, 1,
     Unit::kNone, false},
    {"TC1a", "TC1a", "tc1a", "Attack fast cutoff", 128, 52, Unit::kHertz, false},
    {"TC1r", "TC1r", "tc1r", "Sustain fast cutoff", 128, 29, Unit::kHertz, false},
    {"TC2a", "TC2a", "tc2a", "Attack slow cutoff", 128, 108, Unit::kHertz, false},
    {"TC2r", "TC2r", "tc2r", "Sustain slow cutoff", 128, 76, Unit::kHertz, false},
    {"Ra", "Ra", "ra", "Attack release", 128, 85, Unit::kMillisecond, false},
    {"Rr", "Rr", "rr", "Sustain release", 128, 88, Unit::kMillisecond, false},
    {"Delay", "Delay", "delay", "Look-ahead", 128, 36, Unit::kMillisecond, false},
    {"Mix", "Mix", "mix", "Mix", 100, 100, Unit::kPercent, true},
    {"DetectorHP", "Detector high-pass", "detector_hp", "Detector high-pass", 100, 0, Unit::kHertz,
     true},
};

TEST(ParameterTable, NamesRangesDefaultsAndUnits) {
  for (int i = 0; i < kTableSize; ++i) {
    const Expected& e = kExpected[i];
    const ParameterRecord& p = Parameter(i);
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(p.name, e.name);
    EXPECT_STREQ(p.description, e.description);
    if (e.symbol)
      EXPECT_STREQ(p.symbol, e.symbol);
    else
      EXPECT_EQ(p.symbol, nullptr);
    EXPECT_STREQ(p.label, e.label);
    EXPECT_EQ(p.maxValue, e.max);
    EXPECT_EQ(p.defaultValue, e.defaultValue);
    EXPECT_EQ(p.unit, e.unit);
    EXPECT_EQ(p.extra, e.extra);
  }
}

// The one row of defaults that every test fixture starts from.
TEST(ParameterTable, DefaultRowIsTheMachines) {
  const uint8_t row[kParameterCount] = {64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36};
  EXPECT_EQ(std::memcmp(kDefaultValues.values, row, sizeof row), 0);
  const GlobalValues changed = WithDefaults({{kAttack, 110}, {kDelay, 0}});
  for (int i = 0; i < kParameterCount; ++i)
    EXPECT_EQ(changed.values[i], i == kAttack ? 110 : i == kDelay ? 0 : row[i]) << i;
}

// The laws in closed form, for the bytes that matter: the ends, the default
// and a few between.
double WorkingValue(int index, int v) {
  const double x = v;
  switch (index) {
    case kMasterGain: return std::pow(10.0, (x - 64.0) * 0.375 / 20.0);
    case kBypass:
    case kEnvFollower: return v != 0;
    case kAttack: {
      const double f = (x - 64.0) / 128.0;
      return f < 0 ? -8.0 * f * f : 4.0 * f * f;
    }
    case kSustain: {
      const double g = (x - 64.0) / 76.0;
      return g < 0 ? 8.0 * g * g * g : 2.0 * g * g;
    }
    case kTC1a:
    case kTC1r: return std::pow(1000.0, x / 128.0);
    case kTC2a:
    case kTC2r: return 0.1 * std::pow(100.0, x / 128.0);
    case kRa:
    case kRr: return 10.0 * std::pow(1000.0, x / 128.0);  // samples at 44.1 kHz
    case kDelay: return 4.0 * x + 1.0;                    // frames at 44.1 kHz
    case kMix: return x / 100.0;
    case kDetectorHP: return v == 0 ? 0.0 : 20.0 * std::pow(500.0 / 20.0, (x - 1.0) / 99.0);
  }
  return NAN;
}

// The same in the unit a user sets.
double UserValue(int index, int v) {
  switch (index) {
    case kMasterGain: return (v - 64) * 0.375;
    case kAttack:
    case kSustain: return v - 64;
    case kRa:
    case kRr:
    case kDelay: return WorkingValue(index, v) * 1000.0 / 44100.0;
    case kMix: return v;
    default: return WorkingValue(index, v);
  }
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fabs(b)); }

TEST(ParameterTable, LawsAreTheClosedForms) {
  for (int i = 0; i < kTableSize; ++i) {
    const ParameterRecord& p = Parameter(i);
    SCOPED_TRACE(p.name);
    for (int v : {0, 1, p.defaultValue, p.maxValue / 2, p.maxValue - 1, p.maxValue}) {
      EXPECT_PRED2(Near, p.law(v), WorkingValue(i, v)) << "v = " << v;
      EXPECT_PRED2(Near, p.value(v), UserValue(i, v)) << "v = " << v;
    }
  }
  // Ends that the texts and controls show.
  EXPECT_EQ(Parameter(kMasterGain).value(0), -24.0);
  EXPECT_EQ(Parameter(kMasterGain).value(128), 24.0);
  EXPECT_EQ(Parameter(kMasterGain).law(64), 1.0);
  EXPECT_EQ(Parameter(kAttack).law(0), -2.0);
  EXPECT_EQ(Parameter(kAttack).law(128), 1.0);
  EXPECT_EQ(Parameter(kTC1a).value(0), 1.0);
  EXPECT_EQ(Parameter(kTC1a).value(128), 1000.0);
  EXPECT_EQ(Parameter(kDelay).law(36), 145.0);
  EXPECT_EQ(Parameter(kDetectorHP).value(0), 0.0);
  EXPECT_PRED2(Near, Parameter(kDetectorHP).value(1), 20.0);
  EXPECT_PRED2(Near, Parameter(kDetectorHP).value(100), 500.0);
  EXPECT_EQ(Parameter(kMix).law(100), 1.0);
}

// Rising over the range, as the nearest-step bounds need; geometric steps
// positive but for an "off" at 0.
TEST(ParameterTable, ValuesRiseAndGeometricStepsArePositive) {
  for (const ParameterRecord& p : kParameterTable) {
    SCOPED_TRACE(p.name);
    for (int v = 1; v <= p.maxValue; ++v) EXPECT_LT(p.value(v - 1), p.value(v)) << v;
    if (p.spacing != Spacing::kLogarithmic) continue;
    for (int v = p.text == TextForm::kOffOrFixed2 ? 1 : 0; v <= p.maxValue; ++v)
      EXPECT_GT(p.value(v), 0.0) << v;
  }
}

// The machine's texts are checked in the format tests; here the extras',
// and that the machine's index range ends where the table's extras begin.
TEST(ParameterTable, TextsOfTheExtras) {
  const struct {
    int index;
    int value;
    const char* text;
  } cases[] = {
      {kMix, 100, "100.00 %"},       {kMix, 0, "0.00 %"},          {kMix, 37, "37.00 %"},
      {kDetectorHP, 0, "Off"},       {kDetectorHP, 1, "20.00 Hz"}, {kDetectorHP, 100, "500.00 Hz"},
      {kDetectorHP, 50, "98.39 Hz"},  // 20 x 25^(49/99)
      {kAttack, 110, "46"},          {kDelay, 36, "145"},
  };
  for (const auto& c : cases) {
    const char* text = FormatParameterText(c.index, c.value);
    ASSERT_NE(text, nullptr) << c.index;
    EXPECT_STREQ(text, c.text) << c.index << " " << c.value;
  }
  EXPECT_EQ(FormatParameterText(-1, 0), nullptr);
  EXPECT_EQ(FormatParameterText(kTableSize, 0), nullptr);
  EXPECT_EQ(FormatValue(kMix, 50), nullptr);  // not the machine's
  EXPECT_STREQ(FormatValue(kDelay, 36), "145");
}

// Nearest by difference for even steps and by ratio for geometric ones (by
// difference next to an "off" of 0); a value on a bound goes to the lower
// step; half a step beyond an end is in range, more is not (and gives the end).
TEST(ParameterTable, NearestStepAtBoundsAndEnds) {
  const double tcRatio = std::pow(1000.0, 1.0 / 128.0);
  const double tc52 = std::pow(1000.0, 52.0 / 128.0);
  const double hp1 = 20.0;
  const double hpRatio = std::pow(25.0, 1.0 / 99.0);
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    int index;
    double value;
    int step;
    bool inRange;
  } cases[] = {
      {kMasterGain, 0.0, 64, true},
      {kMasterGain, 0.1875, 64, true},
      {kMasterGain, 0.1876, 65, true},
      {kMasterGain, -24.0, 0, true},
      {kMasterGain, -24.1875, 0, true},
      {kMasterGain, -24.19, 0, false},
      {kMasterGain, 24.1875, 128, true},
      {kMasterGain, 24.2, 128, false},
      {kMasterGain, kInf, 128, false},
      {kMasterGain, -kInf, 0, false},
      {kMasterGain, kNan, 64, false},
      {kAttack, 46.0, 110, true},
      {kAttack, -64.5, 0, true},
      {kAttack, -64.6, 0, false},
      {kTC1a, tc52, 52, true},
      {kTC1a, tc52 * std::sqrt(tcRatio) * 0.9999, 52, true},
      {kTC1a, tc52 * std::sqrt(tcRatio) * 1.0001, 53, true},
      {kTC1a, 1.0 / std::sqrt(tcRatio) * 1.0001, 0, true},
      {kTC1a, 1.0 / std::sqrt(tcRatio) * 0.9999, 0, false},
      {kTC1a, 0.0, 0, false},
      {kTC1a, -5.0, 0, false},
      {kTC1a, 1000.0 * std::sqrt(tcRatio) * 0.9999, 128, true},
      {kTC1a, 1000.0 * std::sqrt(tcRatio) * 1.0001, 128, false},
      {kDelay, 0.0, 0, true},
      {kDelay, 3.3, 36, true},
      {kEnvFollower, 0.4, 0, true},
      {kEnvFollower, 0.6, 1, true},
      {kEnvFollower, 1.6, 1, false},
      {kMix, 50.0, 50, true},
      {kMix, 100.5, 100, true},
      {kMix, 101.0, 100, false},
      {kDetectorHP, 0.0, 0, true},
      {kDetectorHP, 9.99, 0, true},
      {kDetectorHP, 10.01, 1, true},
      {kDetectorHP, -10.0, 0, true},
      {kDetectorHP, -10.1, 0, false},
      {kDetectorHP, hp1 * std::sqrt(hpRatio) * 0.9999, 1, true},
      {kDetectorHP, hp1 * std::sqrt(hpRatio) * 1.0001, 2, true},
      {kDetectorHP, 500.0, 100, true},
      {kDetectorHP, 520.0, 100, false},
  };
  for (const auto& c : cases) {
    const NearestStep n = FindNearestStep(Parameter(c.index), c.value);
    EXPECT_EQ(n.step, c.step) << Parameter(c.index).name << " " << c.value;
    EXPECT_EQ(n.inRange, c.inRange) << Parameter(c.index).name << " " << c.value;
  }
}

// Every step's own value, in every entry, comes back as that step.
TEST(ParameterTable, EveryStepIsItsOwnNearest) {
  for (const ParameterRecord& p : kParameterTable)
    for (int v = 0; v <= p.maxValue; ++v) {
      const NearestStep n = FindNearestStep(p, p.value(v));
      EXPECT_EQ(n.step, v) << p.name;
      EXPECT_TRUE(n.inRange) << p.name << " " << v;
    }
}

TEST(SharedFacts, LookAheadFullScaleModeAndMilliseconds) {
  auto s = std::make_unique<ShaperState>();
  const struct {
    int32_t mono;
    int32_t stereo;
    int32_t monoFrames;
    int32_t stereoFrames;
  } cases[] = {
      {5, 145, 5, 145},   {0, 0, 2048, 2048},     {2048, 1, 2048, 1},
      {1, 2048, 1, 2048}, {-3, 4000, 2048, 2048},
  };
  for (const auto& c : cases) {
    s->monoDelay.length = c.mono;
    s->stereoDelay.length = c.stereo;
    EXPECT_EQ(LookAheadFrames(*s, 1), c.monoFrames) << c.mono;
    EXPECT_EQ(LookAheadFrames(*s, 2), c.stereoFrames) << c.stereo;
  }
  EXPECT_EQ(kFullScale, 32768.0);
  EXPECT_TRUE(kProcessMode < 0 || kProcessMode > 2);  // 0, 1 and 2 leave the buffer alone
  EXPECT_EQ(laws::MillisecondsAt44100(44.1), 1.0);
  EXPECT_EQ(laws::MillisecondsAt44100(441.0), 10.0);
  EXPECT_EQ(laws::SamplesAt44100(10.0), 441.0);
}

}  // namespace
}  // namespace kelbrin
