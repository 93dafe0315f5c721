// A second, deliberately plain model of the shaper for the tests. It shares
// no code with dsp/: its own parameter laws, its own state in flat arrays,
// one straightforward loop per step. It models a machine that was
// configured for a rate and then received a full block of parameter bytes,
// and it processes finite input without any guard. The pipeline tests hold
// the real operations against it bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reference {

struct Frame {  // the eight analyzer signals of one stereo frame
  float f[8];
};

class Shaper {
 public:
  Shaper(int32_t rate, const uint8_t (&v)[12]) {
    const double r = double(rate);
    masterGain_ = std::pow(10.0, double(v[0] - 64) * 0.018750000000000003);
    const double fa = double(v[2] - 64) * 0.0078125;
    attackExp_ = fa < 0.0 ? (fa * fa) * -8.0 : (fa * fa) * 4.0;
    const double gs = double(v[3] - 64) * 0.013157894736842105;
    sustainExp_ = gs < 0.0 ? ((gs * gs) * gs) * 8.0 : gs * gs + gs * gs;
    hilbert_ = v[4] != 0;
    const double cutoff[4] = {std::pow(1000.0, double(v[5]) * 0.0078125),        // attack fast
                              std::pow(1000.0, double(v[6]) * 0.0078125),        // sustain fast
                              std::pow(100.0, double(v[7]) * 0.0078125) * 0.1,   // attack slow
                              std::pow(100.0, double(v[8]) * 0.0078125) * 0.1};  // sustain slow
    for (int k = 0; k < 4; ++k) smCoef_[k] = std::exp((-6.283185308 / r) * cutoff[k]);
    const double attackN = r * 50.0 * 2.2675736961451248e-05;
    attackCoef_ = 1.0 - std::exp(-1.0 / attackN);
    const double ra = std::pow(1000.0, double(v[9]) * 0.0078125) * 10.0;
    const double rr = std::pow(1000.0, double(v[10]) * 0.0078125) * 10.0;
    releaseCoef_[0] = std::exp(-1.0 / (r * ra * 2.2675736961451248e-05));
    releaseCoef_[1] = std::exp(-1.0 / (r * rr * 2.2675736961451248e-05));
    length_ = rate * v[11] * 4 / 44100 + 1;
    const double c1[4] = {0.6923878, 0.9360654322959, 0.988229522686, 0.9987488452737};
    const double c2[4] = {0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278};
    for (int k = 0; k < 4; ++k) {
      apCoef_[0][k] = float(c1[k] * c1[k]);
      apCoef_[1][k] = float(c2[k] * c2[k]);
    }
  }

  int32_t Length() const { return length_; }
  double MasterGain() const { return masterGain_; }

  // One host call, split into chunks of at most 32 frames.
  void Process(float* x, int count, int channels) {
    for (int done = 0; done < count; done += 32)
      Chunk(x + channels * done, std::min(32, count - done), channels);
  }

  // Every processed stereo frame's analyzer signals, and the global frame
  // numbers at which snapshots were due.
  std::vector<Frame> frames;
  std::vector<long> snapshotFrames;

 private:
  float Magnitude(int channel, float x) {
    double out[2];
    for (int c = 0; c < 2; ++c) {
      float v = x;
      for (int k = 0; k < 4; ++k) {
        float* h = ap_[channel][c][k];  // x1, x2, y1, y2
        const float y = float(double(apCoef_[c][k]) * (double(v) + double(h[3])) - double(h[1]));
        h[1] = h[0];
        h[0] = v;
        h[3] = h[2];
        h[2] = y;
        v = y;
      }
      out[c] = v;
    }
    return float(std::sqrt(out[0] * out[0] + out[1] * out[1]));
  }

  // Follower k: 0 attack left, 1 attack right, 2 sustain left, 3 sustain right.
  void Follow(int k, const float* in, int n, float* out) {
    const double rel = releaseCoef_[k / 2];
    double l = level_[k];
    for (int i = 0; i < n; ++i) {
      const double x = std::fabs(double(in[i]));
      if (x > l)
        l = l + (x - l) * attackCoef_;
      else
        l = l * rel < x ? x : l * rel;
      out[i] = float(l);
    }
    level_[k] = float(l);
  }

  // Smoother k: 0 attack fast, 1 sustain fast, 2 attack slow, 3 sustain slow.
  void Smooth(int k, const float* in, int n, float* out) {
    const double c = smCoef_[k];
    for (int i = 0; i < n; ++i) {
      state_[k] = (1.0 - c) * double(in[i]) + c * state_[k];
      out[i] = float(double(float(state_[k])) + double(1e-6f));
    }
  }

  void Chunk(float* x, int n, int channels) {
    float e[2][32];
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < n; ++i)
        e[ch][i] = hilbert_ ? Magnitude(ch, x[channels * i + ch]) : x[channels * i + ch];
    float fo[4][32];
    for (int ch = 0; ch < channels; ++ch) {
      Follow(ch, e[ch], n, fo[ch]);
      Follow(2 + ch, e[ch], n, fo[2 + ch]);
    }
    if (channels == 2)
      for (int i = 0; i < n; ++i) {
        if (fo[1][i] > fo[0][i]) fo[0][i] = fo[1][i];
        if (fo[3][i] > fo[2][i]) fo[2][i] = fo[3][i];
      }
    float sm[4][32];
    Smooth(0, fo[0], n, sm[0]);
    Smooth(1, fo[2], n, sm[1]);
    Smooth(2, fo[0], n, sm[2]);
    Smooth(3, fo[2], n, sm[3]);
    std::vector<float>& ring = channels == 2 ? stereoRing_ : monoRing_;
    int& w = channels == 2 ? stereoWrite_ : monoWrite_;
    float d[64];
    for (int i = 0; i < n; ++i) {
      int r = w - length_;
      if (r < 0) r += 2048;
      for (int ch = 0; ch < channels; ++ch) {
        d[channels * i + ch] = ring[channels * r + ch];
        ring[channels * w + ch] = x[channels * i + ch];
      }
      w = (w + 1) % 2048;
    }
    for (int i = 0; i < n; ++i) {
      float ar = float(double(sm[0][i]) / double(sm[2][i]));
      float sr = float(double(sm[3][i]) / double(sm[1][i]));
      if (ar < 1.0f) ar = 1.0f;
      if (sr < 1.0f) sr = 1.0f;
      if (channels == 2) {
        frames.push_back({{fo[0][i], fo[2][i], sm[0][i], sm[2][i], sm[1][i], sm[3][i], ar, sr}});
        if (countdown_ == 0) {
          snapshotFrames.push_back(long(frames.size()) - 1);
          countdown_ = 128;
        }
        --countdown_;
      }
      const double g = std::pow(double(sr), sustainExp_) * std::pow(double(ar), attackExp_);
      if (channels == 2) {
        x[2 * i] = float((double(d[2 * i]) * g) * masterGain_);
        x[2 * i + 1] = float((g * double(d[2 * i + 1])) * masterGain_);
      } else {
        x[i] = float((g * double(d[i])) * masterGain_);
      }
    }
  }

  double masterGain_, attackExp_, sustainExp_;
  bool hilbert_;
  double smCoef_[4], attackCoef_, releaseCoef_[2];
  int32_t length_;
  float apCoef_[2][4];
  float ap_[2][2][4][4] = {};  // [channel][chain][stage][x1, x2, y1, y2]
  float level_[4] = {};
  double state_[4] = {};
  std::vector<float> monoRing_ = std::vector<float>(2048);
  std::vector<float> stereoRing_ = std::vector<float>(4096);
  int monoWrite_ = 0, stereoWrite_ = 0;
  int countdown_ = 0;
};

}  // namespace reference
