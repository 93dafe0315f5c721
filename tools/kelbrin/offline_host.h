// Drives one machine as the host does: the sample rate in the head's
// HostAudioInfo, a first tick with every parameter's default, a tick with
// the user's values, Reconfigure, then blocks of audio with a processing mode.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/host.h"
#include "machine/machine.h"
#include "tools/kelbrin/parameters.h"

namespace kelbrin::tool {

// Any mode other than 0, 1 and 2 asks the machine to process.
inline constexpr int32_t kProcessMode = 3;
inline constexpr int kMinBlock = 1;
inline constexpr int kMaxBlock = 8192;
inline constexpr int kDefaultBlock = 256;

class OfflineHost {
 public:
  // Throws a file error if the machine cannot be made.
  OfflineHost(int32_t sampleRate, const std::vector<ParameterSetting>& settings);
  ~OfflineHost();
  OfflineHost(const OfflineHost&) = delete;
  OfflineHost& operator=(const OfflineHost&) = delete;

  // One host block in place: ProcessMono for 1 channel, ProcessStereo
  // (interleaved) for 2.
  void Process(float* samples, int frames, int channels);

  ShaperMachine& Machine() { return *machine_; }

 private:
  void Tick(const GlobalValues& values);

  HostAudioInfo audioInfo_{};
  ShaperMachine* machine_ = nullptr;
};

}  // namespace kelbrin::tool
