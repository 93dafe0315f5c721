// Recovery from hostile input. A machine that has been fed NaN, infinities
// or absurdly large samples (1e30, 3e38, FLT_MAX: large enough to overflow
// the all-pass history and the followers' float levels) must come back to
// ordinary output once ordinary audio comes again, without any reset from
// the host, within a time the filters' own decay bounds; and after the
// host's reset it must give exactly the results of an untouched machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "tests/native/dsp/reference_model.h"
#include "tests/native/reliability/machine_fixture.h"

namespace kelbrin::reliability {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Hostile {
  const char* name;
  float value;
  int frames;  // how many frames in a row carry it
  bool alternate;
};
const Hostile kHostile[] = {
    {"one NaN", kNaN, 1, false},         {"NaN block", kNaN, 300, false},
    {"+inf", kInf, 1, false},            {"-inf block", -kInf, 300, false},
    {"1e30 block", 1e30f, 300, false},   {"3e38 alternating", 3e38f, 300, true},
    {"FLT_MAX", FLT_MAX, 40, false},     {"-FLT_MAX alternating", -FLT_MAX, 1000, true},
};

// Ordinary material: tone bursts with decays over a little noise, peaks
// about 24000 (full scale 32768), different in the two channels.
float Ordinary(long n, int channel) {
  const long phase = n % 9000;
  const double env = phase < 3000 ? 1.0 : std::exp(-double(phase - 3000) / 1500.0);
  const double tone = std::sin(0.021 * double(n) * (channel + 1) + channel);
  const double noise = std::sin(double((n * 7919L + channel * 104729L) % 65521L));  // deterministic, broadband
  return static_cast<float>(22000.0 * env * tone + 1500.0 * noise);
}

void Fill(std::vector<float>& x, long start, long frames, int channels) {
  x.resize(size_t(frames) * channels);
  for (long i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) x[size_t(i) * channels + c] = Ordinary(start + i, c);
}

// Fast smoothers well above the slow ones, slow ones at their fastest, so
// that the slowest pole of the envelope path is the followers' release.
// `which`: bit 0 selects the Hilbert path, bit 1 both exponents positive
// (boosting) rather than negative (cutting).
void SettingsBytes(uint8_t which, uint8_t (&v)[kParams]) {
  const uint8_t base[kParams] = {64, 0, 128, 128, 1, 100, 100, 128, 128, 85, 88, 36};
  std::copy(base, base + kParams, v);
  v[kEnvFollower] = which & 1;
  if (!(which & 2)) v[kAttack] = v[kSustain] = 0;  // both exponents negative: cutting
}

// Frames after which whatever a hostile episode left in the envelope path
// has decayed below 1e-9 sample units, far below the 1e-6 floor: a state of
// at most FLT_MAX (float levels; a double smoother fed by them stays below
// it too) through a follower with release coefficient r and a smoother with
// pole c is at most FLT_MAX (n + 1) rho^n after n frames, rho the larger of
// the two. Plus the longest delay, so that the hostile samples themselves
// have left the ring.
long RecoveryBound(int32_t rate, const uint8_t (&v)[kParams]) {
  double rho = 0.0;
  for (int index : {kRa, kRr}) {
    const double n = double(rate) * (10.0 * std::pow(1000.0, double(v[index]) / 128.0)) / 44100.0;
    rho = std::max(rho, std::exp(-1.0 / n));
  }
  for (int index : {kTC1a, kTC1r})
    rho = std::max(rho, std::exp(-6.283185308 * std::pow(1000.0, double(v[index]) / 128.0) / rate));
  for (int index : {kTC2a, kTC2r})
    rho = std::max(rho, std::exp(-6.283185308 * 0.1 * std::pow(100.0, double(v[index]) / 128.0) / rate));
  long n = 0;
  while (std::log(double(FLT_MAX)) + std::log(double(n + 1)) + double(n) * std::log(rho) > std::log(1e-9))
    n += 64;
  return n + 2048;
}

struct Episode {
  long recoveredAfter = -1;  // frames of ordinary audio until the output is the clean one's
  bool finiteOnceDelayed = true;
};

// Machine A gets ordinary audio, the hostile episode, then ordinary audio;
// machine B the same with silence in place of the episode. Returns when A's
// output joined B's for good (relative 1e-3, or 0.01 sample units).
Episode RunEpisode(int32_t rate, uint8_t which, int channels, const Hostile& h, bool rightOnly,
                   long after) {
  uint8_t v[kParams];
  SettingsBytes(which, v);
  Host a(rate);
  Host b(rate);
  a.Start(v);
  b.Start(v);
  constexpr long kBefore = 20000;
  constexpr int kBlock = 256;
  std::vector<float> xa;
  std::vector<float> xb;
  for (long done = 0; done < kBefore; done += kBlock) {
    Fill(xa, done, kBlock, channels);
    xb = xa;
    a.Process(xa.data(), kBlock, channels);
    b.Process(xb.data(), kBlock, channels);
  }
  // The episode, with ordinary audio on the other channel when only the
  // right one is hostile.
  Fill(xa, kBefore, h.frames, channels);
  xb = xa;
  for (long i = 0; i < h.frames; ++i)
    for (int c = rightOnly ? 1 : 0; c < channels; ++c) {
      xa[size_t(i) * channels + c] = h.alternate && (i % 2) ? -h.value : h.value;
      xb[size_t(i) * channels + c] = 0.0f;
    }
  a.Process(xa.data(), h.frames, channels);
  b.Process(xb.data(), h.frames, channels);

  Episode e;
  long lastApart = -1;
  for (long done = 0; done < after; done += kBlock) {
    Fill(xa, kBefore + h.frames + done, kBlock, channels);
    xb = xa;
    a.Process(xa.data(), kBlock, channels);
    b.Process(xb.data(), kBlock, channels);
    for (long i = 0; i < kBlock * channels; ++i) {
      const long frame = done + i / channels;
      const double ya = xa[size_t(i)];
      const double yb = xb[size_t(i)];
      if (!std::isfinite(ya) && frame >= 2048) e.finiteOnceDelayed = false;
      if (!(std::fabs(ya - yb) <= 1e-3 * std::fabs(yb) + 0.01)) lastApart = frame;
    }
  }
  e.recoveredAfter = lastApart + 1;
  return e;
}

TEST(Recovery, OrdinaryAudioAfterHostileInputComesBackWithinTheDecayBound) {
  constexpr int32_t kRate = 44100;
  long worst = 0;
  std::string worstCase;
  int episodes = 0;
  for (uint8_t which = 0; which < 4; ++which)
    for (int channels : {1, 2})
      for (bool rightOnly : {false, true}) {
        if (rightOnly && channels == 1) continue;
        for (const Hostile& h : kHostile) {
          uint8_t v[kParams];
          SettingsBytes(which, v);
          const long bound = RecoveryBound(kRate, v);
          const std::string name = std::string(h.name) + (which & 1 ? ", Hilbert" : ", peak") +
                                   (which & 2 ? ", boosting" : ", cutting") +
                                   (channels == 1 ? ", mono" : rightOnly ? ", right channel" : ", stereo");
          SCOPED_TRACE(name);
          // Run well past the bound, so that a late departure would show.
          const Episode e = RunEpisode(kRate, which, channels, h, rightOnly, bound + 8192);
          EXPECT_TRUE(e.finiteOnceDelayed);
          EXPECT_LE(e.recoveredAfter, bound);
          if (e.recoveredAfter > worst) {
            worst = e.recoveredAfter;
            worstCase = name;
          }
          ++episodes;
        }
      }
  std::cout << "recovery: " << episodes << " episodes, longest " << worst << " frames ("
            << worstCase << ")\n";
  RecordProperty("longest_recovery_frames", std::to_string(worst));
}

// After the host's reset (mode 1), a mono machine that went through any
// hostile episode gives bit for bit what the plain reference model gives for
// the same ordinary audio: nothing of the episode survives where the reset
// reaches.
TEST(Recovery, AfterTheHostsResetMonoResultsAreExactlyTheReferences) {
  constexpr int32_t kRate = 48000;
  for (uint8_t which = 0; which < 4; ++which)
    for (const Hostile& h : kHostile) {
      SCOPED_TRACE(std::string(h.name) + ", settings " + std::to_string(which));
      uint8_t v[kParams];
      SettingsBytes(which, v);
      Host a(kRate);
      a.Start(v);
      std::vector<float> x;
      Fill(x, 0, 5000, 1);
      for (int i = 0; i < h.frames; ++i) x[size_t(100 + i)] = h.alternate && (i % 2) ? -h.value : h.value;
      a.Process(x.data(), 5000, 1);
      float none = 0.0f;
      ASSERT_TRUE(a.Process(&none, 1, 1, 1));  // the host's reset

      reference::Shaper model(kRate, v);
      std::vector<float> y;
      std::vector<float> expected;
      Fill(y, 7000, 30000, 1);
      expected = y;
      const int calls[] = {1, 31, 256, 7, 1024, 33};
      long done = 0;
      for (int k = 0; done < 30000; ++k) {
        const int n = int(std::min<long>(calls[k % 6], 30000 - done));
        a.Process(y.data() + done, n, 1);
        model.Process(expected.data() + done, n, 1);
        done += n;
      }
      for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(BitsOf(y[i]), BitsOf(expected[i])) << "sample " << i;
    }
}

}  // namespace
}  // namespace kelbrin::reliability
