// The plugin's control ports: one per parameter of the shaper except Bypass
// (the host's own bypass stands in for it), in the units a user thinks in.
//
// Every control is a view of the machine's own steps: the byte v from 0 to
// the parameter's maximum, and the value in the port's unit that the
// parameter's law gives for it. A port value maps to the nearest step, so any
// setting renders exactly what the machine renders for that byte. The same
// table writes the TTL's ranges and defaults and maps the values at run time.
#pragma once

#include <cstdint>

#include "dsp/shaper.h"

namespace kelbrin::lv2 {

// How a control's steps are spaced, and so how "nearest" is measured.
enum class Spacing {
  kLinear,       // even steps: nearest by difference
  kLogarithmic,  // geometric steps: nearest by ratio
};

enum class Unit { kNone, kDecibel, kHertz, kMillisecond, kPercent, kSteps };

struct ControlSpec {
  ParameterIndex parameter;  // the machine's parameter that the port sets
  const char* symbol;
  const char* name;
  Unit unit;
  Spacing spacing;
  int maxStep;      // highest byte of the parameter's range (its lowest is 0)
  int defaultStep;  // the parameter's default byte
  bool integer;     // values are whole numbers
  bool enumeration;  // a choice between named ways of working
};

inline constexpr int kControlCount = 11;
inline constexpr int kMaxSteps = 129;

// In port order.
extern const ControlSpec kControls[kControlCount];

// The value, in the control's unit, of the machine's byte v (0..maxStep).
double StepValue(ParameterIndex parameter, int v);

// The extras beside the machine's parameters, which only the front ends
// offer: the dry/wet mix and the high-pass on what the envelope followers
// see. Their steps map as the machine's do.
enum class Extra { kMix, kDetectorHighPass };
struct ExtraSpec {
  Extra extra;
  const char* symbol;
  const char* name;
  Unit unit;
  Spacing spacing;
  int maxStep;
  int defaultStep;
};
inline constexpr int kExtraCount = 2;
// In port order.
extern const ExtraSpec kExtraControls[kExtraCount];

// The value, in the port's unit, of step v: percent wet, Hz (0 = off).
double ExtraStepValue(Extra extra, int v);
// What the shaper's extras take: the wet fraction, Hz (0 = off).
double ExtraWorkingValue(Extra extra, int v);

// Names of the two EnvFollower positions, 0 and 1.
inline constexpr const char* kEnvFollowerLabels[2] = {"Peak", "Hilbert"};

// The thresholds between one control's neighbouring steps, computed once
// (it evaluates the laws, so it runs outside the audio thread), and the
// nearest step of any port value from them without further math.
class StepMap {
 public:
  StepMap() = default;
  explicit StepMap(const ControlSpec& spec);
  explicit StepMap(const ExtraSpec& spec);

  // The nearest step. A value below the range gives 0, above it the top
  // step; NaN gives the default.
  uint8_t Nearest(float value) const;

  double Value(int step) const { return values_[step]; }
  int MaxStep() const { return maxStep_; }

 private:
  // From values_ filled for steps 0..maxStep_.
  void SetBounds(Spacing spacing);

  double values_[kMaxSteps] = {};
  // bounds_[v] lies between the values of steps v and v + 1: a value above
  // it is nearer to v + 1.
  double bounds_[kMaxSteps - 1] = {};
  int maxStep_ = 0;
  uint8_t defaultStep_ = 0;
};

}  // namespace kelbrin::lv2
