// The parameters as a user names them on the command line: "NAME=VALUE"
// with the host's names (and the extras' names, Mix and DetectorHP), VALUE
// either the raw byte or a value in the parameter's unit (MasterGain=+6dB,
// Attack=+46, EnvFollower=peak, TC1a=16.5Hz, Ra=22ms, Delay=3.3ms, Mix=50%,
// DetectorHP=off), taken to the nearest byte. Everything a parameter means
// comes from the parameter table (dsp/parameter_table.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/parameter_table.h"

namespace kelbrin::tool {

struct ParameterSetting {
  ParameterSetting() = default;
  ParameterSetting(int i, int v, std::string t = "") : index(i), value(v), typed(std::move(t)) {}

  int index = 0;      // in the parameter table: 0..11 the machine's, then the extras
  int value = 0;      // within the record's minimum and maximum
  std::string typed;  // VALUE as the user gave it, for the report; "" when set in code
};

// Parses "NAME=VALUE" (spaces around either part allowed); throws a usage
// error naming the problem: a malformed setting, an unknown name (with the
// nearest known name), a unit the parameter does not take (with those it
// does), or a value outside the parameter's range (with the range).
ParameterSetting ParseSetting(std::string_view text);

// "Attack=110 (+46)", "Ra=90 (988.55 samples at 44.1 kHz = 22.42 ms)": the
// byte and the machine's text for it in the parameter's unit, with what the
// user typed first when it was not the byte ("Ra=22ms -> 90 (...)").
std::string SettingText(const ParameterSetting& setting);

// Index of the parameter called exactly `name`, or -1.
int FindParameter(std::string_view name);

// The parameter name nearest to `name`, ignoring case: one that contains it
// (three letters or more), else the fewest edits; ties go to the earlier
// parameter.
std::string NearestParameterName(std::string_view name);

// Insertions, deletions and substitutions that turn a into b, ignoring case.
int EditDistance(std::string_view a, std::string_view b);

// The bytes of one host tick: every parameter's default.
GlobalValues DefaultTick();
// The bytes of one host tick carrying these settings (later settings of the
// same parameter win) and 255 for every other parameter; the extras are
// not the machine's and are not in it.
GlobalValues SettingsTick(const std::vector<ParameterSetting>& settings);

// The text table of `kelbrin params`: name, range, default, FormatValue's
// texts at the minimum, the default and the maximum, description; then
// each parameter's unit, range and law; then the same for the extras.
std::string ParameterTable();
// The machine's twelve as a JSON array, for scripts.
std::string ParameterJson();

}  // namespace kelbrin::tool
