// The plugin's control ports: one per parameter of the shaper except Bypass
// (the host's own bypass stands in for it), in the units a user thinks in.
//
// Every control is a view of the machine's own steps: the byte v from 0 to
// the parameter's maximum, and the value in the port's unit that the
// parameter's law gives for it, all from the parameter table. A port value
// maps to the nearest step (the table's rule), so any setting renders
// exactly what the machine renders for that byte. The same table writes the
// TTL's ranges and defaults and maps the values at run time.
#pragma once

#include <cstdint>

#include "dsp/parameter_table.h"

namespace kelbrin::lv2 {

// A control as a port shows it, made from the parameter's record.
struct ControlInfo {
  int parameter;  // index in the parameter table: the machine's parameter, or an extra
  const char* symbol;
  const char* name;
  Unit unit;
  Spacing spacing;
  int maxStep;       // highest byte of the parameter's range (its lowest is 0)
  int defaultStep;   // the parameter's default byte
  bool integer;      // values are whole numbers
  bool enumeration;  // a choice between named ways of working (the record's words)
};

constexpr ControlInfo Control(int parameter) {
  const ParameterRecord& p = Parameter(parameter);
  const bool whole = p.unit == Unit::kSteps || p.unit == Unit::kNone;
  return {parameter,      p.symbol, p.label, p.unit, p.spacing, p.maxValue,
          p.defaultValue, whole,    p.text == TextForm::kWords};
}

inline constexpr int kControlCount = 11;
inline constexpr int kMaxSteps = 129;

// In port order: the machine's parameters but Bypass.
inline constexpr ControlInfo kControls[kControlCount] = {
    Control(kMasterGain), Control(kAttack), Control(kSustain), Control(kEnvFollower),
    Control(kTC1a),       Control(kTC1r),   Control(kTC2a),    Control(kTC2r),
    Control(kRa),         Control(kRr),     Control(kDelay),
};

// The extras beside the machine's parameters, which only the front ends
// offer: the dry/wet mix and the high-pass on what the envelope followers
// see, in port order. Their steps map as the machine's do.
inline constexpr ControlInfo kExtraControls[kExtraCount] = {Control(kMix), Control(kDetectorHP)};

static_assert([] {
  for (const ControlInfo& c : kControls)
    if (c.symbol == nullptr || c.maxStep + 1 > kMaxSteps) return false;
  for (const ControlInfo& c : kExtraControls)
    if (c.symbol == nullptr || c.maxStep + 1 > kMaxSteps) return false;
  return true;
}());

// The value, in the control's unit, of the parameter's byte v (0..maxStep).
inline double StepValue(int parameter, int v) { return Parameter(parameter).value(v); }
// What the shaper takes for byte v: for the extras the wet fraction, and
// Hz (0 = off).
inline double WorkingValue(int parameter, int v) { return Parameter(parameter).law(v); }

// The thresholds between one control's neighbouring steps, computed once
// (it evaluates the laws, so it runs outside the audio thread), and the
// nearest step of any port value from them without further math.
class StepMap {
 public:
  StepMap() = default;
  explicit StepMap(const ControlInfo& control);

  // The nearest step. A value below the range gives 0, above it the top
  // step; NaN gives the default.
  uint8_t Nearest(float value) const;

  double Value(int step) const { return values_[step]; }
  int MaxStep() const { return maxStep_; }

 private:
  double values_[kMaxSteps] = {};
  // bounds_[v] lies between the values of steps v and v + 1: a value above
  // it is nearer to v + 1.
  double bounds_[kMaxSteps - 1] = {};
  int maxStep_ = 0;
  uint8_t defaultStep_ = 0;
};

}  // namespace kelbrin::lv2
