// FormatValue: the texts of every parameter, the null results, the shared
// buffer and values far outside the ranges; and the number writers beneath.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/number_text.h"
#include "dsp/shaper.h"

namespace kelbrin {
namespace {

std::string Printf(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::string Text(int index, int value) {
  const char* p = FormatValue(index, value);
  return p ? std::string(p) : std::string("(null)");
}

TEST(FormatValue, TextsAtTheEndsAndDefaults) {
  struct Case {
    int index;
    int value;
    std::string text;
  };
  const Case cases[] = {
      {kMasterGain, 0, "-24.00 dB"},
      {kMasterGain, 64, "0.00 dB"},
      {kMasterGain, 128, "24.00 dB"},
      {kBypass, 0, "Off"},
      {kBypass, 1, "On"},
      {kBypass, 7, "On"},
      {kAttack, 0, "-64"},
      {kAttack, 64, "0"},
      {kAttack, 128, "64"},
      {kSustain, 0, "-64"},
      {kSustain, 64, "0"},
      {kSustain, 128, "64"},
      {kEnvFollower, 0, "Peak"},
      {kEnvFollower, 1, "Hilbert"},
      {kTC1a, 0, "1.00"},
      {kTC1a, 52, Printf("%1.2f", std::pow(1000.0, 52.0 / 128.0))},
      {kTC1a, 128, "1000.00"},
      {kTC1r, 0, "1.00"},
      {kTC1r, 29, Printf("%1.2f", std::pow(1000.0, 29.0 / 128.0))},
      {kTC1r, 128, "1000.00"},
      {kTC2a, 0, "0.10"},
      {kTC2a, 108, Printf("%1.2f", 0.1 * std::pow(100.0, 108.0 / 128.0))},
      {kTC2a, 128, "10.00"},
      {kTC2r, 0, "0.10"},
      {kTC2r, 76, Printf("%1.2f", 0.1 * std::pow(100.0, 76.0 / 128.0))},
      {kTC2r, 128, "10.00"},
      {kRa, 0, "10.00"},
      {kRa, 85, Printf("%1.2f", 10.0 * std::pow(1000.0, 85.0 / 128.0))},
      {kRa, 128, "10000.00"},
      {kRr, 0, "10.00"},
      {kRr, 88, Printf("%1.2f", 10.0 * std::pow(1000.0, 88.0 / 128.0))},
      {kRr, 128, "10000.00"},
      {kDelay, 0, "1"},
      {kDelay, 36, "145"},
      {kDelay, 128, "513"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(c.index, c.value), c.text) << c.index << " " << c.value;
  // The hand-written values of the defaults, as a check on the table above.
  EXPECT_EQ(Text(kTC1a, 52), "16.55");
  EXPECT_EQ(Text(kRa, 85), "982.17");
}

// The text printf writes for a parameter value, as the format table gives it.
std::string Standard(int index, int v) {
  switch (index) {
    case kMasterGain: return Printf("%1.2f dB", (double(v) - 64) * 0.375);
    case kBypass: return v ? "On" : "Off";
    case kAttack:
    case kSustain: return std::to_string(int64_t(v) - 64);
    case kEnvFollower: return v ? "Hilbert" : "Peak";
    case kTC1a:
    case kTC1r: return Printf("%1.2f", std::pow(1000.0, v * 0.0078125));
    case kTC2a:
    case kTC2r: return Printf("%1.2f", std::pow(100.0, v * 0.0078125) * 0.1);
    case kRa:
    case kRr: return Printf("%1.2f", std::pow(1000.0, v * 0.0078125) * 10.0);
    case kDelay: return std::to_string(int64_t(v) * 4 + 1);
    default: return "(null)";
  }
}

// Every index at every value from -1000 to 1000, at the extremes and on a
// sweep across the whole 32-bit range: the printf text, or its first 15
// characters where it is longer than the buffer, always terminated inside it.
TEST(FormatValue, EveryIndexAtEveryValueReadsAsPrintf) {
  std::vector<int> values;
  for (int v = -1000; v <= 1000; ++v) values.push_back(v);
  for (int64_t v = INT_MIN; v <= INT_MAX; v += 1048573) values.push_back(int(v));
  for (const int v : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX, 470, 512, 832, 100000})
    values.push_back(v);
  const char* buffer = FormatValue(kDelay, 0);
  for (int index = 0; index < kParameterCount; ++index) {
    for (const int v : values) {
      const char* p = FormatValue(index, v);
      ASSERT_NE(p, nullptr);
      ASSERT_LT(strnlen(p, 16), 16u) << index << " " << v;
      if (index != kBypass && index != kEnvFollower) {
        ASSERT_EQ(p, buffer);
      }
      ASSERT_EQ(std::string(p), Standard(index, v).substr(0, 15)) << index << " " << v;
    }
  }
}

TEST(FormatValue, NullOutsideTheParameterIndices) {
  for (const int index : {12, 13, -1, INT_MIN, INT_MAX, 255})
    EXPECT_EQ(FormatValue(index, 0), nullptr) << index;
}

TEST(FormatValue, NumbersShareOneBufferWhileTheWordsAreConstants) {
  const char* first = FormatValue(kMasterGain, 64);
  ASSERT_STREQ(first, "0.00 dB");
  const char* on = FormatValue(kBypass, 1);
  EXPECT_STREQ(first, "0.00 dB");  // a word does not touch the buffer
  const char* second = FormatValue(kDelay, 36);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "145");
  EXPECT_STREQ(on, "On");
  EXPECT_STREQ(FormatValue(kEnvFollower, 0), "Peak");
  EXPECT_STREQ(FormatValue(kEnvFollower, -3), "Hilbert");
  EXPECT_STREQ(FormatValue(kBypass, INT_MIN), "On");
}

// The number writers alone, on doubles across the whole exponent range
// (random bit patterns, exact ties at two places, the ends of the range,
// subnormals, signed zeros, infinities and NaN) and on 64-bit integers, with
// buffers from 1 byte up.
TEST(NumberText, FixedTwoPlacesAsPrintfForAnyDouble) {
  std::vector<double> values = {0.0,     -0.0,   0.005,   0.015,    0.025,   -0.125,  0.375,
                                2.5e-3,  -23.625, 1e-300, 5e-324,   -5e-324, 9.995,   99.995,
                                0.5,     1.005,  1e15,    1e16,     1e22,    1e23,    DBL_MAX,
                                -DBL_MAX, DBL_MIN, 9007199254740992.0, 9007199254740993.0,
                                4503599627370495.5, HUGE_VAL, -HUGE_VAL, std::nan(""),
                                -std::nan("")};
  for (int k = -2000; k <= 2000; ++k) values.push_back(k / 8.0);  // every eighth: ties at 2 places
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    std::memcpy(&d, &x, sizeof d);
    values.push_back(d);
  }
  for (const double v : values) {
    char full[400];
    std::snprintf(full, sizeof full, "%.2f ms", v);
    for (const size_t size : {size_t(1), size_t(4), size_t(16), sizeof full}) {
      char text[sizeof full + 1];
      std::memset(text, '#', sizeof text);
      const size_t n = numtext::WriteFixed2(text, size, v, " ms");
      const std::string expected = std::string(full).substr(0, size - 1);
      ASSERT_EQ(std::string(text), expected) << std::hexfloat << v << " size " << size;
      ASSERT_EQ(n, expected.size());
      ASSERT_EQ(text[size], '#') << "wrote past the buffer";
    }
  }
}

TEST(NumberText, IntegersAsPrintf) {
  std::vector<int64_t> values = {0, 1, -1, 9, 10, -10, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (int64_t v = 1; v > 0 && v < INT64_MAX / 3; v = v * 3 + 1) {
    values.push_back(v);
    values.push_back(-v);
  }
  for (const int64_t v : values) {
    const std::string full = std::to_string(v);
    for (const size_t size : {size_t(1), size_t(3), size_t(16), size_t(32)}) {
      char text[32];
      numtext::WriteInteger(text, size, v);
      EXPECT_EQ(std::string(text), full.substr(0, size - 1)) << v << " size " << size;
    }
  }
}

}  // namespace
}  // namespace kelbrin
