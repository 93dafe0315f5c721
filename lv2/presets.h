// The bundle's factory presets, one table for both plugins: each sets every
// control input (the machine's eleven and the extras) to one of its steps,
// so that loading a preset gives the same sound whatever was set before.
// The TTL writer turns the steps into port values by the controls' own
// laws; the host's bypass switch is left alone.
#pragma once

#include <cstdint>

#include "lv2/controls.h"

namespace kelbrin::lv2 {

struct Preset {
  const char* slug;     // the last part of its URI
  const char* label;    // rdfs:label, what a host lists
  const char* comment;  // rdfs:comment: what it does, for a musician
  uint8_t steps[kControlCount];      // in the order of kControls
  uint8_t extraSteps[kExtraCount];   // in the order of kExtraControls
};

inline constexpr int kPresetCount = 7;
extern const Preset kPresets[kPresetCount];

}  // namespace kelbrin::lv2
