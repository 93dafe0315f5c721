// The straightforward pipeline: each law as written, one block after the
// other, std::pow per frame. Kept for the tests as the yardstick of the
// optimised pipeline in dsp/; not part of the product.
//
//   input -> envelope (Hilbert magnitude or |x|) -> peak followers
//         -> fast and slow smoothers (+1e-6 floor)
//         -> gain = max(slowS/fastS, 1)^sustainExp * max(fastA/slowA, 1)^attackExp
//   output = delayed input * gain * masterGain
#include <algorithm>
#include <cmath>

#include "dsp/shaper.h"
#include "tests/support/reference_pipeline.h"

namespace kelbrin::reference {
namespace {

constexpr float kFloor = 1e-6f;  // keeps every smoothed envelope positive

// The processing modes that only reset; 1 answers true, 0 and 2 false.
enum class Entry { kProcess, kResetTrue, kResetFalse, kNothing };

// The order of the checks matters: modes 0, 1 and 2 and bypass are decided before the buffer is
// looked at, so a reset happens even with a null pointer or no frames. Mode 0 or 2 beats bypass,
// so the answer is then false.
Entry Classify(const ShaperState& s, const float* samples, int32_t frames, int32_t mode) {
  if (mode == 2 || mode == 0) return Entry::kResetFalse;
  if (mode == 1 || s.bypass == 1) return Entry::kResetTrue;
  if (frames <= 0 || samples == nullptr) return Entry::kNothing;
  return Entry::kProcess;
}

// Both ratios are at least 1 once RatiosAt has made them.
struct Ratios {
  float attack;
  float sustain;
};

// Attack is fast over slow, sustain slow over fast, so a rising envelope lifts the first and a
// falling one the second. With fast 0.5 and slow 0.25 in both pairs, attack is 2 and sustain 0.5,
// which is raised to 1. The floor added in Smooth keeps silence from dividing zero by zero: the
// ratio there is 1.
Ratios RatiosAt(const ShaperState& s, int i) {
  float attack = static_cast<float>(double(s.attackFastSmoother.out[i]) /
                                    double(s.attackSlowSmoother.out[i]));
  float sustain = static_cast<float>(double(s.sustainSlowSmoother.out[i]) /
                                     double(s.sustainFastSmoother.out[i]));
  if (attack < 1.0f) attack = 1.0f;
  if (sustain < 1.0f) sustain = 1.0f;
  return {attack, sustain};
}

// A ratio of 1 contributes a factor of 1 whatever its exponent. Sustain 4 with exponent 0.5 and
// attack 1 give 2 * 1 = 2.
double GainOf(const ShaperState& s, Ratios r) {
  return std::pow(double(r.sustain), s.sustainExponent) *
         std::pow(double(r.attack), s.attackExponent);
}

// Both smoother pairs over the (linked) follower outputs, then the floor.
void Smooth(ShaperState& s, int n) {
  // Only the left followers are read, so StereoChunk must have linked the channels into them
  // beforehand.
  s.attackFastSmoother.ProcessBlock(s.attackFollowerL.out, n);
  s.attackSlowSmoother.ProcessBlock(s.attackFollowerL.out, n);
  s.sustainFastSmoother.ProcessBlock(s.sustainFollowerL.out, n);
  s.sustainSlowSmoother.ProcessBlock(s.sustainFollowerL.out, n);
  for (OnePoleSmoother* sm : {&s.attackFastSmoother, &s.attackSlowSmoother,
                              &s.sustainFastSmoother, &s.sustainSlowSmoother})
    for (int i = 0; i < n; ++i) sm->out[i] = static_cast<float>(double(sm->out[i]) + double(kFloor));
}

void RecordSnapshot(ShaperState& s, int i, Ratios r) {
  // The countdown lives in the state, so the spacing carries across chunks and calls. If
  // kFramesPerSnapshot were 4, the frames would see 0, 3, 2, 1, 0 and every fourth would be
  // stored.
  if (s.snapshotCountdown == 0) {
    const int32_t index = s.snapshotWriteIndex.load(std::memory_order_relaxed);
    const float fields[kSnapshotFields] = {
        s.attackFollowerL.out[i],     s.sustainFollowerL.out[i],   s.attackFastSmoother.out[i],
        s.attackSlowSmoother.out[i],  s.sustainFastSmoother.out[i], s.sustainSlowSmoother.out[i],
        r.attack,                     r.sustain};
    StoreSnapshot(s.snapshots[index], fields);
    s.snapshotCountdown = kFramesPerSnapshot;
    // The release store comes after the fields are written, so a reader that acquires the new
    // index also sees the finished entry. The mask wraps the index correctly only for a
    // power-of-two ring size.
    s.snapshotWriteIndex.store((index + 1) & (kSnapshotRingSize - 1), std::memory_order_release);
  }
  --s.snapshotCountdown;
}

void MonoChunk(ShaperState& s, float* x, int n) {
  if (s.hilbertMode != 0) {
    float m[kMaxChunk];
    for (int i = 0; i < n; ++i) m[i] = s.hilbertL.Magnitude(DetectorInput(x[i]));
    s.hilbertL.ClearIfOverflowed();
    s.attackFollowerL.ProcessBlock(m, n, 1);
    s.sustainFollowerL.ProcessBlock(m, n, 1);
  } else {
    // Without the Hilbert stage the followers get the signed samples themselves; nothing is
    // rectified here.
    s.attackFollowerL.ProcessBlock(x, n, 1);
    s.sustainFollowerL.ProcessBlock(x, n, 1);
  }
  Smooth(s, n);
  // Detection has already read the undelayed x, which the loop below overwrites with the output.
  const float* d = s.monoDelay.ProcessBlock(x, n);
  for (int i = 0; i < n; ++i) {
    const double g = GainOf(s, RatiosAt(s, i));
    x[i] = static_cast<float>((g * double(d[i])) * s.masterGain);
  }
}

void StereoChunk(ShaperState& s, float* x, int n) {
  if (s.hilbertMode != 0) {
    float mL[kMaxChunk];
    float mR[kMaxChunk];
    for (int i = 0; i < n; ++i) {
      mL[i] = s.hilbertL.Magnitude(DetectorInput(x[2 * i]));
      mR[i] = s.hilbertR.Magnitude(DetectorInput(x[2 * i + 1]));
    }
    s.hilbertL.ClearIfOverflowed();
    s.hilbertR.ClearIfOverflowed();
    s.attackFollowerL.ProcessBlock(mL, n, 1);
    s.attackFollowerR.ProcessBlock(mR, n, 1);
    s.sustainFollowerL.ProcessBlock(mL, n, 1);
    s.sustainFollowerR.ProcessBlock(mR, n, 1);
  } else {
    // Stride 2 walks one channel of the interleaved buffer; the right one starts at x + 1.
    s.attackFollowerL.ProcessBlock(x, n, 2);
    s.sustainFollowerL.ProcessBlock(x, n, 2);
    s.attackFollowerR.ProcessBlock(x + 1, n, 2);
    s.sustainFollowerR.ProcessBlock(x + 1, n, 2);
  }
  // Link the channels: the louder envelope drives both.
  for (int i = 0; i < n; ++i) {
    // The maximum replaces the left output because Smooth and RecordSnapshot read only that side;
    // snapshots therefore hold the linked envelope.
    s.attackFollowerL.out[i] = std::max(s.attackFollowerL.out[i], s.attackFollowerR.out[i]);
    s.sustainFollowerL.out[i] = std::max(s.sustainFollowerL.out[i], s.sustainFollowerR.out[i]);
  }
  Smooth(s, n);
  const float* d = s.stereoDelay.ProcessBlock(x, n);
  for (int i = 0; i < n; ++i) {
    const Ratios r = RatiosAt(s, i);
    RecordSnapshot(s, i, r);
    const double g = GainOf(s, r);
    x[2 * i] = static_cast<float>((double(d[2 * i]) * g) * s.masterGain);
    x[2 * i + 1] = static_cast<float>((g * double(d[2 * i + 1])) * s.masterGain);
  }
}

// Channels turns a frame count into a sample offset: after 10 stereo frames the next chunk starts
// at sample 20.
template <int Channels, typename Chunk>
bool Process(ShaperState& s, float* samples, int32_t frames, int32_t mode, Chunk chunk) {
  switch (Classify(s, samples, frames, mode)) {
    case Entry::kResetFalse: ResetState(s); return false;
    case Entry::kResetTrue: ResetState(s); return true;
    // Neither the state nor the samples are touched here.
    case Entry::kNothing: return true;
    case Entry::kProcess: break;
  }
  for (int32_t done = 0; done < frames;) {
    // The chunk functions' local arrays hold kMaxChunk values, so n must not exceed it; the last
    // chunk takes the remainder.
    const int n = std::min<int32_t>(kMaxChunk, frames - done);
    chunk(s, samples + Channels * done, n);
    done += n;
  }
  return true;
}

}  // namespace

// Works in place, and returns false only for modes 0 and 2.
bool ProcessMono(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1>(s, samples, frames, mode, MonoChunk);
}

bool ProcessStereo(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2>(s, samples, frames, mode, StereoChunk);
}

}  // namespace kelbrin::reference
