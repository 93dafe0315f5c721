// The shaper with what the front ends (the LV2 plugins, kelbrin) add to the
// machine: a high-pass on what the envelope followers see, a dry/wet mix,
// the mono path's analyzer entries, and meters for control outputs.
//
// Invariants:
// - With the high-pass off and the mix at 1, ShaperExtras::Process gives
//   every sample, and leaves every bit of the state, as the plain
//   ProcessStereo/ProcessMono (mode 3) over the same frames do; the
//   machine's own calls are not changed by anything here.
// - The high-pass filters only what the detection reads, never the audio:
//   the output is always the look-ahead's delayed input times the gain law.
// - The dry signal is the input as the shaper's own look-ahead delays it, so
//   it is in time with the processed one at every Delay, and a mix never combs.
// - Nothing on the audio thread allocates, locks or makes a system call.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/realtime.h"
#include "dsp/shaper.h"

namespace kelbrin {

// The stereo path's snapshots live in ShaperState (the machine's layout); a
// mono path's, for a front end that shows them, in a ring of the same form
// beside it: entries as StoreSnapshot writes them (read them with
// LoadSnapshot), the index published with release ordering once an entry is
// complete, as ShaperState::snapshotWriteIndex is. A fresh ring (all zero)
// takes its first entry at the first frame processed.
struct SnapshotRing {
  AnalyzerSnapshot entries[kSnapshotRingSize] = {};
  std::atomic<int32_t> writeIndex{0};  // 0..1023, the next slot to write
  int32_t countdown = 0;               // frames before the next entry
};

// The lowest and highest gain that the shaper applied over a block (its
// output over its delayed input: the gain law times the master gain; the mix
// is not in it). 1 where no frame was processed (a bypass passes the input).
struct AppliedGains {
  double lowest = 1.0;
  double highest = 1.0;
};

// The gain that the shaper applied at the frame of a snapshot entry taken
// from state s, in dB: the gain law of the entry's ratios times the master
// gain, held within +-kGainDbLimit.
inline constexpr double kGainDbLimit = 120.0;
double AppliedGainDb(const ShaperState& s, const AnalyzerSnapshot& entry);

// The shaper with the front ends' extras. Samples are interleaved frames
// (channels 1 or 2) in the shaper's units, 32768 full scale, processed in
// place.
//
// Detector high-pass: a 4th-order Butterworth high-pass (two biquads, the
// bilinear transform prewarped at the cutoff; 24 dB per octave), one per
// channel, in doubles, on what the detection reads. A sample that is not
// finite is silence to it (as to the detection itself); its output is held
// within +-FLT_MAX; its state is flushed to zero below 1e-20 (in sample
// units) after every 256 frames, so that no subnormal lingers in it on any
// platform.
//
// Mix: out = wet m + dry (1 - m), with m exactly 1 giving the wet sample and
// exactly 0 the dry one (nothing of the other path, an infinity or NaN
// included, leaks through a zero weight); computed in double, so that two
// finite samples always give a finite one. A change of the mix ramps linearly
// over kMixRampSeconds, so that moving the control does not click; the first
// SetMix after Configure or Reset takes effect at once.
class ShaperExtras {
 public:
  static constexpr double kMinHighPassHz = 20.0;
  static constexpr double kMaxHighPassHz = 500.0;
  static constexpr double kMixRampSeconds = 0.02;

  // The host's sample rate (a rate of 0 or below acts as 44100 Hz); then as
  // Reset. Outside the audio thread.
  void Configure(int32_t rate);
  // The wet fraction, held within 0..1; NaN leaves the mix as it is.
  // Audio thread.
  void SetMix(double wetFraction) KELBRIN_NONBLOCKING;
  // 0 (or below, or NaN) turns the filter off; otherwise the cutoff is held
  // within kMinHighPassHz..kMaxHighPassHz (and below a quarter of the
  // rate). Turned on, the filter starts from silence. Audio thread.
  void SetDetectorHighPass(double hz) KELBRIN_NONBLOCKING;
  // The filter's state cleared and the mix at its target: with the shaper's
  // own reset (activate).
  void Reset() KELBRIN_NONBLOCKING;

  // Processes `frames` interleaved frames of `channels` (1 or 2; other
  // counts, a null buffer or frames <= 0 do nothing) in place, in mode 3.
  // monoRing: where a mono run records its snapshots (every 128 frames, as
  // the stereo path records into the state); null: nowhere. A stereo run
  // records into s.snapshots and ignores monoRing. Where the state's own
  // bypass is on, the samples pass as the plain call passes them (there is
  // nothing to blend), and the mix ramp goes on.
  void Process(ShaperState& s, float* samples, int32_t frames, int channels,
               SnapshotRing* monoRing) KELBRIN_NONBLOCKING;

  // The gains the last Process applied.
  AppliedGains LastGains() const { return gains_; }
  double Mix() const { return mixTarget_; }
  double DetectorHighPassHz() const { return hpHz_; }  // 0: off

 private:
  static constexpr int kPieceFrames = 256;  // a multiple of the shaper's chunk
  static_assert(kPieceFrames % kMaxChunk == 0);

  struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  };

  void Design();
  template <int Channels>
  void Filter(const float* in, int frames);
  void ClearFilter();
  void MixPiece(float* wet, const float* dry, int frames, int channels);
  void AdvanceMix(int frames);

  double rate_ = 44100.0;
  double mixTarget_ = 1.0;
  double mixNow_ = 1.0;
  double mixStep_ = 1.0 / 882.0;  // per frame
  bool mixSnaps_ = true;          // the next SetMix jumps
  double hpAsked_ = 0.0;          // as SetDetectorHighPass was given it (0: off)
  double hpHz_ = 0.0;             // the cutoff in use (0: off)
  Biquad sections_[2];
  double z_[2][2][2] = {};  // channel, section, transposed direct form II state
  AppliedGains gains_;
  float detector_[2 * kPieceFrames] = {};
  float dry_[2 * kPieceFrames] = {};
};

// How far a meter's reading falls over a block: kMeterReleaseDbPerSecond,
// in dB and as a factor of the linear value (the factor computed again only
// when the block length changes).
inline constexpr double kMeterReleaseDbPerSecond = 20.0;
class MeterRelease {
 public:
  void Configure(int32_t rate);
  double Db(int32_t frames) const;
  double Factor(int32_t frames) KELBRIN_NONBLOCKING;

 private:
  double rate_ = 44100.0;
  int32_t frames_ = 0;
  double factor_ = 1.0;
};

// A peak meter for a control output: the peak of |x| over a block, at most
// one conversion to dB per block (none while the reading falls), no
// logarithm per sample, and a release of kMeterReleaseDbPerSecond (the
// reading falls at most that fast; a louder block shows at once). Readings
// are dB relative to the full scale given to Configure (1.0 for LV2
// buffers, 32768 for the shaper's), never below kFloorDb (silence reads as
// the floor) and always finite: an infinite sample counts as FLT_MAX, a NaN
// not at all.
class PeakMeter {
 public:
  static constexpr double kFloorDb = -90.0;

  void Configure(int32_t rate, double fullScale = 1.0);
  void Reset();  // reads the floor
  // Samples of the current block, `count` of them `stride` apart; any number
  // of calls (one per channel, say) before EndBlock.
  void Add(const float* x, int32_t count, int32_t stride = 1) KELBRIN_NONBLOCKING;
  // Ends a block of `frames` frames: the reading is the block's peak in dB,
  // or the last reading released over the block's duration, whichever is
  // higher.
  void EndBlock(int32_t frames) KELBRIN_NONBLOCKING;
  double Db() const { return db_; }
  // The largest |x| added since the last EndBlock (infinity included).
  float BlockPeak() const { return peak_; }

 private:
  MeterRelease release_;
  double fullScale_ = 1.0;
  double floor_ = 0.0;  // the floor's level, in the samples' units
  float peak_ = 0.0f;
  double db_ = kFloorDb;
  double level_ = 0.0;  // db_ as a level, in the samples' units
};

// A meter of the gain the shaper applied, in dB: per block the applied gain
// furthest from 0 dB (a boost or a cut), shown at once when it is at least
// as far from 0 dB as the reading, which otherwise returns towards 0 dB at
// kMeterReleaseDbPerSecond. At most one conversion to dB per block; always
// finite, within +-kGainDbLimit.
class GainMeter {
 public:
  void Configure(int32_t rate);
  void Reset();  // reads 0 dB
  void Update(const AppliedGains& gains, int32_t frames) KELBRIN_NONBLOCKING;
  double Db() const { return db_; }

 private:
  MeterRelease release_;
  double db_ = 0.0;
  double distance_ = 1.0;  // db_ away from 0 dB as a factor, at least 1
};

}  // namespace kelbrin
