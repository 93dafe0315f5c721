/*
 * Runs one machine without a real host, from creation to destruction. The constructor wires in the
 * host's objects, brings the machine up and applies the settings through Tick; after that, Process
 * works on blocks in place and Latency reads the same machine state. Whether the extras are in use
 * is decided once, at construction, and fixes which path the blocks take.
 */
#include "tools/kelbrin/offline_host.h"

#include <cstring>

#include "tools/kelbrin/error.h"

namespace kelbrin::tool {

OfflineHost::OfflineHost(int32_t sampleRate, const std::vector<ParameterSetting>& settings) {
  machine_ = CreateMachine();
  if (!machine_) throw FileError("out of memory: the machine could not be made");
  audioInfo_.sampleRate = sampleRate;
  // The machine keeps pointers to these members, so they are set before Initialise and the host
  // cannot be copied.
  machine_->audioInfo = &audioInfo_;
  machine_->callbacks = &callbacks_;
  // As such hosts set a machine up: Initialise, Reconfigure at the rate,
  // then the first tick with every default, which carries the Delay byte
  // (so the mono look-ahead follows Delay too), then the user's values.
  machine_->Initialise(0);
  machine_->Reconfigure(0);
  Tick(DefaultTick());
  if (!settings.empty()) Tick(SettingsTick(settings));

  int extra[kExtraCount];
  for (int k = 0; k < kExtraCount; ++k) extra[k] = Parameter(kParameterCount + k).defaultValue;
  // A later setting of the same extra overwrites an earlier one.
  for (const ParameterSetting& s : settings)
    if (s.index >= kParameterCount && s.index < kTableSize) extra[s.index - kParameterCount] = s.value;
  for (int k = 0; k < kExtraCount; ++k)
    extrasOn_ = extrasOn_ || extra[k] != Parameter(kParameterCount + k).defaultValue;
  extras_.Configure(sampleRate);
  extras_.SetMix(Parameter(kMix).law(extra[kMix - kParameterCount]));
  extras_.SetDetectorHighPass(Parameter(kDetectorHP).law(extra[kDetectorHP - kParameterCount]));
}

OfflineHost::~OfflineHost() { machine_->Destroy(1); }

void OfflineHost::Tick(const GlobalValues& values) {
  // Replaces all the global values at once, so the tick has to be complete.
  std::memcpy(machine_->globalValues, values.values, sizeof values.values);
  machine_->ApplyParameters();
}

void OfflineHost::Process(float* samples, int frames, int channels) {
  if (extrasOn_)
    extras_.Process(machine_->state, samples, frames, channels, nullptr);
  else if (channels == 1)
    machine_->ProcessMono(samples, frames, kProcessMode);
  else
    machine_->ProcessStereo(samples, frames, kProcessMode);
}

int OfflineHost::Latency(int channels) const {
  const ShaperState& s = machine_->state;
  return s.bypass == 1 ? 0 : LookAheadFrames(s, channels);
}

}  // namespace kelbrin::tool
