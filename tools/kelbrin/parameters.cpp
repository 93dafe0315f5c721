#include "tools/kelbrin/parameters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

#include "machine/info.h"
#include "machine/machine.h"
#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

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

ParameterSetting ParseSetting(std::string_view text) {
  const size_t eq = text.find('=');
  const std::string_view name = eq == std::string_view::npos ? text : text.substr(0, eq);
  const std::string_view number = eq == std::string_view::npos ? "" : text.substr(eq + 1);
  if (eq == std::string_view::npos || name.empty() || number.empty())
    throw UsageError("malformed setting " + Quoted(text) +
                     ": expected NAME=VALUE, for example Attack=110");

  const int index = FindParameter(name);
  if (index < 0)
    throw UsageError("unknown parameter " + Quoted(name) + "; did you mean " +
                     Quoted(NearestParameterName(name)) +
                     "? (kelbrin params lists all twelve)");
  const ParameterInfo& p = kParameters[index];

  long value = 0;
  const char* first = number.data();
  const char* last = first + number.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range)
    throw UsageError("value of " + Quoted(text) + " is out of range: " + p.name + " takes " +
                     RangeText(p));
  if (ec != std::errc() || end != last)
    throw UsageError("malformed setting " + Quoted(text) + ": the value of " + p.name +
                     " must be a whole number in " + RangeText(p));
  if (value < p.minValue || value > p.maxValue)
    throw UsageError("value of " + Quoted(text) + " is out of range: " + p.name + " takes " +
                     RangeText(p));
  return {index, static_cast<int>(value)};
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
  struct Destroyer {
    void operator()(ShaperMachine* m) const { m->Destroy(1); }
  };
  const std::unique_ptr<ShaperMachine, Destroyer> machine(CreateMachine());
  if (!machine) throw FileError("out of memory");
  const auto text = [&](int index, int value) {
    const char* t = machine->FormatValue(index, value);
    return std::string(t ? t : "");
  };

  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-12s %-7s %-7s  %-10s %-11s %-10s  %s\n", "Name", "Range",
                "Default", "At min", "At default", "At max", "Description");
  out += line;
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& p = kParameters[i];
    std::snprintf(line, sizeof line, "%-12s %-7s %-7d  %-10s %-11s %-10s  %s\n", p.name,
                  RangeText(p).c_str(), p.defaultValue, text(i, p.minValue).c_str(),
                  text(i, p.defaultValue).c_str(), text(i, p.maxValue).c_str(), p.description);
    out += line;
  }
  out +=
      "\nValues are the host's raw bytes (kelbrin render --set NAME=VALUE).\n"
      "MasterGain in dB; Attack and Sustain as the distance from the centre 64;\n"
      "TC1a, TC1r, TC2a, TC2r are smoother cutoffs in Hz; Ra and Rr release times\n"
      "and Delay the look-ahead, in samples at 44100 Hz.\n";
  return out;
}

}  // namespace kelbrin::tool
