#include "lv2/controls.h"

#include <cmath>

#include "dsp/laws.h"

namespace kelbrin::lv2 {

// Defaults and ranges are the machine's parameter records.
const ControlSpec kControls[kControlCount] = {
    {kMasterGain, "mastergain", "Master gain", Unit::kDecibel, Spacing::kLinear, 128, 64, false, false},
    {kAttack, "attack", "Attack", Unit::kSteps, Spacing::kLinear, 128, 64, true, false},
    {kSustain, "sustain", "Sustain", Unit::kSteps, Spacing::kLinear, 128, 64, true, false},
    {kEnvFollower, "envfollower", "Envelope follower", Unit::kNone, Spacing::kLinear, 1, 1, true, true},
    {kTC1a, "tc1a", "Attack fast cutoff", Unit::kHertz, Spacing::kLogarithmic, 128, 52, false, false},
    {kTC1r, "tc1r", "Sustain fast cutoff", Unit::kHertz, Spacing::kLogarithmic, 128, 29, false, false},
    {kTC2a, "tc2a", "Attack slow cutoff", Unit::kHertz, Spacing::kLogarithmic, 128, 108, false, false},
    {kTC2r, "tc2r", "Sustain slow cutoff", Unit::kHertz, Spacing::kLogarithmic, 128, 76, false, false},
    {kRa, "ra", "Attack release", Unit::kMillisecond, Spacing::kLogarithmic, 128, 85, false, false},
    {kRr, "rr", "Sustain release", Unit::kMillisecond, Spacing::kLogarithmic, 128, 88, false, false},
    {kDelay, "delay", "Look-ahead", Unit::kMillisecond, Spacing::kLinear, 128, 36, false, false},
};

namespace {
// Samples at 44100 Hz to milliseconds.
double Milliseconds(double samplesAt44100) { return samplesAt44100 / 44.1; }
}  // namespace

double StepValue(ParameterIndex parameter, int v) {
  switch (parameter) {
    case kMasterGain: return double(v - 64) * 0.375;  // dB, as the value text shows it
    case kAttack:
    case kSustain: return double(v - 64);  // distance from the centre
    case kTC1a:
    case kTC1r: return laws::FastCutoffHz(v);
    case kTC2a:
    case kTC2r: return laws::SlowCutoffHz(v);
    case kRa:
    case kRr: return Milliseconds(laws::ReleaseTime(v));
    case kDelay: return Milliseconds(double(4 * v + 1));  // the look-ahead at 44100 Hz
    default: return double(v);
  }
}

const ExtraSpec kExtraControls[kExtraCount] = {
    {Extra::kMix, "mix", "Mix", Unit::kPercent, Spacing::kLinear, 100, 100},
    {Extra::kDetectorHighPass, "detector_hp", "Detector high-pass", Unit::kHertz, Spacing::kLogarithmic,
     100, 0},
};

// TODO(table): the laws of the parameter table once it lands.
double ExtraWorkingValue(Extra extra, int v) {
  if (extra == Extra::kMix) return double(v) / 100.0;
  return v == 0 ? 0.0 : 20.0 * std::pow(25.0, double(v - 1) / 99.0);
}

double ExtraStepValue(Extra extra, int v) {
  return extra == Extra::kMix ? double(v) : ExtraWorkingValue(extra, v);
}

StepMap::StepMap(const ControlSpec& spec)
    : maxStep_(spec.maxStep), defaultStep_(static_cast<uint8_t>(spec.defaultStep)) {
  for (int v = 0; v <= maxStep_; ++v) values_[v] = StepValue(spec.parameter, v);
  SetBounds(spec.spacing);
}

StepMap::StepMap(const ExtraSpec& spec)
    : maxStep_(spec.maxStep), defaultStep_(static_cast<uint8_t>(spec.defaultStep)) {
  for (int v = 0; v <= maxStep_; ++v) values_[v] = ExtraStepValue(spec.extra, v);
  SetBounds(spec.spacing);
}

// Geometric steps that start at 0 (the high-pass's "off") have no ratio to
// their first neighbour: that bound lies halfway, by difference.
void StepMap::SetBounds(Spacing spacing) {
  for (int v = 0; v < maxStep_; ++v) {
    const double a = values_[v];
    const double b = values_[v + 1];
    const bool ratio = spacing == Spacing::kLogarithmic && a > 0.0;
    bounds_[v] = ratio ? std::sqrt(a * b) : a + (b - a) * 0.5;
  }
}

uint8_t StepMap::Nearest(float value) const {
  if (std::isnan(value)) return defaultStep_;
  const double x = double(value);
  // The first bound that x does not exceed; the bounds rise with the step.
  int lo = 0;
  int hi = maxStep_;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (x > bounds_[mid])
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<uint8_t>(lo);
}

}  // namespace kelbrin::lv2
