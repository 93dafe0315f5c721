// What the LV2 tests share: the controls as a user sets them, a test signal,
// and the machine driven directly through dsp/ as the reference.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/parameter_table.h"

namespace kelbrin::test {

inline constexpr int kControls = 11;

// The plugin's controls in port order: symbol, the machine's parameter, the
// top of its byte range (the parameter table's), whether its steps are geometric.
struct Control {
  const char* symbol;
  ParameterIndex parameter;
  int maxStep;
  bool logarithmic;
};
constexpr Control MakeControl(const char* symbol, ParameterIndex p, bool logarithmic) {
  return {symbol, p, Parameter(p).maxValue, logarithmic};
}
inline constexpr Control kControlTable[kControls] = {
    MakeControl("mastergain", kMasterGain, false), MakeControl("attack", kAttack, false),
    MakeControl("sustain", kSustain, false),       MakeControl("envfollower", kEnvFollower, false),
    MakeControl("tc1a", kTC1a, true),              MakeControl("tc1r", kTC1r, true),
    MakeControl("tc2a", kTC2a, true),              MakeControl("tc2r", kTC2r, true),
    MakeControl("ra", kRa, true),                  MakeControl("rr", kRr, true),
    MakeControl("delay", kDelay, false),
};
// The machine's parameter defaults (the parameter table's), in the same order.
constexpr std::array<uint8_t, kControls> DefaultSteps() {
  std::array<uint8_t, kControls> steps{};
  for (int k = 0; k < kControls; ++k)
    steps[size_t(k)] = kDefaultValues.values[kControlTable[k].parameter];
  return steps;
}
inline constexpr std::array<uint8_t, kControls> kDefaultSteps = DefaultSteps();

// A byte's value in the port's unit: dB, the distance from the centre, Hz,
// and milliseconds (follower times and the look-ahead are samples at 44100 Hz).
inline double PortValue(ParameterIndex p, int v) {
  switch (p) {
    case kMasterGain: return (v - 64) * 0.375;
    case kAttack:
    case kSustain: return v - 64;
    case kTC1a:
    case kTC1r: return std::pow(1000.0, v / 128.0);
    case kTC2a:
    case kTC2r: return 0.1 * std::pow(100.0, v / 128.0);
    case kRa:
    case kRr: return 10.0 * std::pow(1000.0, v / 128.0) * 1000.0 / 44100.0;
    case kDelay: return (4 * v + 1) * 1000.0 / 44100.0;
    default: return v;
  }
}

// A value off the step that still lies nearer to it than to either
// neighbour: a third of the way to the next step (the one below at the top),
// measured by ratio for geometric steps and by difference for even ones.
inline double NudgedPortValue(const Control& c, int v) {
  const double x = PortValue(c.parameter, v);
  const double next = PortValue(c.parameter, v < c.maxStep ? v + 1 : v - 1);
  return c.logarithmic ? x * std::pow(next / x, 0.3) : x + (next - x) * 0.3;
}

// Tone bursts with fast decays after silence, every 8000 frames, different
// in each channel, in host units (1.0 full scale); a few hostile samples
// (NaN, infinities, huge and subnormal values) in the first burst, unless
// `hostile` is false.
inline std::vector<std::vector<float>> Bursts(int frames, int channels, bool hostile = true) {
  std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
  uint32_t seed = 12345;
  for (int n = 0; n < frames; ++n) {
    const int phase = n % 8000;
    const double env = phase < 500 ? 0.0 : phase < 3000 ? 0.6 : 0.6 * std::exp(-(phase - 3000) / 300.0);
    for (int ch = 0; ch < channels; ++ch) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = double(int32_t(seed)) * 0x1p-31 * 0.05;
      x[ch][n] = float(env * (std::sin(0.05 * n * (ch + 1) + ch) + noise));
    }
  }
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, 3e38f, 1e-40f};
  for (int k = 0; k < 6 && hostile; ++k)
    if (frames > 1200 + 97 * k) x[k % channels][1200 + 97 * k] = bad[k];
  return x;
}

// The machine through dsp/, as the host drives it: Reconfigure at the rate,
// then ticks that carry only the parameters whose byte changed.
class Reference {
 public:
  Reference(int32_t rate, int channels) : rate_(rate), channels_(channels) {
    std::memset(applied_, kNoValue, sizeof applied_);
    Reconfigure(*s_, &rate_);
  }

  void Set(const uint8_t (&steps)[kControls]) {
    GlobalValues tick;
    std::memset(tick.values, kNoValue, sizeof tick.values);
    for (int k = 0; k < kControls; ++k) {
      const int p = kControlTable[k].parameter;
      if (steps[k] == applied_[p]) continue;
      tick.values[p] = applied_[p] = steps[k];
    }
    ApplyParameters(*s_, tick, &rate_);
  }
  ShaperState& State() { return *s_; }

  // One host block: separate channels in host units, processed as the
  // machine's interleaved block of 32768 full scale. A sample beyond the
  // largest float at that scale (an infinity too) is held at it, as a host
  // that scales must, so that a finite sample stays finite.
  void Process(const std::vector<const float*>& in, const std::vector<float*>& out, int frames) {
    buffer_.resize(size_t(frames) * size_t(channels_));
    for (int i = 0; i < frames; ++i)
      for (int ch = 0; ch < channels_; ++ch)
        buffer_[size_t(i * channels_ + ch)] =
            float(std::clamp(double(in[ch][i]) * 32768.0, -double(FLT_MAX), double(FLT_MAX)));
    if (channels_ == 2)
      ProcessStereo(*s_, buffer_.data(), frames, 3);
    else
      ProcessMono(*s_, buffer_.data(), frames, 3);
    for (int i = 0; i < frames; ++i)
      for (int ch = 0; ch < channels_; ++ch)
        out[ch][i] = float(double(buffer_[size_t(i * channels_ + ch)]) / 32768.0);
  }

 private:
  std::unique_ptr<ShaperState> s_ = std::make_unique<ShaperState>();
  int32_t rate_;
  int channels_;
  uint8_t applied_[kParameterCount];
  std::vector<float> buffer_;
};

// Equal to the bit, NaN matching NaN.
inline bool SameSample(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace kelbrin::test
