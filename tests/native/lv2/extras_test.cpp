// The extras of both plugins as a host sees them: the meters' readings and
// release, the dry/wet mix against the machine and the delayed input, and
// the detector high-pass keeping low hum out of the attack detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lilv_host.h"
#include "support.h"

namespace kelbrin::test {
namespace {

struct Kind {
  const char* uri;
  int channels;
};
constexpr Kind kKinds[] = {{"urn:ov-kelbrin2:stereo", 2}, {"urn:ov-kelbrin2:mono", 1}};

// Runs `input` (one vector per channel) through the plugin in blocks of
// `block`, calling `each(at)` before each block; returns the output.
template <typename Each>
std::vector<std::vector<float>> RunThrough(HostedPlugin& plugin, const std::vector<std::vector<float>>& input,
                                           int block, Each each) {
  const int frames = int(input[0].size());
  std::vector<std::vector<float>> out(input.size(), std::vector<float>(size_t(frames)));
  for (int at = 0; at < frames; at += block) {
    const int n = std::min(block, frames - at);
    each(at);
    std::vector<const float*> in;
    std::vector<float*> o;
    for (size_t ch = 0; ch < input.size(); ++ch) {
      in.push_back(input[ch].data() + at);
      o.push_back(out[ch].data() + at);
    }
    plugin.Run(in, o, uint32_t(n));
  }
  return out;
}

std::vector<std::vector<float>> Sine(int frames, int channels, double amplitude, double cycleFrames) {
  std::vector<std::vector<float>> x(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
  for (int n = 0; n < frames; ++n)
    for (int ch = 0; ch < channels; ++ch)
      x[size_t(ch)][size_t(n)] = float(amplitude * std::sin(2.0 * M_PI * n / cycleFrames));
  return x;
}

// A sine whose samples reach its peak (48 frames a cycle, a quarter cycle is
// a whole number of frames) reads at its level on both meters at neutral
// settings, and the gain reads 0 dB; the master gain moves the output and
// gain readings alone. After the sine stops, the peak readings fall at the
// stated 20 dB per second.
TEST(Lv2Meters, ReadTheLevelAndGainAndFallAtTheirRelease) {
  struct Case {
    double levelDb;      // the sine's peak, dBFS
    double masterDb;     // the mastergain port
    double outputDb;     // what the output meter must read
  } cases[] = {{-6.0, 0.0, -6.0}, {-20.0, 0.0, -20.0}, {-6.0, 6.0, 0.0}, {-12.0, -12.0, -24.0}};
  for (const Kind& kind : kKinds) {
    for (int32_t rate : {44100, 48000}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind.uri) + " at " + std::to_string(rate) + ", " +
                     std::to_string(c.levelDb) + " dBFS, master " + std::to_string(c.masterDb));
        constexpr int kBlock = 256;
        HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, rate, kBlock, false);
        ASSERT_TRUE(plugin.Valid());
        plugin.SetControl("mastergain", float(c.masterDb));
        const int frames = rate;  // one second of the sine
        auto x = Sine(frames, kind.channels, std::pow(10.0, c.levelDb / 20.0), 48.0);
        RunThrough(plugin, x, kBlock, [](int) {});
        EXPECT_NEAR(plugin.Output("input_peak"), c.levelDb, 0.01);
        EXPECT_NEAR(plugin.Output("output_peak"), c.outputDb, 0.01);
        EXPECT_NEAR(plugin.Output("gain"), c.masterDb, 0.01);
        // Half a second of silence, past the look-ahead's tail: the readings
        // fall 10 dB (the block grid makes it a frame's worth either way).
        const int quiet = rate / 2;
        std::vector<std::vector<float>> silence(size_t(kind.channels), std::vector<float>(size_t(quiet), 0.0f));
        RunThrough(plugin, silence, kBlock, [](int) {});
        const double fallen = 20.0 * (double(quiet) / rate);
        const double slack = 20.0 * (kBlock + 2048.0) / rate;  // the tail still leaving the delay
        EXPECT_NEAR(plugin.Output("input_peak"), c.levelDb - fallen, 0.01);
        EXPECT_LE(plugin.Output("output_peak"), c.outputDb - fallen + slack);
        EXPECT_GE(plugin.Output("output_peak"), c.outputDb - fallen - 0.01);
      }
    }
  }
}

// Silence reads the meters' floor, and a non-finite or huge sample never
// makes a reading that is not finite.
TEST(Lv2Meters, SilenceReadsTheFloorAndHostileSamplesStayFinite) {
  for (const Kind& kind : kKinds) {
    HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, 48000, 512, true);
    ASSERT_TRUE(plugin.Valid());
    std::vector<std::vector<float>> silence(size_t(kind.channels), std::vector<float>(512, 0.0f));
    RunThrough(plugin, silence, 512, [](int) {});
    EXPECT_EQ(plugin.Output("input_peak"), -90.0f) << kind.uri;
    EXPECT_EQ(plugin.Output("output_peak"), -90.0f) << kind.uri;
    EXPECT_EQ(plugin.Output("gain"), 0.0f) << kind.uri;
    const auto hostile = Bursts(24000, kind.channels);
    RunThrough(plugin, hostile, 100, [&](int) {
      for (const char* m : {"input_peak", "output_peak", "gain"})
        ASSERT_TRUE(std::isfinite(plugin.Output(m))) << kind.uri << " " << m;
    });
  }
}

// Finite samples far beyond full scale, up to the largest float, come out
// finite at any setting of Attack and Sustain (they overflowed the scaling
// to the shaper's full scale).
TEST(Lv2Run, FiniteHugeInputGivesFiniteOutput) {
  const float levels[] = {1.1e34f, 3e38f, 3.4028235e38f, -1.1e34f};
  const float shapes[][2] = {{0.0f, 0.0f}, {46.0f, -44.0f}, {64.0f, 64.0f}, {-64.0f, -64.0f}};
  for (const Kind& kind : kKinds)
    for (float level : levels)
      for (const auto& shape : shapes) {
        HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, 48000, 4096, false);
        ASSERT_TRUE(plugin.Valid());
        plugin.SetControl("attack", shape[0]);
        plugin.SetControl("sustain", shape[1]);
        // Silence, then the level held: an onset as large as a float can be.
        std::vector<std::vector<float>> x(size_t(kind.channels), std::vector<float>(8192, 0.0f));
        for (auto& ch : x) std::fill(ch.begin() + 1000, ch.end(), level);
        const auto y = RunThrough(plugin, x, 4096, [](int) {});
        int bad = 0;
        for (const auto& ch : y)
          for (float v : ch) bad += !std::isfinite(v);
        EXPECT_EQ(bad, 0) << kind.uri << " at " << level << ", attack " << shape[0] << " sustain " << shape[1];
      }
}

// Input delayed by `latency` frames.
std::vector<float> Delayed(const std::vector<float>& x, int latency) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t n = size_t(latency); n < x.size(); ++n) y[n] = x[n - size_t(latency)];
  return y;
}

// Mix 0 % is the input delayed by the reported latency, to the bit, at
// strong settings; 50 % lies halfway between the machine's samples and that
// delayed input (in time with each other, so nothing combs).
TEST(Lv2Mix, DryIsTheDelayedInputAndHalfIsHalfway) {
  constexpr int kFrames = 24000;
  constexpr uint8_t kStrong[kControls] = {70, 120, 10, 1, 60, 20, 100, 70, 80, 80, 36};
  for (const Kind& kind : kKinds) {
    for (int32_t rate : {44100, 96000}) {
      for (int delayStep : {0, 36, 128}) {
        for (double mix : {0.0, 50.0}) {
          SCOPED_TRACE(std::string(kind.uri) + " at " + std::to_string(rate) + ", delay " +
                       std::to_string(delayStep) + ", mix " + std::to_string(mix));
          uint8_t steps[kControls];
          std::copy(std::begin(kStrong), std::end(kStrong), steps);
          steps[10] = uint8_t(delayStep);
          HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, rate, 300, false);
          ASSERT_TRUE(plugin.Valid());
          for (int k = 0; k < kControls; ++k)
            plugin.SetControl(kControlTable[k].symbol, float(PortValue(kControlTable[k].parameter, steps[k])));
          plugin.SetControl("mix", float(mix));
          const auto input = Bursts(kFrames, kind.channels, false);
          const auto got = RunThrough(plugin, input, 300, [](int) {});
          const int latency = int(plugin.Output("latency"));
          ASSERT_EQ(latency, std::min(2048, int(int64_t(rate) * delayStep * 4 / 44100) + 1));
          Reference machine(rate, kind.channels);
          machine.Set(steps);
          std::vector<std::vector<float>> wet(size_t(kind.channels), std::vector<float>(kFrames));
          std::vector<const float*> in;
          std::vector<float*> out;
          for (int ch = 0; ch < kind.channels; ++ch) {
            in.push_back(input[size_t(ch)].data());
            out.push_back(wet[size_t(ch)].data());
          }
          machine.Process(in, out, kFrames);
          int boosted = 0;
          for (int ch = 0; ch < kind.channels; ++ch) {
            const std::vector<float> dry = Delayed(input[size_t(ch)], latency);
            for (int n = 0; n < kFrames; ++n) {
              const float y = got[size_t(ch)][size_t(n)];
              const float d = dry[size_t(n)];
              const float w = wet[size_t(ch)][size_t(n)];
              if (mix == 0.0) {
                ASSERT_TRUE(SameSample(y, d)) << "frame " << n << " channel " << ch << ": " << y << " vs " << d;
              } else {
                const double half = (double(w) + double(d)) / 2.0;
                ASSERT_NEAR(double(y), half, 1e-6 * double(std::max(std::fabs(w), std::fabs(d))) + 1e-30)
                    << "frame " << n << " channel " << ch;
              }
              boosted += std::fabs(w) > 1.5f * std::fabs(d);
            }
          }
          EXPECT_GT(boosted, 100) << "the settings do not shape the bursts: the mix is not seen";
        }
      }
    }
  }
}

// A steady 50 Hz hum at -10 dBFS, and after a second clicks (2 ms of 3 kHz
// at -10 dBFS) on top of it, with a strong Attack. The gain the plugin
// applies is measured as output over the input delayed by the latency.
// Without the detector's high-pass the hum holds the attack detection up and
// the clicks barely stand out of it; at 120 Hz the detection no longer sees
// the hum, so the clicks are boosted as hits, while the hum alone stays as
// it is.
TEST(Lv2DetectorHighPass, HumDoesNotRaiseTheAttackButClicksStillDo) {
  constexpr int32_t kRate = 48000;
  constexpr int kFrames = 3 * kRate;
  const int clicks[] = {2 * kRate, 2 * kRate + kRate / 3};
  constexpr int kClickFrames = kRate / 500;
  for (const Kind& kind : kKinds) {
    for (float envFollower : {0.0f, 1.0f}) {
      std::vector<std::vector<float>> x(size_t(kind.channels), std::vector<float>(kFrames, 0.0f));
      for (auto& ch : x) {
        for (int n = 0; n < kFrames; ++n) ch[size_t(n)] = float(0.3 * std::sin(2.0 * M_PI * 50.0 * n / kRate));
        for (int c : clicks)
          for (int n = c; n < c + kClickFrames; ++n)
            ch[size_t(n)] += float(0.3 * std::sin(2.0 * M_PI * 3000.0 * (n - c) / kRate));
      }
      // The gain (dB) furthest from 0 dB over frames whose delayed input is
      // not near a zero crossing, within [from, to) of the input's time.
      auto extremeGain = [&](const std::vector<std::vector<float>>& y, int latency, int from, int to) {
        double g = 0.0;
        for (const auto& ch : y)
          for (int n = from + latency; n < to + latency && n < kFrames; ++n) {
            const float d = x[0][size_t(n - latency)];
            if (std::fabs(d) <= 0.05f) continue;
            const double db = 20.0 * std::log10(std::fabs(double(ch[size_t(n)]) / double(d)));
            if (std::fabs(db) > std::fabs(g)) g = db;
          }
        return g;
      };
      double humGain[2], clickGain[2];
      for (int filter = 0; filter < 2; ++filter) {
        HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, kRate, 256, false);
        ASSERT_TRUE(plugin.Valid());
        plugin.SetControl("attack", 64.0f);
        plugin.SetControl("envfollower", envFollower);
        plugin.SetControl("detector_hp", filter ? 120.0f : 0.0f);
        const auto y = RunThrough(plugin, x, 256, [](int) {});
        const int latency = int(plugin.Output("latency"));
        // The hum alone: settled, and before the look-ahead starts the gain
        // rising for the first click.
        humGain[filter] = extremeGain(y, latency, kRate, clicks[0] - kRate / 20);
        clickGain[filter] = extremeGain(y, latency, clicks[0], clicks[1] + kClickFrames);
      }
      SCOPED_TRACE(std::string(kind.uri) + (envFollower ? ", Hilbert" : ", Peak"));
      SCOPED_TRACE("hum " + std::to_string(humGain[0]) + " dB, filtered " + std::to_string(humGain[1]) +
                   " dB; clicks " + std::to_string(clickGain[0]) + " dB, filtered " + std::to_string(clickGain[1]));
      EXPECT_LT(clickGain[0], 2.0) << "the clicks stand out of the hum without the filter: the test sees nothing";
      EXPECT_GT(clickGain[1], 5.0) << "with the filter the hum still holds the attack detection up";
      for (double g : humGain) EXPECT_LT(std::fabs(g), 1.0) << "the steady hum is shaped";
    }
  }
}

}  // namespace
}  // namespace kelbrin::test
