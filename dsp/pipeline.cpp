// ProcessMono and ProcessStereo: the shaper's signal path, chunk by chunk.
//
//   input -> envelope (Hilbert magnitude or |x|) -> peak followers
//         -> fast and slow smoothers (+1e-6 floor)
//         -> gain = max(slowS/fastS, 1)^sustainExp * max(fastA/slowA, 1)^attackExp
//   output = delayed input * gain * masterGain
//
// Each chunk runs in a few passes over its frames. Within a pass the
// independent recursions (the all-pass chains of both channels, the four
// followers, the four smoothers) advance together, frame by frame, with
// their state in locals, so that their latencies overlap; decisions inside
// a frame are selects. The arithmetic of every step is that of the blocks
// in dsp/blocks.h, operation for operation, so results are those of the
// blocks run one after the other; only pow comes from FastPowChunk.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dsp/fast_pow.h"
#include "dsp/fp_env.h"
#include "dsp/shaper.h"
#include "dsp/unit_gain.h"

namespace kelbrin {
namespace {

constexpr float kFloor = 1e-6f;  // keeps every smoothed envelope positive

// The processing modes that only reset; 1 answers true, 0 and 2 false.
enum class Entry { kProcess, kResetTrue, kResetFalse, kNothing };

Entry Classify(const ShaperState& s, const float* samples, int32_t frames, int32_t mode) {
  if (mode == 2 || mode == 0) return Entry::kResetFalse;
  if (mode == 1 || s.bypass == 1) return Entry::kResetTrue;
  if (frames <= 0 || samples == nullptr) return Entry::kNothing;
  return Entry::kProcess;
}

// C all-pass chains of four stages, advanced in step; stage k of every
// chain before stage k + 1.
template <int C>
struct ChainBank {
  double coef[4][C];
  float x1[4][C], x2[4][C], y1[4][C], y2[4][C];

  explicit ChainBank(AllpassChain* const (&chains)[C]) {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < C; ++c) {
        const AllpassStage& st = chains[c]->stages[k];
        coef[k][c] = double(st.coef);
        x1[k][c] = st.x1;
        x2[k][c] = st.x2;
        y1[k][c] = st.y1;
        y2[k][c] = st.y2;
      }
  }
  void StoreTo(AllpassChain* const (&chains)[C]) const {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < C; ++c) {
        AllpassStage& st = chains[c]->stages[k];
        st.x1 = x1[k][c];
        st.x2 = x2[k][c];
        st.y1 = y1[k][c];
        st.y2 = y2[k][c];
      }
  }
  // v[c]: the input of chain c, replaced by its output.
  void Tick(float (&v)[C]) {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < C; ++c) {
        const float y =
            static_cast<float>(coef[k][c] * (double(v[c]) + double(y2[k][c])) - double(x2[k][c]));
        x2[k][c] = x1[k][c];
        x1[k][c] = v[c];
        y2[k][c] = y1[k][c];
        y1[k][c] = y;
        v[c] = y;
      }
  }
};

// PeakFollower's update of one sample, as a select.
inline double FollowerStep(double level, double x, double attackCoef, double releaseCoef) {
  const double rise = level + (x - level) * attackCoef;
  const double t = level * releaseCoef;
  const double fall = t < x ? x : t;
  return x > level ? rise : fall;
}

inline float Floored(double smoothed) {
  return static_cast<float>(double(static_cast<float>(smoothed)) + double(kFloor));
}

struct Ratios {
  float attack;
  float sustain;
};

inline Ratios RatiosAt(const ShaperState& s, int i) {
  float attack = static_cast<float>(double(s.attackFastSmoother.out[i]) /
                                    double(s.attackSlowSmoother.out[i]));
  float sustain = static_cast<float>(double(s.sustainSlowSmoother.out[i]) /
                                     double(s.sustainFastSmoother.out[i]));
  if (attack < 1.0f) attack = 1.0f;
  if (sustain < 1.0f) sustain = 1.0f;
  return {attack, sustain};
}

void RecordSnapshot(ShaperState& s, int i, Ratios r) {
  const int32_t index = s.snapshotWriteIndex.load(std::memory_order_relaxed);
  const float fields[kSnapshotFields] = {
      s.attackFollowerL.out[i],     s.sustainFollowerL.out[i],    s.attackFastSmoother.out[i],
      s.attackSlowSmoother.out[i],  s.sustainFastSmoother.out[i], s.sustainSlowSmoother.out[i],
      r.attack,                     r.sustain};
  StoreSnapshot(s.snapshots[index], fields);
  s.snapshotWriteIndex.store((index + 1) & (kSnapshotRingSize - 1), std::memory_order_release);
}

// Envelope inputs of one chunk: the Hilbert magnitudes, or the detector
// inputs themselves (the followers take their absolute value).
template <int Channels>
void EnvelopeInputs(ShaperState& s, const float* x, int n, float (&m)[Channels][kMaxChunk]) {
  if (s.hilbertMode == 0) {
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < Channels; ++ch) m[ch][i] = DetectorInput(x[Channels * i + ch]);
    return;
  }
  constexpr int C = 2 * Channels;  // chain1, chain2 of each channel
  HilbertPair* pairs[2] = {&s.hilbertL, &s.hilbertR};
  AllpassChain* chains[C];
  for (int ch = 0; ch < Channels; ++ch) {
    chains[2 * ch] = &pairs[ch]->chain1;
    chains[2 * ch + 1] = &pairs[ch]->chain2;
  }
  ChainBank<C> bank(chains);
  for (int i = 0; i < n; ++i) {
    float v[C];
    for (int ch = 0; ch < Channels; ++ch) v[2 * ch] = v[2 * ch + 1] = DetectorInput(x[Channels * i + ch]);
    bank.Tick(v);
    for (int ch = 0; ch < Channels; ++ch) {
      const double a = double(v[2 * ch]);
      const double b = double(v[2 * ch + 1]);
      m[ch][i] = static_cast<float>(std::sqrt(a * a + b * b));
    }
  }
  bank.StoreTo(chains);
  for (int ch = 0; ch < Channels; ++ch) pairs[ch]->ClearIfOverflowed();
}

// Followers, linking, smoothers and floor over one chunk; every block's out
// array ends as the blocks themselves would leave it.
template <int Channels>
void Envelopes(ShaperState& s, const float (&m)[Channels][kMaxChunk], int n) {
  PeakFollower* attack[2] = {&s.attackFollowerL, &s.attackFollowerR};
  PeakFollower* sustain[2] = {&s.sustainFollowerL, &s.sustainFollowerR};
  double la[Channels], ls[Channels], aac[Channels], arc[Channels], sac[Channels], src[Channels];
  for (int ch = 0; ch < Channels; ++ch) {
    la[ch] = double(attack[ch]->level);
    ls[ch] = double(sustain[ch]->level);
    aac[ch] = attack[ch]->attackCoef;
    arc[ch] = attack[ch]->releaseCoef;
    sac[ch] = sustain[ch]->attackCoef;
    src[ch] = sustain[ch]->releaseCoef;
  }
  OnePoleSmoother& af = s.attackFastSmoother;
  OnePoleSmoother& as = s.attackSlowSmoother;
  OnePoleSmoother& sf = s.sustainFastSmoother;
  OnePoleSmoother& ss = s.sustainSlowSmoother;
  double saf = af.state, sas = as.state, ssf = sf.state, sss = ss.state;
  const double caf = af.coef, cas = as.coef, csf = sf.coef, css = ss.coef;
  const double kaf = 1.0 - caf, kas = 1.0 - cas, ksf = 1.0 - csf, kss = 1.0 - css;
  for (int i = 0; i < n; ++i) {
    float ea = 0.0f;  // linked envelopes: the larger of the channels
    float es = 0.0f;
    for (int ch = 0; ch < Channels; ++ch) {
      const double x = std::fabs(double(DetectorInput(m[ch][i])));
      la[ch] = FollowerStep(la[ch], x, aac[ch], arc[ch]);
      ls[ch] = FollowerStep(ls[ch], x, sac[ch], src[ch]);
      const float fa = static_cast<float>(la[ch]);
      const float fs = static_cast<float>(ls[ch]);
      attack[ch]->out[i] = fa;
      sustain[ch]->out[i] = fs;
      ea = ch == 0 ? fa : std::max(ea, fa);
      es = ch == 0 ? fs : std::max(es, fs);
    }
    if (Channels == 2) {
      s.attackFollowerL.out[i] = ea;
      s.sustainFollowerL.out[i] = es;
    }
    saf = kaf * double(ea) + caf * saf;
    sas = kas * double(ea) + cas * sas;
    ssf = ksf * double(es) + csf * ssf;
    sss = kss * double(es) + css * sss;
    af.out[i] = Floored(saf);
    as.out[i] = Floored(sas);
    sf.out[i] = Floored(ssf);
    ss.out[i] = Floored(sss);
  }
  for (int ch = 0; ch < Channels; ++ch) {
    attack[ch]->level = static_cast<float>(la[ch]);
    sustain[ch]->level = static_cast<float>(ls[ch]);
  }
  af.state = saf;
  as.state = sas;
  sf.state = ssf;
  ss.state = sss;
}

// The gain of each frame of the chunk, held at most DBL_MAX.
void Gains(ShaperState& s, int n, double* g) {
  float ra[kMaxChunk];
  float rs[kMaxChunk];
  for (int i = 0; i < n; ++i) {
    const Ratios r = RatiosAt(s, i);
    ra[i] = r.attack;
    rs[i] = r.sustain;
  }
  double pa[kMaxChunk];
  FastPowChunk(rs, s.sustainExponent, n, g);
  FastPowChunk(ra, s.attackExponent, n, pa);
  for (int i = 0; i < n; ++i) {
    // Each factor and the product held finite, so that no 0 x inf is NaN.
    const double ps = g[i] <= DBL_MAX ? g[i] : DBL_MAX;
    const double pt = pa[i] <= DBL_MAX ? pa[i] : DBL_MAX;
    const double p = ps * pt;
    g[i] = p <= DBL_MAX ? p : DBL_MAX;
  }
}

// A finite delayed sample gives a finite output: beyond the float range it
// is held at +-FLT_MAX. A non-finite one passes as it is, times the gain.
inline float Output(float delayed, double y) {
  const double held = y > double(FLT_MAX) ? double(FLT_MAX) : y < -double(FLT_MAX) ? -double(FLT_MAX) : y;
  return static_cast<float>(std::fabs(delayed) <= FLT_MAX ? held : y);
}

template <int Channels, bool kUnitGain>
void Chunk(ShaperState& s, float* x, int n) {
  float m[Channels][kMaxChunk];
  EnvelopeInputs<Channels>(s, x, n, m);
  Envelopes<Channels>(s, m, n);

  if (Channels == 2) {
    const int32_t c0 = s.snapshotCountdown;
    if (c0 >= 0 && c0 < n) {
      RecordSnapshot(s, c0, RatiosAt(s, c0));
      s.snapshotCountdown = c0 - n + kFramesPerSnapshot;
    } else {
      s.snapshotCountdown = c0 - n;
    }
  }

  double g[kMaxChunk];
  const bool unity = kUnitGain || (s.attackExponent == 0.0 && s.sustainExponent == 0.0);
  if (!unity) Gains(s, n, g);
  const double mg = s.masterGain;
  if (Channels == 2) {
    const float* d = s.stereoDelay.ProcessBlock(x, n);
    if (unity) {
      for (int i = 0; i < n; ++i) {
        x[2 * i] = Output(d[2 * i], (double(d[2 * i]) * 1.0) * mg);
        x[2 * i + 1] = Output(d[2 * i + 1], (1.0 * double(d[2 * i + 1])) * mg);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        x[2 * i] = Output(d[2 * i], (double(d[2 * i]) * g[i]) * mg);
        x[2 * i + 1] = Output(d[2 * i + 1], (g[i] * double(d[2 * i + 1])) * mg);
      }
    }
  } else {
    const float* d = s.monoDelay.ProcessBlock(x, n);
    if (unity) {
      for (int i = 0; i < n; ++i) x[i] = Output(d[i], (1.0 * double(d[i])) * mg);
    } else {
      for (int i = 0; i < n; ++i) x[i] = Output(d[i], (g[i] * double(d[i])) * mg);
    }
  }
}

template <int Channels, bool kUnitGain = false>
bool Process(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  const AudioFloatEnvironment environment;
  switch (Classify(s, samples, frames, mode)) {
    case Entry::kResetFalse: ResetState(s); return false;
    case Entry::kResetTrue: ResetState(s); return true;
    case Entry::kNothing: return true;
    case Entry::kProcess: break;
  }
  for (int32_t done = 0; done < frames;) {
    const int n = std::min<int32_t>(kMaxChunk, frames - done);
    Chunk<Channels, kUnitGain>(s, samples + Channels * done, n);
    done += n;
  }
  return true;
}

}  // namespace

bool ProcessMono(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1>(s, samples, frames, mode);
}

bool ProcessStereo(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2>(s, samples, frames, mode);
}

bool ProcessMonoUnitGain(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<1, true>(s, samples, frames, mode);
}

bool ProcessStereoUnitGain(ShaperState& s, float* samples, int32_t frames, int32_t mode) {
  return Process<2, true>(s, samples, frames, mode);
}

void StoreSnapshot(AnalyzerSnapshot& entry, const float (&fields)[kSnapshotFields]) {
  for (int k = 0; k < kSnapshotFields; ++k)
    std::atomic_ref<float>(entry.*kSnapshotField[k]).store(fields[k], std::memory_order_relaxed);
}

AnalyzerSnapshot LoadSnapshot(const AnalyzerSnapshot& entry) {
  AnalyzerSnapshot out;
  auto& shared = const_cast<AnalyzerSnapshot&>(entry);
  for (int k = 0; k < kSnapshotFields; ++k)
    out.*kSnapshotField[k] =
        std::atomic_ref<float>(shared.*kSnapshotField[k]).load(std::memory_order_relaxed);
  return out;
}

}  // namespace kelbrin
