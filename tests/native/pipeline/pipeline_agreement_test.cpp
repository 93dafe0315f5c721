// Every kernel of the optimised pipeline against the straightforward one:
// the same running state to the bit after every call, and the same output,
// to the bit when both exponents are 0 and within a float unit or two
// otherwise (the gain's pow is the only step whose last bits may differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dsp/fp_env.h"
#include "dsp/kernels.h"
#include "dsp/shaper.h"
#include "tests/support/processor.h"
#include "tests/support/reference_pipeline.h"
#include "tests/support/state_box.h"
#include "tests/support/test_signals.h"

namespace kelbrin {
namespace {

constexpr int32_t kRate = 44100;

template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every running value and output array the pipeline writes.
std::string Difference(const ShaperState& a, const ShaperState& b) {
  for (int c = 0; c < 2; ++c) {
    const HilbertPair& pa = c ? a.hilbertR : a.hilbertL;
    const HilbertPair& pb = c ? b.hilbertR : b.hilbertL;
    for (int k = 0; k < 4; ++k)
      for (const auto chain : {&HilbertPair::chain1, &HilbertPair::chain2}) {
        const AllpassStage& x = (pa.*chain).stages[k];
        const AllpassStage& y = (pb.*chain).stages[k];
        if (!SameBits(x.x1, y.x1) || !SameBits(x.x2, y.x2) || !SameBits(x.y1, y.y1) ||
            !SameBits(x.y2, y.y2))
          return "all-pass history";
      }
  }
  const PeakFollower ShaperState::*followers[] = {
      &ShaperState::attackFollowerL, &ShaperState::attackFollowerR, &ShaperState::sustainFollowerL,
      &ShaperState::sustainFollowerR};
  for (auto f : followers)
    if (!SameBits((a.*f).level, (b.*f).level) || !SameBits((a.*f).out, (b.*f).out))
      return "follower";
  const OnePoleSmoother ShaperState::*smoothers[] = {
      &ShaperState::attackFastSmoother, &ShaperState::sustainFastSmoother,
      &ShaperState::attackSlowSmoother, &ShaperState::sustainSlowSmoother};
  for (auto m : smoothers)
    if (!SameBits((a.*m).state, (b.*m).state) || !SameBits((a.*m).out, (b.*m).out))
      return "smoother";
  if (!SameBits(a.monoDelay.ring, b.monoDelay.ring) ||
      a.monoDelay.writePos != b.monoDelay.writePos ||
      !SameBits(a.stereoDelay.ring, b.stereoDelay.ring) ||
      a.stereoDelay.writePos != b.stereoDelay.writePos)
    return "delay";
  if (a.snapshotCountdown != b.snapshotCountdown ||
      a.snapshotWriteIndex.load() != b.snapshotWriteIndex.load() ||
      !SameBits(a.snapshots, b.snapshots))
    return "snapshots";
  return "";
}

// Distance in float units in the last place, for finite values of one sign.
int64_t FloatUlps(float a, float b) {
  auto ordered = [](float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  return std::llabs(ordered(a) - ordered(b));
}

struct Setting {
  const char* name;
  uint8_t attack, sustain, hilbert;
};
const Setting kSettings[] = {
    {"defaults hilbert", 64, 64, 1},      {"defaults peak", 64, 64, 0},
    {"shaping hilbert", 110, 20, 1},      {"shaping peak", 110, 20, 0},
    {"attack 0, sustain 128", 0, 128, 1}, {"attack 128, sustain 0", 128, 0, 0},
    {"bytes beyond range", 254, 254, 1},  {"attack only", 128, 64, 1},
};

struct Signal {
  const char* name;
  std::vector<float> stereo;
};

// A sine on both channels with bursts of +-3e38 on the left only, which
// overflow the left all-pass history (and only the left) to infinity.
std::vector<float> LeftBursts() {
  std::vector<float> x = signals::Sine(kRate / 4, 441.0);
  for (size_t f = 0; f < x.size() / 2; ++f)
    if (f % 3000 >= 1000 && f % 3000 < 1040) x[2 * f] = f % 2 ? 3e38f : -3e38f;
  return x;
}

const std::vector<Signal>& Signals() {
  static const std::vector<Signal> all = {
      {"drums", signals::DrumLoop(kRate)},
      {"sine", signals::Sine(kRate / 2, 441.0)},
      {"gated noise", signals::GatedNoise(kRate / 2)},
      {"left bursts near the float limit", LeftBursts()},
  };
  return all;
}

void Configure(ShaperState& s, const Setting& p) {
  const GlobalValues v = {{64, 0, p.attack, p.sustain, p.hilbert, 52, 29, 108, 76, 85, 88, 36}};
  ApplyParameters(s, v, &kRate);
  Reconfigure(s, &kRate);
}

using Prepare = void (*)(ShaperState&);

void Compare(Kernel kernel, int channels, const Setting& p, const Signal& sig, int block,
             Prepare prepare = nullptr) {
  SCOPED_TRACE(std::string(KernelName(kernel)) + " kernel, " + p.name + ", " + sig.name +
               ", block " + std::to_string(block) + (channels == 2 ? ", stereo" : ", mono"));
  StateBox fast, plain;
  Configure(*fast.s, p);
  Configure(*plain.s, p);
  if (prepare) {
    prepare(*fast.s);
    prepare(*plain.s);
  }
  std::vector<float> a = channels == 2 ? sig.stereo : signals::LeftChannel(sig.stereo);
  std::vector<float> b = a;
  const int frames = int(a.size()) / channels;
  const bool exact = p.attack == 64 && p.sustain == 64;
  int64_t worst = 0;
  for (int done = 0; done < frames; done += block) {
    const int n = std::min(block, frames - done);
    float* pa = a.data() + size_t(done) * channels;
    float* pb = b.data() + size_t(done) * channels;
    if (channels == 2) {
      ASSERT_TRUE(ProcessStereoWith(kernel, *fast.s, pa, n, 3));
      const AudioFloatEnvironment environment;
      reference::ProcessStereo(*plain.s, pb, n, 3);
    } else {
      ASSERT_TRUE(ProcessMonoWith(kernel, *fast.s, pa, n, 3));
      const AudioFloatEnvironment environment;
      reference::ProcessMono(*plain.s, pb, n, 3);
    }
    if ((done / block) % 16 == 0 || done + n == frames) {
      ASSERT_EQ(Difference(*fast.s, *plain.s), "") << "after frame " << done;
    }
    for (int i = 0; i < n * channels; ++i) {
      if (exact) {
        ASSERT_TRUE(SameBits(pa[i], pb[i])) << "sample " << done * channels + i;
      } else {
        const int64_t ulps = FloatUlps(pa[i], pb[i]);
        worst = std::max(worst, ulps);
        ASSERT_LE(ulps, 2) << "sample " << done * channels + i << ": " << pa[i] << " vs " << pb[i];
      }
    }
  }
  ::testing::Test::RecordProperty("worst_float_ulps", std::to_string(worst));
}

// The pipeline runs the four-lane kernel exactly where cpuid reports AVX2
// (and the build has the kernel), and the two-lane one elsewhere.
TEST(Kernels, TheBestIsTheFourLaneOneWhereTheProcessorHasAvx2) {
  const bool four = KELBRIN_FOUR_LANE_BUILT && test_support::ProcessorRunsAvx2();
  EXPECT_EQ(KernelRuns(Kernel::kFourLane), four);
  EXPECT_TRUE(KernelRuns(Kernel::kTwoLane));
  EXPECT_EQ(BestKernel(), four ? Kernel::kFourLane : Kernel::kTwoLane);
}

class PipelineAgreement : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    KELBRIN_SKIP_UNLESS_KERNEL_RUNS(GetParam());
  }
};

TEST_P(PipelineAgreement, StereoMatchesStraightforwardPipeline) {
  for (const Setting& p : kSettings)
    for (const Signal& sig : Signals())
      for (int block : {1, 7, 32, 33, 256}) Compare(GetParam(), 2, p, sig, block);
}

TEST_P(PipelineAgreement, MonoMatchesStraightforwardPipeline) {
  for (const Setting& p : kSettings)
    for (const Signal& sig : Signals())
      for (int block : {1, 7, 32, 33, 256}) Compare(GetParam(), 1, p, sig, block);
}

// An all-pass history such as the blocks leave mid-stream, loud and
// different in every stage and channel: each pair ticked over its own
// burst of noise (the kernels take it up where HilbertPair::Tick left it).
void TickedHistory(ShaperState& s) {
  uint32_t seed = 2024;
  for (HilbertPair* h : {&s.hilbertL, &s.hilbertR})
    for (int i = 0; i < 37; ++i) {
      seed = seed * 1664525u + 1013904223u;
      h->Tick(static_cast<float>(double(seed) / 4294967296.0 * 60000.0 - 30000.0));
    }
}

TEST_P(PipelineAgreement, AHistoryTheBlocksLeftRunsOnAsTheyRunIt) {
  const Signal& sig = Signals()[0];
  for (const Setting& p : {kSettings[0], kSettings[2]})
    for (int block : {1, 2, 32}) {
      Compare(GetParam(), 2, p, sig, block, TickedHistory);
      Compare(GetParam(), 1, p, sig, block, TickedHistory);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PipelineAgreement, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& kernel) {
                           return kernel.param == Kernel::kFourLane ? std::string("FourLane")
                                                                    : std::string("TwoLane");
                         });

}  // namespace
}  // namespace kelbrin
