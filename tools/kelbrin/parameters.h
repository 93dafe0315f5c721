// The machine's twelve parameters as a user names them on the command line:
// "NAME=VALUE" with the host's names and raw byte values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dsp/shaper.h"

namespace kelbrin::tool {

struct ParameterSetting {
  int index = 0;  // 0..11, position in the parameter records
  int value = 0;  // within the record's minimum and maximum
};

// Parses "NAME=VALUE"; throws a usage error naming the problem: a malformed
// setting, an unknown name (with the nearest known name), or a value outside
// the record's range (with the range).
ParameterSetting ParseSetting(std::string_view text);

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
// same parameter win) and 255 for every other parameter.
GlobalValues SettingsTick(const std::vector<ParameterSetting>& settings);

// The text table of `kelbrin params`: name, range, default, FormatValue's
// texts at the minimum, the default and the maximum, description.
std::string ParameterTable();

}  // namespace kelbrin::tool
