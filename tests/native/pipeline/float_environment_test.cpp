// The floating-point environment of the audio operations: the caller's
// MXCSR comes back exactly, the caller's rounding mode does not reach the
// results, and a long silence after a burst leaves no subnormal number in
// the output or the running state.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dsp/shaper.h"
#include "tests/support/state_box.h"
#include "tests/support/test_signals.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kelbrin {
namespace {

constexpr int32_t kRate = 44100;
// Attack 110, Sustain 20, the rest at their defaults.
constexpr GlobalValues kShaping = {{64, 0, 110, 20, 1, 52, 29, 108, 76, 85, 88, 36}};

bool Subnormal(double x) { return std::fpclassify(x) == FP_SUBNORMAL; }
bool Subnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

#if defined(__SSE__)
// Rounding upwards, the denormal-operand exception unmasked, no flag set,
// flush-to-zero and denormals-are-zero off: nothing a pipeline would pick.
constexpr unsigned kUnusual = (0x1f80u & ~0x0100u) | 0x4000u;

// Runs fn with MXCSR at kUnusual and returns the MXCSR it left.
template <typename Fn>
unsigned UnderUnusualControl(Fn fn) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(kUnusual);
  fn();
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  return after;
}

TEST(FloatEnvironment, CallerControlWordComesBackExactly) {
  StateBox box(kShaping);
  std::vector<float> stereo = signals::DrumLoop(4096);
  std::vector<float> mono = signals::LeftChannel(stereo);
  const GlobalValues tick = {{70, 255, 128, 0, 255, 60, 255, 255, 255, 90, 255, 255}};
  EXPECT_EQ(UnderUnusualControl([&] { ProcessStereo(*box.s, stereo.data(), 4096, 3); }), kUnusual);
  EXPECT_EQ(UnderUnusualControl([&] { ProcessMono(*box.s, mono.data(), 4096, 3); }), kUnusual);
  EXPECT_EQ(UnderUnusualControl([&] { ProcessStereo(*box.s, stereo.data(), 64, 0); }), kUnusual);
  EXPECT_EQ(UnderUnusualControl([&] { ApplyParameters(*box.s, tick, &kRate); }), kUnusual);
  EXPECT_EQ(UnderUnusualControl([&] { Reconfigure(*box.s, &kRate); }), kUnusual);
}

TEST(FloatEnvironment, CallerRoundingModeDoesNotReachTheOutput) {
  StateBox plain(kShaping), unusual(kShaping);
  const std::vector<float> input = signals::DrumLoop(8192);
  std::vector<float> a = input, b = input;
  ProcessStereo(*plain.s, a.data(), 8192, 3);
  UnderUnusualControl([&] { ProcessStereo(*unusual.s, b.data(), 8192, 3); });
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}
#endif

TEST(FloatEnvironment, SilenceAfterABurstLeavesNoSubnormal) {
  for (int32_t path : {1, 0}) {
    SCOPED_TRACE(path ? "hilbert" : "peak");
    StateBox box(kShaping);
    box.s->hilbertMode = path;
    std::vector<float> burst = signals::DrumLoop(kRate / 4, 32000.0);
    ProcessStereo(*box.s, burst.data(), kRate / 4, 3);
    // 20 s: a quiet tail that sinks below the float range, then silence.
    std::vector<float> block(512);
    double tail = 1e-30;
    int subnormalOut = 0;
    for (int b = 0; b < 20 * kRate / 256; ++b) {
      for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<float>(i % 2 ? -tail : tail);
        tail *= 0.999;
      }
      ProcessStereo(*box.s, block.data(), 256, 3);
      for (float x : block) subnormalOut += Subnormal(x);
    }
    EXPECT_EQ(subnormalOut, 0);
    const ShaperState& s = *box.s;
    for (const HilbertPair* h : {&s.hilbertL, &s.hilbertR})
      for (const AllpassChain* c : {&h->chain1, &h->chain2})
        for (const AllpassStage& st : c->stages)
          EXPECT_FALSE(Subnormal(st.x1) || Subnormal(st.x2) || Subnormal(st.y1) || Subnormal(st.y2));
    for (const PeakFollower* f :
         {&s.attackFollowerL, &s.attackFollowerR, &s.sustainFollowerL, &s.sustainFollowerR})
      EXPECT_FALSE(Subnormal(f->level));
    for (const OnePoleSmoother* m : {&s.attackFastSmoother, &s.sustainFastSmoother,
                                     &s.attackSlowSmoother, &s.sustainSlowSmoother})
      EXPECT_FALSE(Subnormal(m->state));
  }
}

// Subnormal samples read as zero: after a loud burst and a silence longer
// than any look-ahead, a tail of subnormal samples comes out as exact zeros,
// whatever gain the settings apply to it (boosted, cut, full master gain),
// in both envelope modes, stereo and mono.
TEST(FloatEnvironment, SubnormalInputAfterALoudBurstComesOutExactlyZero) {
  struct Tail {
    const char* name;
    float (*sample)(long n);
  };
  const Tail tails[] = {
      {"smallest", [](long) { return 0x1p-149f; }},
      {"largest, alternating", [](long n) { return n % 2 ? -0x1.fffffcp-127f : 0x1.fffffcp-127f; }},
      {"half FLT_MIN, negative", [](long) { return -FLT_MIN / 2; }},
      {"every subnormal exponent",
       [](long n) { return std::ldexp(n % 3 ? 1.0f : -1.0f, -127 - int(n % 23)); }},
  };
  struct Setting {
    const char* name;
    int index;  // a byte changed from kShaping
    uint8_t value;
  };
  const Setting settings[] = {{"attack boosted, sustain cut", 0, 64},
                              {"full master gain", 0, 128},
                              {"sustain boosted", 3, 128},
                              {"attack cut", 2, 0}};
  const int32_t quiet = kRate;  // 1 s of zeros: the look-ahead holds only silence after it
  const int32_t tailFrames = kRate / 2;
  for (const Setting& setting : settings) {
    for (int32_t hilbert : {1, 0}) {
      for (int channels : {2, 1}) {
        for (const Tail& tail : tails) {
          SCOPED_TRACE(testing::Message() << setting.name << ", " << (hilbert ? "hilbert" : "peak")
                                          << ", " << channels << " channels, " << tail.name);
          GlobalValues values = kShaping;
          values.values[setting.index] = setting.value;
          StateBox box(values);
          box.s->hilbertMode = hilbert;
          std::vector<float> x = signals::DrumLoop(kRate / 4, 32000.0);
          if (channels == 1) x = signals::LeftChannel(x);
          x.resize(x.size() + size_t(channels) * quiet, 0.0f);
          const size_t tailStart = x.size();
          for (long n = 0; n < tailFrames; ++n)
            for (int ch = 0; ch < channels; ++ch) x.push_back(tail.sample(n + ch));
          const int32_t frames = int32_t(x.size()) / channels;
          for (int32_t done = 0; done < frames; done += 256) {
            const int32_t n = std::min<int32_t>(256, frames - done);
            if (channels == 2)
              ProcessStereo(*box.s, x.data() + 2 * done, n, 3);
            else
              ProcessMono(*box.s, x.data() + done, n, 3);
          }
          long nonZero = 0;
          for (size_t i = tailStart; i < x.size(); ++i) nonZero += x[i] != 0.0f;
          EXPECT_EQ(nonZero, 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin
