// The host's bypass once its fade is over, through the plugin's descriptor:
// every frame is the input delayed by the look-ahead, bit for bit, whatever
// the processed signal holds (here not finite, after a burst of infinities)
// and wherever the fade ends within a host block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "lv2/plugin.h"

namespace kelbrin::lv2 {
namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Lv2BypassEdges, AfterTheFadeEveryFrameIsTheDelayedInputBitForBit) {
  constexpr double kRate = 44100.0;
  constexpr int kLatency = 145;  // the default look-ahead: 4 * 36 + 1 frames at 44100 Hz
  constexpr int kFaded = 222;    // a fade of 5 ms, 220.5 frames, is over
  constexpr int kBlock = 1024;
  for (uint32_t index = 0; index < 2; ++index) {
    const LV2_Descriptor* d = Descriptor(index);
    ASSERT_NE(d, nullptr);
    const int channels = kKinds[index]->channels;
    LV2_Handle h = d->instantiate(d, kRate, "", nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<std::vector<float>> in(channels, std::vector<float>(kBlock));
    std::vector<std::vector<float>> out = in;
    float enabled = 1.0f;
    float latency = 0.0f;
    for (int ch = 0; ch < channels; ++ch) {
      d->connect_port(h, uint32_t(ch), in[ch].data());
      d->connect_port(h, uint32_t(channels + ch), out[ch].data());
    }
    d->connect_port(h, EnabledPort(channels), &enabled);
    d->connect_port(h, LatencyPort(channels), &latency);
    d->activate(h);
    // Processing a burst of infinities leaves the shaper's output not finite
    // for a while.
    for (int run = 0; run < 4; ++run) {
      for (auto& channel : in) channel.assign(kBlock, std::numeric_limits<float>::infinity());
      d->run(h, kBlock);
    }
    // Then bypassed, on finite input (including a negative zero).
    enabled = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < kBlock; ++i)
        in[ch][i] = i % 7 == 3 ? -0.0f : 0.25f * float(std::sin(0.01 * (i + ch)));
    const std::vector<std::vector<float>> input = in;
    d->run(h, kBlock);
    ASSERT_EQ(latency, float(kLatency));
    for (int ch = 0; ch < channels; ++ch)
      for (int i = std::max(kFaded, kLatency); i < kBlock; ++i)
        ASSERT_TRUE(SameBits(out[ch][i], input[ch][i - kLatency]))
            << kKinds[index]->uri << " channel " << ch << " frame " << i << ": " << out[ch][i]
            << " where the input was " << input[ch][i - kLatency];
    d->deactivate(h);
    d->cleanup(h);
  }
}

}  // namespace
}  // namespace kelbrin::lv2
