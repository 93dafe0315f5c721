// FastPow against the math library's pow over the ratios and exponents the
// gain law meets, and its exact cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/fast_pow.h"
#include "dsp/laws.h"
#include "tests/native/perf/test_signals.h"

namespace kelbrin {
namespace {

// Measures how far FastPow lies from std::pow in units in the last place and, where the AVX2
// kernel is built, checks that it returns the same bits as the portable one. Exponents and Ratios
// build the input grid; the first test feeds it to FastPowChunk in chunks of at most 32 and passes
// each result with the library's to DoubleUlps. The kernel comparison takes the same ratios with a
// few exponents. The other tests use picked inputs where overflow, infinity, NaN, a base of 1 or
// an exponent of 0 decides the result.
int64_t DoubleUlps(double a, double b) {
  auto ordered = [](double d) {
    int64_t i;
    std::memcpy(&i, &d, 8);
    // Read as integers, the bits of negative doubles grow as the value falls, so they are
    // mirrored: -0.0 becomes 0, like +0.0, and the next double below it becomes -1. A difference
    // of two ordered values then counts steps between doubles.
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
  for (double x = -4.8; x <= 12.5; x += 0.173) e.push_back(x);
  return e;
}

// Ratios from 1 to about 1e11: spread evenly in the logarithm, the floats
// just above 1, the powers of two and their neighbours (the table's
// interval edges), and the ends of the mantissa intervals.
std::vector<float> Ratios() {
  std::vector<float> r;
  signals::Noise noise(99);
  for (int i = 0; i < 3000; ++i)
    r.push_back(static_cast<float>(std::exp((noise.Next() + 1.0) * 0.5 * std::log(1e11))));
  float f = 1.0f;
  for (int i = 0; i < 40; ++i) r.push_back(f = std::nextafter(f, 2.0f));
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
  // The float just below 1 enters twice, from k = 0 and from i = 0. Both are dropped here, which
  // keeps every ratio at 1 or more.
  std::vector<float> out;
  for (float x : r)
    if (x >= 1.0f) out.push_back(x);
  return out;
}

TEST(FastPow, WithinTwoUlpsOfTheLibraryOverTheGainRange) {
  const std::vector<float> ratios = Ratios();
  int64_t worst = 0;
  size_t cases = 0, exact = 0;
  for (double e : Exponents()) {
    for (size_t i = 0; i < ratios.size(); i += 32) {
      const int n = int(std::min<size_t>(32, ratios.size() - i));
      double out[32];
      FastPowChunk(&ratios[i], e, n, out);
      for (int j = 0; j < n; ++j) {
        const double want = std::pow(double(ratios[i + j]), e);
        const int64_t u = DoubleUlps(out[j], want);
        worst = std::max(worst, u);
        exact += u == 0;
        ++cases;
        ASSERT_LE(u, 2) << "pow(" << ratios[i + j] << ", " << e << ") = " << want << ", got "
                        << out[j];
      }
    }
  }
  std::printf("fast pow: %zu cases, %zu equal to the library, at most %lld ulp apart\n", cases,
              exact, static_cast<long long>(worst));
  // The limit of 2 alone would accept a result that is one ulp off every time; this count rejects
  // it.
  EXPECT_GT(exact, cases / 2);  // mostly the same double
}

#if KELBRIN_FAST_POW_AVX2
TEST(FastPow, FourLaneKernelGivesTheTwoLaneKernelsDoubles) {
  if (!fastpow::Avx2Available()) GTEST_SKIP() << "no AVX2 here";
  const std::vector<float> ratios = Ratios();
  for (double e : {-4.78, -2.0, -0.011, 0.37, 1.0, 1.42, 8.8, 12.5}) {
    for (size_t i = 0; i + 32 <= ratios.size(); i += 32) {
      // 1, 3 and 5 are multiples of neither two nor four, so both lane widths meet a partly filled
      // last vector.
      for (int n : {1, 3, 5, 32}) {
        double a[32], b[32];
        const uint32_t okA = fastpow::LanesPortable(&ratios[i], e, n, a);
        const uint32_t okB = fastpow::FastPowLanesAvx2(&ratios[i], e, n, b);
        // Only the bits of the first n lanes are compared: n = 5 gives 0x1f. Shifting a 32-bit
        // value by 32 is undefined, so the full chunk has its mask written out.
        const uint32_t lanes = n == 32 ? 0xffffffffu : (1u << n) - 1u;
        ASSERT_EQ(okA & lanes, okB & lanes);
        ASSERT_EQ(std::memcmp(a, b, sizeof(double) * size_t(n)), 0) << e << " at " << i;
      }
    }
  }
}
#endif

TEST(FastPow, LargeAndNonFiniteRatiosAgreeWithTheLibrary) {
  std::vector<float> big = {1e11f, 1e15f, 3.4e38f, FLT_MAX, 1e20f, 7.7e33f};
  for (int k = 37; k < 128; k += 5) big.push_back(std::ldexp(1.3f, k));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (double e : {-4.78, -2.0, -0.3, 0.01, 1.0, 1.42, 8.8, 12.5}) {
    for (float r : big) {
      const double want = std::pow(double(r), e);
      const double got = FastPow(r, e);
      // An ulp distance means little at infinity or below the normal range, so equality is
      // required there. With these inputs only infinity occurs: FLT_MAX^8.8 would be near 1e339,
      // while FLT_MAX^-4.78 is still about 1e-184.
      if (std::isinf(want) || want == 0.0 || want < DBL_MIN)
        EXPECT_EQ(got, want) << r << " ^ " << e;
      else
        EXPECT_LE(DoubleUlps(got, want), 2) << r << " ^ " << e;
    }
    EXPECT_EQ(FastPow(inf, e), std::pow(double(inf), e)) << e;
    EXPECT_TRUE(std::isnan(FastPow(nan, e))) << e;
  }
}

TEST(FastPow, ExactCasesAreThoseOfTheLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double e : {0.0, -0.0, -4.78, 1e-300, 12.5, 1e300, inf, -inf, nan}) {
    // pow defines 1 to any exponent as 1, even for a NaN exponent, so plain equality works for the
    // whole list.
    EXPECT_EQ(FastPow(1.0f, e), 1.0) << e;
    EXPECT_EQ(FastPow(1.0f, e), std::pow(1.0, e)) << e;
  }
  for (float r : {1.0f, 1.5f, 1e11f, FLT_MAX, std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(FastPow(r, 0.0), 1.0) << r;
    EXPECT_EQ(FastPow(r, 0.0), std::pow(double(r), 0.0)) << r;
  }
  // A ratio of 1 among others in one chunk stays exactly 1.
  float r[32];
  for (int i = 0; i < 32; ++i) r[i] = i % 3 == 0 ? 1.0f : 1.0f + 0.25f * float(i);
  double out[32];
  FastPowChunk(r, 1.7, 32, out);
  for (int i = 0; i < 32; ++i) {
    if (i % 3 == 0)
      EXPECT_EQ(out[i], 1.0) << i;
    else
      EXPECT_EQ(out[i], FastPow(r[i], 1.7)) << i;  // lanes are independent
  }
}

}  // namespace
}  // namespace kelbrin
