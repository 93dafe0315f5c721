// The output of a finite delayed sample is finite whatever the gain: held at
// +-FLT_MAX beyond the float range, and 0 for a silent sample even when the
// gain has overflowed. A non-finite sample passes through as it is.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "dsp/shaper.h"
#include "tests/support/state_box.h"

namespace kelbrin {
namespace {

// Delay byte 0: a delay of one frame.
GlobalValues Bytes(uint8_t gain, uint8_t attack, uint8_t sustain) {
  return {{gain, 0, attack, sustain, 1, 52, 29, 108, 76, 85, 88, 0}};
}

TEST(OutputHold, BeyondTheFloatRangeIsHeldAtTheLargestFloat) {
  StateBox box(Bytes(254, 64, 64));  // about +71 dB, gain 1
  std::vector<float> x = {3e38f, -3e38f, 1e36f, -2.0f, 0.0f, 5.0f, 0.0f, 0.0f};
  ASSERT_TRUE(ProcessStereo(*box.s, x.data(), 4, 3));
  const double mg = box.s->masterGain;
  // Frame i carries the input of frame i - 1.
  const float want[8] = {0.0f, 0.0f, FLT_MAX, -FLT_MAX, FLT_MAX, float(-2.0 * mg), 0.0f, float(5.0 * mg)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(x[i], want[i]) << i;
}

TEST(OutputHold, AnOverflowedGainTimesSilenceIsSilence) {
  // A burst near the float limit, then silence: the sustain ratio (slow over
  // fast, floored at 1e-6) overflows the float range, its pow is infinite.
  // Peak path, fast sustain smoother at 1000 Hz, sustain release 10 samples.
  GlobalValues v = Bytes(64, 64, 254);
  v.values[kEnvFollower] = 0;
  v.values[kTC1r] = 128;
  v.values[kRr] = 0;
  StateBox box(v);
  std::vector<float> x(2 * 4096, 0.0f);
  for (int i = 0; i < 2 * 512; ++i) x[i] = (i / 2) % 2 ? 3e38f : -3e38f;
  ASSERT_TRUE(ProcessStereo(*box.s, x.data(), 4096, 3));
  for (int i = 0; i < 2 * 4096; ++i) {
    ASSERT_TRUE(std::isfinite(x[i])) << i;
    if (i >= 2 * 513) {
      ASSERT_EQ(x[i], 0.0f) << i;
    }
  }
}

TEST(OutputHold, NonFiniteSamplesPassThroughTheDelay) {
  StateBox box(Bytes(64, 110, 20));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> x = {inf, -inf, nan, 1.0f, 0.0f, 0.0f};
  ASSERT_TRUE(ProcessStereo(*box.s, x.data(), 3, 3));
  EXPECT_EQ(x[2], inf);
  EXPECT_EQ(x[3], -inf);
  EXPECT_TRUE(std::isnan(x[4]));
  EXPECT_TRUE(std::isfinite(x[5]));
}

}  // namespace
}  // namespace kelbrin
