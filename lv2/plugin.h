// One instance of the LV2 plugin: the shaper's state, the host's ports, and
// the look-ahead delay that the host's bypass plays through, the extras
// (dry/wet mix, detector high-pass) and the meters.
//
// LV2 buffers hold separate channels in units of 1.0 full scale; the shaper
// works on interleaved frames of 32768 full scale. Each run is taken in
// pieces of kPieceFrames (a multiple of the shaper's 32-frame chunk, so that
// the chunks fall as in one call over the whole run): the inputs are scaled
// (by a power of two, exactly; a sample too large for the shaper's scale is
// held at its largest finite value) into the piece's own buffer,
// processed there, and scaled back into the outputs. A whole piece is read
// before any of it is written, so in-place (and crossed) buffers are fine.
//
// The meters are control outputs written once per run: the peaks of the
// run's input and output (dBFS), and the gain the shaper applied furthest
// from 0 dB (dB), each falling back at 20 dB per second after a peak.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

#include "dsp/extras.h"
#include "dsp/realtime.h"
#include "dsp/shaper.h"
#include "lv2/controls.h"
#include "lv2/ports.h"
#include "lv2/ui_messages.h"

namespace kelbrin::lv2 {

inline constexpr int kPieceFrames = 256;
static_assert(kPieceFrames % kMaxChunk == 0);

class Plugin {
 public:
  // Null for a rate outside kMinRate..kMaxRate. `features` (the host's,
  // null-terminated, or null) may offer urid:map; without it the plugin runs
  // and sends its UI nothing.
  static Plugin* Create(const PluginKind& kind, double sampleRate,
                        const LV2_Feature* const* features = nullptr);

  void Connect(uint32_t port, void* data);
  // A fresh shaper at the host's rate; the next run applies every control.
  void Activate();
  void Run(uint32_t frames) KELBRIN_NONBLOCKING;

  // The look-ahead in frames: the delay that the output lags the input by.
  int32_t Latency() const;

 private:
  Plugin(const PluginKind& kind, int32_t rate);
  void ApplyControls() KELBRIN_NONBLOCKING;
  void ApplyExtras() KELBRIN_NONBLOCKING;
  void WriteMeters(uint32_t frames) KELBRIN_NONBLOCKING;
  // The run's update for the UI on the notify port, when it is connected.
  void Notify() KELBRIN_NONBLOCKING;
  template <int C>
  void RunPiece(uint32_t at, int frames, bool enable) KELBRIN_NONBLOCKING;
  template <int C>
  void MeterOutput(float* const* out, int frames) KELBRIN_NONBLOCKING;

  // The longest look-ahead and a piece beside it: a piece is stored before
  // its delayed frames are read, and never over frames still to be read.
  static constexpr int kRingFrames = 2 * kDelayRingSize;
  static_assert(kRingFrames >= kDelayRingSize + kPieceFrames);

  const int channels_;
  int32_t rate_;
  int fadeFrames_;  // length of the bypass fade
  StepMap maps_[kControlCount];

  const float* inputs_[2] = {};
  float* outputs_[2] = {};
  const float* controls_[kControlCount] = {};
  const float* enabled_ = nullptr;
  float* latency_ = nullptr;
  const float* extraControls_[kExtraCount] = {};
  float* inputPeak_ = nullptr;
  float* outputPeak_ = nullptr;
  float* gain_ = nullptr;
  LV2_Atom_Sequence* notify_ = nullptr;
  MessageUrids urids_;
  bool mapped_ = false;   // urids_ are the host's
  int32_t sent_ = 0;      // the ring slot up to which entries went to the UI

  ShaperState state_;
  uint8_t applied_[kControlCount] = {};  // the byte last applied per control
  float seen_[kControlCount] = {};       // the port value that gave it
  bool started_ = false;                 // the first run after Activate has come
  int fade_ = 0;                         // 0: processed, fadeFrames_: bypassed

  ShaperExtras extras_;
  SnapshotRing monoRing_;  // the mono path's analyzer entries, for the UI
  StepMap extraMaps_[kExtraCount];
  uint8_t extraApplied_[kExtraCount] = {};  // as applied_, for the extras
  float extraSeen_[kExtraCount] = {};
  PeakMeter inputMeter_;   // on the shaper's buffer, 32768 full scale
  PeakMeter outputMeter_;
  GainMeter gainMeter_;
  AppliedGains runGains_;  // over the pieces of the run so far
  bool gainsSeen_ = false;  // some piece of the run was processed
  // The input of the last frames per channel, for the bypass: the input
  // delayed by the look-ahead.
  float ring_[2][kRingFrames] = {};
  int ringWrite_ = 0;

  float wet_[kPieceFrames * 2] = {};  // interleaved, 32768 full scale
  float dry_[2][kPieceFrames] = {};   // host units
};

// The bundle's descriptors, stereo at 0 and mono at 1; null past them.
const LV2_Descriptor* Descriptor(uint32_t index);

}  // namespace kelbrin::lv2
