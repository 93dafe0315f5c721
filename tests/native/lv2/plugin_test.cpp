// The bundle as a host sees it: its descriptions read by lilv, and both
// plugins run through lilv against the machine driven directly through dsp/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/laws.h"
#include "lilv_host.h"
#include "support.h"

namespace kelbrin::test {
namespace {

constexpr const char* kDoap = "http://usefulinc.com/ns/doap#";
constexpr const char* kLv2 = "http://lv2plug.in/ns/lv2core#";

struct Kind {
  const char* uri;
  int channels;
  const char* name;
};
constexpr Kind kKinds[] = {{"urn:ov-kelbrin2:stereo", 2, "ov kelbrin2 (stereo)"},
                           {"urn:ov-kelbrin2:mono", 1, "ov kelbrin2 (mono)"}};

std::vector<std::string> ExpectedSymbols(int channels) {
  std::vector<std::string> s = channels == 2 ? std::vector<std::string>{"in_l", "in_r", "out_l", "out_r"}
                                             : std::vector<std::string>{"in", "out"};
  for (const Control& c : kControlTable) s.push_back(c.symbol);
  for (const char* t : {"enabled", "latency", "mix", "detector_hp", "input_peak", "output_peak", "gain",
                        "notify"})
    s.push_back(t);
  return s;
}

bool HasProperty(const LilvBundle& b, const LilvPlugin* p, const LilvPort* port, const std::string& uri) {
  LilvNode* node = lilv_new_uri(b.World(), uri.c_str());
  const bool has = lilv_port_has_property(p, port, node);
  lilv_node_free(node);
  return has;
}

TEST(Lv2Description, NamesVersionPortsAndTheLawsRangesAndDefaults) {
  LilvBundle bundle(KELBRIN_LV2_BUNDLE_DIR);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.uri);
    const LilvPlugin* p = bundle.Plugin(kind.uri);
    ASSERT_NE(p, nullptr);
    LilvNode* name = lilv_plugin_get_name(p);
    EXPECT_STREQ(lilv_node_as_string(name), kind.name);
    lilv_node_free(name);
    const LilvNode* uri = lilv_plugin_get_uri(p);
    EXPECT_NE(bundle.Get(uri, std::string(kDoap) + "license").find("MIT"), std::string::npos);
    LilvNode* release = bundle.GetNode(uri, std::string(kDoap) + "release");
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(bundle.Get(release, std::string(kDoap) + "revision"), KELBRIN_VERSION);
    lilv_node_free(release);

    const std::vector<std::string> symbols = ExpectedSymbols(kind.channels);
    ASSERT_EQ(lilv_plugin_get_num_ports(p), symbols.size());
    for (uint32_t i = 0; i < symbols.size(); ++i)
      EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(p, lilv_plugin_get_port_by_index(p, i))), symbols[i]);

    for (int k = 0; k < kControls; ++k) {
      const Control& c = kControlTable[k];
      SCOPED_TRACE(c.symbol);
      const LilvPort* port = lilv_plugin_get_port_by_index(p, uint32_t(2 * kind.channels + k));
      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(p, port, &def, &min, &max);
      ASSERT_TRUE(def && min && max);
      EXPECT_FLOAT_EQ(lilv_node_as_float(def), float(PortValue(c.parameter, kDefaultSteps[k])));
      EXPECT_FLOAT_EQ(lilv_node_as_float(min), float(PortValue(c.parameter, 0)));
      EXPECT_FLOAT_EQ(lilv_node_as_float(max), float(PortValue(c.parameter, c.maxStep)));
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);
      EXPECT_EQ(HasProperty(bundle, p, port, "http://lv2plug.in/ns/ext/port-props#logarithmic"),
                c.logarithmic);
    }

    // EnvFollower: a choice of two ways of working (not an on/off switch),
    // named as the machine names them.
    const LilvPort* env = lilv_plugin_get_port_by_index(p, uint32_t(2 * kind.channels + 3));
    EXPECT_TRUE(HasProperty(bundle, p, env, std::string(kLv2) + "enumeration"));
    EXPECT_FALSE(HasProperty(bundle, p, env, std::string(kLv2) + "toggled"));
    LilvScalePoints* points = lilv_port_get_scale_points(p, env);
    std::vector<std::pair<float, std::string>> labels;
    LILV_FOREACH(scale_points, it, points) {
      const LilvScalePoint* sp = lilv_scale_points_get(points, it);
      labels.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)),
                          lilv_node_as_string(lilv_scale_point_get_label(sp)));
    }
    lilv_scale_points_free(points);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::pair<float, std::string>>{{0.0f, "Peak"}, {1.0f, "Hilbert"}}));

    // The host's bypass and the reported latency, found by designation.
    EXPECT_TRUE(lilv_plugin_has_latency(p));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(p), uint32_t(2 * kind.channels + kControls + 1));
    LilvNode* input = lilv_new_uri(bundle.World(), LILV_URI_INPUT_PORT);
    LilvNode* enabled = lilv_new_uri(bundle.World(), (std::string(kLv2) + "enabled").c_str());
    const LilvPort* bypass = lilv_plugin_get_port_by_designation(p, input, enabled);
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(lilv_port_get_index(p, bypass), uint32_t(2 * kind.channels + kControls));
    lilv_node_free(input);
    lilv_node_free(enabled);
  }
}

TEST(Lv2Description, RatesOutsideTheRangeAreRefused) {
  LilvBundle bundle(KELBRIN_LV2_BUNDLE_DIR);
  for (const Kind& kind : kKinds) {
    const LilvPlugin* p = bundle.Plugin(kind.uri);
    ASSERT_NE(p, nullptr) << kind.uri;
    for (double rate : {0.0, -44100.0, 7999.0, 768001.0, 1e12}) {
      LilvInstance* instance = lilv_plugin_instantiate(p, rate, nullptr);
      EXPECT_EQ(instance, nullptr) << kind.uri << " at " << rate;
      if (instance) lilv_instance_free(instance);
    }
  }
}

// Settings over a run, in control order, with the mix at 100 % and the
// detector's filter off; each takes over at the first host
// block that starts at or after its frame. Odd ones set their values off the
// step (nudged), so some change the port values without changing a byte.
constexpr int kSegmentFrames = 4000;
constexpr uint8_t kSegments[][kControls] = {
    {64, 110, 20, 1, 52, 29, 108, 76, 85, 88, 36},
    {64, 110, 20, 1, 52, 29, 108, 76, 85, 88, 36},
    {72, 30, 100, 1, 70, 29, 90, 76, 85, 40, 36},
    {80, 30, 100, 0, 70, 3, 90, 120, 5, 40, 10},
    {0, 128, 0, 1, 128, 128, 0, 0, 128, 128, 128},
    {128, 0, 128, 1, 0, 0, 128, 128, 0, 0, 0},
};
constexpr int kSegmentCount = int(std::size(kSegments));
constexpr int kStreamFrames = kSegmentCount * kSegmentFrames;

void SetControls(HostedPlugin& plugin, int segment) {
  for (int k = 0; k < kControls; ++k) {
    const Control& c = kControlTable[k];
    const int v = kSegments[segment][k];
    plugin.SetControl(c.symbol, float(segment % 2 ? NudgedPortValue(c, v) : PortValue(c.parameter, v)));
  }
  // The extras at full wet and off (off the step: still those steps).
  plugin.SetControl("mix", segment % 2 ? 99.7f : 100.0f);
  plugin.SetControl("detector_hp", segment % 2 ? 4.0f : 0.0f);
}

// Host block sizes: fixed ones, and a random pattern with empty blocks.
std::vector<uint32_t> BlockPattern(int fixed, int frames) {
  std::vector<uint32_t> sizes;
  uint32_t seed = 99;
  for (int done = 0; done < frames;) {
    uint32_t n = uint32_t(fixed);
    if (fixed == 0) {
      seed = seed * 1664525u + 1013904223u;
      n = (seed >> 8) % 9 == 0 ? (seed >> 4) % 2 : (seed >> 12) % 700;
    }
    n = std::min<uint32_t>(n, uint32_t(frames - done));
    sizes.push_back(n);
    done += int(n);
  }
  return sizes;
}

// Runs the stream through the plugin and the reference side by side and
// reports the first sample or latency that differs.
testing::AssertionResult RunsAsTheMachine(const Kind& kind, int32_t rate, int block, bool inPlace) {
  const auto input = Bursts(kStreamFrames, kind.channels);
  HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, rate, 8192, inPlace);
  if (!plugin.Valid()) return testing::AssertionFailure() << "no instance";
  Reference machine(rate, kind.channels);
  std::vector<std::vector<float>> got(kind.channels, std::vector<float>(kStreamFrames));
  std::vector<std::vector<float>> want = got;
  int segment = -1;
  int at = 0;
  for (uint32_t n : BlockPattern(block, kStreamFrames)) {
    const int s = at / kSegmentFrames;
    if (s != segment) {
      segment = s;
      SetControls(plugin, s);
    }
    machine.Set(kSegments[s]);
    std::vector<const float*> in;
    std::vector<float*> out;
    std::vector<float*> ref;
    for (int ch = 0; ch < kind.channels; ++ch) {
      in.push_back(input[ch].data() + at);
      out.push_back(got[ch].data() + at);
      ref.push_back(want[ch].data() + at);
    }
    plugin.Run(in, out, n);
    machine.Process(in, ref, int(n));
    const int32_t latency = laws::DelayLength(rate, kSegments[s][10]);
    if (plugin.Output("latency") != float(latency))
      return testing::AssertionFailure() << "latency " << plugin.Output("latency") << " at frame " << at
                                         << ", the delay is " << latency;
    at += int(n);
  }
  for (int i = 0; i < kStreamFrames; ++i)
    for (int ch = 0; ch < kind.channels; ++ch)
      if (!SameSample(got[ch][i], want[ch][i]))
        return testing::AssertionFailure() << "frame " << i << " channel " << ch << ": plugin " << got[ch][i]
                                           << ", machine " << want[ch][i];
  return testing::AssertionSuccess();
}

TEST(Lv2Run, EverySampleAsTheMachineAtItsBytes) {
  for (const Kind& kind : kKinds)
    for (int32_t rate : {8000, 44100, 96000, 768000})
      for (int block : {1, 7, 32, 33, 256, 8192, 0})
        for (bool inPlace : {false, true})
          EXPECT_TRUE(RunsAsTheMachine(kind, rate, block, inPlace))
              << kind.uri << " at " << rate << " Hz, blocks of " << (block ? std::to_string(block) : "random")
              << (inPlace ? ", in place" : "");
}


// Input delayed by a latency that may change at `from`: what the host's
// bypass must give, frame for frame.
std::vector<float> Delayed(const std::vector<float>& x, int latency, int from, int laterLatency) {
  std::vector<float> y(x.size(), 0.0f);
  for (int n = 0; n < int(x.size()); ++n) {
    const int d = n < from ? latency : laterLatency;
    if (n >= d) y[n] = x[n - d];
  }
  return y;
}

bool Finite(float x) { return std::isfinite(x); }

TEST(Lv2Bypass, KeepsTheTimingAndFadesEachWay) {
  constexpr int kFrames = 32000;
  constexpr int kBlock = 100;
  // Bypassed from the start; processing from kOn; bypassed again from kOff;
  // a new look-ahead from kChange while still bypassed. Each switch comes
  // just after an onset reaches the delayed output, where the shaper boosts.
  constexpr int kOn = 9000, kOff = 17000, kChange = 20000;
  for (const Kind& kind : kKinds) {
    for (int32_t rate : {44100, 96000}) {
      SCOPED_TRACE(std::string(kind.uri) + " at " + std::to_string(rate));
      const int fade = int(std::ceil(rate * 0.006));  // "a few ms": at most 6
      // No hostile samples: a huge one holds the envelopes up for seconds.
      const auto input = Bursts(kFrames, kind.channels, false);
      HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, rate, kBlock, false);
      ASSERT_TRUE(plugin.Valid());
      Reference machine(rate, kind.channels);
      SetControls(plugin, 0);
      std::vector<std::vector<float>> got(kind.channels, std::vector<float>(kFrames));
      std::vector<std::vector<float>> wet = got;
      uint8_t steps[kControls];
      std::copy(std::begin(kSegments[0]), std::end(kSegments[0]), steps);
      for (int at = 0; at < kFrames; at += kBlock) {
        plugin.SetControl("enabled", at >= kOn && at < kOff ? 1.0f : 0.0f);
        if (at == kChange) {
          steps[10] = 10;
          plugin.SetControl("delay", float(PortValue(kDelay, 10)));
        }
        machine.Set(steps);
        std::vector<const float*> in;
        std::vector<float*> out, ref;
        for (int ch = 0; ch < kind.channels; ++ch) {
          in.push_back(input[ch].data() + at);
          out.push_back(got[ch].data() + at);
          ref.push_back(wet[ch].data() + at);
        }
        plugin.Run(in, out, kBlock);
        machine.Process(in, ref, kBlock);
        ASSERT_EQ(plugin.Output("latency"), float(laws::DelayLength(rate, steps[10])));
      }
      for (int ch = 0; ch < kind.channels; ++ch) {
        const std::vector<float> dry = Delayed(input[ch], laws::DelayLength(rate, kSegments[0][10]), kChange,
                                               laws::DelayLength(rate, 10));
        auto expect = [&](const std::vector<float>& want, int from, int to, const char* what) {
          for (int n = from; n < to; ++n)
            ASSERT_TRUE(SameSample(got[ch][n], want[n]))
                << what << ", frame " << n << " channel " << ch << ": " << got[ch][n] << " vs " << want[n];
        };
        // A fade: frames that are neither signal, each between the two.
        auto fades = [&](int from) {
          int mixed = 0;
          for (int n = from; n < from + fade; ++n) {
            const float a = wet[ch][n], b = dry[n], y = got[ch][n];
            if (!Finite(a) || !Finite(b)) continue;
            const float slack = 1e-6f * std::max(std::fabs(a), std::fabs(b));
            EXPECT_GE(y, std::min(a, b) - slack) << "frame " << n;
            EXPECT_LE(y, std::max(a, b) + slack) << "frame " << n;
            mixed += y != a && y != b;
          }
          EXPECT_GT(mixed, fade / 2) << "switch at frame " << from << " is not faded";
        };
        expect(dry, 0, kOn, "bypassed from the start");
        fades(kOn);
        expect(wet[ch], kOn + fade, kOff, "processing after the fade");
        fades(kOff);
        expect(dry, kOff + fade, kFrames, "bypassed again, across the change of look-ahead");
      }
    }
  }
}

// Activate starts from a fresh shaper: the same stream after a second
// activation comes out as it did after the first.
TEST(Lv2Run, ActivateStartsAfresh) {
  for (const Kind& kind : kKinds) {
    const auto input = Bursts(kStreamFrames, kind.channels);
    HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, 48000, 256, true);
    ASSERT_TRUE(plugin.Valid());
    std::vector<std::vector<std::vector<float>>> runs;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass) {
        plugin.Deactivate();
        plugin.Activate();
      }
      std::vector<std::vector<float>> got(kind.channels, std::vector<float>(kStreamFrames));
      for (int at = 0; at < kStreamFrames; at += 256) {
        SetControls(plugin, at / kSegmentFrames);
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int ch = 0; ch < kind.channels; ++ch) {
          in.push_back(input[ch].data() + at);
          out.push_back(got[ch].data() + at);
        }
        plugin.Run(in, out, uint32_t(std::min(256, kStreamFrames - at)));
      }
      runs.push_back(got);
    }
    for (int ch = 0; ch < kind.channels; ++ch)
      for (int n = 0; n < kStreamFrames; ++n)
        ASSERT_TRUE(SameSample(runs[0][ch][n], runs[1][ch][n])) << kind.uri << " frame " << n;
  }
}


// With Attack and Sustain at the centre the gain is exactly 1: the output is
// the input delayed by exactly the latency the plugin reports, so a host
// that compensates it gets the track back in time.
TEST(Lv2Run, TheReportedLatencyIsTheDelayOfTheOutput) {
  constexpr int kFrames = 12000;
  for (const Kind& kind : kKinds) {
    for (int32_t rate : {44100, 192000}) {
      for (int delayStep : {0, 36, 128}) {
        SCOPED_TRACE(std::string(kind.uri) + " at " + std::to_string(rate) + ", Delay " + std::to_string(delayStep));
        const auto input = Bursts(kFrames, kind.channels, false);
        HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, rate, kFrames, false);
        ASSERT_TRUE(plugin.Valid());
        plugin.SetControl("delay", float(PortValue(kDelay, delayStep)));
        std::vector<std::vector<float>> got(kind.channels, std::vector<float>(kFrames));
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int ch = 0; ch < kind.channels; ++ch) {
          in.push_back(input[ch].data());
          out.push_back(got[ch].data());
        }
        plugin.Run(in, out, kFrames);
        const int latency = int(plugin.Output("latency"));
        EXPECT_EQ(latency, std::min(2048, int(int64_t(rate) * delayStep * 4 / 44100) + 1));
        for (int ch = 0; ch < kind.channels; ++ch) {
          const std::vector<float> want = Delayed(input[ch], latency, kFrames, latency);
          for (int n = 0; n < kFrames; ++n)
            ASSERT_TRUE(SameSample(got[ch][n], want[n])) << "frame " << n << " channel " << ch;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin::test
