// What each parameter means, written once: the twelve of the machine, in the
// host's order, then the extras that only the front ends (the LV2 plugin and
// kelbrin) offer. The machine's records, FormatValue, the LV2 controls and
// their TTL, and kelbrin's settings and `params` all read this table.
//
// Invariants: entries 0..11 are the machine's parameters at their
// ParameterIndex; every range starts at 0; every default lies within its
// range, and the no-value marker 255 lies beyond every range; `value` is
// monotonic over the range (rising, so that the nearest step is found by
// bounds), and for logarithmic spacing positive but at a step 0 of 0.
// Everything here is constant and constexpr, so that the DLL holds its
// records as constant data.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/laws.h"
#include "dsp/shaper.h"

namespace kelbrin {

// The extras, after the machine's parameters.
enum ExtraIndex : int {
  kMix = kParameterCount,
  kDetectorHP,
};
inline constexpr int kExtraCount = 2;
inline constexpr int kTableSize = kParameterCount + kExtraCount;

// The unit of the value a user sets (an LV2 port's value, a value that
// kelbrin's --set takes).
enum class Unit {
  kNone,  // a switch's positions
  kDecibel,
  kHertz,
  kMillisecond,
  kPercent,
  kSteps,  // signed steps from a centre that leaves the sound as it is
};

// The unit as people write it: "dB", "Hz", "ms", "%", "" for none.
constexpr const char* UnitSymbol(Unit unit) {
  switch (unit) {
    case Unit::kDecibel: return "dB";
    case Unit::kHertz: return "Hz";
    case Unit::kMillisecond: return "ms";
    case Unit::kPercent: return "%";
    case Unit::kNone:
    case Unit::kSteps: break;
  }
  return "";
}

// How neighbouring steps are spaced, and so how "nearest" is measured.
enum class Spacing {
  kLinear,       // even steps: nearest by difference
  kLogarithmic,  // geometric steps: nearest by ratio (by difference next to a step of 0)
};

// How the value text writes the byte.
enum class TextForm {
  kFixed2,       // shown(v) with two decimals and `suffix`
  kInteger,      // shown(v), a whole number
  kWords,        // words[0] for 0, words[1] for any other byte
  kOffOrFixed2,  // words[0] for 0, else as kFixed2
};

struct ParameterRecord {
  const char* name;         // as the host shows it: "MasterGain"; kelbrin's --set name
  const char* description;  // the host's description
  const char* symbol;       // LV2 symbol; null where the host's own switch stands in (Bypass)
  const char* label;        // LV2 name
  int maxValue;             // the range is 0..maxValue
  int defaultValue;
  double (*law)(int v);    // what the shaper works with (times and lengths at 44100 Hz)
  Unit unit;               // of `value`
  double (*value)(int v);  // the byte in `unit`: what an LV2 port and --set take
  Spacing spacing;         // of `value`
  TextForm text;
  double (*shown)(int v) = nullptr;  // the number that the text writes (null for kWords)
  const char* suffix = "";           // after that number
  const char* textUnit = "";         // the number's unit where the text does not write it
  const char* words[2] = {};         // for kWords, and words[0] for 0 in kOffOrFixed2
  const char* lawText = "";          // the law of v, for people
  bool lawRangeInText = false;       // lawText is followed by the range of `law` over the bytes
  const char* rangeNote = "";        // follows the range in `value`'s unit, for people
  const char* accepts = "";          // examples of what --set takes besides the byte
  bool extra = false;                // the front ends' own, not the machine's
};

// The pairs of the attack and the sustain side that share a law: the
// smoothers' cutoffs (fast and slow) and the followers' release times. The
// host shows their names as their descriptions.
struct SmootherLaw {
  double (*hz)(int v);
  const char* lawText;
  const char* accepts;
};
inline constexpr SmootherLaw kFast = {laws::FastCutoffHz, "1000^(v / 128) Hz", "16.5Hz, 1kHz"};
inline constexpr SmootherLaw kSlow = {laws::SlowCutoffHz, "0.1 x 100^(v / 128) Hz", "2.5Hz"};

constexpr ParameterRecord Smoother(const char* name, const char* symbol, const char* label,
                                   int defaultValue, const SmootherLaw& law) {
  return {.name = name,
          .description = name,
          .symbol = symbol,
          .label = label,
          .maxValue = 128,
          .defaultValue = defaultValue,
          .law = law.hz,
          .unit = Unit::kHertz,
          .value = law.hz,
          .spacing = Spacing::kLogarithmic,
          .text = TextForm::kFixed2,
          .shown = law.hz,
          .textUnit = "Hz",
          .lawText = law.lawText,
          .accepts = law.accepts};
}

constexpr ParameterRecord Release(const char* name, const char* symbol, const char* label,
                                  int defaultValue) {
  return {.name = name,
          .description = name,
          .symbol = symbol,
          .label = label,
          .maxValue = 128,
          .defaultValue = defaultValue,
          .law = laws::ReleaseTime,
          .unit = Unit::kMillisecond,
          .value = laws::ReleaseTimeMs,
          .spacing = Spacing::kLogarithmic,
          .text = TextForm::kFixed2,
          .shown = laws::ReleaseTime,
          .textUnit = "samples at 44.1 kHz",
          .lawText = "10 x 1000^(v / 128) samples at 44.1 kHz, scaled to the rate",
          .accepts = "22ms, 0.1s"};
}

inline constexpr std::array<ParameterRecord, kTableSize> kParameterTable = {{
    {.name = "MasterGain",
     .description = "Master Gain",
     .symbol = "mastergain",
     .label = "Master gain",
     .maxValue = 128,
     .defaultValue = 64,
     .law = laws::MasterGain,
     .unit = Unit::kDecibel,
     .value = laws::MasterGainDb,
     .spacing = Spacing::kLinear,
     .text = TextForm::kFixed2,
     .shown = laws::MasterGainDb,
     .suffix = " dB",
     .lawText = "(v - 64) x 0.375 dB",
     .accepts = "+6dB, -3.5dB"},
    {.name = "Bypass",
     .description = "Bypass",
     .symbol = nullptr,
     .label = "Bypass",
     .maxValue = 1,
     .defaultValue = 0,
     .law = laws::Switch,
     .unit = Unit::kNone,
     .value = laws::Switch,
     .spacing = Spacing::kLinear,
     .text = TextForm::kWords,
     .words = {"Off", "On"},
     .lawText = "0 off, 1 on",
     .accepts = "off, on"},
    {.name = "Attack",
     .description = "Attack",
     .symbol = "attack",
     .label = "Attack",
     .maxValue = 128,
     .defaultValue = 64,
     .law = laws::AttackExponent,
     .unit = Unit::kSteps,
     .value = laws::CentreDistance,
     .spacing = Spacing::kLinear,
     .text = TextForm::kInteger,
     .shown = laws::CentreDistance,
     .lawText = "exponent 4 f^2 above 64, -8 f^2 below, f = (v - 64) / 128",
     .lawRangeInText = true,
     .rangeNote = " from the centre 64",
     .accepts = "+46, -20 (distance from 64)"},
    {.name = "Sustain",
     .description = "Sustain",
     .symbol = "sustain",
     .label = "Sustain",
     .maxValue = 128,
     .defaultValue = 64,
     .law = laws::SustainExponent,
     .unit = Unit::kSteps,
     .value = laws::CentreDistance,
     .spacing = Spacing::kLinear,
     .text = TextForm::kInteger,
     .shown = laws::CentreDistance,
     .lawText = "exponent 2 g^2 above 64, 8 g^3 below, g = (v - 64) / 76",
     .lawRangeInText = true,
     .rangeNote = " from the centre 64",
     .accepts = "+46, -20 (distance from 64)"},
    {.name = "EnvFollower",
     .description = "Use Hilbert Transformer",
     .symbol = "envfollower",
     .label = "Envelope follower",
     .maxValue = 1,
     .defaultValue = 1,
     .law = laws::Switch,
     .unit = Unit::kNone,
     .value = laws::Switch,
     .spacing = Spacing::kLinear,
     .text = TextForm::kWords,
     .words = {"Peak", "Hilbert"},
     .lawText = "0 peak of the sample, 1 Hilbert magnitude",
     .accepts = "peak, hilbert"},
    Smoother("TC1a", "tc1a", "Attack fast cutoff", 52, kFast),
    Smoother("TC1r", "tc1r", "Sustain fast cutoff", 29, kFast),
    Smoother("TC2a", "tc2a", "Attack slow cutoff", 108, kSlow),
    Smoother("TC2r", "tc2r", "Sustain slow cutoff", 76, kSlow),
    Release("Ra", "ra", "Attack release", 85),
    Release("Rr", "rr", "Sustain release", 88),
    {.name = "Delay",
     .description = "Delay",
     .symbol = "delay",
     .label = "Look-ahead",
     .maxValue = 128,
     .defaultValue = 36,
     .law = laws::LookAheadSamples,
     .unit = Unit::kMillisecond,
     .value = laws::LookAheadMs,
     .spacing = Spacing::kLinear,
     .text = TextForm::kInteger,
     .shown = laws::LookAheadSamples,
     .textUnit = "frames at 44.1 kHz",
     .lawText = "4 v + 1 samples at 44.1 kHz, scaled to the rate",
     .accepts = "3.3ms"},
    {.name = "Mix",
     .description = "Mix",
     .symbol = "mix",
     .label = "Mix",
     .maxValue = 100,
     .defaultValue = 100,
     .law = laws::MixFraction,
     .unit = Unit::kPercent,
     .value = laws::MixPercent,
     .spacing = Spacing::kLinear,
     .text = TextForm::kFixed2,
     .shown = laws::MixPercent,
     .suffix = " %",
     .lawText = "v % shaped, the rest the input delayed by the look-ahead",
     .accepts = "50%",
     .extra = true},
    {.name = "DetectorHP",
     .description = "Detector high-pass",
     .symbol = "detector_hp",
     .label = "Detector high-pass",
     .maxValue = 100,
     .defaultValue = 0,
     .law = laws::DetectorHighPassHz,
     .unit = Unit::kHertz,
     .value = laws::DetectorHighPassHz,
     .spacing = Spacing::kLogarithmic,
     .text = TextForm::kOffOrFixed2,
     .shown = laws::DetectorHighPassHz,
     .suffix = " Hz",
     .words = {"Off", nullptr},
     .lawText = "0 off, else 20 x 25^((v - 1) / 99) Hz, on what the followers see",
     .accepts = "120Hz, off",
     .extra = true},
}};

// The record of table index `index` (0..kTableSize - 1).
constexpr const ParameterRecord& Parameter(int index) { return kParameterTable[size_t(index)]; }

// One host tick with every machine parameter at its default: the row a
// machine starts from.
constexpr GlobalValues DefaultValues() {
  GlobalValues tick{};
  for (int i = 0; i < kParameterCount; ++i)
    tick.values[i] = static_cast<uint8_t>(kParameterTable[size_t(i)].defaultValue);
  return tick;
}
inline constexpr GlobalValues kDefaultValues = DefaultValues();

// A tick of the defaults with some bytes changed, for code that sets a few
// parameters: WithDefaults({{kAttack, 110}, {kSustain, 20}}).
struct ParameterByte {
  int index;
  uint8_t value;
};
template <size_t N>
constexpr GlobalValues WithDefaults(const ParameterByte (&changes)[N]) {
  GlobalValues tick = kDefaultValues;
  for (const ParameterByte& c : changes) tick.values[c.index] = c.value;
  return tick;
}

static_assert(
    [] {
      for (const ParameterRecord& p : kParameterTable)
        if (p.maxValue <= 0 || p.maxValue >= kNoValue || p.defaultValue < 0 ||
            p.defaultValue > p.maxValue)
          return false;
      return true;
    }(),
    "every default within its range, and 255 beyond every range");

// The text of a table entry's value: FormatValue's for the machine's
// parameters, and in the same form for the extras; null for an index
// outside the table. It lives in FormatValue's shared buffer.
const char* FormatParameterText(int32_t tableIndex, int32_t value);

// The nearest-step rule, shared by every front end. Between the values a
// and b of two neighbouring steps lies the bound above which b is the
// nearer: their midpoint, by ratio for geometric steps (by difference where
// a step is 0, which has no ratio). A value on a bound goes to the lower step.
inline double StepBound(Spacing spacing, double a, double b) {
  return spacing == Spacing::kLogarithmic && a > 0.0 ? std::sqrt(a * b) : a + (b - a) * 0.5;
}

// The nearest step of `value` among the bytes of `p`: a value beyond the
// ends gives the end (as for a port, which has no one to tell); `inRange`
// says whether it lay within half a step beyond them, by the same measure
// (for a user, who is told otherwise). NaN gives the default, out of range.
struct NearestStep {
  int step;
  bool inRange;
};
NearestStep FindNearestStep(const ParameterRecord& p, double value);

}  // namespace kelbrin
