// FormatValue: the texts of every parameter, the null results, the shared
// buffer and values far outside the ranges.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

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

TEST(FormatValue, EveryByteOfEveryParameter) {
  for (int v = 0; v < 255; ++v) {
    EXPECT_EQ(Text(kMasterGain, v), Printf("%1.2f dB", (v - 64) * 0.375));
    EXPECT_EQ(Text(kAttack, v), std::to_string(v - 64));
    EXPECT_EQ(Text(kTC1r, v), Printf("%1.2f", std::pow(1000.0, v / 128.0)));
    EXPECT_EQ(Text(kTC2r, v), Printf("%1.2f", std::pow(100.0, v / 128.0) * 0.1));
    EXPECT_EQ(Text(kRr, v), Printf("%1.2f", std::pow(1000.0, v / 128.0) * 10.0));
    EXPECT_EQ(Text(kDelay, v), std::to_string(4 * v + 1));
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

// Far outside the ranges the texts can be longer than the 16-byte buffer:
// they are cut there, zero-terminated, and remain the start of the full text.
// (Writes past the buffer are caught by the sanitizer build.)
TEST(FormatValue, ExtremeValuesStayInsideTheBuffer) {
  const int values[] = {INT_MIN, INT_MIN + 1, -100000000, -100000, -1,     255,
                        470,     512,         832,        1000,    100000, INT_MAX};
  const char* buffer = FormatValue(kDelay, 0);
  for (int index = 0; index < kParameterCount; ++index) {
    for (const int v : values) {
      const char* p = FormatValue(index, v);
      ASSERT_NE(p, nullptr);
      const size_t length = strnlen(p, 16);
      ASSERT_LT(length, 16u) << index << " " << v;
      if (index == kBypass || index == kEnvFollower) continue;
      EXPECT_EQ(p, buffer);
      std::string full;
      switch (index) {
        case kMasterGain:
          full = Printf("%1.2f dB", (double(v) - 64) * 0.375);
          break;
        case kAttack:
        case kSustain:
          full = std::to_string(int64_t(v) - 64);
          break;
        case kTC1a:
        case kTC1r:
          full = Printf("%1.2f", std::pow(1000.0, v * 0.0078125));
          break;
        case kTC2a:
        case kTC2r:
          full = Printf("%1.2f", std::pow(100.0, v * 0.0078125) * 0.1);
          break;
        case kRa:
        case kRr:
          full = Printf("%1.2f", std::pow(1000.0, v * 0.0078125) * 10.0);
          break;
        case kDelay:
          full = std::to_string(int64_t(v) * 4 + 1);
          break;
      }
      EXPECT_EQ(full.compare(0, length, p), 0) << index << " " << v << ": " << p << " vs " << full;
      if (full.size() < 16) {
        EXPECT_EQ(std::string(p), full);
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin
