// The passes of one kernel, as the pipeline calls them; kernel_passes.h
// defines them, once per instruction set.
#pragma once

#include <cstdint>

#include "dsp/shaper.h"

namespace kelbrin {

struct KernelPasses {
  // The Hilbert magnitudes of a chunk, as the followers take them: at env +
  // 2 i (left, right) in stereo, at env + i in mono. Each pair's history is
  // chained (a stage's x1 and x2 are the y1 and y2 of the stage before, as
  // HilbertPair::Tick leaves them); an overflowed history is left as it is.
  void (*stereoHilbert)(HilbertPair& left, HilbertPair& right, const float* x, int n, double* env);
  void (*monoHilbert)(HilbertPair& h, const float* x, int n, double* env);
  // What the followers take of `count` samples, at env + i.
  void (*peakInputs)(const float* x, int count, double* env);
  // Followers, linking (stereo), smoothers and floor of a chunk: every out
  // array and running value as the blocks and the floor leave them.
  void (*stereoEnvelopes)(ShaperState& s, const double* env, int n);
  void (*monoEnvelopes)(ShaperState& s, const double* env, int n);
  // The clamped ratios of the chunk, from the smoothers' out arrays.
  void (*ratios)(const ShaperState& s, int n, float* attack, float* sustain);
  // fastpow::GainLanes.
  uint32_t (*gainLanes)(const float* rS, double eS, const float* rA, double eA, int n, double* g);
  // out[c i + k] = delayed[c i + k] * gain[i] * masterGain (gain null: 1),
  // as steps::HeldOutput keeps it, for frames i < n of c channels.
  void (*stereoOutput)(const float* delayed, const double* gain, double masterGain, int n,
                       float* out);
  void (*monoOutput)(const float* delayed, const double* gain, double masterGain, int n,
                     float* out);
};

namespace base {
extern const KernelPasses kPasses;
}
namespace avx2 {
extern const KernelPasses kPasses;
}

}  // namespace kelbrin
