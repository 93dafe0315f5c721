// The machine's constant records, made at compile time from the parameter
// table, so that the library holds them as constant data.
#include "machine/info.h"

#include "dsp/parameter_table.h"

namespace kelbrin {
namespace {

constexpr ParameterInfo Info(int index) {
  const ParameterRecord& p = Parameter(index);
  return {index == kBypass ? 1 : 2, p.name, p.description, 0, p.maxValue, kNoValue, 2,
          p.defaultValue};
}

}  // namespace

constexpr ParameterInfo kParameters[kParameterCount] = {
    Info(0), Info(1), Info(2), Info(3), Info(4), Info(5),
    Info(6), Info(7), Info(8), Info(9), Info(10), Info(11),
};
static_assert(kParameterCount == 12);

namespace {
const ParameterInfo* const kParameterPointers[kParameterCount] = {
    &kParameters[0], &kParameters[1], &kParameters[2],  &kParameters[3],
    &kParameters[4], &kParameters[5], &kParameters[6],  &kParameters[7],
    &kParameters[8], &kParameters[9], &kParameters[10], &kParameters[11],
};
}  // namespace

const MachineInfo kMachineInfo = {
    2, 15, 16, 0, 0, kParameterCount, 0, kParameterPointers, 0, 0,
    "ov kelbrin2", "kelbrin", "ov kelbrin2 developers",
    "Show analyzer\nAbout ov kelbrin2...", 0,
};

}  // namespace kelbrin
