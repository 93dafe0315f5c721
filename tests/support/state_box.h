// A ShaperState on the heap (it is too large for a test's stack), in zeroed
// memory so that padding compares equal byte for byte.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "dsp/shaper.h"

namespace kelbrin {

struct StateBox {
  static constexpr int32_t kRate = 44100;

  ShaperState* s;

  StateBox() : s(new (std::calloc(1, sizeof(ShaperState))) ShaperState()) {}
  // Parameters applied, then coefficients for 44100 Hz.
  explicit StateBox(const GlobalValues& v) : StateBox() {
    ApplyParameters(*s, v, &kRate);
    Reconfigure(*s, &kRate);
  }
  ~StateBox() {
    s->~ShaperState();
    std::free(s);
  }
  StateBox(const StateBox&) = delete;
  StateBox& operator=(const StateBox&) = delete;
};

}  // namespace kelbrin
