// The plugin library's one export.
#include <lv2/core/lv2.h>

#include "lv2/plugin.h"

// LV2_SYMBOL_EXPORT gives it C linkage and default visibility.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return kelbrin::lv2::Descriptor(index);
}
