// See stereo_avx2.h. This unit uses no inline function shared with other
// units (only the fields of the blocks), so no AVX2 code can reach a
// caller that runs on a processor without it.
#include "dsp/stereo_avx2.h"

#if KELBRIN_STEREO_AVX2
#include <immintrin.h>

#include <cstring>

namespace kelbrin {
namespace {

__m256d Lanes(double a, double b, double c, double d) { return _mm256_set_pd(d, c, b, a); }

float Lane(__m128 v, int k) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return f[k];
}

// Each lane rounded to float and back: the value a float field would hold.
__m256d RoundToFloat(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

// mask ? a : b, lane by lane; masks are all ones or all zeros.
__m256d Select(__m256d mask, __m256d a, __m256d b) { return _mm256_blendv_pd(b, a, mask); }
__m256d Less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OS); }

// |v|, held at 0 beyond the float range (and for NaN): what the followers
// take of an envelope value.
__m128d FollowerInput(__m128d v) {
  const __m128d a = _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
  return _mm_and_pd(a, _mm_cmple_pd(a, _mm_set1_pd(double(3.40282347e38f))));
}

// Both Hilbert pairs, lanes (left chain1, left chain2, right chain1, right
// chain2); every value a float value held as a double.
//
// The stages run skewed: in the main loop's step i, stage k takes frame
// i - k, so that the four steps of a loop pass are independent and only
// each stage's own recursion is carried from pass to pass. Each stage keeps
// its last three outputs, o1 the latest; these are also the input history
// of the next stage (stage k's x1 and x2 are stage k - 1's y1 and y2), so
// when stage k takes frame f, stage k - 1 has just taken f: its o1 is
// stage k's input and its o3 stage k's x2, and stage k's own o2 is its y2.
// u1 and u2 are stage 0's input history.
struct HilbertLanes {
  __m256d coef[4], u1, u2, o1[4], o2[4], o3[4];
  AllpassStage* chain[4][4];  // [lane][stage]

  explicit HilbertLanes(const StereoBlocks& b) {
    AllpassStage* c[4] = {b.hilbertL->chain1.stages, b.hilbertL->chain2.stages,
                          b.hilbertR->chain1.stages, b.hilbertR->chain2.stages};
    for (int l = 0; l < 4; ++l)
      for (int k = 0; k < 4; ++k) chain[l][k] = &c[l][k];
    auto gather = [&](float AllpassStage::*field, int k) {
      return Lanes(double(chain[0][k]->*field), double(chain[1][k]->*field),
                   double(chain[2][k]->*field), double(chain[3][k]->*field));
    };
    u1 = gather(&AllpassStage::x1, 0);
    u2 = gather(&AllpassStage::x2, 0);
    for (int k = 0; k < 4; ++k) {
      coef[k] = gather(&AllpassStage::coef, k);
      o1[k] = gather(&AllpassStage::y1, k);
      o2[k] = gather(&AllpassStage::y2, k);
      o3[k] = _mm256_setzero_pd();  // not read before a stage's first step
    }
  }

  // Whether every history value of the left pair (bit 0) and of the right
  // pair (bit 1) is finite.
  int Finite() const {
    const __m256d top = _mm256_set1_pd(double(3.40282347e38f));
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d all = _mm256_cmp_pd(_mm256_and_pd(u1, absMask), top, _CMP_LE_OQ);
    auto add = [&](__m256d v) {
      all = _mm256_and_pd(all, _mm256_cmp_pd(_mm256_and_pd(v, absMask), top, _CMP_LE_OQ));
    };
    add(u2);
    for (int k = 0; k < 4; ++k) {
      add(o1[k]);
      add(o2[k]);
    }
    const int lanes = _mm256_movemask_pd(all);
    return ((lanes & 3) == 3 ? 1 : 0) | ((lanes & 12) == 12 ? 2 : 0);
  }

  void Store() const {
    auto scatter = [&](__m256d v, float AllpassStage::*field, int k) {
      const __m128 f = _mm256_cvtpd_ps(v);  // exact: each lane holds a float value
      for (int l = 0; l < 4; ++l) chain[l][k]->*field = Lane(f, l);
    };
    scatter(u1, &AllpassStage::x1, 0);
    scatter(u2, &AllpassStage::x2, 0);
    for (int k = 0; k < 4; ++k) {
      if (k > 0) {
        scatter(o1[k - 1], &AllpassStage::x1, k);
        scatter(o2[k - 1], &AllpassStage::x2, k);
      }
      scatter(o1[k], &AllpassStage::y1, k);
      scatter(o2[k], &AllpassStage::y2, k);
    }
  }

  // Stages kFirst..kLast take their next frame: stage 0 the DetectorInput'ed
  // (left, right) `lr`; stage 3's frame gives the magnitudes at `env`.
  template <int kFirst, int kLast>
  void Step(__m128 lr, double* env) {
    __m256d y[4];
    __m256d input = _mm256_setzero_pd();
    for (int k = kFirst; k <= kLast; ++k) {
      // AllpassStage::Tick: y = a (x + y2) - x2, as a float.
      __m256d x, x2;
      if (k == 0) {
        input = _mm256_cvtps_pd(_mm_unpacklo_ps(lr, lr));  // (l, l, r, r)
        x = input;
        x2 = u2;
      } else {
        x = o1[k - 1];
        x2 = o3[k - 1];
      }
      y[k] = RoundToFloat(_mm256_sub_pd(_mm256_mul_pd(coef[k], _mm256_add_pd(x, o2[k])), x2));
    }
    for (int k = kFirst; k <= kLast; ++k) {
      if (k == 0) {
        u2 = u1;
        u1 = input;
      }
      o3[k] = o2[k];
      o2[k] = o1[k];
      o1[k] = y[k];
    }
    if (kLast == 3) _mm_storeu_pd(env, Magnitudes(y[3]));
  }

  // sqrt(a a + b b) of each channel, a from chain1 and b from chain2,
  // rounded to float, as the followers take it.
  static __m128d Magnitudes(__m256d v) {
    const __m256d sq = _mm256_mul_pd(v, v);
    const __m256d sum = _mm256_add_pd(sq, _mm256_permute_pd(sq, 0x5));  // lanes 0 and 2
    const __m128d both =
        _mm_unpacklo_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
    return FollowerInput(_mm_cvtps_pd(_mm_cvtpd_ps(_mm_sqrt_pd(both))));
  }
};

// DetectorInput of (left, right): each sample where finite, else +0.
// The two floats of a frame in lanes 0 and 1 (frame needs only a float's
// alignment).
__m128 LoadFrame(const float* frame) {
  double both;
  std::memcpy(&both, frame, sizeof both);
  return _mm_castpd_ps(_mm_load_sd(&both));
}

__m128 DetectorInput(const float* frame) {
  const __m128 lr = LoadFrame(frame);
  const __m128 magnitude = _mm_and_ps(lr, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  return _mm_and_ps(lr, _mm_cmple_ps(magnitude, _mm_set1_ps(3.40282347e38f)));
}

// The magnitudes of frames i < n as (left, right) at env + 2 i; the
// result as HilbertLanes::Finite.
int HilbertPass(const StereoBlocks& b, const float* x, int n, double* env) {
  HilbertLanes h(b);
  auto in = [&](int i) { return DetectorInput(x + 2 * i); };
  const __m128 none = _mm_setzero_ps();
  if (n < 3) {
    for (int i = 0; i < n; ++i) {
      h.Step<0, 0>(in(i), nullptr);
      h.Step<1, 1>(none, nullptr);
      h.Step<2, 2>(none, nullptr);
      h.Step<3, 3>(none, env + 2 * i);
    }
  } else {
    h.Step<0, 0>(in(0), nullptr);
    h.Step<0, 1>(in(1), nullptr);
    h.Step<0, 2>(in(2), nullptr);
    for (int i = 3; i < n; ++i) h.Step<0, 3>(in(i), env + 2 * (i - 3));
    h.Step<1, 3>(none, env + 2 * (n - 3));
    h.Step<2, 3>(none, env + 2 * (n - 2));
    h.Step<3, 3>(none, env + 2 * (n - 1));
  }
  h.Store();
  return h.Finite();
}

template <bool kHilbert>
int Run(const StereoBlocks& b, const float* x, int n, float floor) {
  double magnitudes[2 * kMaxChunk];
  const int finite = kHilbert ? HilbertPass(b, x, n, magnitudes) : 3;

  // Followers, lanes (attack left, attack right, sustain left, sustain right).
  PeakFollower* f[4] = {b.attackL, b.attackR, b.sustainL, b.sustainR};
  __m256d level = Lanes(double(f[0]->level), double(f[1]->level), double(f[2]->level),
                        double(f[3]->level));
  const __m256d attackCoef =
      Lanes(f[0]->attackCoef, f[1]->attackCoef, f[2]->attackCoef, f[3]->attackCoef);
  const __m256d releaseCoef =
      Lanes(f[0]->releaseCoef, f[1]->releaseCoef, f[2]->releaseCoef, f[3]->releaseCoef);

  // Smoothers, lanes (attack fast, attack slow, sustain fast, sustain slow).
  OnePoleSmoother* m[4] = {b.attackFast, b.attackSlow, b.sustainFast, b.sustainSlow};
  __m256d state = Lanes(m[0]->state, m[1]->state, m[2]->state, m[3]->state);
  const __m256d coef = Lanes(m[0]->coef, m[1]->coef, m[2]->coef, m[3]->coef);
  const __m256d gain = _mm256_sub_pd(_mm256_set1_pd(1.0), coef);  // 1 - c
  const __m256d floorD = _mm256_set1_pd(double(floor));
  double linkedIn[4 * kMaxChunk];  // the smoothers' inputs, four lanes per frame

  for (int i = 0; i < n; ++i) {
    // Envelope inputs (left, right), then (left, right, left, right).
    const __m128d env2 =
        kHilbert ? _mm_loadu_pd(magnitudes + 2 * i)
                 : FollowerInput(_mm_cvtps_pd(LoadFrame(x + 2 * i)));
    const __m256d env = _mm256_set_m128d(env2, env2);

    // PeakFollower: towards a louder input by attackCoef of the distance,
    // else down by releaseCoef but not below the input.
    const __m256d rise = _mm256_add_pd(level, _mm256_mul_pd(_mm256_sub_pd(env, level), attackCoef));
    const __m256d t = _mm256_mul_pd(level, releaseCoef);
    const __m256d fall = Select(Less(t, env), env, t);
    level = Select(Less(level, env), rise, fall);

    // Each path linked to its louder channel: lanes 0 (attack) and 2 (sustain).
    const __m128 levelF = _mm256_cvtpd_ps(level);
    const __m256d rounded = _mm256_cvtps_pd(levelF);
    const __m256d swapped = _mm256_permute_pd(rounded, 0x5);  // (right, left) of each path
    const __m256d linked = Select(Less(rounded, swapped), swapped, rounded);
    const __m128 linkedF = _mm256_cvtpd_ps(linked);
    b.attackR->out[i] = Lane(levelF, 1);
    b.sustainR->out[i] = Lane(levelF, 3);
    b.attackL->out[i] = Lane(linkedF, 0);
    b.sustainL->out[i] = Lane(linkedF, 2);

    _mm256_storeu_pd(linkedIn + 4 * i, _mm256_movedup_pd(linked));  // (a, a, s, s)
  }

  // A pass of its own, so that the followers' and the smoothers'
  // recursions overlap across frames.
  for (int i = 0; i < n; ++i) {
    // OnePoleSmoother: (1 - c) in + c state, then the floor, as floats.
    state = _mm256_add_pd(_mm256_mul_pd(gain, _mm256_loadu_pd(linkedIn + 4 * i)), _mm256_mul_pd(coef, state));
    const __m128 outF = _mm256_cvtpd_ps(_mm256_add_pd(RoundToFloat(state), floorD));
    for (int k = 0; k < 4; ++k) m[k]->out[i] = Lane(outF, k);
  }

  const __m128 levelF = _mm256_cvtpd_ps(level);
  for (int k = 0; k < 4; ++k) f[k]->level = Lane(levelF, k);
  double s[4];
  _mm256_storeu_pd(s, state);
  for (int k = 0; k < 4; ++k) m[k]->state = s[k];
  return finite;
}

}  // namespace

int StereoEnvelopesAvx2(const StereoBlocks& b, bool hilbert, const float* x, int n, float floor) {
  return hilbert ? Run<true>(b, x, n, floor) : Run<false>(b, x, n, floor);
}

}  // namespace kelbrin
#endif
