// ProcessMono and ProcessStereo: against the plain reference model, the
// chunking, the entry tests (frames 0, modes, bypass), the snapshot
// countdown and ring, and the stereo delay across a bypass.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/shaper.h"
#include "reference_model.h"
#include "support.h"

namespace kelbrin {
namespace {

using test::NewState;

using ProcessFn = bool (*)(ShaperState&, float*, int32_t, int32_t);

// One run against the model. `bytes` is in parameter order: byte 4 nonzero selects the Hilbert
// path, byte 11 sets the delay. `calls` lists host call sizes in frames and is cycled until the
// input is used up.
struct ModelCase {
  const char* name;
  int channels;
  int32_t rate;
  uint8_t bytes[kParameterCount];
  std::vector<int> calls;
};

// Every snapshot bit for bit, and the output up to the last bit of pow,
// against the reference model.
TEST(Pipeline, MatchesTheReferenceModel) {
  // Bytes 2 and 3 at 64 make both exponents 0, so the defaults case gives the plain delayed input;
  // values off 64 bring pow into play. A delay byte of 0 still delays by one frame. Call sizes
  // such as 33 and 257 end on a chunk of a single frame.
  const ModelCase cases[] = {
      {"stereo Hilbert defaults", 2, 44100, {64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {256}},
      {"stereo Hilbert shaping",
       2,
       44100,
       {64, 0, 128, 0, 1, 52, 29, 108, 76, 85, 88, 36},
       {70, 1, 33, 257}},
      {"stereo Peak shaping", 2, 48000, {80, 0, 0, 128, 0, 70, 20, 100, 60, 40, 100, 5}, {32}},
      {"stereo short delay", 2, 44100, {100, 0, 100, 30, 1, 100, 10, 80, 90, 0, 128, 0}, {7, 25}},
      {"mono Hilbert shaping",
       1,
       44100,
       {64, 0, 100, 100, 1, 52, 29, 108, 76, 85, 88, 36},
       {64, 6}},
      {"mono Peak shaping", 1, 96000, {30, 0, 20, 10, 0, 52, 29, 108, 76, 85, 88, 128}, {1000, 3}},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewState();
    test::Start(*s, c.bytes, c.rate);
    reference::Shaper model(c.rate, c.bytes);
    std::vector<float> in = test::MusicLikeStereo(9000);
    if (c.channels == 1) in = test::LeftOf(in);
    const ProcessFn op = c.channels == 2 ? ProcessStereo : ProcessMono;
    // `RunInCalls` takes its buffer by value, so `in` keeps the unprocessed signal and can seed
    // the model's buffer below.
    const std::vector<float> out = test::RunInCalls(*s, in, c.channels, c.calls, op);
    std::vector<float> expected = in;
    const long frames = long(in.size()) / c.channels;
    size_t k = 0;
    // The model must be driven with the same call sizes as the pipeline. It rounds its follower
    // levels to float at each chunk end, so a different split would shift those points and change
    // last bits in the output and in the snapshots.
    for (long done = 0; done < frames;) {
      const int n = int(std::min<long>(c.calls[k++ % c.calls.size()], frames - done));
      model.Process(expected.data() + c.channels * done, n, c.channels);
      done += n;
    }
    // `diff` indexes interleaved floats, so in stereo the frame is `diff / 2`. The failure is
    // recorded without leaving the test, and the snapshot checks below still run.
    const long diff = test::FirstUlpDifference(out, expected);
    if (diff >= 0)
      ADD_FAILURE() << "first difference at float " << diff << ": " << out[diff] << " vs "
                    << expected[diff];

    if (c.channels == 1) continue;
    // Rounded up because frame 0 is already due: 9000 frames give (9000 + 127) / 128 = 71
    // snapshots, the last at frame 8960. That is fewer than the ring holds, so entry `e` is simply
    // the e-th snapshot.
    ASSERT_EQ(model.snapshotFrames.size(), size_t((frames + 127) / 128));
    EXPECT_EQ(s->snapshotWriteIndex.load(), int(model.snapshotFrames.size() % kSnapshotRingSize));
    for (size_t e = 0; e < model.snapshotFrames.size(); ++e) {
      // Snapshot fields are taken before pow is applied, so unlike the output they can be required
      // to match in every bit.
      const AnalyzerSnapshot got = LoadSnapshot(s->snapshots[e]);
      const reference::Frame& want = model.frames[model.snapshotFrames[e]];
      for (int f = 0; f < kSnapshotFields; ++f)
        ASSERT_EQ(test::BitsOf(got.*kSnapshotField[f]), test::BitsOf(want.f[f]))
            << "entry " << e << " field " << f;
    }
  }
}

// 70 frames are chunks of 32, 32 and 6: one call of 70, calls of 64 and 6,
// and calls of 32, 32 and 6 leave the same output and the same state.
TEST(Pipeline, SeventyFramesAreThirtyTwoThirtyTwoAndSix) {
  const int32_t rate = test::kRate;
  // A delay byte of 2 gives 2 * 4 + 1 = 9 frames, shorter than a full chunk, so delayed samples
  // are read back within the chunk that wrote them.
  const uint8_t bytes[12] = {64, 0, 128, 0, 1, 52, 29, 108, 76, 85, 88, 2};
  for (const ProcessFn op : {ProcessStereo, ProcessMono}) {
    const int channels = op == ProcessStereo ? 2 : 1;
    // 2100 frames are exactly 30 rounds of 70, so each of the three splits ends on a whole round
    // and the final states are comparable.
    std::vector<float> in = test::MusicLikeStereo(3 * 700);
    if (channels == 1) in = test::LeftOf(in);
    std::vector<std::vector<float>> outs;
    // The states outlive the loop because their complete bytes are compared afterwards, which
    // catches a difference that has not yet reached the output.
    std::vector<std::unique_ptr<ShaperState>> states;
    for (const std::vector<int>& calls : {std::vector<int>{70}, {64, 6}, {32, 32, 6}}) {
      states.push_back(NewState());
      test::Start(*states.back(), bytes, rate);
      outs.push_back(test::RunInCalls(*states.back(), in, channels, calls, op));
    }
    for (int k = 1; k < 3; ++k) {
      EXPECT_EQ(test::FirstBitDifference(outs[0], outs[k]), -1) << "split " << k;
      EXPECT_TRUE(test::SameBytes(*states[0], *states[k])) << "split " << k;
    }
  }
}

TEST(Pipeline, OutputDoesNotDependOnTheHostBlockSize) {
  const int32_t rate = test::kRate;
  const uint8_t bytes[12] = {64, 0, 128, 0, 1, 52, 29, 108, 76, 85, 88, 36};
  const std::vector<float> in = test::MusicLikeStereo(12000);
  auto base = NewState();
  test::Start(*base, bytes, rate);
  // The yardstick is a single call: 12000 frames are 375 full chunks with no short one at the end.
  const std::vector<float> whole = test::RunInCalls(*base, in, 2, {12000}, ProcessStereo);
  float peak = 0.0f;
  // The error below is measured against the loudest sample of the run. Relative to each sample, a
  // rounding difference near a zero crossing would look large.
  for (float v : whole) peak = std::max(peak, std::fabs(v));
  // Splits that keep every chunk boundary at a multiple of 32 frames give
  // the same chunks, hence the same bits.
  for (const std::vector<int>& calls :
       {std::vector<int>{320, 64, 32, 576}, {96}, {32}, {4096, 7904}}) {
    auto s = NewState();
    test::Start(*s, bytes, rate);
    EXPECT_EQ(test::FirstBitDifference(whole, test::RunInCalls(*s, in, 2, calls, ProcessStereo)),
              -1)
        << "calls of " << calls[0];
  }
  // Other splits move the points where the follower levels are rounded to
  // float; the outputs then differ in the last bits only.
  for (const std::vector<int>& calls : {std::vector<int>{1}, {7}, {33}, {257}, {100, 3}}) {
    auto s = NewState();
    test::Start(*s, bytes, rate);
    const std::vector<float> out = test::RunInCalls(*s, in, 2, calls, ProcessStereo);
    double worst = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
      worst = std::max(worst, std::fabs(double(out[i]) - double(whole[i])) / double(peak));
    EXPECT_LT(worst, 1e-5) << "calls of " << calls[0];
  }
}

// A state that has processed something, with a countdown away from 0.
std::unique_ptr<ShaperState> UsedState(int bypass = 0) {
  auto s = NewState();
  test::Start(*s, {64, 0, 100, 30, 1, 52, 29, 108, 76, 85, 88, 36}, test::kRate);
  std::vector<float> x = test::MusicLikeStereo(1000);
  // The first 1000 frames leave the countdown at 24: the eighth snapshot falls on frame 896, and
  // 896 + 128 - 1000 = 24. The mono call that follows does not move it.
  ProcessStereo(*s, x.data(), 1000, 3);
  std::vector<float> m = test::LeftOf(x);
  ProcessMono(*s, m.data(), 500, 3);
  // Set only after the processing, since a bypass in force earlier would have kept the state from
  // being used at all.
  s->bypass = bypass;
  return s;
}

TEST(Pipeline, ZeroFramesReturnsTrueAndTouchesNothing) {
  for (const ProcessFn op : {ProcessStereo, ProcessMono}) {
    auto s = UsedState();
    // A precondition of the test: with a countdown already at 0, a call that wrongly cleared it
    // would go unnoticed in the byte comparison.
    ASSERT_NE(s->snapshotCountdown, 0);
    const std::vector<uint8_t> before = test::Bytes(*s);
    std::vector<float> buffer = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_TRUE(op(*s, buffer.data(), 0, 3));
    // With no frames the buffer is not read, so a null pointer is accepted.
    EXPECT_TRUE(op(*s, nullptr, 0, 3));
    EXPECT_TRUE(before == test::Bytes(*s));
    EXPECT_EQ(buffer, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
  }
}

// Modes 0 and 2 answer false, mode 1 and the bypass true; each resets
// exactly as ResetState does and leaves the buffer as it was.
TEST(Pipeline, ResetModesAndBypassLeaveTheBufferAndReset) {
  struct Case {
    int mode;
    int bypass;
    bool result;
  };
  // The bypass does not override modes 0 and 2, which still answer false. Modes 3 and -7 would
  // process without it; here they reset and answer true.
  const Case cases[] = {{0, 0, false}, {1, 0, true},  {2, 0, false}, {0, 1, false},
                        {1, 1, true},  {2, 1, false}, {3, 1, true},  {-7, 1, true}};
  for (const ProcessFn op : {ProcessStereo, ProcessMono}) {
    for (const Case& c : cases) {
      auto s = UsedState(c.bypass);
      // `UsedState` is deterministic, so the twin has the same history as `s`. After an explicit
      // `ResetState` it holds the bytes that the call under test must produce.
      auto twin = UsedState(c.bypass);
      ResetState(*twin);
      std::vector<float> buffer = test::MusicLikeStereo(64);
      // Values that show whether the samples were merely passed through arithmetic or rewritten.
      // They need the comparison by bits: NaN is unequal to itself, and -0 equals +0.
      buffer[3] = std::numeric_limits<float>::quiet_NaN();
      buffer[4] = -0.0f;
      buffer[5] = std::numeric_limits<float>::denorm_min();
      buffer[6] = -std::numeric_limits<float>::infinity();
      const std::vector<float> before = buffer;
      // The buffer holds 128 floats; the call covers the first 64 of them, as 32 stereo frames or
      // 64 mono ones.
      EXPECT_EQ(op(*s, buffer.data(), 64 / (op == ProcessStereo ? 2 : 1), c.mode), c.result)
          << "mode " << c.mode << " bypass " << c.bypass;
      EXPECT_EQ(test::FirstBitDifference(buffer, before), -1)
          << "mode " << c.mode << " bypass " << c.bypass;
      EXPECT_TRUE(test::SameBytes(*s, *twin)) << "mode " << c.mode << " bypass " << c.bypass;
    }
  }
}

TEST(Pipeline, EveryOtherModeProcesses) {
  for (const ProcessFn op : {ProcessStereo, ProcessMono}) {
    auto yardstick = UsedState();
    std::vector<float> expected = test::MusicLikeStereo(600);
    // Mode 3 sets the yardstick. Just the first 300 frames are processed, so comparing whole
    // buffers later also shows that nothing past the requested count was written.
    ASSERT_TRUE(op(*yardstick, expected.data(), 300, 3));
    for (const int mode : {-7, 4, 100, INT_MIN, INT_MAX}) {
      auto s = UsedState();
      std::vector<float> buffer = test::MusicLikeStereo(600);
      const std::vector<float> in = buffer;
      EXPECT_TRUE(op(*s, buffer.data(), 300, mode)) << mode;
      EXPECT_EQ(test::FirstBitDifference(buffer, expected), -1) << mode;
      // Guards the comparison above against passing because neither call did anything.
      EXPECT_NE(test::FirstBitDifference(buffer, in), -1) << mode;
      EXPECT_TRUE(test::SameBytes(*s, *yardstick)) << mode;
    }
    // Only a bypass of exactly 1 bypasses; a Bypass byte of 2 processes.
    auto s = UsedState();
    const int32_t rate = test::kRate;
    // The tick carries the bypass byte alone and leaves the other parameters at "no value", so the
    // settings from `UsedState` stay and the output must equal the mode 3 result.
    ApplyParameters(*s, test::Tick({{kBypass, 2}}), &rate);
    std::vector<float> buffer = test::MusicLikeStereo(600);
    EXPECT_TRUE(op(*s, buffer.data(), 300, 3));
    EXPECT_EQ(test::FirstBitDifference(buffer, expected), -1);
  }
}

// Snapshots come from frames 0, 128 and 256 of a first call of 300 frames,
// which leaves the countdown at 84; the next call records its frame 84.
TEST(Pipeline, SnapshotCountdownAcrossCalls) {
  const int32_t rate = test::kRate;
  const uint8_t bytes[12] = {64, 0, 128, 0, 1, 52, 29, 108, 76, 85, 88, 36};
  auto s = NewState();
  test::Start(*s, bytes, rate);
  reference::Shaper model(rate, bytes);
  std::vector<float> x = test::MusicLikeStereo(400);
  std::vector<float> y = x;

  ASSERT_TRUE(ProcessStereo(*s, x.data(), 300, 3));
  model.Process(y.data(), 300, 2);
  EXPECT_EQ(s->snapshotWriteIndex.load(), 3);
  // The third snapshot is at frame 256 and 44 frames are counted from there, itself included: 128
  // - 44 = 84.
  EXPECT_EQ(s->snapshotCountdown, 84);
  EXPECT_EQ(model.snapshotFrames, (std::vector<long>{0, 128, 256}));

  // Float 600 is frame 300, where the first call stopped.
  ASSERT_TRUE(ProcessStereo(*s, x.data() + 600, 100, 3));
  model.Process(y.data() + 600, 100, 2);
  EXPECT_EQ(s->snapshotWriteIndex.load(), 4);
  // Frame 84 of this call reloads the countdown, and frames 84 to 99 count 16 down from 128,
  // leaving 112.
  EXPECT_EQ(s->snapshotCountdown, 128 - 16);
  EXPECT_EQ(model.snapshotFrames.back(), 300 + 84);

  for (int e = 0; e < 4; ++e) {
    const AnalyzerSnapshot got = LoadSnapshot(s->snapshots[e]);
    const float* want = model.frames[model.snapshotFrames[e]].f;
    for (int f = 0; f < kSnapshotFields; ++f)
      EXPECT_EQ(got.*kSnapshotField[f], want[f]) << e << " " << f;
    // The relations between the fields of one frame.
    EXPECT_EQ(got.attackRatio,
              std::max(1.0f, float(double(got.attackFast) / double(got.attackSlow))));
    EXPECT_EQ(got.sustainRatio,
              std::max(1.0f, float(double(got.sustainSlow) / double(got.sustainFast))));
    // The smoothed levels carry a small positive offset, which keeps the divisions behind both
    // ratios away from zero even in silence.
    for (const float v : {got.attackFast, got.attackSlow, got.sustainFast, got.sustainSlow})
      EXPECT_GE(v, 1e-6f);
    EXPECT_GE(got.attackEnv, 0.0f);
    EXPECT_GE(got.sustainEnv, 0.0f);
  }
  // The ring was zeroed by `NewState`, so a nonzero entry here would mean a snapshot stored out of
  // order.
  for (int e = 4; e < kSnapshotRingSize; ++e) EXPECT_EQ(s->snapshots[e].attackEnv, 0.0f);

  // Calls that do not process count no frames.
  std::vector<float> z(64, 1.0f);
  ProcessStereo(*s, z.data(), 32, 1);
  ProcessStereo(*s, z.data(), 32, 0);
  ProcessStereo(*s, z.data(), 0, 3);
  s->bypass = 1;
  ProcessStereo(*s, z.data(), 32, 3);
  // Mode 1, mode 0 and the bypass reset other state but keep the countdown and the write index.
  // Had one of these 32-frame calls been counted, the countdown would read 80.
  EXPECT_EQ(s->snapshotCountdown, 128 - 16);
  EXPECT_EQ(s->snapshotWriteIndex.load(), 4);
}

TEST(Pipeline, WriteIndexWrapsAfter1024Snapshots) {
  auto s = NewState();
  test::Start(*s, test::kDefaults, test::kRate);
  std::vector<float> x(2 * 128);
  for (int k = 0; k < 1023; ++k) {
    // Refilled each time because processing is in place. Each call of 128 frames starts with the
    // countdown at 0 and so records exactly one snapshot.
    for (int n = 0; n < 128; ++n) x[2 * n] = x[2 * n + 1] = test::SineAt(300, 1000, n);
    ProcessStereo(*s, x.data(), 128, 3);
  }
  EXPECT_EQ(s->snapshotWriteIndex.load(), 1023);
  // The 1024th snapshot fills the last entry and the index returns to 0. The buffer still holds
  // the previous output, which is fine as only the count matters.
  ProcessStereo(*s, x.data(), 128, 3);
  EXPECT_EQ(s->snapshotWriteIndex.load(), 0);
  EXPECT_EQ(s->snapshotCountdown, 0);
}

TEST(Pipeline, MonoRecordsNoSnapshots) {
  auto s = NewState();
  test::Start(*s, test::kDefaults, test::kRate);
  auto fresh = NewState();
  // In stereo, 5000 frames would have recorded 40 snapshots, so the zeros below are not for want
  // of input.
  std::vector<float> x = test::LeftOf(test::MusicLikeStereo(5000));
  ProcessMono(*s, x.data(), 5000, 3);
  EXPECT_EQ(s->snapshotCountdown, 0);
  EXPECT_EQ(s->snapshotWriteIndex.load(), 0);
  EXPECT_EQ(std::memcmp(s->snapshots, fresh->snapshots, sizeof s->snapshots), 0);
  // Nor does it touch the right channel's blocks or the stereo delay.
  EXPECT_EQ(s->attackFollowerR.level, 0.0f);
  EXPECT_EQ(s->sustainFollowerR.level, 0.0f);
  EXPECT_EQ(std::memcmp(&s->hilbertR, &fresh->hilbertR, sizeof s->hilbertR), 0);
  EXPECT_EQ(s->stereoDelay.writePos, 0);
  EXPECT_EQ(std::memcmp(s->stereoDelay.ring, fresh->stereoDelay.ring, sizeof s->stereoDelay.ring),
            0);
}

TEST(Pipeline, PeakPathDoesNotAdvanceTheHilbertPairs) {
  auto s = NewState();
  test::Start(*s, {64, 0, 100, 30, 0, 52, 29, 108, 76, 85, 88, 36}, test::kRate);
  const HilbertPair fresh;
  std::vector<float> x = test::MusicLikeStereo(3000);
  ProcessStereo(*s, x.data(), 3000, 3);
  std::vector<float> m = test::LeftOf(test::MusicLikeStereo(3000));
  ProcessMono(*s, m.data(), 3000, 3);
  EXPECT_EQ(std::memcmp(&s->hilbertL, &fresh, sizeof fresh), 0);
  EXPECT_EQ(std::memcmp(&s->hilbertR, &fresh, sizeof fresh), 0);
  // Shows that the stereo call did run its followers, so the untouched Hilbert pairs are not the
  // result of a call that did nothing.
  EXPECT_NE(s->attackFollowerR.level, 0.0f);
}

// With both exponents 0 the output is exactly the delayed input. The stereo
// ring is neither advanced nor cleared by a bypass, so the first `length`
// frames afterwards replay the last ones before it; the mono ring is
// cleared, so there they are zeros.
TEST(Pipeline, DelayAcrossABypass) {
  const int32_t rate = test::kRate;
  const int length = 41;  // Delay 10
  for (const ProcessFn op : {ProcessStereo, ProcessMono}) {
    const int ch = op == ProcessStereo ? 2 : 1;
    auto s = NewState();
    // Bytes 0, 2 and 3 at 64 give a master gain of 1 and both exponents 0, which is what permits
    // exact equality on the samples below.
    test::Start(*s, {64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 10}, rate);
    ASSERT_EQ(s->stereoDelay.length, length);
    test::Noise noise;
    std::vector<float> before(ch * 500), during(ch * 100), after(ch * 200);
    // One generator runs through the three buffers in turn, so samples from before, during and
    // after the bypass differ and a leak from the wrong stretch shows up.
    for (std::vector<float>* v : {&before, &during, &after})
      for (float& x : *v) x = 1000.0f * noise.Next();
    std::vector<float> out = before;
    op(*s, out.data(), 500, 3);
    s->bypass = 1;
    std::vector<float> bypassed = during;
    EXPECT_TRUE(op(*s, bypassed.data(), 100, 3));
    EXPECT_EQ(bypassed, during);
    s->bypass = 0;
    out = after;
    op(*s, out.data(), 200, 3);
    for (int n = 0; n < 200; ++n)
      for (int c = 0; c < ch; ++c) {
        // Traced for stereo: frame 0 expects `before` frame 500 - 41 = 459, frame 40 expects frame
        // 499, and frame 41 is the first to expect `after`, at its frame 0. No frame of `during`
        // is expected anywhere, since bypassed input does not enter the ring.
        float expected;
        if (n >= length)
          expected = after[ch * (n - length) + c];
        else if (ch == 2)
          expected = before[ch * (500 - length + n) + c];
        else
          expected = 0.0f;
        ASSERT_EQ(out[ch * n + c], expected) << "channels " << ch << ", frame " << n;
      }
  }
}

}  // namespace
}  // namespace kelbrin
