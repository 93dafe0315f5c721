// The machine as a host drives it, for the reliability tests: one machine
// from CreateMachine with its own HostAudioInfo, parameter ticks written into
// its GlobalValues, and blocks in buffers with guard zones on both sides.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/parameter_table.h"
#include "machine/machine.h"

namespace kelbrin::reliability {

inline constexpr int kParams = kParameterCount;
using ParameterSet = uint8_t[kParams];

// Parameter records' defaults, minima and maxima, in parameter order. The
// maximum set keeps Bypass at 0: its maximum 1 bypasses the whole path.
inline constexpr const ParameterSet& kDefaults = kDefaultValues.values;
inline constexpr ParameterSet kMinimum = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr ParameterSet kMaximum = {128, 0, 128, 128, 1, 128, 128, 128, 128, 128, 128, 128};

struct Destroyer {
  void operator()(ShaperMachine* m) const { m->Destroy(1); }
};

class Host {
 public:
  explicit Host(int32_t rate) : machine_(CreateMachine()) {
    info_.sampleRate = rate;
    machine_->audioInfo = &info_;
  }

  ShaperMachine& machine() { return *machine_; }
  int32_t rate() const { return info_.sampleRate; }
  void set_rate(int32_t rate) { info_.sampleRate = rate; }

  void Apply(const uint8_t* values) {  // kParams bytes
    std::memcpy(machine_->globalValues, values, kParams);
    machine_->ApplyParameters();
  }
  void ApplyOne(int index, uint8_t value) {
    std::memset(machine_->globalValues, kNoValue, kParams);
    machine_->globalValues[index] = value;
    machine_->ApplyParameters();
  }
  // What a host does before it plays: the rate, then every parameter.
  void Start(const uint8_t* values) {
    machine_->Reconfigure(0);
    Apply(values);
  }
  bool Process(float* x, int32_t frames, int channels, int32_t mode = 3) {
    return channels == 1 ? machine_->ProcessMono(x, frames, mode)
                         : machine_->ProcessStereo(x, frames, mode);
  }

 private:
  HostAudioInfo info_{0, 0, 44100};
  std::unique_ptr<ShaperMachine, Destroyer> machine_;
};

inline uint32_t BitsOf(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// A block with guard zones of a marker (a NaN with a payload no arithmetic
// produces) on both sides.
class GuardedBlock {
 public:
  static constexpr int kGuard = 32;
  static constexpr uint32_t kMarker = 0x7fb1d2c3u;

  explicit GuardedBlock(size_t floats) : data_(floats + 2 * kGuard), floats_(floats) {
    float marker;
    std::memcpy(&marker, &kMarker, sizeof marker);
    for (int i = 0; i < kGuard; ++i) data_[i] = data_[kGuard + floats + i] = marker;
  }
  float* samples() { return data_.data() + kGuard; }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (BitsOf(data_[i]) != kMarker || BitsOf(data_[kGuard + floats_ + i]) != kMarker)
        return false;
    return true;
  }

 private:
  std::vector<float> data_;
  size_t floats_;
};

// Deterministic generator (32-bit linear congruential).
struct Lcg {
  uint32_t seed;
  uint32_t Next() { return seed = seed * 1664525u + 1013904223u; }
  float Uniform() { return static_cast<float>(double(Next()) / 2147483648.0 - 1.0); }  // -1..1
};

}  // namespace kelbrin::reliability
