// Parameter laws: a byte v (0..254) from the host to a working value, and
// to the values that texts and controls show for it.
// Each law keeps its constants and its order of operations, so that results
// are reproducible to the last bit of the math library's pow and exp.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelbrin::laws {

// base^(v / 128), by the library power function.
inline double Exponential(double base, int v) { return std::pow(base, double(v) * 0.0078125); }

// (v - 64) * 0.375 dB: -24 dB at 0, unity at 64, +24 dB at 128.
inline double MasterGain(int v) { return std::pow(10.0, double(v - 64) * 0.018750000000000003); }
// The same gain in dB, as texts and controls show it. Exact for every int v.
inline double MasterGainDb(int v) { return (double(v) - 64.0) * 0.375; }

// Attack and Sustain as a user reads them: the distance from the centre 64,
// where the exponent is 0. Exact for every int v.
inline double CentreDistance(int v) { return double(v) - 64.0; }

// -2 at 0, 0 at 64, 1 at 128.
inline double AttackExponent(int v) {
  const double f = double(v - 64) * 0.0078125;
  return f < 0.0 ? (f * f) * -8.0 : (f * f) * 4.0;
}

// 8 (-64/76)^3 at 0, 0 at 64, 2 (64/76)^2 at 128.
inline double SustainExponent(int v) {
  const double g = double(v - 64) * 0.013157894736842105;
  return g < 0.0 ? ((g * g) * g) * 8.0 : g * g + g * g;
}

inline double FastCutoffHz(int v) { return Exponential(1000.0, v); }        // 1..1000 Hz
inline double SlowCutoffHz(int v) { return Exponential(100.0, v) * 0.1; }   // 0.1..10 Hz
inline double ReleaseTime(int v) { return Exponential(1000.0, v) * 10.0; }  // samples at 44100 Hz

// Follower times and the look-ahead are held in samples at 44100 Hz, and so
// mean the same time at every rate; a user reads them in milliseconds.
inline constexpr double kSamplesPerMillisecond = 44.1;
inline double MillisecondsAt44100(double samples) { return samples / kSamplesPerMillisecond; }
inline double SamplesAt44100(double milliseconds) { return milliseconds * kSamplesPerMillisecond; }
inline double ReleaseTimeMs(int v) { return MillisecondsAt44100(ReleaseTime(v)); }

// The look-ahead of Delay at 44100 Hz: 4v + 1 frames (DelayLength at that
// rate, before it is held within the ring). Exact for every int v.
inline double LookAheadSamples(int v) { return 4.0 * double(v) + 1.0; }
inline double LookAheadMs(int v) { return MillisecondsAt44100(LookAheadSamples(v)); }

// Switches (Bypass, EnvFollower): 0 is off, anything else on.
inline double Switch(int v) { return v != 0 ? 1.0 : 0.0; }

// The front ends' extras, which the machine does not have.
// Mix: v percent of the shaped signal, the rest the look-ahead's dry input.
inline double MixFraction(int v) { return double(v) / 100.0; }
inline double MixPercent(int v) { return double(v); }
// The detector's high-pass: off (0) at 0, else 20 Hz at 1 to 500 Hz at 100,
// evenly spaced by ratio.
inline double DetectorHighPassHz(int v) {
  return v == 0 ? 0.0 : 20.0 * std::pow(25.0, double(v - 1) / 99.0);
}

// Pole of a one-pole lowpass. A rate of zero or below has no meaningful
// pole; the smoother then passes its input straight through.
inline double SmootherCoef(double sampleRate, double cutoffHz) {
  if (!(sampleRate > 0.0)) return 0.0;
  return std::exp((-6.283185308 / sampleRate) * cutoffHz);
}

// A follower time in samples at 44100 Hz, scaled to the host rate.
inline double FollowerTimeConstant(int32_t hostRate, double time) {
  return double(hostRate) * time * 2.2675736961451248e-05;
}
// N of zero (host rate 0) gives 1; so does a negative N, which would make
// the follower unstable.
inline double ReleaseCoef(double n) { return n > 0.0 ? std::exp(-1.0 / n) : 1.0; }
inline double AttackCoef(double n) { return n > 0.0 ? 1.0 - std::exp(-1.0 / n) : 1.0; }

// Lengths are held within the ring: 0..2048 (0 delays by the whole ring).
inline int32_t HoldDelayLength(int64_t length) {
  return length < 0 ? 0 : length > 2048 ? 2048 : static_cast<int32_t>(length);
}
// trunc(rate v 4 / 44100) + 1; 4v + 1 at 44100 Hz. Computed in 64 bits so
// that no host rate overflows it.
inline int32_t DelayLength(int32_t hostRate, int v) {
  return HoldDelayLength(int64_t(hostRate) * v * 4 / 44100 + 1);
}
// The mono delay's fixed length after Reconfigure: trunc(rate 120 / 44100).
inline int32_t MonoDelayLength(int32_t hostRate) {
  return HoldDelayLength(int64_t(hostRate) * 120 / 44100);
}

}  // namespace kelbrin::laws
