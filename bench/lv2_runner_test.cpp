// The benchmarks' LV2 host against Calf's Transient Designer (Debian
// calf-plugins, installed by scripts/setup.sh test): its figures mean
// something only if the plugin really runs on the connected buffers with
// the controls that were set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/lv2_runner.h"
#include "tests/support/test_signals.h"

namespace {

using kelbrin::bench::Lv2Plugin;

constexpr const char* kCalf = "http://calf.sourceforge.net/plugins/TransientDesigner";
constexpr uint32_t kBlock = 256;
constexpr int kBlocks = 64;

std::unique_ptr<Lv2Plugin> Calf(float attackBoost, float releaseBoost) {
  std::string error;
  std::unique_ptr<Lv2Plugin> p = Lv2Plugin::Load(kCalf, 44100.0, kBlock, error);
  EXPECT_TRUE(p) << error;
  if (p) {
    EXPECT_TRUE(p->SetControl("attack_boost", attackBoost));
    EXPECT_TRUE(p->SetControl("release_boost", releaseBoost));
  }
  return p;
}

// Planar channels of the drum loop at full scale 1.
std::vector<std::vector<float>> Drums(int channels) {
  const std::vector<float> d = kelbrin::signals::DrumLoop(kBlocks * int(kBlock));
  std::vector<std::vector<float>> out(size_t(channels), std::vector<float>(d.size() / 2));
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < out[0].size(); ++i) out[size_t(c)][i] = d[2 * i + size_t(c)] / 32768.0f;
  return out;
}

// Runs the loop through the first `channels` channels of `p` as the
// benchmark does, one block at a time copied into the input buffers, either
// `inPlace` or into separate output buffers; returns what came out.
std::vector<std::vector<float>> Process(Lv2Plugin& p, int channels, bool inPlace) {
  const std::vector<std::vector<float>> in = Drums(channels);
  std::vector<std::vector<float>> out = in;
  std::vector<std::vector<float>> inBlock(static_cast<size_t>(channels), std::vector<float>(kBlock));
  std::vector<std::vector<float>> outBlock = inBlock;
  for (int c = 0; c < channels; ++c) {
    EXPECT_TRUE(p.ConnectInput(c, inBlock[size_t(c)].data()));
    EXPECT_TRUE(p.ConnectOutput(c, inPlace ? inBlock[size_t(c)].data() : outBlock[size_t(c)].data()));
  }
  EXPECT_TRUE(p.Ready());
  for (int b = 0; b < kBlocks; ++b) {
    for (int c = 0; c < channels; ++c)
      std::copy_n(in[size_t(c)].begin() + b * kBlock, kBlock, inBlock[size_t(c)].begin());
    p.Run(kBlock);
    for (int c = 0; c < channels; ++c) {
      const std::vector<float>& from = inPlace ? inBlock[size_t(c)] : outBlock[size_t(c)];
      std::copy_n(from.begin(), kBlock, out[size_t(c)].begin() + b * kBlock);
    }
  }
  return out;
}

// The largest difference between two sets of channels.
double MaxDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  double worst = 0.0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = 0; i < a[c].size(); ++i) {
      const double d = std::fabs(double(a[c][i]) - double(b[c][i]));
      if (!(d <= worst)) worst = d;  // NaN wins
    }
  return worst;
}

}  // namespace

// Boosts of 0 leave the drums as they are; boosts of +0.5 and -0.5 change
// them, finitely, and alike whether the plugin runs in place or not.
TEST(Lv2Runner, RunsStereoOnTheConnectedBuffersWithTheControlsSet) {
  const std::vector<std::vector<float>> dry = Drums(2);
  std::unique_ptr<Lv2Plugin> flat = Calf(0.0f, 0.0f);
  std::unique_ptr<Lv2Plugin> boosted = Calf(0.5f, -0.5f);
  std::unique_ptr<Lv2Plugin> boostedInPlace = Calf(0.5f, -0.5f);
  ASSERT_TRUE(flat && boosted && boostedInPlace);
  EXPECT_EQ(flat->AudioInputs(), 2);
  EXPECT_EQ(flat->AudioOutputs(), 2);
  EXPECT_LT(MaxDifference(Process(*flat, 2, false), dry), 1e-4);
  const std::vector<std::vector<float>> wet = Process(*boosted, 2, false);
  const double change = MaxDifference(wet, dry);
  EXPECT_GT(change, 0.05);
  EXPECT_TRUE(std::isfinite(change));
  EXPECT_LT(MaxDifference(Process(*boostedInPlace, 2, true), wet), 1e-6);
}

// A mono plugin (Calf's mono compressor, which squeezes the drums at its
// default threshold), in place and not.
TEST(Lv2Runner, RunsMono) {
  constexpr const char* kMonoCompressor = "http://calf.sourceforge.net/plugins/MonoCompressor";
  std::string error;
  std::unique_ptr<Lv2Plugin> apart = Lv2Plugin::Load(kMonoCompressor, 44100.0, kBlock, error);
  ASSERT_TRUE(apart) << error;
  std::unique_ptr<Lv2Plugin> inPlace = Lv2Plugin::Load(kMonoCompressor, 44100.0, kBlock, error);
  ASSERT_TRUE(inPlace) << error;
  EXPECT_EQ(apart->AudioInputs(), 1);
  EXPECT_EQ(apart->AudioOutputs(), 1);
  const std::vector<std::vector<float>> wet = Process(*apart, 1, false);
  const double change = MaxDifference(wet, Drums(1));
  EXPECT_GT(change, 0.01);
  EXPECT_TRUE(std::isfinite(change));
  EXPECT_LT(MaxDifference(Process(*inPlace, 1, true), wet), 1e-6);
}

TEST(Lv2Runner, RefusesWhatItCannotDo) {
  std::string error;
  EXPECT_FALSE(Lv2Plugin::Load("urn:ov-kelbrin2:no-such-plugin", 44100.0, kBlock, error));
  EXPECT_NE(error.find("urn:ov-kelbrin2:no-such-plugin"), std::string::npos) << error;
  EXPECT_FALSE(Lv2Plugin::Load(kCalf, 44100.0, 0, error));
  EXPECT_FALSE(Lv2Plugin::Load(kCalf, 0.0, kBlock, error));

  std::unique_ptr<Lv2Plugin> p = Calf(0.5f, -0.5f);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->SetControl("no_such_control", 1.0f));
  EXPECT_FALSE(p->SetControl("meter_inL", 1.0f));  // an output
  std::vector<float> buffer(kBlock, 0.25f);
  EXPECT_FALSE(p->ConnectInput(2, buffer.data()));
  EXPECT_FALSE(p->ConnectOutput(-1, buffer.data()));
  // The left channel is required: nothing runs without it.
  EXPECT_FALSE(p->Ready());
  EXPECT_TRUE(p->ConnectOutput(0, buffer.data()));
  EXPECT_FALSE(p->Ready());
  p->Run(kBlock);
  for (float v : buffer) ASSERT_EQ(v, 0.25f);
  EXPECT_TRUE(p->ConnectInput(0, buffer.data()));
  EXPECT_TRUE(p->Ready());
  p->Run(kBlock + 1);  // longer than the plugin was made for: refused
  for (float v : buffer) ASSERT_EQ(v, 0.25f);
}
