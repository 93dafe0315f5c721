// ApplyParameters and Reconfigure: every law at its ends and default, the
// coefficient fields each one writes, and the rates that have no meaning.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include "dsp/shaper.h"
#include "support.h"

namespace kelbrin {
namespace {

using test::NewState;
using test::Tick;

// The laws written out once more, constant for constant, for bit-exact checks.
namespace law {
double MasterGain(int v) { return std::pow(10.0, (v - 64) * 0.018750000000000003); }
// Squaring loses the sign of f, so the negative branch puts it back through -8.0. Byte 0 gives f =
// -0.5 and 0.25 * -8 = -2; byte 128 gives 0.25 * 4 = 1. The cut side is therefore twice as steep
// as the boost side.
double Attack(int v) {
  const double f = (v - 64) * 0.0078125;
  return f < 0 ? (f * f) * -8.0 : (f * f) * 4.0;
}
// The lower half is a cube, which keeps its sign, and the upper half is a doubled square. With g =
// (v - 64) / 76, byte 0 gives about -4.78 and byte 128 about 1.42. The brackets fix the order of
// rounding, which the exact comparisons depend on.
double Sustain(int v) {
  const double g = (v - 64) * 0.013157894736842105;
  return g < 0 ? ((g * g) * g) * 8.0 : g * g + g * g;
}
double Fast(int v) { return std::pow(1000.0, v * 0.0078125); }
// Spans 0.1 to 10 over bytes 0 to 128. The factor 0.1 is applied after the power; folding it into
// the exponent could change the last bits.
double Slow(int v) { return std::pow(100.0, v * 0.0078125) * 0.1; }
double Time(int v) { return std::pow(1000.0, v * 0.0078125) * 10.0; }
// The constant is 2 pi cut to ten digits. A more precise value would give slightly different
// coefficients and fail the exact checks, and so could multiplying by hz before dividing by the
// rate.
double SmootherCoef(double rate, double hz) { return std::exp((-6.283185308 / rate) * hz); }
// The last factor is 1/44100, so a time counts samples at 44100 Hz and is rescaled to the host
// rate: 500 at 48000 Hz becomes about 544.2. At rate 0 the result is 0 and Release would yield
// exp(-infinity) = 0, so the zero-rate test states its expected 1.0 directly instead of using
// these helpers.
double N(int32_t rate, double time) { return double(rate) * time * 2.2675736961451248e-05; }
// The factor applied per sample, under which a level falls to 1/e after N samples. It stays below
// 1 only while N is positive.
double Release(int32_t rate, double time) { return std::exp(-1.0 / N(rate, time)); }
double AttackCoef(int32_t rate, double time) { return 1.0 - std::exp(-1.0 / N(rate, time)); }
}  // namespace law

using Field = std::function<double(const ShaperState&)>;

// Pins the state before any ApplyParameters or Reconfigure call. Later tests start from these
// values, for example the times 500 and 50 and the four cutoffs that Reconfigure turns into
// coefficients.
TEST(Laws, ConstructionValues) {
  auto s = NewState();
  EXPECT_EQ(s->masterGain, 1.0);
  EXPECT_EQ(s->bypass, 0);
  EXPECT_EQ(s->attackExponent, 0.0);
  EXPECT_EQ(s->sustainExponent, 0.0);
  EXPECT_EQ(s->hilbertMode, 1);
  EXPECT_EQ(s->tc1aHz, 50.0);
  EXPECT_EQ(s->tc1rHz, 6.0);
  EXPECT_EQ(s->tc2aHz, 4.0);
  EXPECT_EQ(s->tc2rHz, 0.6);
  EXPECT_EQ(s->raTime, 500.0);
  EXPECT_EQ(s->aaTime, 50.0);
  EXPECT_EQ(s->rrTime, 500.0);
  EXPECT_EQ(s->arTime, 50.0);
  for (const PeakFollower* f :
       {&s->attackFollowerL, &s->attackFollowerR, &s->sustainFollowerL, &s->sustainFollowerR}) {
    EXPECT_EQ(f->sampleRate, 44100.0);
    // Both coefficients stay at 1.0 until something computes them: Reconfigure sets both, while a
    // kRa or kRr byte sets only the release of its own path.
    EXPECT_EQ(f->attackCoef, 1.0);
    EXPECT_EQ(f->releaseCoef, 1.0);
    EXPECT_EQ(f->level, 0.0f);
  }
  EXPECT_EQ(s->monoDelay.length, 1);
  EXPECT_EQ(s->stereoDelay.length, 1);
  EXPECT_EQ(s->snapshotCountdown, 0);
  EXPECT_EQ(s->snapshotWriteIndex.load(), 0);
}

// Each parameter at 0, its default and 128 (1 for the switches), against
// the closed form of its law at 44100 Hz.
TEST(Laws, WorkingValuesAtTheEndsAndDefaults) {
  struct Case {
    int index;
    int v;
    Field field;
    double expected;
    double relTol;  // 0: exact
  };
  // The readers widen integer fields to double so that one table can hold every kind of parameter.
  // Switches and delay lengths are small integers, so the conversion is exact and they can be
  // compared with tolerance 0.
  const Field gain = [](const ShaperState& s) { return s.masterGain; };
  const Field bypass = [](const ShaperState& s) { return double(s.bypass); };
  const Field attack = [](const ShaperState& s) { return s.attackExponent; };
  const Field sustain = [](const ShaperState& s) { return s.sustainExponent; };
  const Field mode = [](const ShaperState& s) { return double(s.hilbertMode); };
  const Field tc1a = [](const ShaperState& s) { return s.tc1aHz; };
  const Field tc1r = [](const ShaperState& s) { return s.tc1rHz; };
  const Field tc2a = [](const ShaperState& s) { return s.tc2aHz; };
  const Field tc2r = [](const ShaperState& s) { return s.tc2rHz; };
  const Field ra = [](const ShaperState& s) { return s.raTime; };
  const Field rr = [](const ShaperState& s) { return s.rrTime; };
  const Field monoLength = [](const ShaperState& s) { return double(s.monoDelay.length); };
  const Field stereoLength = [](const ShaperState& s) { return double(s.stereoDelay.length); };
  // A relative bound of roughly 45 rounding steps of a double. It is needed where the closed form
  // is written differently from the law, such as 10^1.2 against 64 * 0.018750000000000003 in the
  // exponent.
  const double tol = 1e-14;
  const Case cases[] = {
      {kMasterGain, 0, gain, std::pow(10.0, -1.2), tol},
      {kMasterGain, 64, gain, 1.0, 0},
      {kMasterGain, 128, gain, std::pow(10.0, 1.2), tol},
      {kBypass, 0, bypass, 0, 0},
      {kBypass, 1, bypass, 1, 0},
      {kAttack, 0, attack, -2.0, 0},
      {kAttack, 64, attack, 0.0, 0},
      {kAttack, 128, attack, 1.0, 0},
      {kSustain, 0, sustain, 8.0 * std::pow(-64.0 / 76.0, 3), tol},
      {kSustain, 64, sustain, 0.0, 0},
      {kSustain, 128, sustain, 2.0 * std::pow(64.0 / 76.0, 2), tol},
      {kEnvFollower, 0, mode, 0, 0},
      {kEnvFollower, 1, mode, 1, 0},
      {kTC1a, 0, tc1a, 1.0, 0},
      {kTC1a, 52, tc1a, std::pow(1000.0, 52.0 / 128.0), tol},
      {kTC1a, 128, tc1a, 1000.0, 0},
      {kTC1r, 0, tc1r, 1.0, 0},
      {kTC1r, 29, tc1r, std::pow(1000.0, 29.0 / 128.0), tol},
      {kTC1r, 128, tc1r, 1000.0, 0},
      {kTC2a, 0, tc2a, 0.1, 0},
      {kTC2a, 108, tc2a, 0.1 * std::pow(100.0, 108.0 / 128.0), tol},
      {kTC2a, 128, tc2a, 10.0, tol},
      {kTC2r, 0, tc2r, 0.1, 0},
      {kTC2r, 76, tc2r, 0.1 * std::pow(100.0, 76.0 / 128.0), tol},
      {kTC2r, 128, tc2r, 10.0, tol},
      {kRa, 0, ra, 10.0, 0},
      {kRa, 85, ra, 10.0 * std::pow(1000.0, 85.0 / 128.0), tol},
      {kRa, 128, ra, 10000.0, 0},
      {kRr, 0, rr, 10.0, 0},
      {kRr, 88, rr, 10.0 * std::pow(1000.0, 88.0 / 128.0), tol},
      {kRr, 128, rr, 10000.0, 0},
      {kDelay, 0, monoLength, 1, 0},
      {kDelay, 0, stereoLength, 1, 0},
      {kDelay, 36, monoLength, 145, 0},
      {kDelay, 36, stereoLength, 145, 0},
      {kDelay, 128, monoLength, 513, 0},
      {kDelay, 128, stereoLength, 513, 0},
  };
  const int32_t rate = test::kRate;
  for (const Case& c : cases) {
    // A new state for each row keeps an earlier parameter from leaking into the field being read.
    auto s = NewState();
    ApplyParameters(*s, Tick({{c.index, c.v}}), &rate);
    const double got = c.field(*s);
    // Rows that expect 0 have to take the exact branch, since a relative tolerance of 0 would be
    // no tolerance at all.
    if (c.relTol == 0)
      EXPECT_EQ(got, c.expected) << "parameter " << c.index << " at " << c.v;
    else
      EXPECT_NEAR(got, c.expected, c.relTol * std::fabs(c.expected))
          << "parameter " << c.index << " at " << c.v;
  }
}

// Every byte 0..254 through every value law, bit for bit against the laws'
// constants and order of operations.
TEST(Laws, EveryByteFollowsTheLawExactly) {
  // A rate other than 44100 makes the rescaling visible in the release coefficients and the delay
  // length. The loop stops at 254 because 255 is the byte that carries no value.
  const int32_t rate = 48000;
  for (int v = 0; v < 255; ++v) {
    auto s = NewState();
    ApplyParameters(*s,
                    Tick({{kMasterGain, v},
                          {kAttack, v},
                          {kSustain, v},
                          {kTC1a, v},
                          {kTC1r, v},
                          {kTC2a, v},
                          {kTC2r, v},
                          {kRa, v},
                          {kRr, v},
                          {kDelay, v}}),
                    &rate);
    ASSERT_EQ(s->masterGain, law::MasterGain(v)) << v;
    ASSERT_EQ(s->attackExponent, law::Attack(v)) << v;
    ASSERT_EQ(s->sustainExponent, law::Sustain(v)) << v;
    ASSERT_EQ(s->tc1aHz, law::Fast(v)) << v;
    ASSERT_EQ(s->tc1rHz, law::Fast(v)) << v;
    ASSERT_EQ(s->tc2aHz, law::Slow(v)) << v;
    ASSERT_EQ(s->tc2rHz, law::Slow(v)) << v;
    ASSERT_EQ(s->raTime, law::Time(v)) << v;
    ASSERT_EQ(s->rrTime, law::Time(v)) << v;
    // One left and one right follower are sampled here; that both sides of a pair are written is
    // checked in ReleaseBytesSetBothFollowersOfTheirPathOnly.
    ASSERT_EQ(s->attackFollowerL.releaseCoef, law::Release(rate, law::Time(v))) << v;
    ASSERT_EQ(s->sustainFollowerR.releaseCoef, law::Release(rate, law::Time(v))) << v;
    // Multiplying in 64 bits before the division truncates just once, and the 1 is added
    // afterwards: byte 36 gives 6912000 / 44100 = 156, then 157. The largest length here is 1106
    // at byte 254, so the limit of 2048 is not reached in this loop.
    const int32_t length = int32_t(int64_t(rate) * v * 4 / 44100 + 1);
    ASSERT_EQ(s->stereoDelay.length, std::min(length, 2048)) << v;
  }
}

TEST(Laws, CutoffBytesSetFieldSmootherCutoffAndCoefficient) {
  const int32_t rate = 96000;
  auto s = NewState();
  Reconfigure(*s, &rate);
  // This has to follow Reconfigure, which zeroes the smoother states. The values show that a
  // cutoff byte recomputes the coefficient without disturbing the running state.
  s->attackFastSmoother.state = s->sustainFastSmoother.state = 0.25;
  s->attackSlowSmoother.state = s->sustainSlowSmoother.state = 0.75;
  // Four neighbouring but different bytes, so that a value sent to the wrong smoother shows up as
  // a mismatch.
  ApplyParameters(*s, Tick({{kTC1a, 40}, {kTC1r, 41}, {kTC2a, 42}, {kTC2r, 43}}), &rate);
  struct Case {
    double field;
    const OnePoleSmoother& sm;
    double hz;
    double state;
  };
  const Case cases[] = {{s->tc1aHz, s->attackFastSmoother, law::Fast(40), 0.25},
                        {s->tc1rHz, s->sustainFastSmoother, law::Fast(41), 0.25},
                        {s->tc2aHz, s->attackSlowSmoother, law::Slow(42), 0.75},
                        {s->tc2rHz, s->sustainSlowSmoother, law::Slow(43), 0.75}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.field, c.hz);
    EXPECT_EQ(c.sm.cutoffHz, c.hz);
    EXPECT_EQ(c.sm.sampleRate, 96000.0);
    EXPECT_EQ(c.sm.coef, law::SmootherCoef(96000.0, c.hz));
    EXPECT_EQ(c.sm.state, c.state);
  }
}

TEST(Laws, ReleaseBytesSetBothFollowersOfTheirPathOnly) {
  const int32_t rate = 48000;
  auto s = NewState();
  Reconfigure(*s, &rate);
  // Taken after Reconfigure, when the coefficients no longer hold their initial 1.0, so an
  // unwanted write to them would be noticed.
  const double attackA = s->attackFollowerL.attackCoef;
  const double sustainRelease = s->sustainFollowerL.releaseCoef;
  ApplyParameters(*s, Tick({{kRa, 100}}), &rate);
  EXPECT_EQ(s->raTime, law::Time(100));
  EXPECT_EQ(s->attackFollowerL.releaseCoef, law::Release(rate, law::Time(100)));
  EXPECT_EQ(s->attackFollowerR.releaseCoef, law::Release(rate, law::Time(100)));
  EXPECT_EQ(s->attackFollowerL.attackCoef, attackA);
  EXPECT_EQ(s->sustainFollowerL.releaseCoef, sustainRelease);
  ApplyParameters(*s, Tick({{kRr, 3}}), &rate);
  EXPECT_EQ(s->rrTime, law::Time(3));
  EXPECT_EQ(s->sustainFollowerL.releaseCoef, law::Release(rate, law::Time(3)));
  EXPECT_EQ(s->sustainFollowerR.releaseCoef, law::Release(rate, law::Time(3)));
  // The attack path must still hold the result of byte 100 after the kRr byte has changed the
  // sustain path.
  EXPECT_EQ(s->attackFollowerR.releaseCoef, law::Release(rate, law::Time(100)));
}

TEST(Laws, DelayLengthAtOtherRates) {
  for (const int32_t rate :
       {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
    auto s = NewState();
    ApplyParameters(*s, Tick({{kDelay, 36}}), &rate);
    // 144 is byte 36 times 4 frames. The fraction is dropped before the 1 is added: 8000 Hz gives
    // 26.12, so 27 frames. No Reconfigure is needed, as the length follows the rate passed with
    // the parameters.
    const int32_t expected = int32_t(std::trunc(144.0 * rate / 44100.0)) + 1;
    EXPECT_EQ(s->monoDelay.length, expected) << rate;
    EXPECT_EQ(s->stereoDelay.length, expected) << rate;
  }
  // At four times 44100 Hz the top byte asks for 2049 frames: held at the ring.
  const int32_t rate = 176400;
  auto s = NewState();
  ApplyParameters(*s, Tick({{kDelay, 128}}), &rate);
  EXPECT_EQ(s->stereoDelay.length, 2048);
}

TEST(Laws, AllNoValueBytesChangeNothing) {
  const int32_t rate = 48000;
  auto s = NewState();
  test::Start(*s, {90, 0, 100, 30, 1, 60, 20, 100, 70, 80, 90, 20}, rate);
  std::vector<float> x = test::MusicLikeStereo(700);
  ProcessStereo(*s, x.data(), 700, 3);
  ASSERT_NE(s->hilbertL.chain1.stages[0].x1, 0.0f);  // a clear would show
  const std::vector<uint8_t> before = test::Bytes(*s);
  ApplyParameters(*s, Tick({}), &rate);
  // Compares the whole state as bytes, so a change to filter history or delay contents counts as
  // much as one to a parameter field.
  EXPECT_TRUE(before == test::Bytes(*s));
}

TEST(Laws, EnvFollowerClearsBothPairsOnEveryByte) {
  const int32_t rate = test::kRate;
  auto s = NewState();
  const HilbertPair fresh;
  // Clear means zero history in all four stages of both chains, with coefficients equal to those
  // of a newly built pair. Resetting the coefficients to zero along with the history would
  // therefore fail.
  auto historyIsClear = [&](const HilbertPair& p) {
    for (int k = 0; k < 4; ++k)
      for (const auto& [st, f] : {std::pair{&p.chain1.stages[k], &fresh.chain1.stages[k]},
                                  std::pair{&p.chain2.stages[k], &fresh.chain2.stages[k]}})
        if (st->x1 != 0 || st->x2 != 0 || st->y1 != 0 || st->y2 != 0 || st->coef != f->coef)
          return false;
    return true;
  };
  // Each pass begins in mode 1, so the bytes of 1 leave the mode as it was and must still clear
  // the history.
  for (const int v : {1, 1, 0, 0, 1}) {
    // Set directly, because sending a byte would itself clear the pairs. Mode 1 lets the
    // processing below fill the history even after a pass that ended in mode 0.
    s->hilbertMode = 1;
    std::vector<float> x = test::MusicLikeStereo(600);
    ProcessStereo(*s, x.data(), 600, 3);
    ASSERT_FALSE(historyIsClear(s->hilbertL));
    ASSERT_FALSE(historyIsClear(s->hilbertR));
    ApplyParameters(*s, Tick({{kEnvFollower, v}}), &rate);
    EXPECT_EQ(s->hilbertMode, v);
    EXPECT_TRUE(historyIsClear(s->hilbertL)) << "byte " << v;
    EXPECT_TRUE(historyIsClear(s->hilbertR)) << "byte " << v;
  }
}

// The two kinds of coefficient take their rate from different places: a smoother uses the rate
// stored in it by Reconfigure, a follower release the rate passed to ApplyParameters.
TEST(Laws, CutoffBeforeAnyReconfigureUses44100WhileReleaseUsesTheHostRate) {
  const int32_t rate = 48000;
  auto s = NewState();
  ApplyParameters(*s, Tick({{kTC1a, 52}, {kRa, 85}}), &rate);
  EXPECT_EQ(s->attackFastSmoother.sampleRate, 44100.0);
  EXPECT_EQ(s->attackFastSmoother.coef, law::SmootherCoef(44100.0, law::Fast(52)));
  EXPECT_EQ(s->attackFollowerL.releaseCoef, law::Release(48000, law::Time(85)));
  EXPECT_EQ(s->attackFollowerL.attackCoef, 1.0);
  // Once configured, a cutoff byte uses the configured rate.
  Reconfigure(*s, &rate);
  ApplyParameters(*s, Tick({{kTC1a, 52}}), &rate);
  EXPECT_EQ(s->attackFastSmoother.coef, law::SmootherCoef(48000.0, law::Fast(52)));
}

// At rate 0 the attack coefficient of 1.0 is the limit of its law, but the release law tends to 0
// there, so the release of 1.0 is a separate case that must be kept.
TEST(Laws, HostRateZeroGivesUnitFollowerCoefficients) {
  const int32_t rate = 0;
  auto s = NewState();
  Reconfigure(*s, &rate);
  for (const PeakFollower* f :
       {&s->attackFollowerL, &s->attackFollowerR, &s->sustainFollowerL, &s->sustainFollowerR}) {
    EXPECT_EQ(f->attackCoef, 1.0);
    EXPECT_EQ(f->releaseCoef, 1.0);
    EXPECT_EQ(f->sampleRate, 0.0);
  }
  // Configuring at a normal rate first moves the releases away from 1.0. The bytes that follow,
  // sent with rate 0, must bring them back although the stored rate is still 44100.
  const int32_t normal = test::kRate;
  Reconfigure(*s, &normal);
  ApplyParameters(*s, Tick({{kRa, 85}, {kRr, 88}}), &rate);
  EXPECT_EQ(s->attackFollowerL.releaseCoef, 1.0);
  EXPECT_EQ(s->attackFollowerR.releaseCoef, 1.0);
  EXPECT_EQ(s->sustainFollowerL.releaseCoef, 1.0);
  EXPECT_EQ(s->sustainFollowerR.releaseCoef, 1.0);
}

TEST(Reconfigure, AtTwice44100) {
  const int32_t base = test::kRate;
  const int32_t rate = 88200;
  auto s = NewState();
  ApplyParameters(*s, Tick({{kDelay, 36}, {kMasterGain, 70}, {kAttack, 90}, {kSustain, 20}}),
                  &base);
  ASSERT_EQ(s->stereoDelay.length, 145);
  // Running state that the reset at the end must clear.
  s->attackFollowerL.level = 3.0f;
  // One value is dirtied in each kind of running state: follower level, smoother, Hilbert stage
  // and delay ring.
  s->sustainSlowSmoother.state = 2.0;
  s->hilbertR.chain2.stages[1].y2 = 1.0f;
  s->monoDelay.ring[7] = 1.0f;
  const double gain = s->masterGain, ae = s->attackExponent, se = s->sustainExponent;

  Reconfigure(*s, &rate);

  // Reconfigure sets only the mono length, as 120 frames at 44100 Hz scaled to the new rate, and
  // replaces what kDelay had put there. The stereo length keeps its 145 frames, computed at the
  // old rate, until the next kDelay byte.
  EXPECT_EQ(s->monoDelay.length, 240);
  EXPECT_EQ(s->stereoDelay.length, 145);
  const double n50 = 88200.0 * 50.0 * 2.2675736961451248e-05;
  const double n500 = 88200.0 * 500.0 * 2.2675736961451248e-05;
  EXPECT_NEAR(n50, 100.0, 1e-9);  // 50 samples at 44100 Hz are 100 at 88200 Hz
  for (const PeakFollower* f :
       {&s->attackFollowerL, &s->attackFollowerR, &s->sustainFollowerL, &s->sustainFollowerR}) {
    EXPECT_EQ(f->sampleRate, 88200.0);
    // The formula is spelled out here and then compared with the helper, which ties the helpers in
    // law to a second written form.
    EXPECT_EQ(f->attackCoef, 1.0 - std::exp(-1.0 / n50));
    EXPECT_EQ(f->attackCoef, law::AttackCoef(rate, 50.0));
    EXPECT_EQ(f->releaseCoef, std::exp(-1.0 / n500));
  }
  struct Case {
    const OnePoleSmoother& sm;
    double hz;
  };
  const Case cases[] = {{s->attackFastSmoother, 50.0},
                        {s->sustainFastSmoother, 6.0},
                        {s->attackSlowSmoother, 4.0},
                        {s->sustainSlowSmoother, 0.6}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.sm.sampleRate, 88200.0);
    EXPECT_EQ(c.sm.cutoffHz, c.hz);
    EXPECT_EQ(c.sm.coef, std::exp((-6.283185308 / 88200.0) * c.hz));
    EXPECT_EQ(c.sm.state, 0.0);
  }
  EXPECT_EQ(s->attackFollowerL.level, 0.0f);
  EXPECT_EQ(s->hilbertR.chain2.stages[1].y2, 0.0f);
  EXPECT_EQ(s->monoDelay.ring[7], 0.0f);
  EXPECT_EQ(s->masterGain, gain);
  EXPECT_EQ(s->attackExponent, ae);
  EXPECT_EQ(s->sustainExponent, se);
  EXPECT_EQ(s->tc1aHz, 50.0);
  EXPECT_EQ(s->raTime, 500.0);
}

TEST(Reconfigure, MonoDelayLengthAtCommonRates) {
  for (const int32_t rate : {22050, 44100, 48000, 96000, 192000}) {
    auto s = NewState();
    Reconfigure(*s, &rate);
    // Unlike the kDelay law, no 1 is added: 48000 Hz gives 130.6, so 130 frames.
    EXPECT_EQ(s->monoDelay.length, int32_t(int64_t(rate) * 120 / 44100)) << rate;
  }
}

// Rates that have no meaning: zero, negative, huge. The filters stay stable,
// the delays stay inside their rings and the output stays finite.
TEST(Reconfigure, MeaninglessRatesKeepEverythingBoundedAndFinite) {
  // A negative rate would turn the release law into growth: at -44100 and byte 85 it gives
  // exp(1/982), about 1.001 per sample. The bounds below require the coefficients to be held
  // between 0 and 1, and a NaN fails them too.
  for (const int32_t rate : {0, -1, -44100, INT_MIN, 1, 1000000, INT_MAX}) {
    auto s = NewState();
    test::Start(*s, {80, 0, 128, 0, 1, 52, 29, 108, 76, 85, 88, 128}, rate);
    for (const PeakFollower* f :
         {&s->attackFollowerL, &s->attackFollowerR, &s->sustainFollowerL, &s->sustainFollowerR}) {
      EXPECT_GE(f->attackCoef, 0.0) << rate;
      EXPECT_LE(f->attackCoef, 1.0) << rate;
      EXPECT_GE(f->releaseCoef, 0.0) << rate;
      EXPECT_LE(f->releaseCoef, 1.0) << rate;
    }
    for (const OnePoleSmoother* sm : {&s->attackFastSmoother, &s->sustainFastSmoother,
                                      &s->attackSlowSmoother, &s->sustainSlowSmoother}) {
      EXPECT_GE(sm->coef, 0.0) << rate;
      EXPECT_LE(sm->coef, 1.0) << rate;
    }
    for (const int hilbert : {1, 0}) {
      // The mode is switched directly, so the second pass runs on the state the first one left
      // behind. Stereo and mono processing also share that state.
      s->hilbertMode = hilbert;
      std::vector<float> st = test::MusicLikeStereo(3000);
      ProcessStereo(*s, st.data(), 3000, 3);
      std::vector<float> mono = test::LeftOf(test::MusicLikeStereo(3000));
      ProcessMono(*s, mono.data(), 3000, 3);
      for (float v : st) ASSERT_TRUE(std::isfinite(v)) << "rate " << rate;
      for (float v : mono) ASSERT_TRUE(std::isfinite(v)) << "rate " << rate;
    }
  }
}

TEST(Laws, DelayLengthsStayInsideTheRingForEveryRate) {
  // The large rates probe overflow in 32-bit arithmetic: 4194304 * 128 * 4 is 2147483648, one more
  // than INT_MAX.
  for (const int32_t rate : {INT_MIN, INT_MIN + 1, -44100, -1, 0, 1, 44100, 176400, 4194304,
                             16777216, INT_MAX - 1, INT_MAX}) {
    auto s = NewState();
    Reconfigure(*s, &rate);
    // Zero is a permitted length: at rate 1 the mono law gives 120 / 44100, which truncates to 0.
    EXPECT_GE(s->monoDelay.length, 0) << rate;
    EXPECT_LE(s->monoDelay.length, 2048) << rate;
    for (int v = 0; v <= 255; ++v) {
      ApplyParameters(*s, Tick({{kDelay, v}}), &rate);
      if (v == 255) continue;
      ASSERT_GE(s->stereoDelay.length, 0) << rate << " " << v;
      ASSERT_LE(s->stereoDelay.length, 2048) << rate << " " << v;
      // Reconfigure leaves the two lengths different, so equality here shows that a kDelay byte
      // writes both.
      ASSERT_EQ(s->monoDelay.length, s->stereoDelay.length);
    }
    // Ordinary rates and bytes follow the law; only results beyond the ring
    // are held at its size.
    if (rate > 0 && rate <= 192000) {
      ApplyParameters(*s, Tick({{kDelay, 100}}), &rate);
      EXPECT_EQ(s->stereoDelay.length,
                std::min<int64_t>(int64_t(rate) * 100 * 4 / 44100 + 1, 2048));
    }
  }
}

}  // namespace
}  // namespace kelbrin
