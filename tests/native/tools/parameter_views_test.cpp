// Every view of the parameter table says what the table says: the machine's
// records as the host reads them, the LV2 controls and their TTL, and
// kelbrin's settings and `params`. A view that kept its own copy of a range
// or a default would fail here once the table changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dsp/parameter_table.h"
#include "lv2/controls.h"
#include "lv2/ttl.h"
#include "machine/info.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/parameters.h"

namespace kelbrin {
namespace {

TEST(ParameterViews, MachineRecordsAreTheTables) {
  ASSERT_EQ(kMachineInfo.parameterCount, kParameterCount);
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterRecord& p = Parameter(i);
    const ParameterInfo& r = *kMachineInfo.parameters[i];
    SCOPED_TRACE(p.name);
    EXPECT_FALSE(p.extra);
    EXPECT_EQ(r.kind, i == kBypass ? 1 : 2);
    EXPECT_STREQ(r.name, p.name);
    EXPECT_STREQ(r.description, p.description);
    EXPECT_EQ(r.minValue, 0);
    EXPECT_EQ(r.maxValue, p.maxValue);
    EXPECT_EQ(r.noValue, 255);
    EXPECT_EQ(r.flags, 2);
    EXPECT_EQ(r.defaultValue, p.defaultValue);
  }
  for (int i = kParameterCount; i < kTableSize; ++i) EXPECT_TRUE(Parameter(i).extra) << i;
}

// The number after `key` in the TTL block of the port called `symbol`.
double TtlNumber(const std::string& ttl, const char* symbol, const char* key) {
  const size_t port = ttl.find(std::string("lv2:symbol \"") + symbol + "\"");
  if (port == std::string::npos) return NAN;
  const size_t end = ttl.find(']', port);
  const size_t at = ttl.find(key, port);
  if (at == std::string::npos || at > end) return NAN;
  return std::strtod(ttl.c_str() + at + std::strlen(key), nullptr);
}

TEST(ParameterViews, Lv2ControlsAndTtlAreTheTables) {
  const std::string ttl = lv2::PluginsTtl("2.0.0");
  int k = 0;
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterRecord& p = Parameter(i);
    if (p.symbol == nullptr) continue;  // the host's own switch stands in
    SCOPED_TRACE(p.name);
    ASSERT_LT(k, lv2::kControlCount);
    const lv2::ControlInfo& c = lv2::kControls[k++];
    EXPECT_EQ(c.parameter, i);
    EXPECT_STREQ(c.symbol, p.symbol);
    EXPECT_STREQ(c.name, p.label);
    EXPECT_EQ(c.maxStep, p.maxValue);
    EXPECT_EQ(c.defaultStep, p.defaultValue);
    EXPECT_EQ(c.spacing, p.spacing);
    EXPECT_NE(ttl.find(std::string("lv2:name \"") + p.label + "\""), std::string::npos);
    EXPECT_FLOAT_EQ(float(TtlNumber(ttl, p.symbol, "lv2:default ")),
                    float(p.value(p.defaultValue)));
    EXPECT_FLOAT_EQ(float(TtlNumber(ttl, p.symbol, "lv2:minimum ")), float(p.value(0)));
    EXPECT_FLOAT_EQ(float(TtlNumber(ttl, p.symbol, "lv2:maximum ")), float(p.value(p.maxValue)));
  }
  EXPECT_EQ(k, lv2::kControlCount);
}

TEST(ParameterViews, KelbrinSettingsAndParamsAreTheTables) {
  const GlobalValues first = tool::DefaultTick();
  const std::string json = tool::ParameterJson();
  const std::string table = tool::ParameterTable();
  for (int i = 0; i < kTableSize; ++i) {
    const ParameterRecord& p = Parameter(i);
    SCOPED_TRACE(p.name);
    if (i < kParameterCount) {
      EXPECT_EQ(first.values[i], p.defaultValue);
    }
    // Every byte of the range and no other.
    EXPECT_EQ(tool::ParseSetting(std::string(p.name) + "=0").value, 0);
    const tool::ParameterSetting top =
        tool::ParseSetting(std::string(p.name) + "=" + std::to_string(p.maxValue));
    EXPECT_EQ(top.index, i);
    EXPECT_EQ(top.value, p.maxValue);
    EXPECT_THROW(tool::ParseSetting(std::string(p.name) + "=" + std::to_string(p.maxValue + 1)),
                 tool::ToolError);
    // The default's value in the unit comes back as the default.
    char value[64];
    std::snprintf(value, sizeof value, "%s=%+.6f%s", p.name, p.value(p.defaultValue),
                  UnitSymbol(p.unit));
    if (p.unit != Unit::kNone && p.text != TextForm::kOffOrFixed2) {
      EXPECT_EQ(tool::ParseSetting(value).value, p.defaultValue) << value;
    }
    // The listing's row: name, range, default, and the text at the default.
    char row[160];
    std::snprintf(row, sizeof row, "%-12s 0..%-4d %-7d  ", p.name, p.maxValue, p.defaultValue);
    EXPECT_NE(table.find(row), std::string::npos) << row;
    EXPECT_NE(table.find(FormatParameterText(i, p.defaultValue)), std::string::npos);
    if (i >= kParameterCount) continue;
    const std::string entry =
        "\"name\": \"" + std::string(p.name) + "\", \"description\": \"" + p.description +
        "\", \"min\": 0, \"max\": " + std::to_string(p.maxValue) +
        ", \"default\": " + std::to_string(p.defaultValue) + ",\n   \"text\": {\"min\": \"" +
        FormatValue(i, 0) + "\", \"default\": \"";
    EXPECT_NE(json.find(entry + FormatValue(i, p.defaultValue) + "\""), std::string::npos) << entry;
  }
}

// The LV2 versions from the project's: even minor versions that rise with
// the project's minor and major version, the patch as the micro version.
TEST(ProjectVersion, GivesTheLv2Versions) {
  const struct {
    const char* version;
    const char* minor;
    const char* micro;
  } cases[] = {
      {"2.0.0", "lv2:minorVersion 2 ;", "lv2:microVersion 0 ;"},
      {"2.0.3", "lv2:minorVersion 2 ;", "lv2:microVersion 3 ;"},
      {"2.1.0", "lv2:minorVersion 4 ;", "lv2:microVersion 0 ;"},
      {"2.13.2", "lv2:minorVersion 28 ;", "lv2:microVersion 2 ;"},
      {"3.0.0", "lv2:minorVersion 2002 ;", "lv2:microVersion 0 ;"},
  };
  for (const auto& c : cases) {
    const std::string ttl = lv2::PluginsTtl(c.version);
    EXPECT_NE(ttl.find(std::string("doap:revision \"") + c.version + "\""), std::string::npos);
    EXPECT_NE(ttl.find(c.minor), std::string::npos) << c.version;
    EXPECT_NE(ttl.find(c.micro), std::string::npos) << c.version;
  }
}

// The ranges in the units, as users read them in `kelbrin params`.
TEST(ParameterViews, RangesInTheUnits) {
  const std::string json = tool::ParameterJson();
  const std::string table = tool::ParameterTable();
  const struct {
    const char* name;
    const char* unit;
    const char* range;
  } cases[] = {
      {"MasterGain", "dB", "-24..+24 dB"},
      {"Bypass", "", "off, on"},
      {"Attack", "", "-64..+64 from the centre 64"},
      {"Sustain", "", "-64..+64 from the centre 64"},
      {"EnvFollower", "", "peak, hilbert"},
      {"TC1a", "Hz", "1..1000 Hz"},
      {"TC2r", "Hz", "0.1..10 Hz"},
      {"Ra", "ms", "0.23..226.76 ms"},
      {"Delay", "ms", "0.02..11.63 ms"},
      {"Mix", "%", "0..100 %"},
      {"DetectorHP", "Hz", "off, 20..500 Hz"},
  };
  for (const auto& c : cases) {
    const bool extra = Parameter(tool::FindParameter(c.name)).extra;
    const std::string entry = "\"unit\": \"" + std::string(c.unit) + "\", \"range\": \"" + c.range + "\"";
    if (!extra) {
      EXPECT_NE(json.find(entry), std::string::npos) << entry;
    }
    char row[96];
    std::snprintf(row, sizeof row, "%-12s %-5s %-28s ", c.name, c.unit[0] ? c.unit : "-", c.range);
    EXPECT_NE(table.find(row), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace kelbrin
