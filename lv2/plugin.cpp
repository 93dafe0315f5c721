#include "lv2/plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace kelbrin::lv2 {
namespace {

// Any mode other than 0, 1 and 2 asks the shaper to process.
constexpr int32_t kProcessMode = 3;

// Exact both ways (a power of two) but for overflow to infinity and the
// rounding of results below the normal range, as any scaling by 32768.
constexpr float kToShaper = float(kFullScale);
constexpr float kFromShaper = float(1.0 / kFullScale);

}  // namespace

Plugin* Plugin::Create(const PluginKind& kind, double sampleRate,
                       const LV2_Feature* const* features) {
  if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate)) return nullptr;
  Plugin* p = new (std::nothrow) Plugin(kind, static_cast<int32_t>(std::lround(sampleRate)));
  if (!p) return nullptr;
  for (; features && *features; ++features) {
    const LV2_Feature* f = *features;
    if (f->URI && f->data && std::strcmp(f->URI, LV2_URID__map) == 0)
      p->mapped_ = MapMessageUrids(*static_cast<const LV2_URID_Map*>(f->data), p->urids_);
  }
  return p;
}

Plugin::Plugin(const PluginKind& kind, int32_t rate)
    : channels_(kind.channels),
      rate_(rate),
      fadeFrames_(std::max(1, static_cast<int>(std::lround(double(rate) * kBypassFadeSeconds)))) {
  for (int k = 0; k < kControlCount; ++k) maps_[k] = StepMap(kControls[k]);
  Activate();
}

void Plugin::Connect(uint32_t port, void* data) {
  const auto c = static_cast<uint32_t>(channels_);
  if (port < c) {
    inputs_[port] = static_cast<const float*>(data);
  } else if (port < 2 * c) {
    outputs_[port - c] = static_cast<float*>(data);
  } else if (port < EnabledPort(channels_)) {
    controls_[port - FirstControlPort(channels_)] = static_cast<const float*>(data);
  } else if (port == EnabledPort(channels_)) {
    enabled_ = static_cast<const float*>(data);
  } else if (port == LatencyPort(channels_)) {
    latency_ = static_cast<float*>(data);
  } else if (port == NotifyPort(channels_)) {
    notify_ = static_cast<LV2_Atom_Sequence*>(data);
  }
}

void Plugin::Activate() {
  std::destroy_at(&state_);
  std::construct_at(&state_);
  Reconfigure(state_, &rate_);
  std::fill(std::begin(applied_), std::end(applied_), kNoValue);
  for (float(&channel)[kRingFrames] : ring_) std::fill(std::begin(channel), std::end(channel), 0.0f);
  ringWrite_ = 0;
  sent_ = 0;
  started_ = false;
  fade_ = 0;
}

int32_t Plugin::Latency() const {
  const int32_t length = channels_ == 2 ? state_.stereoDelay.length : state_.monoDelay.length;
  return length == 0 ? kDelayRingSize : length;  // a length of 0 reads the whole ring back
}

// Only the controls whose step changed reach the shaper, as a host's tick
// carries only changed parameters: an unchanged EnvFollower, for one, would
// clear the all-pass history on every run.
void Plugin::ApplyControls() {
  GlobalValues tick;
  std::fill(std::begin(tick.values), std::end(tick.values), kNoValue);
  bool changed = false;
  for (int k = 0; k < kControlCount; ++k) {
    const float value = controls_[k] ? *controls_[k] : float(maps_[k].Value(kControls[k].defaultStep));
    // The same value as last time maps to the same step (NaN never compares
    // equal, and is mapped afresh).
    if (value == seen_[k] && applied_[k] != kNoValue) continue;
    seen_[k] = value;
    const uint8_t step = maps_[k].Nearest(value);
    if (step == applied_[k]) continue;
    applied_[k] = step;
    tick.values[kControls[k].parameter] = step;
    changed = true;
  }
  if (changed) ApplyParameters(state_, tick, &rate_);
}

void Plugin::Run(uint32_t frames) {
  ApplyControls();
  if (latency_) *latency_ = float(Latency());
  // The host's switch: 1 processes, 0 bypasses; a missing or NaN value keeps
  // the plugin processing.
  const bool enable = !(enabled_ && *enabled_ < 0.5f);
  if (!started_) {
    // No fade into the state the host starts in.
    fade_ = enable ? 0 : fadeFrames_;
    started_ = true;
  }
  bool audio = true;
  for (int ch = 0; ch < channels_; ++ch) audio = audio && inputs_[ch] && outputs_[ch];
  // Counted by what remains, so that no frame count can wrap the position.
  for (uint32_t at = 0; audio && at < frames;) {
    const int n = static_cast<int>(std::min<uint32_t>(kPieceFrames, frames - at));
    if (channels_ == 2)
      RunPiece<2>(at, n, enable);
    else
      RunPiece<1>(at, n, enable);
    at += uint32_t(n);
  }
  Notify();
}

// The stereo path's entries from the shaper's ring; the mono path records
// none, so its UI gets the meters alone.
void Plugin::Notify() {
  if (!notify_ || !mapped_) return;
  const RingSource ring{state_.snapshots, &state_.snapshotWriteIndex};
  const Meters meters;  // the meter outputs' values, once the plugin has them
  sent_ = WriteUpdate(notify_, urids_, ring, sent_, state_.attackExponent, state_.sustainExponent,
                      state_.masterGain, meters);
}

template <int C>
void Plugin::RunPiece(uint32_t at, int frames, bool enable) {
  const float* in[C];
  float* out[C];
  for (int ch = 0; ch < C; ++ch) {
    in[ch] = inputs_[ch] + at;
    out[ch] = outputs_[ch] + at;
  }
  // Every input of the piece is read before any output is written: into the
  // shaper's interleaved frames, and into the ring.
  for (int i = 0; i < frames; ++i)
    for (int ch = 0; ch < C; ++ch) wet_[i * C + ch] = in[ch][i] * kToShaper;
  const int first = std::min(frames, kRingFrames - ringWrite_);  // before the ring wraps
  for (int ch = 0; ch < C; ++ch) {
    std::copy(in[ch], in[ch] + first, ring_[ch] + ringWrite_);
    std::copy(in[ch] + first, in[ch] + frames, ring_[ch]);
  }
  const int pieceStart = ringWrite_;
  ringWrite_ = (ringWrite_ + frames) & (kRingFrames - 1);

  if (C == 2)
    ProcessStereo(state_, wet_, frames, kProcessMode);
  else
    ProcessMono(state_, wet_, frames, kProcessMode);

  if (enable && fade_ == 0) {
    for (int ch = 0; ch < C; ++ch)
      for (int i = 0; i < frames; ++i) out[ch][i] = wet_[i * C + ch] * kFromShaper;
    return;
  }
  // The input as it came, `delay` frames back.
  const int32_t delay = Latency();
  for (int ch = 0; ch < C; ++ch)
    for (int i = 0; i < frames; ++i) dry_[ch][i] = ring_[ch][(pieceStart + i - delay) & (kRingFrames - 1)];
  if (!enable && fade_ == fadeFrames_) {
    for (int ch = 0; ch < C; ++ch) std::copy(dry_[ch], dry_[ch] + frames, out[ch]);
    return;
  }
  // A linear crossfade between the processed and the delayed input, one step
  // per frame; both are in time, so nothing shifts.
  const double step = 1.0 / double(fadeFrames_);
  for (int i = 0; i < frames; ++i) {
    if (enable && fade_ > 0) --fade_;
    if (!enable && fade_ < fadeFrames_) ++fade_;
    const double b = double(fade_) * step;
    for (int ch = 0; ch < C; ++ch) {
      const double wet = double(wet_[i * C + ch] * kFromShaper);
      const double dry = double(dry_[ch][i]);
      out[ch][i] = static_cast<float>(wet + (dry - wet) * b);
    }
  }
}

namespace {

Plugin* Of(LV2_Handle h) { return static_cast<Plugin*>(h); }

template <const PluginKind& kind>
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  return Plugin::Create(kind, rate, features);
}
void ConnectPort(LV2_Handle h, uint32_t port, void* data) { Of(h)->Connect(port, data); }
void ActivatePlugin(LV2_Handle h) { Of(h)->Activate(); }
void RunPlugin(LV2_Handle h, uint32_t frames) KELBRIN_NONBLOCKING;
void RunPlugin(LV2_Handle h, uint32_t frames) { Of(h)->Run(frames); }
void Deactivate(LV2_Handle) {}
void Cleanup(LV2_Handle h) { delete Of(h); }
const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {kStereoUri, Instantiate<kStereoKind>, ConnectPort, ActivatePlugin, RunPlugin, Deactivate, Cleanup,
     ExtensionData},
    {kMonoUri, Instantiate<kMonoKind>, ConnectPort, ActivatePlugin, RunPlugin, Deactivate, Cleanup,
     ExtensionData},
};

}  // namespace

const LV2_Descriptor* Descriptor(uint32_t index) {
  return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}

}  // namespace kelbrin::lv2
