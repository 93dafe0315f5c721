// The envelope path of a stereo chunk in four lanes, for processors with
// AVX2: the Hilbert magnitudes (both chains of both channels in one
// register, the four stages skewed by a frame each), then the four
// followers and linking in one register, then the four smoothers and the
// floor in another: each a pass of its own over the frames, so that each
// pass's short recursions overlap across frames. The arithmetic is that of
// the blocks in dsp/blocks.h, operation for operation and lane by lane (no
// fused multiply-add), so every running value and out array ends as the
// blocks leave them, to the bit. Compiled in its own unit with AVX2
// enabled; call it only where the processor has AVX2.
#pragma once

#include "dsp/blocks.h"
#include "dsp/fast_pow_avx2.h"

namespace kelbrin {

#define KELBRIN_STEREO_AVX2 KELBRIN_FAST_POW_AVX2

struct StereoBlocks {
  HilbertPair* hilbertL;
  HilbertPair* hilbertR;
  PeakFollower* attackL;  // linked (the louder channel) in its out array
  PeakFollower* attackR;
  PeakFollower* sustainL;  // linked in its out array
  PeakFollower* sustainR;
  OnePoleSmoother* attackFast;
  OnePoleSmoother* attackSlow;
  OnePoleSmoother* sustainFast;
  OnePoleSmoother* sustainSlow;
};

// Frames i < n (1 <= n <= kMaxChunk) of interleaved stereo x. The envelope
// input is the Hilbert magnitude when `hilbert` is set, else the sample.
// The smoother outs include the floor `floor`.
//
// With `hilbert`, each pair's history must be chained: the x1 and x2 of a
// stage are the y1 and y2 of the stage before (as every run of
// HilbertPair::Tick leaves them). An overflowed history is not cleared:
// bit 0 of the result is clear where the left pair's history holds an
// infinity or NaN, bit 1 likewise for the right pair.
int StereoEnvelopesAvx2(const StereoBlocks& b, bool hilbert, const float* x, int n, float floor);

}  // namespace kelbrin
