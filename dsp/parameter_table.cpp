// The nearest-step rule over a parameter's bytes, for callers outside the
// audio thread (it evaluates the laws).
#include "dsp/parameter_table.h"

namespace kelbrin {

NearestStep FindNearestStep(const ParameterRecord& p, double value) {
  if (std::isnan(value)) return {p.defaultValue, false};
  // The first bound that the value does not exceed; the bounds rise with the step.
  int step = 0;
  while (step < p.maxValue && value > StepBound(p.spacing, p.value(step), p.value(step + 1)))
    ++step;
  // Half a step beyond an end, measured as that end's inner bound is: the
  // bound mirrored about the end's value.
  const double bottom = p.value(0);
  const double top = p.value(p.maxValue);
  const double inner0 = StepBound(p.spacing, bottom, p.value(1));
  const double innerTop = StepBound(p.spacing, p.value(p.maxValue - 1), top);
  const bool ratio0 = p.spacing == Spacing::kLogarithmic && bottom > 0.0;
  const bool ratioTop = p.spacing == Spacing::kLogarithmic && p.value(p.maxValue - 1) > 0.0;
  const double low = ratio0 ? bottom * (bottom / inner0) : bottom - (inner0 - bottom);
  const double high = ratioTop ? top * (top / innerTop) : top + (top - innerTop);
  return {step, value >= low && value <= high};
}

}  // namespace kelbrin
