/*
 * Turns settings typed as NAME=VALUE into a parameter index and a raw step, and prints parameters
 * back as text, a plain table or JSON. Parsing looks the name up in the parameter table, then
 * tries the value as a word, as a bare byte and as a number with a unit; a failure at any stage
 * throws a usage error that says what would be accepted. The parsed settings feed both the tick
 * given to the machine and the echo line shown to the user. Indexes below kParameterCount are the
 * machine's own, the rest up to kTableSize are extras.
 */
#include "tools/kelbrin/parameters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <memory>
#include <mutex>

#include "dsp/parameter_table.h"
#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char above 127 can become.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string RangeText(const ParameterRecord& p) { return "0.." + std::to_string(p.maxValue); }

}  // namespace

// Counts the insertions, deletions and substitutions that turn one text into the other, ignoring
// case: "attak" to "Attack" is 1, "attack" to "Attack" is 0.
int EditDistance(std::string_view a, std::string_view b) {
  // One row of the Levenshtein table at a time.
  std::vector<int> row(b.size() + 1);
  // From an empty prefix of a, reaching the first j characters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's entry one column to the left, which the inner loop has already
    // overwritten in row by the time it is needed.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      const int cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      // The cheapest of dropping a character of a, inserting one of b, or matching the two, which
      // is free when they are equal.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The match is exact and case-sensitive, so "attack" does not find Attack; it only leads to the
// suggestion. The search covers the extras too, so the index may be kParameterCount or more.
int FindParameter(std::string_view name) {
  for (int i = 0; i < kTableSize; ++i)
    if (name == Parameter(i).name) return i;
  return -1;
}

std::string NearestParameterName(std::string_view name) {
  // A name that holds what was typed ("gain" in MasterGain) beats any
  // distance; otherwise the fewest edits.
  const auto contains = [](std::string_view whole, std::string_view part) {
    // One or two letters would turn up inside too many names to be a useful hint, so they are left
    // to the edit distance.
    if (part.size() < 3 || part.size() > whole.size()) return false;
    // A distance of 0 between pieces of equal length serves as a comparison that ignores case.
    for (size_t at = 0; at + part.size() <= whole.size(); ++at)
      if (EditDistance(whole.substr(at, part.size()), part) == 0) return true;
    return false;
  };
  int best = -1;
  int bestScore = 0;
  for (int i = 0; i < kTableSize; ++i) {
    const char* candidate = Parameter(i).name;
    // -1 lies below any real distance, so a containing name wins wherever it stands in the table.
    // The strict comparison below keeps the earlier entry on a tie.
    const int score = contains(candidate, name) ? -1 : EditDistance(name, candidate);
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return Parameter(best).name;
}

namespace {

// Text that is all white space comes back empty, which ParseSetting relies on to refuse "Name= ".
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

// "%.2f" without trailing zeros: "-24", "0.1", "226.76"; `sign` writes "+"
// before a positive number.
std::string Short(double x, bool sign) {
  char text[48];
  std::snprintf(text, sizeof text, sign ? "%+.2f" : "%.2f", x);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  // The two decimals guarantee a point that stops the loop above: "100.00" becomes "100." and then
  // "100", never "1".
  if (out.back() == '.') out.pop_back();
  return out;
}

bool IsWords(const ParameterRecord& p) { return p.text == TextForm::kWords; }
// A step of 0 that is called "off" rather than a value (the detector's high-pass).
bool OffAtZero(const ParameterRecord& p) { return p.text == TextForm::kOffOrFixed2; }

// The range in the unit: "-24..+24 dB", "off, on", "off, 20..500 Hz".
std::string UnitRange(const ParameterRecord& p) {
  if (IsWords(p)) return LowerText(p.words[0]) + ", " + LowerText(p.words[1]);
  // Step 0 is shown as its word, so the numeric range begins at step 1.
  const int first = OffAtZero(p) ? 1 : 0;
  // A range that begins below zero shows signs at both ends, so that "+24" reads as a value and
  // not as a raw byte.
  const bool sign = p.value(0) < 0.0;
  std::string out = OffAtZero(p) ? LowerText(p.words[0]) + ", " : "";
  out += Short(p.value(first), sign) + ".." + Short(p.value(p.maxValue), sign);
  if (UnitSymbol(p.unit)[0] != '\0') out += std::string(" ") + UnitSymbol(p.unit);
  return out + p.rangeNote;
}

// The law from the byte v, with the range of the working value where the
// law's text does not make it plain.
std::string LawText(const ParameterRecord& p) {
  std::string out = p.lawText;
  if (p.lawRangeInText)
    out += ": " + Short(p.law(0), false) + ".." + Short(p.law(p.maxValue), false);
  return out;
}

// A decimal number, optionally signed, then a unit of letters or "%":
// "+6dB", "16.5 Hz", "50%", "-20". False when `text` is not of that form.
bool SplitNumber(const std::string& text, double& number, std::string& unit, bool& signed_) {
  // The sign is taken off by hand because std::from_chars refuses a leading "+". It is also
  // reported to the caller, for whom "+46" and "46" mean different things.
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
  // Only digits and points get here, so "inf" and "nan" are ruled out. "1.2.3" fails because
  // parsing stops at the second point, and "1e3" fails below because its unit would be "e3".
  const auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last || !std::isfinite(number)) return false;
  if (negative) number = -number;
  unit = LowerText(Trimmed(std::string_view(text).substr(at)));
  for (char c : unit)
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '%') return false;
  return true;
}

std::string ValueText(int index, int value) {
  // FormatValue writes one buffer for the whole process: renders in
  // parallel take turns.
  static std::mutex formatting;
  const std::lock_guard<std::mutex> hold(formatting);
  const char* t = FormatParameterText(index, value);
  // The copy is made before the lock is released, so no other thread can overwrite the buffer
  // while it is read.
  return t ? t : "";
}

}  // namespace

// The order of the attempts decides the meaning: words first, then a number without sign or unit
// as the raw byte, then everything else as a value in the unit. The text as typed is kept in the
// result for SettingText.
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
                     "? (kelbrin params lists them all)");
  const ParameterRecord& p = Parameter(index);
  const std::string unitRange = UnitRange(p);
  const char* unitName = UnitSymbol(p.unit);
  const auto outOfRange = [&] {
    return UsageError("value of " + Quoted(text) + " is out of range: " + p.name + " takes " +
                      RangeText(p) + " or " + unitRange);
  };
  const auto malformed = [&] {
    return UsageError("malformed setting " + Quoted(text) + ": " + p.name + " takes a whole number in " +
                      RangeText(p) + " or a value such as " + p.accepts);
  };

  // Words: a switch's positions, or "off" for a step of 0 that means off.
  const std::string word = LowerText(given);
  // A switch still takes its raw byte as well, since a number falls through to the code below.
  if ((IsWords(p) || OffAtZero(p)) && word == LowerText(p.words[0])) return {index, 0, given};
  if (IsWords(p) && word == LowerText(p.words[1])) return {index, 1, given};

  double number = 0.0;
  std::string suffix;
  bool hasSign = false;
  if (!SplitNumber(given, number, suffix, hasSign)) throw malformed();

  // The raw byte: a whole number without sign or unit.
  if (suffix.empty() && !hasSign) {
    // Parsed again from the whole text as an integer: "3.5" stops at the point and is malformed,
    // while a number too long for a long is reported as out of range.
    long value = 0;
    const auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), value);
    if (ec == std::errc::result_out_of_range) throw outOfRange();
    if (ec != std::errc() || end != given.data() + given.size()) throw malformed();
    if (value < 0 || value > p.maxValue) throw outOfRange();
    return {index, static_cast<int>(value), given};
  }

  // A value in the parameter's unit.
  double target = number;
  bool unitFits = false;
  switch (p.unit) {
    case Unit::kDecibel: unitFits = suffix == "db"; break;
    // The sign is required, since a bare number has already been taken as the byte.
    case Unit::kSteps: unitFits = suffix.empty() && hasSign; break;
    // Without a unit there is nothing to convert, so only bytes and words are accepted and a
    // signed number is malformed.
    case Unit::kNone: break;
    case Unit::kHertz:
      unitFits = suffix == "hz" || suffix == "khz";
      // The table works in Hz: "0.5khz" becomes 500.
      if (suffix == "khz") target *= 1000.0;
      break;
    case Unit::kMillisecond:
      unitFits = suffix == "ms" || suffix == "s";
      // The table works in milliseconds: "0.2s" becomes 200.
      if (suffix == "s") target *= 1000.0;
      break;
    case Unit::kPercent: unitFits = suffix == "%"; break;
  }
  if (!unitFits) {
    if (unitName[0] != '\0' && suffix.empty())
      throw UsageError("malformed setting " + Quoted(text) + ": a signed value of " + p.name +
                       " needs its unit, " + unitName + " (for example " + p.accepts + ")");
    throw malformed();
  }
  // The target need not fall exactly on a step; the nearest one is taken, and SettingText then
  // shows the step actually used.
  const NearestStep nearest = FindNearestStep(p, target);
  if (!nearest.inRange) throw outOfRange();
  return {index, nearest.step, given};
}

std::string SettingText(const ParameterSetting& s) {
  const ParameterRecord& p = Parameter(s.index);
  std::string text = ValueText(s.index, s.value);
  char line[96];
  // A whole number that may be negative reads as a distance: "+46".
  if (p.text == TextForm::kInteger && p.value(0) < 0.0) {
    std::snprintf(line, sizeof line, "%+lld", static_cast<long long>(p.shown(s.value)));
    text = line;
  }
  if (p.textUnit[0] != '\0') text += std::string(" ") + p.textUnit;
  // A text in other units than the user's (samples for milliseconds) says both.
  if (p.shown != nullptr && p.shown != p.value) {
    std::snprintf(line, sizeof line, " = %.2f %s", p.value(s.value), UnitSymbol(p.unit));
    text += line;
  }
  const std::string byte = std::to_string(s.value);
  std::string out = std::string(p.name) + "=";
  // The typed text is shown only when it differs from the byte: "110" prints as "110 (...)", but
  // "0110" as "0110 -> 110 (...)".
  if (!s.typed.empty() && s.typed != byte) out += s.typed + " -> ";
  return out + byte + " (" + text + ")";
}

GlobalValues DefaultTick() { return kDefaultValues; }

// Parameters not named hold kNoValue rather than a default. A parameter set twice keeps its last
// value, and extras are skipped because the tick has no slot for them.
GlobalValues SettingsTick(const std::vector<ParameterSetting>& settings) {
  GlobalValues tick{};
  std::fill(std::begin(tick.values), std::end(tick.values), kNoValue);
  for (const ParameterSetting& s : settings)
    if (s.index < kParameterCount) tick.values[s.index] = static_cast<uint8_t>(s.value);
  return tick;
}

std::string ParameterTable() {
  // The texts come from the machine's own FormatValue, as the host shows them.
  std::string out;
  // One buffer serves every row, so each is appended to the output before the next is formatted. A
  // longer row would be cut at the buffer's end, newline included.
  char line[320];
  const auto texts = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const ParameterRecord& p = Parameter(i);
      // The column widths here and in units must match those of the header lines below, or the
      // columns drift apart.
      std::snprintf(line, sizeof line, "%-12s %-7s %-7d  %-10s %-11s %-10s  %s\n", p.name,
                    RangeText(p).c_str(), p.defaultValue, ValueText(i, 0).c_str(),
                    ValueText(i, p.defaultValue).c_str(), ValueText(i, p.maxValue).c_str(),
                    p.description);
      out += line;
    }
  };
  const auto units = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const ParameterRecord& p = Parameter(i);
      const char* unit = UnitSymbol(p.unit);
      std::snprintf(line, sizeof line, "%-12s %-5s %-28s %-30s %s\n", p.name, unit[0] ? unit : "-",
                    UnitRange(p).c_str(), p.accepts, LawText(p).c_str());
      out += line;
    }
  };
  std::snprintf(line, sizeof line, "%-12s %-7s %-7s  %-10s %-11s %-10s  %s\n", "Name", "Range",
                "Default", "At min", "At default", "At max", "Description");
  out += line;
  texts(0, kParameterCount);
  out += "\nUnits and laws of the byte v (--set takes the byte or a value in the unit,\n"
         "taken to the nearest byte):\n";
  std::snprintf(line, sizeof line, "%-12s %-5s %-28s %-30s %s\n", "Name", "Unit", "Range",
                "Also takes", "Law");
  out += line;
  units(0, kParameterCount);
  out +=
      "\nThe value texts are the host's: MasterGain in dB; Attack and Sustain as the\n"
      "distance from the centre 64; TC1a, TC1r, TC2a, TC2r smoother cutoffs in Hz; Ra\n"
      "and Rr release times and Delay the look-ahead in samples at 44100 Hz. The\n"
      "machine scales those times to the file's rate, so a time in ms means the same\n"
      "at every rate (Delay=3.3ms is 145 frames at 44.1 kHz, 157 at 48 kHz).\n";
  out += "\nExtras of kelbrin and the LV2 plugin, which the machine does not have:\n";
  // The extras reuse the same two row printers, without headers of their own.
  texts(kParameterCount, kTableSize);
  units(kParameterCount, kTableSize);
  return out;
}

namespace {
// Escapes quotes and backslashes only, so the texts passed in must hold no control characters,
// which JSON does not allow raw in a string.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

// Lists the machine's own parameters only, without the extras. The minimum is written as a fixed 0
// because steps are counted from 0, and the last entry gets no comma, as JSON requires.
std::string ParameterJson() {
  std::string out = "[\n";
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterRecord& p = Parameter(i);
    out += "  {\"index\": " + std::to_string(i) + ", \"name\": " + JsonString(p.name) +
           ", \"description\": " + JsonString(p.description) + ", \"min\": 0, \"max\": " +
           std::to_string(p.maxValue) + ", \"default\": " + std::to_string(p.defaultValue) +
           ",\n   \"text\": {\"min\": " + JsonString(ValueText(i, 0)) + ", \"default\": " +
           JsonString(ValueText(i, p.defaultValue)) + ", \"max\": " +
           JsonString(ValueText(i, p.maxValue)) + "},\n   \"unit\": " +
           JsonString(UnitSymbol(p.unit)) + ", \"range\": " + JsonString(UnitRange(p)) +
           ", \"law\": " + JsonString(LawText(p)) + ", \"accepts\": " + JsonString(p.accepts) +
           "}" + (i + 1 < kParameterCount ? "," : "") + "\n";
  }
  return out + "]\n";
}

}  // namespace kelbrin::tool
