// A host's URID map for the tests and fuzzers that run the LV2 plugins in
// their own process: each URI its index in a list, from 1; the same URI
// always the same URID.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace kelbrin::test {

class UridMap {
 public:
  UridMap() : map_{this, &UridMap::Map} {}
  UridMap(const UridMap&) = delete;
  UridMap& operator=(const UridMap&) = delete;
  const LV2_URID_Map& Map() const { return map_; }
  LV2_Feature* Feature() { return &feature_; }

 private:
  static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
    auto* self = static_cast<UridMap*>(h);
    for (size_t i = 0; i < self->uris_.size(); ++i)
      if (self->uris_[i] == uri) return LV2_URID(i + 1);
    self->uris_.emplace_back(uri);
    return LV2_URID(self->uris_.size());
  }
  std::vector<std::string> uris_;
  LV2_URID_Map map_;
  LV2_Feature feature_{LV2_URID__map, &map_};
};

}  // namespace kelbrin::test
