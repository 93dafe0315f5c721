// What the LV2 fuzzers share: one URID map for the process (as one host has
// one), the plugin's message URIDs mapped through it, and the UI's reader on
// an exact copy of an atom.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "lv2/ui_messages.h"
#include "tests/support/urid_map.h"

namespace kelbrin::fuzz {

inline test::UridMap& HostMap() {
  static test::UridMap map;
  return map;
}

inline const lv2::MessageUrids& Urids() {
  static lv2::MessageUrids urids;
  static const bool mapped = lv2::MapMessageUrids(HostMap().Map(), urids);
  if (!mapped) {
    std::fprintf(stderr, "fuzz: the message URIDs do not map\n");
    std::abort();
  }
  return urids;
}

// The reader on a heap copy of exactly `size` bytes: the sanitizer sees any
// read past its end.
inline std::optional<lv2::Update> DecodeCopy(const uint8_t* atom, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), atom, size);
  return lv2::DecodeUpdate(Urids(), copy.get(), size);
}

}  // namespace kelbrin::fuzz
