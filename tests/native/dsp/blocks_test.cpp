// The building blocks one by one: all-pass stages and the Hilbert pair, the
// peak follower, the one-pole smoother, the two delays and ResetState.
#include "dsp/blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/shaper.h"
#include "support.h"

namespace kelbrin {
namespace {

using test::NewState;

TEST(AllpassStage, ImpulseResponseWithHalfCoefficient) {
  // y[n] = 0.5 (x[n] + y[n-2]) - x[n-2], by hand.
  AllpassStage stage;
  stage.coef = 0.5f;
  const float in[5] = {1, 0, 0, 0, 0};
  const float expected[5] = {0.5f, 0.0f, -0.75f, 0.0f, -0.375f};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(stage.Tick(in[n]), expected[n]) << "n = " << n;
}

TEST(HilbertPair, CoefficientsAreTheFloatOfTheSquaredConstants) {
  const double c1[4] = {0.6923878, 0.9360654322959, 0.988229522686, 0.9987488452737};
  const double c2[4] = {0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278};
  HilbertPair pair;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(pair.chain1.stages[k].coef, static_cast<float>(c1[k] * c1[k])) << "stage " << k;
    EXPECT_EQ(pair.chain2.stages[k].coef, static_cast<float>(c2[k] * c2[k])) << "stage " << k;
    for (const AllpassStage* s : {&pair.chain1.stages[k], &pair.chain2.stages[k]}) {
      EXPECT_EQ(s->x1, 0.0f);
      EXPECT_EQ(s->x2, 0.0f);
      EXPECT_EQ(s->y1, 0.0f);
      EXPECT_EQ(s->y2, 0.0f);
    }
  }
}

// A chain is four stages in series: check it against the difference
// equation written out here, and the pair's magnitude against both chains.
TEST(HilbertPair, MagnitudeIsTheLengthOfTheTwoChainOutputs) {
  HilbertPair pair;
  float coef[2][4], hist[2][4][4] = {};  // x1, x2, y1, y2
  for (int k = 0; k < 4; ++k) {
    coef[0][k] = pair.chain1.stages[k].coef;
    coef[1][k] = pair.chain2.stages[k].coef;
  }
  test::Noise noise;
  for (int n = 0; n < 3000; ++n) {
    const float x = n < 2000 ? 20000.0f * noise.Next() : 0.0f;
    double y[2];
    for (int c = 0; c < 2; ++c) {
      float v = x;
      for (int k = 0; k < 4; ++k) {
        float* h = hist[c][k];
        const float out = float(double(coef[c][k]) * (double(v) + double(h[3])) - double(h[1]));
        h[1] = h[0], h[0] = v, h[3] = h[2], h[2] = out;
        v = out;
      }
      y[c] = v;
    }
    const float m = pair.Magnitude(x);
    ASSERT_GE(m, 0.0f) << "n = " << n;
    ASSERT_EQ(m, float(std::sqrt(y[0] * y[0] + y[1] * y[1]))) << "n = " << n;
  }
}

TEST(HilbertPair, ClearZeroesTheHistoryAndKeepsTheCoefficients) {
  HilbertPair pair;
  const HilbertPair fresh;
  for (int n = 0; n < 10; ++n) pair.Tick(float(n) - 3.5f);
  pair.Clear();
  for (int k = 0; k < 4; ++k) {
    for (const auto& [s, f] : {std::pair{&pair.chain1.stages[k], &fresh.chain1.stages[k]},
                               std::pair{&pair.chain2.stages[k], &fresh.chain2.stages[k]}}) {
      EXPECT_EQ(s->coef, f->coef);
      EXPECT_EQ(s->x1, 0.0f);
      EXPECT_EQ(s->x2, 0.0f);
      EXPECT_EQ(s->y1, 0.0f);
      EXPECT_EQ(s->y2, 0.0f);
    }
  }
}

TEST(PeakFollower, UnitCoefficientsGiveTheRunningMaximumOfTheMagnitude) {
  PeakFollower f;  // attackCoef 1, releaseCoef 1 after construction
  const float in[8] = {0.5f, -2.0f, 1.0f, -3.0f, 0.25f, 3.0f, -0.0f, 2.5f};
  const float expected[8] = {0.5f, 2.0f, 2.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f};
  f.ProcessBlock(in, 8, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.out[i], expected[i]) << "i = " << i;
  EXPECT_EQ(f.level, 3.0f);
}

TEST(PeakFollower, StrideTwoReadsOneChannelOfAFrameBlock) {
  PeakFollower left, right;
  const float frames[6] = {1.0f, -7.0f, 4.0f, 2.0f, -2.0f, 9.0f};  // L R L R L R
  left.ProcessBlock(frames, 3, 2);
  right.ProcessBlock(frames + 1, 3, 2);
  EXPECT_EQ(left.out[0], 1.0f);
  EXPECT_EQ(left.out[1], 4.0f);
  EXPECT_EQ(left.out[2], 4.0f);
  EXPECT_EQ(right.out[0], 7.0f);
  EXPECT_EQ(right.out[1], 7.0f);
  EXPECT_EQ(right.out[2], 9.0f);
}

TEST(PeakFollower, InputEqualToTheLevelTakesTheDecayBranch) {
  PeakFollower f;
  f.level = 2.0f;
  f.releaseCoef = 0.5;  // the decayed 1.0 is below the input: the level stays at the input
  const float same[3] = {2.0f, -2.0f, 2.0f};
  f.ProcessBlock(same, 3, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.out[i], 2.0f);
  // A release factor above 1 shows which branch ran: decay moves the level
  // to level * r, the attack branch would have left it where it was.
  f.releaseCoef = 1.5;
  f.attackCoef = 0.25;
  f.ProcessBlock(same, 1, 1);
  EXPECT_EQ(f.out[0], 3.0f);
}

TEST(PeakFollower, AttackCoversItsFractionOfTheDistance) {
  PeakFollower f;
  f.attackCoef = 0.25;
  const float ones[4] = {1, 1, 1, 1};
  f.ProcessBlock(ones, 4, 1);
  // 1 - 0.75^k, exact in binary.
  const float expected[4] = {0.25f, 0.4375f, 0.578125f, 0.68359375f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.out[i], expected[i]);
}

// Silence after a level L gives L r, L r^2, ... carried in double within a
// call; the float level is stored once, at the end of the call.
TEST(PeakFollower, DecayIsGeometricInDoubleWithinACallAndFloatBetweenCalls) {
  const double r = 0.9;
  PeakFollower f;
  const float start[1] = {1.0f};
  f.ProcessBlock(start, 1, 1);  // level 1
  f.releaseCoef = r;
  const float zeros[16] = {};
  f.ProcessBlock(zeros, 16, 1);
  double running = 1.0;
  float perSampleFloat = 1.0f;
  bool differsFromFloatRunning = false;
  for (int k = 0; k < 16; ++k) {
    running *= r;
    perSampleFloat = float(double(perSampleFloat) * r);
    EXPECT_EQ(f.out[k], float(running)) << "k = " << k + 1;
    differsFromFloatRunning |= float(running) != perSampleFloat;
  }
  ASSERT_TRUE(differsFromFloatRunning) << "r does not tell double from float running";
  EXPECT_EQ(f.level, float(running));

  // The next call starts from the stored float, not from the double.
  const double stored = double(float(running));
  ASSERT_NE(stored, running);
  f.ProcessBlock(zeros, 3, 1);
  double next = stored;
  for (int k = 0; k < 3; ++k) {
    next *= r;
    EXPECT_EQ(f.out[k], float(next));
  }
}

TEST(PeakFollower, CountZeroChangesNothing) {
  PeakFollower f;
  f.level = 5.0f;
  f.out[0] = 7.0f;
  f.ProcessBlock(nullptr, 0, 1);
  EXPECT_EQ(f.level, 5.0f);
  EXPECT_EQ(f.out[0], 7.0f);
}

TEST(OnePoleSmoother, ConstructionValues) {
  OnePoleSmoother s;
  EXPECT_EQ(s.sampleRate, 44100.0);
  EXPECT_EQ(s.cutoffHz, 1000.0);
  EXPECT_EQ(s.state, 0.0);
  EXPECT_NEAR(s.coef, std::exp(-6.283185308 * 1000.0 / 44100.0), 1e-15);
}

TEST(OnePoleSmoother, CoefficientZeroCopiesTheInput) {
  OnePoleSmoother s;
  s.coef = 0.0;
  const float in[5] = {3.0f, -1.5f, 1e-30f, 0.0f, 12345.678f};
  const float* out = s.ProcessBlock(in, 5);
  EXPECT_EQ(out, s.out);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in[i]);
  EXPECT_EQ(s.state, double(in[4]));
}

TEST(OnePoleSmoother, StateKeepsDoublePrecisionAcrossCalls) {
  // c = 0.5, one sample per call: 1 -> 0.5; 2^-30 -> 0.25 + 2^-31, which a
  // float would round to 0.25; -0.25 -> 2^-32, which is 0 from a float state.
  OnePoleSmoother s;
  s.coef = 0.5;
  const float a = 1.0f, b = std::ldexp(1.0f, -30), c = -0.25f;
  s.ProcessBlock(&a, 1);
  s.ProcessBlock(&b, 1);
  EXPECT_EQ(s.out[0], 0.25f);
  s.ProcessBlock(&c, 1);
  EXPECT_EQ(s.out[0], std::ldexp(1.0f, -32));
  EXPECT_EQ(s.state, std::ldexp(1.0, -32));
}

TEST(OnePoleSmoother, StepResponseReachesOneMinusInverseEAfterItsTimeConstant) {
  const int tau = 100;  // samples
  OnePoleSmoother s;
  s.coef = std::exp(-1.0 / tau);
  const std::vector<float> ones(32, 1.0f);
  float last = 0.0f;
  for (int done = 0; done < tau;) {
    const int n = std::min(32, tau - done);
    last = s.ProcessBlock(ones.data(), n)[n - 1];
    done += n;
  }
  EXPECT_NEAR(last, 1.0 - std::exp(-1.0), 1e-6);
}

// Runs `total` samples of a ramp through a mono delay in blocks of the given
// sizes and returns its outputs.
std::vector<float> RunMonoDelay(MonoDelay& d, int total, const std::vector<int>& blocks) {
  std::vector<float> out;
  size_t k = 0;
  for (int done = 0; done < total;) {
    const int n = std::min(blocks[k++ % blocks.size()], total - done);
    float in[kMaxChunk];
    for (int i = 0; i < n; ++i) in[i] = float(done + i + 1);
    const float* o = d.ProcessBlock(in, n);
    out.insert(out.end(), o, o + n);
    done += n;
  }
  return out;
}

TEST(MonoDelay, NewDelayOfLengthOneOutputsZeroThenThePreviousBlocksLastInput) {
  MonoDelay d;
  EXPECT_EQ(d.length, 1);
  const float first[3] = {5, 6, 7};
  const float* o = d.ProcessBlock(first, 3);
  EXPECT_EQ(o[0], 0.0f);
  EXPECT_EQ(o[1], 5.0f);
  EXPECT_EQ(o[2], 6.0f);
  const float second[2] = {8, 9};
  o = d.ProcessBlock(second, 2);
  EXPECT_EQ(o[0], 7.0f);
  EXPECT_EQ(o[1], 8.0f);
}

TEST(MonoDelay, ReturnsTheInputExactlyLengthSamplesEarlier) {
  struct Case {
    int length;
    int delay;
  };
  // A length outside the ring (no law sets one) delays by the whole ring.
  const Case cases[] = {{1, 1},       {2, 2},       {31, 31},   {32, 32},   {33, 33},
                        {2047, 2047}, {2048, 2048}, {0, 2048},  {-3, 2048}, {5000, 2048}};
  for (const Case c : cases) {
    MonoDelay d;
    d.length = c.length;
    const std::vector<float> out = RunMonoDelay(d, 4500, {32, 7, 1, 32, 19});
    for (int n = 0; n < 4500; ++n) {
      const float expected = n >= c.delay ? float(n - c.delay + 1) : 0.0f;
      ASSERT_EQ(out[n], expected) << "length " << c.length << ", sample " << n;
    }
  }
}

TEST(StereoDelay, MovesWholeFramesAndKeepsTheChannelsApart) {
  for (const int length : {1, 5, 2048, 0}) {
    StereoDelay d;
    d.length = length;
    const int delay = length == 0 ? 2048 : length;
    for (int done = 0; done < 4200; done += 30) {
      float in[2 * 30];
      for (int i = 0; i < 30; ++i)
        in[2 * i] = float(done + i + 1), in[2 * i + 1] = -float(done + i + 1);
      const float* o = d.ProcessBlock(in, 30);
      for (int i = 0; i < 30; ++i) {
        const int n = done + i;
        const float e = n >= delay ? float(n - delay + 1) : 0.0f;
        ASSERT_EQ(o[2 * i], e) << "length " << length << ", frame " << n;
        ASSERT_EQ(o[2 * i + 1], -e) << "length " << length << ", frame " << n;
      }
    }
  }
}

// ResetState after mono and stereo processing, against a twin whose
// running state is cleared here field by field: exactly the Hilbert
// history, the left followers' levels, the smoother states and the mono
// ring become zero; every other byte stays.
TEST(ResetState, ClearsExactlyItsReach) {
  const int32_t rate = test::kRate;
  auto a = NewState();
  auto b = NewState();
  for (ShaperState* s : {a.get(), b.get()}) {
    test::Start(*s, {64, 0, 100, 20, 1, 52, 29, 108, 76, 85, 88, 10}, rate);
    std::vector<float> x = test::LeftOf(test::MusicLikeStereo(2000));
    ProcessMono(*s, x.data(), 2000, 3);
    x = test::MusicLikeStereo(2000);
    ProcessStereo(*s, x.data(), 2000, 3);
  }
  ASSERT_TRUE(test::SameBytes(*a, *b));
  // What must survive is there to survive.
  ASSERT_NE(a->attackFollowerR.level, 0.0f);
  ASSERT_NE(a->sustainFollowerR.level, 0.0f);
  ASSERT_NE(a->stereoDelay.ring[2 * 700], 0.0f);
  ASSERT_NE(a->monoDelay.ring[700], 0.0f);
  ASSERT_NE(a->attackFollowerL.level, 0.0f);
  ASSERT_NE(a->hilbertR.chain2.stages[3].y1, 0.0f);
  ASSERT_NE(a->snapshotWriteIndex.load(), 0);

  ResetState(*a);

  for (HilbertPair* p : {&b->hilbertL, &b->hilbertR})
    for (AllpassChain* c : {&p->chain1, &p->chain2})
      for (AllpassStage& st : c->stages) st.x1 = st.x2 = st.y1 = st.y2 = 0.0f;
  b->attackFollowerL.level = 0.0f;
  b->sustainFollowerL.level = 0.0f;
  b->attackFastSmoother.state = 0.0;
  b->sustainFastSmoother.state = 0.0;
  b->attackSlowSmoother.state = 0.0;
  b->sustainSlowSmoother.state = 0.0;
  for (float& v : b->monoDelay.ring) v = 0.0f;

  EXPECT_TRUE(test::SameBytes(*a, *b));
}

TEST(ResetState, ResetStateBehavesLikeAFreshStateOnTheMonoPath) {
  // After a reset the mono path starts over: with the same coefficients, a
  // used state and a fresh one give the same output.
  const int32_t rate = test::kRate;
  const uint8_t bytes[12] = {64, 0, 128, 0, 1, 52, 29, 108, 76, 85, 88, 36};
  auto used = NewState();
  auto fresh = NewState();
  test::Start(*used, bytes, rate);
  std::vector<float> x = test::LeftOf(test::MusicLikeStereo(3000));
  ProcessMono(*used, x.data(), 3000, 3);
  ResetState(*used);
  test::Start(*fresh, bytes, rate);
  std::vector<float> y1 = test::LeftOf(test::MusicLikeStereo(1500));
  std::vector<float> y2 = y1;
  ProcessMono(*used, y1.data(), 1500, 3);
  ProcessMono(*fresh, y2.data(), 1500, 3);
  EXPECT_EQ(test::FirstBitDifference(y1, y2), -1);
}

}  // namespace
}  // namespace kelbrin
