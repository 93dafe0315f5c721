// Port values to the machine's bytes: the nearest step, by ratio where the
// steps are geometric, clamped at the ends, and the default for NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "lv2/controls.h"
#include "support.h"

namespace kelbrin::test {
namespace {

const lv2::ControlInfo& ControlNamed(const char* symbol) {
  for (const lv2::ControlInfo& c : lv2::kControls)
    if (std::string(c.symbol) == symbol) return c;
  throw std::invalid_argument(symbol);
}

TEST(Lv2Controls, PortValuesGoToTheNearestStep) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const double tcStep = std::pow(1000.0, 1.0 / 128.0);  // ratio of neighbouring fast cutoffs
  const double tc52 = std::pow(1000.0, 52.0 / 128.0);
  struct Case {
    const char* symbol;
    float value;
    int step;
  } cases[] = {
      {"mastergain", 0.0f, 64},   {"mastergain", 0.18f, 64},  {"mastergain", 0.19f, 65},
      {"mastergain", -24.0f, 0},  {"mastergain", -90.0f, 0},  {"mastergain", 24.0f, 128},
      {"mastergain", kInf, 128},  {"mastergain", -kInf, 0},   {"mastergain", NAN, 64},
      {"attack", 46.0f, 110},     {"attack", 45.6f, 110},     {"attack", -64.0f, 0},
      {"sustain", -44.0f, 20},    {"sustain", 64.4f, 128},    {"sustain", NAN, 64},
      {"envfollower", 0.0f, 0},   {"envfollower", 0.4f, 0},   {"envfollower", 0.6f, 1},
      {"envfollower", 7.0f, 1},   {"envfollower", NAN, 1},    {"tc1a", 1000.0f, 128},
      {"tc1a", 5000.0f, 128},     {"tc1a", 1.0f, 0},          {"tc1a", 0.001f, 0},
      {"tc1a", 0.0f, 0},          {"tc1a", -5.0f, 0},         {"tc1a", float(tc52), 52},
      // Just either side of the geometric midpoint towards step 53.
      {"tc1a", float(tc52 * std::sqrt(tcStep) * 0.9999), 52},
      {"tc1a", float(tc52 * std::sqrt(tcStep) * 1.0001), 53},
      {"tc2r", 0.1f, 0},          {"tc2r", 10.0f, 128},       {"ra", 0.2267574f, 0},
      {"ra", 226.7574f, 128},     {"ra", 10.0f, 70},          {"delay", 0.0f, 0},
      {"delay", 3.288f, 36},      {"delay", 11.6327f, 128},   {"delay", 100.0f, 128},
  };
  for (const Case& c : cases) {
    const lv2::StepMap map(ControlNamed(c.symbol));
    EXPECT_EQ(map.Nearest(c.value), c.step) << c.symbol << " " << c.value;
  }
}

// Every step's own value, and values a third of the way to a neighbour,
// come back as that step, for every control.
TEST(Lv2Controls, EveryStepRoundTrips) {
  for (int k = 0; k < kControls; ++k) {
    const Control& c = kControlTable[k];
    const lv2::StepMap map(lv2::kControls[k]);
    ASSERT_STREQ(lv2::kControls[k].symbol, c.symbol);
    for (int v = 0; v <= c.maxStep; ++v) {
      EXPECT_EQ(map.Nearest(float(PortValue(c.parameter, v))), v) << c.symbol;
      EXPECT_EQ(map.Nearest(float(NudgedPortValue(c, v))), v) << c.symbol << " off the step";
    }
  }
}

}  // namespace
}  // namespace kelbrin::test
