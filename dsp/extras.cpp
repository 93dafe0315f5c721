// ShaperExtras, the meters and AppliedGainDb (see extras.h).
//
// A run is taken in pieces of kPieceFrames, a multiple of the shaper's
// chunk, so that the chunks fall as in one plain call over the whole run.
// Per piece: the detector's copy of the input is filtered (filter on), the
// shaper runs through its tapped entry (the detector's copy, the delayed
// input for the mix, the mono ring, the gain range), and the mix blends the
// processed frames with the delayed input.
#include "dsp/extras.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/fp_env.h"
#include "dsp/kernels.h"
#include "dsp/steps.h"

namespace kelbrin {
namespace {

constexpr double kDefaultRate = 44100.0;
// Below this a filter state is flushed to zero: far under the quietest
// sample (1/32768 of full scale is 1 here).
constexpr double kFilterFlush = 1e-20;

double RateOf(int32_t rate) { return rate > 0 ? double(rate) : kDefaultRate; }

// Within +-FLT_MAX, for a finite value.
double HeldFinite(double v) { return std::clamp(v, -double(FLT_MAX), double(FLT_MAX)); }

// A blend strictly between the ends. In double, two samples within
// +-FLT_MAX blend to one that rounds to a float within +-FLT_MAX: finite
// input stays finite.
float Blend(float wet, float dry, double m) {
  return static_cast<float>(double(wet) * m + double(dry) * (1.0 - m));
}

double ToDb(double linear) { return 20.0 * std::log10(linear); }

}  // namespace

float AppliedGainDb(const AnalyzerSnapshot& entry, double attackExponent, double sustainExponent,
                    double masterDb) {
  // The product of the factors as a sum of their logarithms; the ratios are
  // at least 1, so only a non-finite one leaves the range, and is held.
  constexpr double kDbPerOctave = 6.020599913279624;  // 20 log10(2)
  double octaves = 0.0;
  if (attackExponent != 0.0) octaves += attackExponent * double(std::log2(entry.attackRatio));
  if (sustainExponent != 0.0) octaves += sustainExponent * double(std::log2(entry.sustainRatio));
  const double db = masterDb + kDbPerOctave * octaves;
  if (std::isnan(db)) return float(-kGainDbLimit);
  return static_cast<float>(std::clamp(db, -kGainDbLimit, kGainDbLimit));
}

void ShaperExtras::Configure(int32_t rate) {
  rate_ = RateOf(rate);
  mixStep_ = 1.0 / std::max(1.0, std::round(rate_ * kMixRampSeconds));
  SetDetectorHighPass(hpAsked_);  // held below a quarter of the new rate
  Design();
  Reset();
}

void ShaperExtras::SetMix(double wetFraction) {
  if (std::isnan(wetFraction)) return;
  mixTarget_ = std::clamp(wetFraction, 0.0, 1.0);
  if (mixSnaps_) mixNow_ = mixTarget_;
  mixSnaps_ = false;
}

void ShaperExtras::SetDetectorHighPass(double hz) {
  hpAsked_ = hz > 0.0 ? hz : 0.0;  // NaN too: off
  const double was = hpHz_;
  hpHz_ = hpAsked_ > 0.0
              ? std::min(std::clamp(hpAsked_, kMinHighPassHz, kMaxHighPassHz), rate_ / 4.0)
              : 0.0;
  if (hpHz_ == was) return;
  if (was == 0.0) ClearFilter();
  Design();
}

void ShaperExtras::Reset() {
  ClearFilter();
  mixNow_ = mixTarget_;
  mixSnaps_ = true;
  gains_ = {};
}

void ShaperExtras::ClearFilter() {
  for (auto& channel : z_)
    for (auto& section : channel) section[0] = section[1] = 0.0;
}

// The two sections of a 4th-order Butterworth high-pass: poles at Q =
// 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)), each a second-order high-pass
// by the bilinear transform with the cutoff prewarped.
void ShaperExtras::Design() {
  if (hpHz_ == 0.0) return;
  const double w0 = 2.0 * std::numbers::pi * hpHz_ / rate_;
  const double c = std::cos(w0), sn = std::sin(w0);
  const double q[2] = {1.0 / (2.0 * std::cos(std::numbers::pi / 8.0)),
                       1.0 / (2.0 * std::cos(3.0 * std::numbers::pi / 8.0))};
  for (int k = 0; k < 2; ++k) {
    const double alpha = sn / (2.0 * q[k]);
    const double a0 = 1.0 + alpha;
    Biquad& b = sections_[k];
    b.b0 = (1.0 + c) / 2.0 / a0;
    b.b1 = -(1.0 + c) / a0;
    b.b2 = b.b0;
    b.a1 = -2.0 * c / a0;
    b.a2 = (1.0 - alpha) / a0;
  }
}

// The channels advance together, so that their recursions overlap.
template <int Channels>
void ShaperExtras::Filter(const float* in, int frames) {
  const Biquad s0 = sections_[0], s1 = sections_[1];
  double z[Channels][4];
  for (int ch = 0; ch < Channels; ++ch) {
    z[ch][0] = z_[ch][0][0];
    z[ch][1] = z_[ch][0][1];
    z[ch][2] = z_[ch][1][0];
    z[ch][3] = z_[ch][1][1];
  }
  for (int i = 0; i < frames; ++i)
    for (int ch = 0; ch < Channels; ++ch) {
      double* v = z[ch];
      const double x = steps::DetectorSample(double(in[Channels * i + ch]));
      const double y0 = s0.b0 * x + v[0];
      v[0] = s0.b1 * x - s0.a1 * y0 + v[1];
      v[1] = s0.b2 * x - s0.a2 * y0;
      const double y1 = s1.b0 * y0 + v[2];
      v[2] = s1.b1 * y0 - s1.a1 * y1 + v[3];
      v[3] = s1.b2 * y0 - s1.a2 * y1;
      detector_[Channels * i + ch] = static_cast<float>(HeldFinite(y1));
    }
  // A state that decays towards zero, or (it cannot: the input is finite
  // and the filter stable) one that is not finite, starts from silence.
  for (int ch = 0; ch < Channels; ++ch)
    for (int k = 0; k < 4; ++k) {
      const double v = std::fabs(z[ch][k]);
      z_[ch][k / 2][k % 2] = v >= kFilterFlush && v <= DBL_MAX ? z[ch][k] : 0.0;
    }
}

void ShaperExtras::AdvanceMix(int frames) {
  if (mixNow_ == mixTarget_) return;
  const double distance = std::fabs(mixTarget_ - mixNow_);
  if (distance <= mixStep_ * double(frames))
    mixNow_ = mixTarget_;
  else
    mixNow_ += mixTarget_ > mixNow_ ? mixStep_ * double(frames) : -mixStep_ * double(frames);
}

void ShaperExtras::MixPiece(float* wet, const float* dry, int frames, int channels) {
  const int count = channels * frames;
  if (mixNow_ == mixTarget_) {
    const double m = mixNow_;
    if (m == 1.0) return;
    if (m == 0.0) {
      std::copy(dry, dry + count, wet);
      return;
    }
    for (int i = 0; i < count; ++i) wet[i] = Blend(wet[i], dry[i], m);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    AdvanceMix(1);
    const double m = mixNow_;
    for (int ch = 0; ch < channels; ++ch) {
      float& y = wet[channels * i + ch];
      y = m == 1.0 ? y : m == 0.0 ? dry[channels * i + ch] : Blend(y, dry[channels * i + ch], m);
    }
  }
}

void ShaperExtras::Process(ShaperState& s, float* samples, int32_t frames, int channels,
                           SnapshotRing* monoRing) {
  gains_ = {};
  if (samples == nullptr || frames <= 0 || (channels != 1 && channels != 2)) return;
  const AudioFloatEnvironment environment;
  const Kernel kernel = BestKernel();
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (int32_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<int32_t>(kPieceFrames, frames - done));
    float* x = samples + size_t(channels) * size_t(done);
    done += n;
    PipelineTaps taps;
    if (hpHz_ != 0.0) {
      if (channels == 2)
        Filter<2>(x, n);
      else
        Filter<1>(x, n);
      taps.detector = detector_;
    }
    const bool mixing = mixNow_ != 1.0 || mixTarget_ != 1.0;
    if (mixing) taps.delayed = dry_;
    taps.monoRing = channels == 1 ? monoRing : nullptr;
    taps.gainLow = low;
    taps.gainHigh = high;
    ProcessTapped(kernel, channels, s, x, n, kProcessMode, taps);
    low = taps.gainLow;
    high = taps.gainHigh;
    if (!taps.ran) {
      // The shaper let the input pass as it came (its bypass): so does the mix.
      AdvanceMix(n);
      continue;
    }
    if (mixing) MixPiece(x, dry_, n, channels);
  }
  if (low <= high) gains_ = {low, high};
}

void MeterRelease::Configure(int32_t rate) {
  rate_ = RateOf(rate);
  frames_ = 0;
  factor_ = 1.0;
}

double MeterRelease::Db(int32_t frames) const {
  return kMeterReleaseDbPerSecond * double(std::max(frames, 0)) / rate_;
}

double MeterRelease::Factor(int32_t frames) {
  if (frames != frames_) {
    frames_ = frames;
    factor_ = std::pow(10.0, -Db(frames) / 20.0);
  }
  return factor_;
}

void PeakMeter::Configure(int32_t rate, double fullScale) {
  release_.Configure(rate);
  fullScale_ = fullScale > 0.0 && fullScale <= DBL_MAX ? fullScale : 1.0;
  floor_ = fullScale_ * std::pow(10.0, kFloorDb / 20.0);
  Reset();
}

void PeakMeter::Reset() {
  peak_ = 0.0f;
  db_ = kFloorDb;
  level_ = floor_;
}

void PeakMeter::Add(const float* x, int32_t count, int32_t stride) {
  if (x == nullptr || stride < 1 || count <= 0) return;
  float peak = peak_;
  int32_t i = 0;
#if defined(__GNUC__)
  // Contiguous samples eight at a time in two vectors of running peaks (a
  // NaN never becomes a peak, so the order of the comparisons does not
  // change the result); |x| by clearing the sign bit.
  if (stride == 1 && count >= 8) {
    typedef float F4 __attribute__((vector_size(16)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    const I4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    F4 p0 = {peak, 0.0f, 0.0f, 0.0f}, p1 = {0.0f, 0.0f, 0.0f, 0.0f};
    for (; i + 8 <= count; i += 8) {
      F4 a, b;
      std::memcpy(&a, x + i, sizeof a);
      std::memcpy(&b, x + i + 4, sizeof b);
      a = reinterpret_cast<F4>(reinterpret_cast<I4>(a) & magnitude);
      b = reinterpret_cast<F4>(reinterpret_cast<I4>(b) & magnitude);
      p0 = a > p0 ? a : p0;
      p1 = b > p1 ? b : p1;
    }
    p0 = p1 > p0 ? p1 : p0;
    for (int k = 0; k < 4; ++k) peak = p0[k] > peak ? p0[k] : peak;
  }
#endif
  for (; i < count; ++i) {
    const float a = std::fabs(x[size_t(i) * size_t(stride)]);
    peak = a > peak ? a : peak;  // a NaN is left out
  }
  peak_ = peak;
}

void PeakMeter::EndBlock(int32_t frames) {
  const double peak = std::min(double(peak_), double(FLT_MAX));
  peak_ = 0.0f;
  const double releasedDb = db_ - release_.Db(frames);
  const double released = level_ * release_.Factor(frames);
  if (peak > released) {
    db_ = std::max(ToDb(peak / fullScale_), releasedDb);
    level_ = peak;
  } else {
    db_ = releasedDb;
    level_ = released;
  }
  if (db_ < kFloorDb) {
    db_ = kFloorDb;
    level_ = floor_;
  }
}

void GainMeter::Configure(int32_t rate) {
  release_.Configure(rate);
  Reset();
}

void GainMeter::Reset() {
  db_ = 0.0;
  distance_ = 1.0;
}

void GainMeter::Update(const AppliedGains& gains, int32_t frames) {
  // The block's gain furthest from 0 dB, as a factor of at least 1 away
  // from unity, and its side; a NaN gain counts as unity.
  const double high = gains.highest >= 0.0 ? gains.highest : 1.0;
  const double low = gains.lowest >= 0.0 ? gains.lowest : 1.0;
  const double cut = low > 0.0 ? 1.0 / low : HUGE_VAL;
  const bool boost = high >= cut;
  const double distance = boost ? high : cut;
  // The reading released towards 0 dB, not past it.
  const double fall = release_.Db(frames);
  const double releasedDb = db_ > 0.0 ? std::max(0.0, db_ - fall) : std::min(0.0, db_ + fall);
  const double released = std::max(1.0, distance_ * release_.Factor(frames));
  if (distance >= released) {
    const double db = distance <= DBL_MAX ? std::min(ToDb(distance), kGainDbLimit) : kGainDbLimit;
    db_ = boost ? db : -db;
    distance_ = std::min(distance, std::pow(10.0, kGainDbLimit / 20.0));
  } else {
    db_ = releasedDb;
    distance_ = released;
  }
}

}  // namespace kelbrin
