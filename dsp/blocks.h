// Building blocks of the shaper: all-pass stages and the Hilbert pair, the
// peak follower, the one-pole smoother and the two look-ahead ring delays.
//
// Every block is a plain record with its storage inline. Stream blocks work
// on at most kMaxChunk samples per call and leave their results in their own
// `out` array. Samples, all-pass history and follower levels are floats;
// coefficients and smoother states are doubles; arithmetic is double and is
// rounded back to the field's width when stored. Each block's per-sample
// step is the one of steps.h, on doubles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/steps.h"

namespace kelbrin {

inline constexpr int kMaxChunk = 32;
inline constexpr int kDelayRingSize = 2048;

// What the envelope detection sees of a sample: its own value when finite,
// silence otherwise. An infinity or NaN would otherwise stick in a follower
// level or the all-pass history for good.
inline float DetectorInput(float x) { return static_cast<float>(steps::DetectorSample(double(x))); }

// Second-order all-pass, H(z) = (a - z^-2) / (1 - a z^-2):
//   y[n] = a (x[n] + y[n-2]) - x[n-2]
struct AllpassStage {
  float coef = 0.0f;
  float x1 = 0.0f;
  float x2 = 0.0f;
  float y1 = 0.0f;
  float y2 = 0.0f;

  float Tick(float x) {
    const float y =
        static_cast<float>(steps::Allpass(double(coef), double(x), double(x2), double(y2)));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void Clear() { x1 = x2 = y1 = y2 = 0.0f; }
  bool HistoryFinite() const {
    return std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2);
  }
};

struct AllpassChain {
  AllpassStage stages[4];

  float Tick(float x) {
    float v = x;
    for (AllpassStage& s : stages) v = s.Tick(v);
    return v;
  }
  void Clear() {
    for (AllpassStage& s : stages) s.Clear();
  }
  bool HistoryFinite() const {
    for (const AllpassStage& s : stages)
      if (!s.HistoryFinite()) return false;
    return true;
  }
};

// Design constants of the two chains; each stage's coefficient is the
// constant squared in double and rounded to float.
inline constexpr double kHilbertChain1[4] = {0.6923878, 0.9360654322959, 0.988229522686,
                                             0.9987488452737};
inline constexpr double kHilbertChain2[4] = {0.4021921162426, 0.856171088242, 0.9722909545651,
                                             0.9952884791278};

struct HilbertOutputs {
  float first;   // chain1
  float second;  // chain2, about 90 degrees from chain1 over the audio band
};

struct HilbertPair {
  AllpassChain chain1;
  AllpassChain chain2;

  HilbertPair() {
    for (int i = 0; i < 4; ++i) {
      chain1.stages[i].coef = static_cast<float>(kHilbertChain1[i] * kHilbertChain1[i]);
      chain2.stages[i].coef = static_cast<float>(kHilbertChain2[i] * kHilbertChain2[i]);
    }
  }

  HilbertOutputs Tick(float x) { return {chain1.Tick(x), chain2.Tick(x)}; }

  float Magnitude(float x) {
    const HilbertOutputs o = Tick(x);
    return static_cast<float>(steps::HilbertMagnitude(double(o.first), double(o.second)));
  }

  void Clear() {
    chain1.Clear();
    chain2.Clear();
  }

  // A sample too large for the float history overflows it to infinity, and
  // from there to NaN; such a pair starts again from silence.
  void ClearIfOverflowed() {
    if (!chain1.HistoryFinite() || !chain2.HistoryFinite()) Clear();
  }
};

// Peak envelope: jumps towards a louder input by attackCoef of the distance,
// otherwise decays by releaseCoef per sample but never below the input.
struct PeakFollower {
  double sampleRate = 44100.0;  // Hz; recorded when the coefficients were computed
  double attackCoef = 1.0;      // 1 jumps straight to a louder input
  double releaseCoef = 1.0;     // 1 holds the level
  float level = 0.0f;           // sample units
  float out[kMaxChunk];

  void ProcessBlock(const float* in, int count, int stride) {
    double lvl = double(level);
    for (int i = 0; i < count; ++i) {
      const double x = steps::DetectorMagnitude(double(in[i * stride]));
      lvl = steps::PeakLevel(lvl, x, attackCoef, releaseCoef);
      out[i] = static_cast<float>(lvl);
    }
    level = static_cast<float>(lvl);
  }
};

// One-pole lowpass: state = (1 - c) in + c state, state kept in double.
struct OnePoleSmoother {
  double sampleRate = 44100.0;  // Hz
  double cutoffHz = 1000.0;
  double coef = std::exp(-0.14247585732426304);  // -6.283185308 * 1000 / 44100
  double state = 0.0;
  float out[kMaxChunk];

  const float* ProcessBlock(const float* in, int count) {
    double s = state;
    const double c = coef;
    for (int i = 0; i < count; ++i) {
      s = steps::Smoothed(s, double(in[i]), 1.0 - c, c);
      out[i] = static_cast<float>(s);
    }
    state = s;
    return out;
  }
};

// Ring delays of `length` frames (1..2048; 0 acts as 2048) of kChannels
// floats each. Each step reads before it writes, so the ring holds the
// input before the caller overwrites the same buffer with results. The
// steps are copied in runs: a run ends where either position wraps, and
// is at most `length` frames long, so that it reads nothing it writes.
template <int kChannels>
struct RingDelay {
  int32_t length = 1;
  int32_t writePos = 0;
  float ring[kDelayRingSize * kChannels] = {};
  float out[kMaxChunk * kChannels];

  const float* ProcessBlock(const float* in, int count) {
    const int32_t lag = length >= 1 && length <= kDelayRingSize ? length : kDelayRingSize;
    for (int i = 0; i < count;) {
      int32_t r = writePos - lag;
      if (r < 0) r += kDelayRingSize;
      int32_t run = std::min<int32_t>(count - i, lag);
      run = std::min(run, kDelayRingSize - writePos);
      run = std::min(run, kDelayRingSize - r);
      std::memcpy(out + kChannels * i, ring + kChannels * r,
                  sizeof(float) * size_t(kChannels * run));
      std::memcpy(ring + kChannels * writePos, in + kChannels * i,
                  sizeof(float) * size_t(kChannels * run));
      i += run;
      writePos += run;
      if (writePos >= kDelayRingSize) writePos = 0;
    }
    return out;
  }
};
using MonoDelay = RingDelay<1>;
using StereoDelay = RingDelay<2>;  // frames of left, right

}  // namespace kelbrin
