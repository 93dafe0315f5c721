// Deterministic test signals in sample units (full scale 32768), shared by
// the agreement tests and the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kelbrin::signals {

inline constexpr double kRate = 44100.0;
inline constexpr double kTwoPi = 6.283185307179586;

// xorshift32, uniform in [-1, 1).
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed ? seed : 1u) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return double(state_) * (2.0 / 4294967296.0) - 1.0;
  }

 private:
  uint32_t state_;
};

// A drum loop at 120 beats per minute: kick and snare on alternate beats
// (a falling sine under a fast decay; noise and a 190 Hz tone), closed hats
// on the eighths. Interleaved stereo; the hats lean right, the snare left.
inline std::vector<float> DrumLoop(int frames, double peak = 24000.0) {
  std::vector<float> out(2 * size_t(frames));
  Noise noise(12345);
  const int beat = int(kRate / 2);
  double kickPhase = 0.0;
  for (int i = 0; i < frames; ++i) {
    const int inBeat = i % beat;
    const int beatIndex = i / beat;
    const double t = inBeat / kRate;
    double left = 0.0, right = 0.0;
    if (beatIndex % 2 == 0) {
      const double f = 50.0 + 100.0 * std::exp(-t / 0.03);
      kickPhase += kTwoPi * f / kRate;
      const double k = std::sin(kickPhase) * std::exp(-t / 0.18);
      left += k;
      right += k;
    } else {
      kickPhase = 0.0;
      const double env = std::exp(-t / 0.07);
      const double sn = 0.6 * noise.Next() * env + 0.4 * std::sin(kTwoPi * 190.0 * t) * env;
      left += sn;
      right += 0.7 * sn;
    }
    const double th = (i % (beat / 2)) / kRate;
    const double hat = 0.25 * noise.Next() * std::exp(-th / 0.012);
    left += 0.6 * hat;
    right += hat;
    out[2 * size_t(i)] = static_cast<float>(peak * 0.6 * left);
    out[2 * size_t(i) + 1] = static_cast<float>(peak * 0.6 * right);
  }
  return out;
}

// A sine of `hz` at amplitude `peak`, the right channel a quarter turn ahead.
inline std::vector<float> Sine(int frames, double hz, double peak = 16000.0) {
  std::vector<float> out(2 * size_t(frames));
  for (int i = 0; i < frames; ++i) {
    const double ph = kTwoPi * hz * i / kRate;
    out[2 * size_t(i)] = static_cast<float>(peak * std::sin(ph));
    out[2 * size_t(i) + 1] = static_cast<float>(peak * std::cos(ph));
  }
  return out;
}

// White noise at `peak`, gated on and off every 0.1 s so that the
// envelopes rise and fall.
inline std::vector<float> GatedNoise(int frames, double peak = 20000.0) {
  std::vector<float> out(2 * size_t(frames));
  Noise noise(777);
  const int gate = int(kRate / 10);
  for (int i = 0; i < frames; ++i) {
    const double on = (i / gate) % 2 == 0 ? 1.0 : 0.05;
    out[2 * size_t(i)] = static_cast<float>(peak * on * noise.Next());
    out[2 * size_t(i) + 1] = static_cast<float>(peak * on * noise.Next());
  }
  return out;
}

// The left channel of an interleaved buffer.
inline std::vector<float> LeftChannel(const std::vector<float>& stereo) {
  std::vector<float> out(stereo.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i];
  return out;
}

}  // namespace kelbrin::signals
