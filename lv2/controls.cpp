// The nearest step of a port value, from bounds computed once.
#include "lv2/controls.h"

#include <cmath>

namespace kelbrin::lv2 {

StepMap::StepMap(const ControlInfo& control)
    : maxStep_(control.maxStep), defaultStep_(static_cast<uint8_t>(control.defaultStep)) {
  for (int v = 0; v <= maxStep_; ++v) values_[v] = StepValue(control.parameter, v);
  for (int v = 0; v < maxStep_; ++v)
    bounds_[v] = StepBound(control.spacing, values_[v], values_[v + 1]);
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
