// Infinite and NaN samples from the host. The envelope detection treats them
// as silence, so the followers, smoothers and the all-pass history stay
// finite and the gain keeps working; the samples themselves pass through the
// delay to the output as they came. Finite input is not affected.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/shaper.h"
#include "reference_model.h"
#include "support.h"

namespace kelbrin {
namespace {

using test::kRate;
using test::NewState;

constexpr int kDelayFrames = 145;
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Attack and Sustain away from the centre, so both exponents are non-zero.
constexpr uint8_t kShaping[kParameterCount] = {64, 0, 128, 0, 1, 52, 29, 108, 76, 85, 88, 36};

// Tone bursts after silence, each ending in a fast decay, in every channel.
std::vector<float> Bursts(long frames, int channels) {
  std::vector<float> x(channels * frames);
  for (long n = 0; n < frames; ++n) {
    const long phase = n % 8000;
    const double env = phase < 500    ? 0.0
                       : phase < 3000 ? 1.0
                                      : std::exp(-double(phase - 3000) / 300.0);
    for (int ch = 0; ch < channels; ++ch)
      x[channels * n + ch] = float(env * 10000.0 * std::sin(0.14 * double(n) + ch));
  }
  return x;
}

std::vector<float> Shape(const std::vector<float>& in, int channels, int envFollower) {
  auto s = NewState();
  uint8_t bytes[kParameterCount];
  std::copy(std::begin(kShaping), std::end(kShaping), bytes);
  bytes[kEnvFollower] = uint8_t(envFollower);
  test::Start(*s, bytes, kRate);
  return test::RunInCalls(*s, in, channels, {256}, channels == 2 ? ProcessStereo : ProcessMono);
}

TEST(NonFinite, BadSamplesAreSilenceToTheEnvelopesAndPassTheDelayAsGiven) {
  struct Case {
    const char* name;
    float value;
    long first;  // frame
    long count;  // frames
    int channel;
  };
  const Case cases[] = {
      {"one +inf", kInf, 2100, 1, 0},    {"one -inf", -kInf, 2100, 1, 0},
      {"one NaN", kNaN, 2100, 1, 0},     {"one NaN on the right", kNaN, 2100, 1, 1},
      {"NaN burst", kNaN, 2090, 50, 0},  {"inf across chunks", kInf, 2110, 33, 1},
      {"NaN in silence", kNaN, 10, 1, 0}};
  for (const int env : {1, 0}) {
    for (const int channels : {2, 1}) {
      for (const Case& c : cases) {
        if (c.channel >= channels) continue;
        SCOPED_TRACE(testing::Message()
                     << c.name << ", " << channels << " channels, envelope " << env);
        const std::vector<float> clean = Bursts(24000, channels);
        std::vector<float> bad = clean, silent = clean;
        for (long n = c.first; n < c.first + c.count; ++n) {
          bad[channels * n + c.channel] = c.value;
          silent[channels * n + c.channel] = 0.0f;
        }
        const std::vector<float> out = Shape(bad, channels, env);
        const std::vector<float> yardstick = Shape(silent, channels, env);
        const long frames = long(out.size()) / channels;
        for (long n = 0; n < frames; ++n) {
          for (int ch = 0; ch < channels; ++ch) {
            const long i = channels * n + ch;
            const bool delayedBad = ch == c.channel && n - kDelayFrames >= c.first &&
                                    n - kDelayFrames < c.first + c.count;
            if (!delayedBad) {
              ASSERT_EQ(test::BitsOf(out[i]), test::BitsOf(yardstick[i]))
                  << "frame " << n << ", channel " << ch;
            } else if (std::isnan(c.value)) {
              ASSERT_TRUE(std::isnan(out[i])) << "frame " << n;
            } else {
              ASSERT_EQ(out[i], c.value) << "frame " << n;
            }
          }
        }
        // The gain still moves with the signal after the bad samples: up at
        // the onsets (Attack), down in the decays (Sustain).
        double highest = 1.0, lowest = 1.0;
        for (long n = c.first + c.count + kDelayFrames; n < frames; ++n) {
          const double in = clean[channels * (n - kDelayFrames)];
          if (std::fabs(in) < 100.0) continue;
          highest = std::max(highest, double(out[channels * n]) / in);
          lowest = std::min(lowest, double(out[channels * n]) / in);
        }
        EXPECT_GT(highest, 1.2);
        EXPECT_LT(lowest, 0.8);
      }
    }
  }
}

// The largest finite samples are samples, not silence: +-FLT_MAX reaches the
// envelope followers as itself (its level is of the order of FLT_MAX, where
// silence would leave the level of the quiet tone around it), in both
// envelope modes, and the all-pass history stays finite.
TEST(NonFinite, LargestFiniteSamplesReachTheFollowersAsThemselves) {
  constexpr long kAt = 1000;
  for (const float value : {FLT_MAX, -FLT_MAX}) {
    for (const int env : {1, 0}) {
      for (const int channels : {2, 1}) {
        for (int channel = 0; channel < channels; ++channel) {
          SCOPED_TRACE(testing::Message() << value << " in channel " << channel << " of "
                                          << channels << ", envelope " << env);
          std::vector<float> in(size_t(channels) * 1100);
          for (size_t i = 0; i < in.size(); ++i) in[i] = float(1000.0 * std::sin(0.1 * double(i)));
          in[size_t(channels * kAt + channel)] = value;
          auto s = NewState();
          uint8_t bytes[kParameterCount];
          std::copy(std::begin(kShaping), std::end(kShaping), bytes);
          bytes[kEnvFollower] = uint8_t(env);
          test::Start(*s, bytes, kRate);
          // Up to a few frames after the sample, where the followers are
          // still near their peak.
          test::RunInCalls(*s, std::vector<float>(in.begin(), in.begin() + channels * (kAt + 4)),
                           channels, {256}, channels == 2 ? ProcessStereo : ProcessMono);
          const PeakFollower& attack = channel ? s->attackFollowerR : s->attackFollowerL;
          const PeakFollower& sustain = channel ? s->sustainFollowerR : s->sustainFollowerL;
          EXPECT_GT(std::max(double(attack.level), double(sustain.level)), 1e30);
          const HilbertPair& h = channel ? s->hilbertR : s->hilbertL;
          for (const AllpassChain* c : {&h.chain1, &h.chain2})
            for (const AllpassStage& st : c->stages)
              EXPECT_TRUE(std::isfinite(st.x1) && std::isfinite(st.x2) && std::isfinite(st.y1) &&
                          std::isfinite(st.y2));
        }
      }
    }
  }
}

// The guard changes nothing for finite samples, large or small:
// the output is the unguarded model's, up to the last bit of pow.
TEST(NonFinite, FiniteInputGivesTheUnguardedResults) {
  // Normal-range values only: below FLT_MIN the audio operations may flush.
  const float specials[] = {1e8f, -1e8f, -0.0f, 1e-30f, -1e-20f, 65536.0f, -32768.0f, 0.5f};
  for (const int env : {1, 0}) {
    for (const int channels : {2, 1}) {
      uint8_t bytes[kParameterCount];
      std::copy(std::begin(kShaping), std::end(kShaping), bytes);
      bytes[kEnvFollower] = uint8_t(env);
      std::vector<float> in = test::MusicLikeStereo(9000);
      if (channels == 1) in = test::LeftOf(in);
      for (size_t k = 0; k < std::size(specials); ++k)
        in[channels * (700 + 997 * long(k))] = specials[k];
      const std::vector<float> out = Shape(in, channels, env);
      reference::Shaper model(kRate, bytes);
      std::vector<float> expected = in;
      const long frames = long(in.size()) / channels;
      for (long done = 0; done < frames; done += 256)
        model.Process(expected.data() + channels * done, int(std::min<long>(256, frames - done)),
                      channels);
      EXPECT_EQ(test::FirstUlpDifference(out, expected), -1)
          << channels << " channels, envelope " << env;
    }
  }
}

}  // namespace
}  // namespace kelbrin
