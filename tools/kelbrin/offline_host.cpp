#include "tools/kelbrin/offline_host.h"

#include <cstring>

#include "tools/kelbrin/error.h"

namespace kelbrin::tool {

OfflineHost::OfflineHost(int32_t sampleRate, const std::vector<ParameterSetting>& settings) {
  machine_ = CreateMachine();
  if (!machine_) throw FileError("out of memory: the machine could not be made");
  audioInfo_.sampleRate = sampleRate;
  machine_->audioInfo = &audioInfo_;
  // No host callbacks: processing needs no delegate, so Initialise is not
  // called. A host's first tick carries every default; then the user's values.
  Tick(DefaultTick());
  if (!settings.empty()) Tick(SettingsTick(settings));
  machine_->Reconfigure(0);
}

OfflineHost::~OfflineHost() { machine_->Destroy(1); }

void OfflineHost::Tick(const GlobalValues& values) {
  std::memcpy(machine_->globalValues, values.values, sizeof values.values);
  machine_->ApplyParameters();
}

void OfflineHost::Process(float* samples, int frames, int channels) {
  if (channels == 1)
    machine_->ProcessMono(samples, frames, kProcessMode);
  else
    machine_->ProcessStereo(samples, frames, kProcessMode);
}

}  // namespace kelbrin::tool
