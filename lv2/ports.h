// Port layout and identity of the two plugins in the bundle.
//
// With C audio channels (1 or 2): audio inputs 0..C-1, audio outputs
// C..2C-1, the eleven controls from 2C in the order of kControls, then the
// host's bypass switch and the latency output (the ports a first release
// had, at the indices it gave them), then the extras' controls in the order
// of kExtraControls (mix, detector high-pass), the three meters and the
// notify output for the UI.
#pragma once

#include <cstdint>

#include "lv2/controls.h"

namespace kelbrin::lv2 {

inline constexpr const char* kStereoUri = "urn:ov-kelbrin2:stereo";
inline constexpr const char* kMonoUri = "urn:ov-kelbrin2:mono";
inline constexpr const char* kBinaryName = "kelbrin2.so";

struct PluginKind {
  const char* uri;
  const char* name;  // doap:name
  int channels;
  const char* const* inputSymbols;
  const char* const* outputSymbols;
  const char* const* inputNames;
  const char* const* outputNames;
};

inline constexpr const char* kStereoIn[] = {"in_l", "in_r"};
inline constexpr const char* kStereoOut[] = {"out_l", "out_r"};
inline constexpr const char* kStereoInNames[] = {"Left in", "Right in"};
inline constexpr const char* kStereoOutNames[] = {"Left out", "Right out"};
inline constexpr const char* kMonoIn[] = {"in"};
inline constexpr const char* kMonoOut[] = {"out"};
inline constexpr const char* kMonoInNames[] = {"In"};
inline constexpr const char* kMonoOutNames[] = {"Out"};

inline constexpr PluginKind kStereoKind = {kStereoUri,    "ov kelbrin2 (stereo)", 2, kStereoIn,
                                           kStereoOut,    kStereoInNames,         kStereoOutNames};
inline constexpr PluginKind kMonoKind = {kMonoUri, "ov kelbrin2 (mono)", 1,           kMonoIn,
                                         kMonoOut, kMonoInNames,         kMonoOutNames};

// The descriptor indices: stereo first.
inline constexpr const PluginKind* kKinds[] = {&kStereoKind, &kMonoKind};

inline constexpr uint32_t FirstControlPort(int channels) { return uint32_t(2 * channels); }
inline constexpr uint32_t EnabledPort(int channels) { return FirstControlPort(channels) + kControlCount; }
inline constexpr uint32_t LatencyPort(int channels) { return EnabledPort(channels) + 1; }
inline constexpr uint32_t MixPort(int channels) { return LatencyPort(channels) + 1; }
inline constexpr uint32_t DetectorHighPassPort(int channels) { return MixPort(channels) + 1; }
inline constexpr uint32_t InputPeakPort(int channels) { return DetectorHighPassPort(channels) + 1; }
inline constexpr uint32_t OutputPeakPort(int channels) { return InputPeakPort(channels) + 1; }
inline constexpr uint32_t GainPort(int channels) { return OutputPeakPort(channels) + 1; }
inline constexpr uint32_t NotifyPort(int channels) { return GainPort(channels) + 1; }
inline constexpr uint32_t PortCount(int channels) { return NotifyPort(channels) + 1; }

// The top of the peak meters' range as the TTL gives it, in dBFS (their
// floor is PeakMeter's); the samples may go above full scale.
inline constexpr double kMeterCeilingDb = 24.0;

// The plugin's own UI: one for both plugins, in a library of its own.
inline constexpr const char* kUiUri = "urn:ov-kelbrin2:ui";
inline constexpr const char* kUiBinaryName = "kelbrin2_ui.so";
// Bytes the notify port asks of its host (rsz:minimumSize): an update of a
// run of 8192 frames (64 entries) and room to spare.
inline constexpr uint32_t kNotifyMinimumSize = 8192;

// The host's bypass fades the processed signal out (and back in) over this
// time, so that switching does not click.
inline constexpr double kBypassFadeSeconds = 0.005;

// Host rates the plugin accepts, in Hz.
inline constexpr double kMinRate = 8000.0;
inline constexpr double kMaxRate = 768000.0;

}  // namespace kelbrin::lv2
