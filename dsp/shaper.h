// The attack/sustain shaper: its working values, its blocks and the
// analyzer's snapshot ring, held inline in one record, and the operations that
// the machine's slots call.
//
// The member order is the machine's: the record sits in the machine object
// right after its extension, and every member is held by value.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/blocks.h"
#include "dsp/realtime.h"

namespace kelbrin {

inline constexpr int kParameterCount = 12;
inline constexpr uint8_t kNoValue = 255;  // the parameter did not change this tick

enum ParameterIndex : int {
  kMasterGain = 0,
  kBypass,
  kAttack,
  kSustain,
  kEnvFollower,
  kTC1a,
  kTC1r,
  kTC2a,
  kTC2r,
  kRa,
  kRr,
  kDelay,
};

// Bytes the host writes before each ApplyParameters, in parameter order.
struct GlobalValues {
  uint8_t values[kParameterCount];
};

// Samples are in units of 32768 at full scale (a 16-bit sample's value).
inline constexpr double kFullScale = 32768.0;

// Eight signals of one stereo frame, for the analyzer. Fields 0..5 are in
// sample units (full scale 32768), 6 and 7 are plain ratios.
struct AnalyzerSnapshot {
  float attackEnv;
  float sustainEnv;
  float attackFast;
  float attackSlow;
  float sustainFast;
  float sustainSlow;
  float attackRatio;
  float sustainRatio;
};
inline constexpr int kSnapshotFields = 8;
// The fields in record order, for code that walks them.
inline constexpr float AnalyzerSnapshot::*kSnapshotField[kSnapshotFields] = {
    &AnalyzerSnapshot::attackEnv,   &AnalyzerSnapshot::sustainEnv,  &AnalyzerSnapshot::attackFast,
    &AnalyzerSnapshot::attackSlow,  &AnalyzerSnapshot::sustainFast, &AnalyzerSnapshot::sustainSlow,
    &AnalyzerSnapshot::attackRatio, &AnalyzerSnapshot::sustainRatio};
inline constexpr int kSnapshotRingSize = 1024;
inline constexpr int kFramesPerSnapshot = 128;

// Display bits shared by all analyzer windows of one machine.
inline constexpr int32_t kShowAttackTraces = 1;
inline constexpr int32_t kShowSustainTraces = 2;
inline constexpr int32_t kShowAllpassTest = 4;

struct ShaperState {
  double masterGain = 1.0;  // linear
  int32_t bypass = 0;       // 1 bypasses
  double attackExponent = 0.0;
  double sustainExponent = 0.0;
  int32_t hilbertMode = 1;  // nonzero: Hilbert magnitude; 0: absolute sample value
  double tc1aHz = 50.0;     // smoother cutoffs, Hz
  double tc1rHz = 6.0;
  double tc2aHz = 4.0;
  double tc2rHz = 0.6;
  double raTime = 500.0;  // follower times, samples at 44100 Hz
  double aaTime = 50.0;
  double rrTime = 500.0;
  double arTime = 50.0;
  GlobalValues parameterValues = {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}};

  PeakFollower attackFollowerL;  // left, or the only channel in mono
  PeakFollower attackFollowerR;
  PeakFollower sustainFollowerL;
  PeakFollower sustainFollowerR;
  HilbertPair hilbertL;
  HilbertPair hilbertR;
  OnePoleSmoother attackFastSmoother;   // cutoff tc1aHz
  OnePoleSmoother sustainFastSmoother;  // cutoff tc1rHz
  OnePoleSmoother attackSlowSmoother;   // cutoff tc2aHz
  OnePoleSmoother sustainSlowSmoother;  // cutoff tc2rHz
  MonoDelay monoDelay;
  StereoDelay stereoDelay;

  // Written by the audio thread, read by analyzer windows on another thread:
  // the fields of an entry are relaxed atomic floats, and the index is
  // published with release ordering once an entry is complete.
  int32_t snapshotCountdown = 0;  // frames before the next snapshot
  AnalyzerSnapshot snapshots[kSnapshotRingSize] = {};
  int32_t displayFlags = kShowAttackTraces | kShowSustainTraces;
  std::atomic<int32_t> snapshotWriteIndex{0};  // 0..1023, the next slot to write
  int32_t drawCursor = 0;                      // 0..1023, the next column to draw
};

// Where the host's sample rate is read from; null stands for 44100 Hz.
using HostRate = const int32_t*;

// Parameter mapping and coefficients.
void ApplyParameters(ShaperState& s, const GlobalValues& values, HostRate rate) KELBRIN_NONBLOCKING;
void Reconfigure(ShaperState& s, HostRate rate) KELBRIN_NONBLOCKING;
void ResetState(ShaperState& s) KELBRIN_NONBLOCKING;
// Text of a parameter value; null for an index outside 0..11. The text lives
// in one buffer shared by every machine until the next call.
const char* FormatValue(int32_t parameterIndex, int32_t value);

// Process a block in place; stereo is interleaved left, right. Modes 0, 1
// and 2 (and Bypass) reset the state and leave the buffer alone; any other
// mode processes, and front ends pass kProcessMode.
inline constexpr int32_t kProcessMode = 3;
bool ProcessMono(ShaperState& s, float* samples, int32_t frames, int32_t mode) KELBRIN_NONBLOCKING;
bool ProcessStereo(ShaperState& s, float* samples, int32_t frames, int32_t mode) KELBRIN_NONBLOCKING;

// Frames by which the processed output lags the input on 1 or 2 channels:
// the length of that path's look-ahead delay, where a length of 0 reads the
// slot about to be overwritten, a whole ring late.
inline int32_t LookAheadFrames(const ShaperState& s, int channels) {
  const int32_t length = channels == 1 ? s.monoDelay.length : s.stereoDelay.length;
  return length >= 1 && length <= kDelayRingSize ? length : kDelayRingSize;
}

// Lock-free access to the snapshot ring.
void StoreSnapshot(AnalyzerSnapshot& entry, const float (&fields)[kSnapshotFields]);
AnalyzerSnapshot LoadSnapshot(const AnalyzerSnapshot& entry);

}  // namespace kelbrin
