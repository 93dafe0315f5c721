#include "lv2/plugin.h"

#include <algorithm>
#include <span>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace kelbrin::lv2 {
namespace {

// Exact both ways (a power of two) but for the rounding of results below
// the normal range, as any scaling by 32768.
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
  for (int k = 0; k < kExtraCount; ++k) extraMaps_[k] = StepMap(kExtraControls[k]);
  extras_.Configure(rate_);
  inputMeter_.Configure(rate_, kFullScale);
  outputMeter_.Configure(rate_, kFullScale);
  gainMeter_.Configure(rate_);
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
  } else if (port == MixPort(channels_) || port == DetectorHighPassPort(channels_)) {
    extraControls_[port - MixPort(channels_)] = static_cast<const float*>(data);
  } else if (port == InputPeakPort(channels_)) {
    inputPeak_ = static_cast<float*>(data);
  } else if (port == OutputPeakPort(channels_)) {
    outputPeak_ = static_cast<float*>(data);
  } else if (port == GainPort(channels_)) {
    gain_ = static_cast<float*>(data);
  } else if (port == NotifyPort(channels_)) {
    notify_ = static_cast<LV2_Atom_Sequence*>(data);
  }
}

void Plugin::Activate() {
  std::destroy_at(&state_);
  std::construct_at(&state_);
  Reconfigure(state_, &rate_);
  std::fill(std::begin(applied_), std::end(applied_), kNoValue);
  std::fill(std::begin(extraApplied_), std::end(extraApplied_), kNoValue);
  extras_.Reset();
  inputMeter_.Reset();
  outputMeter_.Reset();
  gainMeter_.Reset();
  for (float(&channel)[kRingFrames] : ring_) std::fill(std::begin(channel), std::end(channel), 0.0f);
  ringWrite_ = 0;
  std::destroy_at(&monoRing_);
  std::construct_at(&monoRing_);
  sent_ = 0;
  started_ = false;
  fade_ = 0;
}

int32_t Plugin::Latency() const { return LookAheadFrames(state_, channels_); }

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

// The extras by the same steps; a change reaches them at once (the mix
// ramps to it by itself).
void Plugin::ApplyExtras() {
  for (int k = 0; k < kExtraCount; ++k) {
    const ControlInfo& spec = kExtraControls[k];
    const float value = extraControls_[k] ? *extraControls_[k] : float(extraMaps_[k].Value(spec.defaultStep));
    if (value == extraSeen_[k] && extraApplied_[k] != kNoValue) continue;
    extraSeen_[k] = value;
    const uint8_t step = extraMaps_[k].Nearest(value);
    if (step == extraApplied_[k]) continue;
    extraApplied_[k] = step;
    const double working = WorkingValue(spec.parameter, step);
    if (spec.parameter == kMix)
      extras_.SetMix(working);
    else
      extras_.SetDetectorHighPass(working);
  }
}

// Once per run; a run that processed nothing (fully bypassed) lets the gain
// reading return to 0 dB.
void Plugin::WriteMeters(uint32_t frames) {
  const auto n = static_cast<int32_t>(std::min<uint32_t>(frames, uint32_t(INT32_MAX)));
  inputMeter_.EndBlock(n);
  outputMeter_.EndBlock(n);
  gainMeter_.Update(gainsSeen_ ? runGains_ : AppliedGains{}, n);
  if (inputPeak_) *inputPeak_ = float(inputMeter_.Db());
  if (outputPeak_) *outputPeak_ = float(outputMeter_.Db());
  if (gain_) *gain_ = float(gainMeter_.Db());
}

void Plugin::Run(uint32_t frames) {
  ApplyControls();
  ApplyExtras();
  if (latency_) *latency_ = float(Latency());
  // The host's switch: 1 processes, 0 bypasses; a missing or NaN value keeps
  // the plugin processing.
  const bool enable = !(enabled_ && *enabled_ < 0.5f);
  if (!started_) {
    // No fade into the state the host starts in.
    fade_ = enable ? 0 : fadeFrames_;
    started_ = true;
  }
  gainsSeen_ = false;
  runGains_ = {};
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
  if (audio) WriteMeters(frames);
  Notify();
}

// The entries of the path that runs: the stereo path's from the shaper's
// ring, the mono path's from the ring beside it; then the meters' readings.
void Plugin::Notify() {
  if (!notify_ || !mapped_) return;
  const RingSource ring = channels_ == 2 ? RingSource{state_.snapshots, &state_.snapshotWriteIndex}
                                         : RingSource{monoRing_.entries, &monoRing_.writeIndex};
  const Meters meters{float(inputMeter_.Db()), float(outputMeter_.Db()), float(gainMeter_.Db())};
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
  // A finite sample above FLT_MAX / 32768 came out infinite: it (and an
  // infinite one) is held at the largest finite value, so that a finite
  // input gives a finite output. NaN passes, as the shaper expects.
  // The input meter finds them: its peak over the run so far.
  inputMeter_.Add(wet_, C * frames);
  if (inputMeter_.BlockPeak() > FLT_MAX)
    for (float& x : std::span(wet_, size_t(C * frames)))
      if (std::isinf(x)) x = std::copysign(FLT_MAX, x);
  const int first = std::min(frames, kRingFrames - ringWrite_);  // before the ring wraps
  for (int ch = 0; ch < C; ++ch) {
    std::copy(in[ch], in[ch] + first, ring_[ch] + ringWrite_);
    std::copy(in[ch] + first, in[ch] + frames, ring_[ch]);
  }
  const int pieceStart = ringWrite_;
  ringWrite_ = (ringWrite_ + frames) & (kRingFrames - 1);

  extras_.Process(state_, wet_, frames, C, C == 1 ? &monoRing_ : nullptr);
  if (frames > 0 && !(enable == false && fade_ == fadeFrames_)) {
    const AppliedGains g = extras_.LastGains();
    runGains_ = gainsSeen_ ? AppliedGains{std::min(runGains_.lowest, g.lowest),
                                          std::max(runGains_.highest, g.highest)}
                           : g;
    gainsSeen_ = true;
  }

  if (enable && fade_ == 0) {
    outputMeter_.Add(wet_, C * frames);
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
    MeterOutput<C>(out, frames);
    return;
  }
  // A linear crossfade between the processed and the delayed input, one step
  // per frame; both are in time, so nothing shifts. Where the fade has
  // ended, each frame is the one signal as it is (the blend would turn a
  // -0 into +0, and take a NaN from the other side).
  const double step = 1.0 / double(fadeFrames_);
  for (int i = 0; i < frames; ++i) {
    if (enable && fade_ > 0) --fade_;
    if (!enable && fade_ < fadeFrames_) ++fade_;
    const double b = double(fade_) * step;
    for (int ch = 0; ch < C; ++ch) {
      const float wet = wet_[i * C + ch] * kFromShaper;
      const float dry = dry_[ch][i];
      const double blend = double(wet) + (double(dry) - double(wet)) * b;
      out[ch][i] = fade_ == 0 ? wet : fade_ == fadeFrames_ ? dry : static_cast<float>(blend);
    }
  }
  MeterOutput<C>(out, frames);
}

// The output meter reads the shaper's units: what a fade or the bypass
// wrote, scaled back into the piece's buffer (which is done with).
template <int C>
void Plugin::MeterOutput(float* const* out, int frames) {
  for (int i = 0; i < frames; ++i)
    for (int ch = 0; ch < C; ++ch) wet_[i * C + ch] = out[ch][i] * kToShaper;
  outputMeter_.Add(wet_, C * frames);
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
