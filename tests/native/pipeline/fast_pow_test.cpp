// The gain law of every kernel against the math library's pow over the
// ratios and exponents it meets, and its exact cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/laws.h"
#include "dsp/steps.h"
#include "tests/support/processor.h"
#include "tests/support/test_signals.h"

namespace kelbrin {
namespace {

// Checks GainsWith, which raises two sets of ratios to two exponents and multiplies the powers, on
// each kernel that can run. The parametrised tests take one kernel at a time: first each factor
// alone with the other held at 1, then both together, then overflow, infinity, NaN and exact
// results. Exponents and Ratios supply the broad grid and DoubleUlps the distance from std::pow.
// Expected values go through steps::HeldGain where a gain may leave the range of a double. A last,
// unparametrised test compares the kernels with each other bit by bit.
int64_t DoubleUlps(double a, double b) {
  auto ordered = [](double d) {
    int64_t i;
    std::memcpy(&i, &d, 8);
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// Every exponent the parameter laws give for the bytes 0..254 (the host
// does not clamp), and a few between.
std::vector<double> Exponents() {
  std::vector<double> e;
  for (int v = 0; v < 255; ++v) {
    e.push_back(laws::AttackExponent(v));
    e.push_back(laws::SustainExponent(v));
  }
  // The range spans 100 steps of 0.173, so the running sum ends close to 12.5 and its rounding
  // decides whether that last value is included.
  for (double x = -4.8; x <= 12.5; x += 0.173) e.push_back(x);
  return e;
}

// Ratios from 1 to about 1e11: spread evenly in the logarithm, the floats
// just above 1, the powers of two and their neighbours (the table's
// interval edges), and the ends of the mantissa intervals.
std::vector<float> Ratios() {
  std::vector<float> r;
  signals::Noise noise(99);
  // A draw of -1 gives exp(0) = 1, a draw of 0 about 316228 and a draw of +1 gives 1e11.
  for (int i = 0; i < 3000; ++i)
    r.push_back(static_cast<float>(std::exp((noise.Next() + 1.0) * 0.5 * std::log(1e11))));
  float f = 1.0f;
  // The assignment inside the call moves f on, so these are 40 successive floats, from 1 + 2^-23
  // to 1 + 40 * 2^-23.
  for (int i = 0; i < 40; ++i) r.push_back(f = std::nextafter(f, 2.0f));
  // The last power is 2^36, about 6.9e10; 2^37 would pass 1e11.
  for (int k = 0; k < 37; ++k) {
    const float p = std::ldexp(1.0f, k);
    r.push_back(p);
    r.push_back(std::nextafter(p, 0.0f));
    r.push_back(std::nextafter(p, FLT_MAX));
  }
  for (int i = 0; i < 128; ++i) {
    const float edge = 1.0f + float(i) / 128.0f;
    r.push_back(edge);
    r.push_back(std::nextafter(edge, 0.0f));
  }
  std::vector<float> out;
  for (float x : r)
    if (x >= 1.0f) out.push_back(x);
  return out;
}

// The parameter is the kernel under test, which each TEST_P body hands on to GainsWith through
// GetParam or Pow.
class Gain : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    KELBRIN_SKIP_UNLESS_KERNEL_RUNS(GetParam());
  }
  // r[i]^e alone (the other factor's ratios 1).
  double Pow(float r, double e) const {
    const float one = 1.0f;
    double out;
    // One lane only. The second factor is 1^0 = 1, so the product is the first power unchanged.
    GainsWith(GetParam(), &r, e, &one, 0.0, 1, &out);
    return out;
  }
};

TEST_P(Gain, EachFactorWithinTwoUlpsOfTheLibrary) {
  const std::vector<float> ratios = Ratios();
  const float ones[32] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                          1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                          1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  int64_t worst = 0;
  size_t cases = 0, exact = 0;
  for (double e : Exponents()) {
    for (size_t i = 0; i < ratios.size(); i += 32) {
      const int n = int(std::min<size_t>(32, ratios.size() - i));
      double sustain[32], attack[32];
      // The ratios go through the first factor, then through the second, while the idle side
      // computes 1^0.7 or 1^-1.3. These nonzero exponents show that a ratio of 1 adds nothing to
      // the result, whatever its exponent.
      GainsWith(GetParam(), &ratios[i], e, ones, 0.7, n, sustain);
      GainsWith(GetParam(), ones, -1.3, &ratios[i], e, n, attack);
      for (int j = 0; j < n; ++j) {
        const double want = std::pow(double(ratios[i + j]), e);
        // Both placements are held to the same library value, so each ratio adds two to cases.
        for (double got : {sustain[j], attack[j]}) {
          const int64_t u = DoubleUlps(got, want);
          worst = std::max(worst, u);
          exact += u == 0;
          ++cases;
          ASSERT_LE(u, 2) << "pow(" << ratios[i + j] << ", " << e << ") = " << want << ", got "
                          << got;
        }
      }
    }
  }
  std::printf("%s gain, one factor: %zu cases, %zu equal to the library, at most %lld ulp apart\n",
              KernelName(GetParam()), cases, exact, static_cast<long long>(worst));
  EXPECT_GT(exact, cases / 2);  // mostly the same double
}

// Both factors at once, as one exponential of the summed logarithms: within
// a few ulps of the product of the library's two powers, itself up to one
// and a half ulps from the exact product.
TEST_P(Gain, ProductWithinFourUlpsOfTheLibrarysProduct) {
  const std::vector<float> ratios = Ratios();
  int64_t worst = 0;
  // Exponents alternates attack and sustain values for its first 510 entries; the odd stride of 7
  // therefore picks from both kinds.
  for (size_t x = 0; x < Exponents().size(); x += 7) {
    const double eS = Exponents()[x];
    for (double eA : {-2.0, -0.37, 0.5, 1.0, 4.0}) {
      // Each step takes 64 ratios, the first 32 for one factor and the next 32 for the other. A
      // remainder shorter than 64 is left out.
      for (size_t i = 0; i + 64 <= ratios.size(); i += 64) {
        const float* rS = &ratios[i];
        const float* rA = &ratios[i + 32];
        double g[32];
        GainsWith(GetParam(), rS, eS, rA, eA, 32, g);
        for (int j = 0; j < 32; ++j) {
          const double want =
              steps::HeldGain(std::pow(double(rS[j]), eS), std::pow(double(rA[j]), eA));
          // At zero, below the normal range and at the DBL_MAX limit the kernel must match the
          // held product exactly; the ulp limit applies only between these.
          if (want == 0.0 || want < DBL_MIN || want >= DBL_MAX) {
            ASSERT_EQ(g[j], want) << rS[j] << "^" << eS << " " << rA[j] << "^" << eA;
            continue;
          }
          const int64_t u = DoubleUlps(g[j], want);
          worst = std::max(worst, u);
          ASSERT_LE(u, 4) << rS[j] << "^" << eS << " " << rA[j] << "^" << eA << ": " << want
                          << " vs " << g[j];
        }
      }
    }
  }
  std::printf("%s gain, two factors: at most %lld ulp from the library's product\n",
              KernelName(GetParam()), static_cast<long long>(worst));
}

TEST_P(Gain, LargeAndNonFiniteRatiosAgreeWithTheLibrary) {
  std::vector<float> big = {1e11f, 1e15f, 3.4e38f, FLT_MAX, 1e20f, 7.7e33f};
  for (int k = 37; k < 128; k += 5) big.push_back(std::ldexp(1.3f, k));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (double e : {-4.78, -2.0, -0.3, 0.01, 1.0, 1.42, 8.8, 12.5}) {
    for (float r : big) {
      // The second argument of 1 mirrors the idle factor in Pow, so both sides are held in the
      // same way.
      const double want = steps::HeldGain(std::pow(double(r), e), 1.0);
      const double got = Pow(r, e);
      if (std::isinf(want) || want == 0.0 || want < DBL_MIN || want >= DBL_MAX)
        EXPECT_EQ(got, want) << r << " ^ " << e;
      else
        EXPECT_LE(DoubleUlps(got, want), 2) << r << " ^ " << e;
    }
    // Infinity to a positive power would be infinite but is held at DBL_MAX; to a negative power
    // it is 0.
    EXPECT_EQ(Pow(inf, e), e > 0 ? DBL_MAX : 0.0) << e;
    EXPECT_EQ(Pow(nan, e), DBL_MAX) << e;  // held, as a NaN factor is
  }
}

TEST_P(Gain, ExactCasesAreThoseOfTheLibrary) {
  for (double e : {0.0, -0.0, -4.78, 1e-300, 12.5, 1e300}) EXPECT_EQ(Pow(1.0f, e), 1.0) << e;
  for (float r : {1.0f, 1.5f, 1e11f, FLT_MAX, std::numeric_limits<float>::infinity()})
    EXPECT_EQ(Pow(r, 0.0), 1.0) << r;
  // A ratio of 1 among others in one chunk gives exactly 1, the other
  // lanes being independent of it.
  float r[32], ones[32];
  for (int i = 0; i < 32; ++i) {
    r[i] = i % 3 == 0 ? 1.0f : 1.0f + 0.25f * float(i);
    ones[i] = 1.0f;
  }
  double out[32], both[32];
  GainsWith(GetParam(), r, 1.7, ones, 3.0, 32, out);
  // The two exponents cancel, so each lane should come back to 1 whatever its ratio.
  GainsWith(GetParam(), r, 1.7, r, -1.7, 32, both);
  for (int i = 0; i < 32; ++i) {
    if (i % 3 == 0)
      EXPECT_EQ(out[i], 1.0) << i;
    else
      EXPECT_EQ(out[i], Pow(r[i], 1.7)) << i;
    EXPECT_LE(DoubleUlps(both[i], 1.0), 1) << i;  // r^1.7 r^-1.7
  }
}

// A plain TEST, since it walks the kernels itself and needs two of them in one run, with kTwoLane
// as the yardstick.
TEST(Gain, EveryKernelGivesTheSameDoubles) {
  const std::vector<float> ratios = Ratios();
  for (Kernel k : kKernels) {
    if (!KernelRuns(k)) {
      // A kernel that cannot run is passed over only if the processor check agrees; otherwise the
      // test fails here instead of silently covering less.
      EXPECT_FALSE(test_support::KernelShouldRun(k))
          << KernelName(k) << " kernel: cpuid reports what it needs, but the pipeline says no";
      std::printf("skipped: the %s kernel cannot run on this processor\n", KernelName(k));
      continue;
    }
    for (double e : {-4.78, -2.0, -0.011, 0.37, 1.0, 1.42, 8.8, 12.5}) {
      // The step is 32 but 64 ratios are needed, so a block serves as the second factor and, on
      // the next pass, as the first.
      for (size_t i = 0; i + 64 <= ratios.size(); i += 32) {
        for (int n : {1, 3, 5, 32}) {
          double a[32], b[32];
          // The exponents sum to 0.5, for example 12.5 with -12, so large powers of opposite
          // direction meet in one product.
          GainsWith(Kernel::kTwoLane, &ratios[i], e, &ratios[i + 32], 0.5 - e, n, a);
          GainsWith(k, &ratios[i], e, &ratios[i + 32], 0.5 - e, n, b);
          // Only the first n doubles are compared, as the rest of both arrays is never initialised
          // here. Comparing bytes also tells 0.0 from -0.0.
          ASSERT_EQ(std::memcmp(a, b, sizeof(double) * size_t(n)), 0)
              << KernelName(k) << " " << e << " at " << i;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Gain, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& kernel) {
                           // Test names within a suite must be unique, and every kernel but
                           // kFourLane is named TwoLane here, so a further kernel needs its own
                           // name.
                           return kernel.param == Kernel::kFourLane ? std::string("FourLane")
                                                                    : std::string("TwoLane");
                         });

}  // namespace
}  // namespace kelbrin
