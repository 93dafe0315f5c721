#include "tools/kelbrin/parameters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <memory>
#include <mutex>

#include "dsp/laws.h"

#include "machine/info.h"
#include "machine/machine.h"
#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string RangeText(const ParameterInfo& p) {
  return std::to_string(p.minValue) + ".." + std::to_string(p.maxValue);
}

}  // namespace

int EditDistance(std::string_view a, std::string_view b) {
  // One row of the Levenshtein table at a time.
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      const int cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

int FindParameter(std::string_view name) {
  for (int i = 0; i < kParameterCount; ++i)
    if (name == kParameters[i].name) return i;
  return -1;
}

std::string NearestParameterName(std::string_view name) {
  // A name that holds what was typed ("gain" in MasterGain) beats any
  // distance; otherwise the fewest edits.
  const auto contains = [](std::string_view whole, std::string_view part) {
    if (part.size() < 3 || part.size() > whole.size()) return false;
    for (size_t at = 0; at + part.size() <= whole.size(); ++at)
      if (EditDistance(whole.substr(at, part.size()), part) == 0) return true;
    return false;
  };
  int best = -1;
  int bestScore = 0;
  for (int i = 0; i < kParameterCount; ++i) {
    const int score = contains(kParameters[i].name, name) ? -1 : EditDistance(name, kParameters[i].name);
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return kParameters[best].name;
}

namespace {

enum class Kind { kDb, kSwitch, kDistance, kMode, kFastHz, kSlowHz, kTime, kDelay };

constexpr Kind kKinds[kParameterCount] = {
    Kind::kDb,     Kind::kSwitch, Kind::kDistance, Kind::kDistance, Kind::kMode,
    Kind::kFastHz, Kind::kFastHz, Kind::kSlowHz,   Kind::kSlowHz,   Kind::kTime,
    Kind::kTime,   Kind::kDelay};

constexpr ParameterUnit kUnits[kParameterCount] = {
    {"dB", "-24..+24 dB", "(v - 64) x 0.375 dB", "+6dB, -3.5dB"},
    {"", "off, on", "0 off, 1 on", "off, on"},
    {"", "-64..+64 from the centre 64", "exponent 4 f^2 above 64, -8 f^2 below, f = (v - 64) / 128: -2..1",
     "+46, -20 (distance from 64)"},
    {"", "-64..+64 from the centre 64", "exponent 2 g^2 above 64, 8 g^3 below, g = (v - 64) / 76: -4.78..1.42",
     "+46, -20 (distance from 64)"},
    {"", "peak, hilbert", "0 peak of the sample, 1 Hilbert magnitude", "peak, hilbert"},
    {"Hz", "1..1000 Hz", "1000^(v / 128) Hz", "16.5Hz, 1kHz"},
    {"Hz", "1..1000 Hz", "1000^(v / 128) Hz", "16.5Hz, 1kHz"},
    {"Hz", "0.1..10 Hz", "0.1 x 100^(v / 128) Hz", "2.5Hz"},
    {"Hz", "0.1..10 Hz", "0.1 x 100^(v / 128) Hz", "2.5Hz"},
    {"ms", "0.23..226.76 ms", "10 x 1000^(v / 128) samples at 44.1 kHz, scaled to the rate", "22ms, 0.1s"},
    {"ms", "0.23..226.76 ms", "10 x 1000^(v / 128) samples at 44.1 kHz, scaled to the rate", "22ms, 0.1s"},
    {"ms", "0.02..11.63 ms", "4 v + 1 samples at 44.1 kHz, scaled to the rate", "3.3ms"},
};

// The working value of byte v in the unit that users give: dB, distance,
// Hz, or ms for the times (which mean the same at every rate).
double UnitValue(Kind kind, int v) {
  switch (kind) {
    case Kind::kDb: return (v - 64) * 0.375;
    case Kind::kDistance: return v - 64;
    case Kind::kFastHz: return laws::FastCutoffHz(v);
    case Kind::kSlowHz: return laws::SlowCutoffHz(v);
    case Kind::kTime: return laws::ReleaseTime(v) / 44.1;
    case Kind::kDelay: return (4.0 * v + 1.0) / 44.1;
    case Kind::kSwitch:
    case Kind::kMode: return v;
  }
  return v;
}

bool Logarithmic(Kind kind) {
  return kind == Kind::kFastHz || kind == Kind::kSlowHz || kind == Kind::kTime;
}

std::string Trimmed(std::string_view s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The byte whose value is nearest `target` (by ratio for the exponential
// laws), or -1 when the target lies outside the ends of the range by more
// than half a step.
int NearestByte(const ParameterInfo& p, Kind kind, double target) {
  const bool logarithmic = Logarithmic(kind);
  if (logarithmic && !(target > 0.0)) return -1;
  const auto distance = [&](int v) {
    const double value = UnitValue(kind, v);
    return logarithmic ? std::fabs(std::log(value / target)) : std::fabs(value - target);
  };
  int best = p.minValue;
  for (int v = p.minValue + 1; v <= p.maxValue; ++v)
    if (distance(v) < distance(best)) best = v;
  // Beyond an end: allowed only within half the step next to that end.
  const auto halfStep = [&](int a, int b) { return 0.5 * std::fabs(logarithmic
      ? std::log(UnitValue(kind, b) / UnitValue(kind, a)) : UnitValue(kind, b) - UnitValue(kind, a)); };
  if (best == p.minValue && distance(best) > halfStep(p.minValue, p.minValue + 1) + 1e-9) return -1;
  if (best == p.maxValue && distance(best) > halfStep(p.maxValue - 1, p.maxValue) + 1e-9) return -1;
  return best;
}

// A decimal number, optionally signed, then a unit of letters: "+6dB",
// "16.5 Hz", "-20". False when `text` is not of that form.
bool SplitNumber(const std::string& text, double& number, std::string& unit, bool& signed_) {
  size_t at = 0;
  signed_ = !text.empty() && (text[0] == '+' || text[0] == '-');
  const bool negative = !text.empty() && text[0] == '-';
  if (signed_) ++at;
  const size_t digits = at;
  while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.'))
    ++at;
  if (at == digits) return false;
  const char* first = text.data() + digits;
  const char* last = text.data() + at;
  const auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last || !std::isfinite(number)) return false;
  if (negative) number = -number;
  unit = LowerText(Trimmed(std::string_view(text).substr(at)));
  for (char c : unit)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string ValueText(int index, int value) {
  // FormatValue writes one buffer for the whole process: renders in
  // parallel take turns.
  static std::mutex formatting;
  const std::lock_guard<std::mutex> hold(formatting);
  const char* t = FormatValue(index, value);
  return t ? t : "";
}

}  // namespace

const ParameterUnit& UnitOf(int index) { return kUnits[index]; }

ParameterSetting ParseSetting(std::string_view whole) {
  const std::string text = Trimmed(whole);
  const size_t eq = text.find('=');
  const std::string name = Trimmed(eq == std::string::npos ? text : text.substr(0, eq));
  const std::string given = eq == std::string::npos ? "" : Trimmed(text.substr(eq + 1));
  if (eq == std::string::npos || name.empty() || given.empty())
    throw UsageError("malformed setting " + Quoted(text) +
                     ": expected NAME=VALUE, for example Attack=110");

  const int index = FindParameter(name);
  if (index < 0)
    throw UsageError("unknown parameter " + Quoted(name) + "; did you mean " +
                     Quoted(NearestParameterName(name)) +
                     "? (kelbrin params lists all twelve)");
  const ParameterInfo& p = kParameters[index];
  const Kind kind = kKinds[index];
  const ParameterUnit& unit = kUnits[index];
  const auto outOfRange = [&] {
    return UsageError("value of " + Quoted(text) + " is out of range: " + p.name + " takes " +
                      RangeText(p) + " or " + unit.range);
  };
  const auto malformed = [&] {
    return UsageError("malformed setting " + Quoted(text) + ": " + p.name + " takes a whole number in " +
                      RangeText(p) + " or a value such as " + unit.accepts);
  };

  // Words.
  const std::string word = LowerText(given);
  if (kind == Kind::kSwitch && (word == "on" || word == "off"))
    return {index, word == "on" ? 1 : 0, given};
  if (kind == Kind::kMode && (word == "peak" || word == "hilbert"))
    return {index, word == "hilbert" ? 1 : 0, given};

  double number = 0.0;
  std::string suffix;
  bool hasSign = false;
  if (!SplitNumber(given, number, suffix, hasSign)) throw malformed();

  // The raw byte: a whole number without sign or unit.
  if (suffix.empty() && !hasSign) {
    long value = 0;
    const auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), value);
    if (ec == std::errc::result_out_of_range) throw outOfRange();
    if (ec != std::errc() || end != given.data() + given.size()) throw malformed();
    if (value < p.minValue || value > p.maxValue) throw outOfRange();
    return {index, static_cast<int>(value), given};
  }

  // A value in the parameter's unit.
  double target = number;
  bool unitFits = false;
  switch (kind) {
    case Kind::kDb: unitFits = suffix == "db"; break;
    case Kind::kDistance: unitFits = suffix.empty() && hasSign; break;
    case Kind::kFastHz:
    case Kind::kSlowHz:
      unitFits = suffix == "hz" || suffix == "khz";
      if (suffix == "khz") target *= 1000.0;
      break;
    case Kind::kTime:
    case Kind::kDelay:
      unitFits = suffix == "ms" || suffix == "s";
      if (suffix == "s") target *= 1000.0;
      break;
    case Kind::kSwitch:
    case Kind::kMode: break;
  }
  if (!unitFits) {
    if (unit.unit[0] != '\0' && suffix.empty())
      throw UsageError("malformed setting " + Quoted(text) + ": a signed value of " + p.name +
                       " needs its unit, " + unit.unit + " (for example " + unit.accepts + ")");
    throw UsageError("malformed setting " + Quoted(text) + ": " + p.name + " takes a whole number in " +
                     RangeText(p) + " or a value such as " + unit.accepts);
  }
  const int value = NearestByte(p, kind, target);
  if (value < 0) throw outOfRange();
  return {index, value, given};
}

std::string SettingText(const ParameterSetting& s) {
  const ParameterInfo& p = kParameters[s.index];
  const Kind kind = kKinds[s.index];
  std::string text = ValueText(s.index, s.value);
  char line[96];
  switch (kind) {
    case Kind::kDistance:
      std::snprintf(line, sizeof line, "%+d", s.value - 64);
      text = line;
      break;
    case Kind::kFastHz:
    case Kind::kSlowHz: text += " Hz"; break;
    case Kind::kTime:
      std::snprintf(line, sizeof line, " samples at 44.1 kHz = %.2f ms", UnitValue(kind, s.value));
      text += line;
      break;
    case Kind::kDelay:
      std::snprintf(line, sizeof line, " frames at 44.1 kHz = %.2f ms", UnitValue(kind, s.value));
      text += line;
      break;
    case Kind::kDb:
    case Kind::kSwitch:
    case Kind::kMode: break;
  }
  const std::string byte = std::to_string(s.value);
  std::string out = std::string(p.name) + "=";
  if (!s.typed.empty() && s.typed != byte) out += s.typed + " -> ";
  return out + byte + " (" + text + ")";
}

GlobalValues DefaultTick() {
  GlobalValues tick{};
  for (int i = 0; i < kParameterCount; ++i)
    tick.values[i] = static_cast<uint8_t>(kParameters[i].defaultValue);
  return tick;
}

GlobalValues SettingsTick(const std::vector<ParameterSetting>& settings) {
  GlobalValues tick{};
  std::fill(std::begin(tick.values), std::end(tick.values), kNoValue);
  for (const ParameterSetting& s : settings) tick.values[s.index] = static_cast<uint8_t>(s.value);
  return tick;
}

std::string ParameterTable() {
  // The texts come from the machine's own FormatValue, as the host shows them.
  std::string out;
  char line[320];
  std::snprintf(line, sizeof line, "%-12s %-7s %-7s  %-10s %-11s %-10s  %s\n", "Name", "Range",
                "Default", "At min", "At default", "At max", "Description");
  out += line;
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& p = kParameters[i];
    std::snprintf(line, sizeof line, "%-12s %-7s %-7d  %-10s %-11s %-10s  %s\n", p.name,
                  RangeText(p).c_str(), p.defaultValue, ValueText(i, p.minValue).c_str(),
                  ValueText(i, p.defaultValue).c_str(), ValueText(i, p.maxValue).c_str(),
                  p.description);
    out += line;
  }
  out += "\nUnits and laws of the byte v (--set takes the byte or a value in the unit,\n"
         "taken to the nearest byte):\n";
  std::snprintf(line, sizeof line, "%-12s %-5s %-28s %-30s %s\n", "Name", "Unit", "Range",
                "Also takes", "Law");
  out += line;
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterUnit& u = kUnits[i];
    std::snprintf(line, sizeof line, "%-12s %-5s %-28s %-30s %s\n", kParameters[i].name,
                  u.unit[0] ? u.unit : "-", u.range, u.accepts, u.law);
    out += line;
  }
  out +=
      "\nThe value texts are the host's: MasterGain in dB; Attack and Sustain as the\n"
      "distance from the centre 64; TC1a, TC1r, TC2a, TC2r smoother cutoffs in Hz; Ra\n"
      "and Rr release times and Delay the look-ahead in samples at 44100 Hz. The\n"
      "machine scales those times to the file's rate, so a time in ms means the same\n"
      "at every rate (Delay=3.3ms is 145 frames at 44.1 kHz, 157 at 48 kHz).\n";
  return out;
}

namespace {
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string ParameterJson() {
  std::string out = "[\n";
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& p = kParameters[i];
    const ParameterUnit& u = kUnits[i];
    out += "  {\"index\": " + std::to_string(i) + ", \"name\": " + JsonString(p.name) +
           ", \"description\": " + JsonString(p.description) + ", \"min\": " +
           std::to_string(p.minValue) + ", \"max\": " + std::to_string(p.maxValue) +
           ", \"default\": " + std::to_string(p.defaultValue) + ",\n   \"text\": {\"min\": " +
           JsonString(ValueText(i, p.minValue)) + ", \"default\": " +
           JsonString(ValueText(i, p.defaultValue)) + ", \"max\": " +
           JsonString(ValueText(i, p.maxValue)) + "},\n   \"unit\": " + JsonString(u.unit) +
           ", \"range\": " + JsonString(u.range) + ", \"law\": " + JsonString(u.law) +
           ", \"accepts\": " + JsonString(u.accepts) + "}" + (i + 1 < kParameterCount ? "," : "") +
           "\n";
  }
  return out + "]\n";
}

}  // namespace kelbrin::tool
