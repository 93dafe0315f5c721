// The validator grid: every host rate a host offers, block sizes from 1 to
// 4096 and a random pattern, mono and stereo, parameters at their defaults,
// all at their minimum and all at their maximum, with Reconfigure in the
// middle of the stream. Every call is checked from the outside:
//   - the guard zones on both sides of the block are untouched;
//   - every output sample is finite and not subnormal;
//   - the output against the delayed input (an independent ring model):
//       defaults: both exponents 0 and unity gain, so the output is the
//                 delayed input bit for bit;
//       minimum:  both exponents negative, every ratio at least 1, so the
//                 gain is at most 1: |y| <= |d| masterGain, same sign;
//       maximum:  both exponents positive, so the gain is at least 1, and at
//                 most ratioMax^(eA + eS) with ratioMax = 1 + E / 1e-6, E the
//                 largest envelope full-scale input can make (below);
//   - modes 0, 1 and 2 and bypass leave the block bit for bit as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "tests/native/reliability/machine_fixture.h"

namespace kelbrin::reliability {
namespace {

constexpr int32_t kRates[] = {8000,  11025,  22050,  44100,  48000, 88200,
                              96000, 176400, 192000, 384000, 768000};
constexpr int kRandomBlocks = -1;
constexpr int kBlockSizes[] = {1, 7, 31, 32, 33, 64, 127, 256, 1024, 4096, kRandomBlocks};
constexpr double kFullScale = 32768.0;
constexpr double kFloor = double(1e-6f);

// The largest Hilbert magnitude a signal bounded by 1 can give: the chains
// are linear, so |chain output| <= sum |h[n]| of its impulse response. The
// response is computed here from the design constants by the all-pass
// recursion y[n] = a (x[n] + y[n-2]) - x[n-2], in double.
double ChainGainBound(const double (&design)[4]) {
  constexpr int kLength = 1 << 17;  // the slowest pole, |z| ~ 0.99875, has decayed by e^-160
  std::vector<double> h(kLength, 0.0);
  h[0] = 1.0;
  for (double d : design) {
    const double a = double(static_cast<float>(d * d));
    std::vector<double> y(kLength);
    for (int n = 0; n < kLength; ++n) {
      const double x2 = n >= 2 ? h[n - 2] : 0.0;
      const double y2 = n >= 2 ? y[n - 2] : 0.0;
      y[n] = a * (h[n] + y2) - x2;
    }
    h.swap(y);
  }
  double sum = 0.0;
  for (double v : h) sum += std::fabs(v);
  return sum;
}

double EnvelopeBound(bool hilbert) {
  if (!hilbert) return kFullScale;  // a follower never exceeds its largest |input|
  const double c1[4] = {0.6923878, 0.9360654322959, 0.988229522686, 0.9987488452737};
  const double c2[4] = {0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278};
  const double b1 = ChainGainBound(c1);
  const double b2 = ChainGainBound(c2);
  return kFullScale * std::sqrt(b1 * b1 + b2 * b2) * 1.001;  // float rounding in the stages
}

// Working values of the laws at the three sets, written out by hand.
struct Expectation {
  const char* name;
  const uint8_t* values;
  double masterGain;
  double attackExponent;
  double sustainExponent;
};
const Expectation kSets[] = {
    {"defaults", kDefaults, 1.0, 0.0, 0.0},
    {"minimum", kMinimum, std::pow(10.0, -1.2), -2.0, 8.0 * std::pow(-64.0 / 76.0, 3)},
    {"maximum", kMaximum, std::pow(10.0, 1.2), 1.0, 2.0 * std::pow(64.0 / 76.0, 2)},
};

int32_t DelayLength(int32_t rate, int v) {
  const int64_t length = int64_t(rate) * v * 4 / 44100 + 1;
  return int32_t(std::min<int64_t>(length, 2048));  // the ring holds 2048 frames
}

// Full-scale test material, different in the two channels: noise, a
// decaying sine, silence and a sudden onset.
std::vector<float> Material(long frames, int channels) {
  std::vector<float> x(size_t(frames) * channels);
  Lcg noise{977};
  for (long n = 0; n < frames; ++n) {
    for (int c = 0; c < channels; ++c) {
      double v = 0.0;
      if (n < frames / 3) {
        v = kFullScale * double(noise.Uniform());
      } else if (n < 2 * frames / 3) {
        v = kFullScale * std::exp(-double(n - frames / 3) / 800.0) * std::sin(0.05 * (c + 1) * n);
      } else if (n >= 8 * frames / 9) {
        v = kFullScale * std::sin(0.2 * n + c);
      }
      x[size_t(n) * channels + c] = static_cast<float>(std::clamp(v, -kFullScale, kFullScale));
    }
  }
  return x;
}

struct Totals {
  long combinations = 0;
  long frames = 0;
};
Totals totals;

void RunCombination(int32_t rate, int32_t laterRate, int blockSize, int channels,
                    const Expectation& set, double envelopeBound) {
  SCOPED_TRACE(std::to_string(rate) + " Hz then " + std::to_string(laterRate) + " Hz, block " + std::to_string(blockSize) + ", " +
               std::to_string(channels) + " channel(s), " + set.name);
  constexpr long kFrames = 9000;
  Host host(rate);
  host.Start(set.values);
  int32_t length = DelayLength(rate, set.values[kDelay]);
  const std::vector<float> input = Material(kFrames, channels);

  const double ratioMax = 1.0 + envelopeBound / kFloor;
  const double gainMax = std::pow(ratioMax, std::max(set.attackExponent, 0.0) +
                                                std::max(set.sustainExponent, 0.0));
  const double outputMax = std::min(gainMax * kFullScale * set.masterGain * 1.001, double(FLT_MAX));

  Lcg pattern{uint32_t(rate) ^ uint32_t(channels)};
  long clearedAt = 0;  // the mono ring starts from zeros here
  bool reconfigured = false;
  for (long done = 0; done < kFrames;) {
    if (!reconfigured && done >= kFrames / 2) {
      // A rate change mid-stream: Reconfigure, then the parameters. The
      // mono ring is cleared; the stereo ring keeps its frames and is read
      // at the new length.
      host.set_rate(laterRate);
      host.Start(set.values);
      length = DelayLength(laterRate, set.values[kDelay]);
      if (channels == 1) clearedAt = done;
      reconfigured = true;
    }
    long n = blockSize;
    if (blockSize == kRandomBlocks) {
      const uint32_t r = pattern.Next();
      n = (r >> 28) == 0 ? 0 : long(1 + (r >> 8) % (1u << ((r >> 4) % 13)));
    }
    n = std::min(n, kFrames - done);
    GuardedBlock block(size_t(n) * channels);
    float* x = block.samples();
    std::copy_n(input.begin() + done * channels, n * channels, x);
    ASSERT_TRUE(host.Process(x, int32_t(n), channels));
    ASSERT_TRUE(block.GuardsIntact()) << "at frame " << done;
    for (long i = 0; i < n * channels; ++i) {
      const long frame = done + i / channels;
      const float y = x[i];
      const long from = frame - length;
      const double d = from >= clearedAt ? double(input[size_t(from) * channels + i % channels]) : 0.0;
      ASSERT_TRUE(std::isfinite(y)) << "frame " << frame;
      ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << "frame " << frame;
      ASSERT_LE(std::fabs(double(y)), outputMax) << "frame " << frame;
      if (set.values == kDefaults) {
        ASSERT_EQ(BitsOf(y), BitsOf(float(d))) << "frame " << frame;
      } else if (set.values == kMinimum) {
        ASSERT_LE(std::fabs(double(y)), std::fabs(d) * set.masterGain * (1.0 + 1e-6)) << "frame " << frame;
      } else {
        ASSERT_GE(std::fabs(double(y)), std::fabs(d) * set.masterGain * (1.0 - 1e-6)) << "frame " << frame;
      }
      if (y != 0.0f) {
        ASSERT_EQ(std::signbit(y), std::signbit(d)) << "frame " << frame;
      }
    }
    done += n;
  }

  // The calls that must not touch the block: modes 0, 1, 2, then bypass.
  Lcg noise{31};
  for (int32_t mode : {0, 1, 2, 3}) {
    if (mode == 3) host.ApplyOne(kBypass, 1);
    GuardedBlock block(size_t(blockSize > 0 ? blockSize : 100) * channels);
    std::vector<float> before(size_t(blockSize > 0 ? blockSize : 100) * channels);
    for (float& v : before) v = float(kFullScale) * noise.Uniform();
    std::copy(before.begin(), before.end(), block.samples());
    const bool result = host.Process(block.samples(), int32_t(before.size() / channels), channels, mode);
    EXPECT_EQ(result, mode == 1 || mode == 3) << "mode " << mode;
    for (size_t i = 0; i < before.size(); ++i)
      ASSERT_EQ(BitsOf(block.samples()[i]), BitsOf(before[i])) << "mode " << mode << ", float " << i;
    ASSERT_TRUE(block.GuardsIntact());
  }
  totals.combinations += 1;
  totals.frames += kFrames;
}

TEST(ValidatorGrid, EveryRateBlockSizeLayoutAndParameterSet) {
  const double peakBound = EnvelopeBound(false);
  const double hilbertBound = EnvelopeBound(true);
  constexpr int kRateCount = sizeof kRates / sizeof kRates[0];
  for (int r = 0; r < kRateCount; ++r)
    for (int blockSize : kBlockSizes)
      for (int channels : {1, 2})
        for (const Expectation& set : kSets) {
          // Mid-stream the rate moves on to the next one (and 768 kHz back to 8 kHz).
          RunCombination(kRates[r], kRates[(r + 1) % kRateCount], blockSize, channels, set,
                         set.values[kEnvFollower] != 0 ? hilbertBound : peakBound);
          if (HasFatalFailure()) return;
        }
  EXPECT_EQ(totals.combinations, 11 * 11 * 2 * 3);
  std::cout << "grid: " << totals.combinations << " combinations, " << totals.frames << " frames\n";
  RecordProperty("combinations", std::to_string(totals.combinations));
  RecordProperty("frames", std::to_string(totals.frames));
}

// Rates no host should send but a 32-bit word can hold: zero, negative, 1 Hz
// and the largest. The filters must stay stable (coefficients within 0..1)
// and the delays within their ring, so that full-scale input still gives
// finite output within the same bound as at ordinary rates.
TEST(ValidatorGrid, OddHostRatesKeepTheOutputFiniteAndBounded) {
  const double bound[2] = {EnvelopeBound(false), EnvelopeBound(true)};
  for (int32_t rate : {0, -1, -44100, INT32_MIN, 1, 2, INT32_MAX})
    for (int channels : {1, 2})
      for (const Expectation& set : kSets) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), " + set.name);
        Host host(rate);
        host.Start(set.values);
        const double ratioMax = 1.0 + bound[set.values[kEnvFollower] != 0] / kFloor;
        const double outputMax =
            std::pow(ratioMax, std::max(set.attackExponent, 0.0) + std::max(set.sustainExponent, 0.0)) *
            kFullScale * set.masterGain * 1.001;
        const std::vector<float> input = Material(9000, channels);
        for (long done = 0; done < 9000; done += 600) {
          GuardedBlock block(size_t(600) * channels);
          std::copy_n(input.begin() + done * channels, 600 * channels, block.samples());
          ASSERT_TRUE(host.Process(block.samples(), 600, channels));
          ASSERT_TRUE(block.GuardsIntact());
          for (long i = 0; i < 600 * channels; ++i) {
            const float y = block.samples()[i];
            ASSERT_TRUE(std::isfinite(y)) << "frame " << done + i / channels;
            ASSERT_LE(std::fabs(double(y)), std::min(outputMax, double(FLT_MAX)));
          }
        }
      }
}

// A loud burst, then 20 s of silence: no output sample is ever subnormal, and
// once the delay holds only silence the output is exactly silence.
TEST(ValidatorGrid, TwentySecondsOfSilenceAfterABurst) {
  for (int32_t rate : {8000, 44100, 96000})
    for (int channels : {1, 2})
      for (const Expectation& set : kSets) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), " +
                     set.name);
        Host host(rate);
        host.Start(set.values);
        const long burst = rate / 2;
        const long frames = burst + 20L * rate;
        constexpr long kBlock = 512;
        Lcg noise{5};
        std::vector<float> x(size_t(kBlock) * channels);
        for (long done = 0; done < frames; done += kBlock) {
          for (long i = 0; i < kBlock * channels; ++i)
            x[size_t(i)] = done + i / channels < burst ? float(kFullScale) * noise.Uniform() : 0.0f;
          ASSERT_TRUE(host.Process(x.data(), int32_t(kBlock), channels));
          for (long i = 0; i < kBlock * channels; ++i) {
            const long frame = done + i / channels;
            ASSERT_NE(std::fpclassify(x[size_t(i)]), FP_SUBNORMAL) << "frame " << frame;
            ASSERT_TRUE(std::isfinite(x[size_t(i)])) << "frame " << frame;
            if (frame >= burst + 2048) {
              ASSERT_EQ(x[size_t(i)], 0.0f) << "frame " << frame;
            }
          }
        }
      }
}

}  // namespace
}  // namespace kelbrin::reliability
