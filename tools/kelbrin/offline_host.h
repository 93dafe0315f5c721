// Drives one machine as the host does: CreateMachine, the host's objects
// wired into the head, Initialise, Reconfigure at the file's rate, a first
// tick with every parameter's default, a tick with the user's values, then
// blocks of audio with a processing mode. The front ends' extras (Mix,
// DetectorHP), which the machine does not have, are the dsp's ShaperExtras
// on the machine's state.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/extras.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "tools/kelbrin/parameters.h"

namespace kelbrin::tool {

inline constexpr int kMinBlock = 1;
inline constexpr int kMaxBlock = 8192;
inline constexpr int kDefaultBlock = 256;

// The host's side that Initialise talks to: a delegate that answers every
// forwarded call with 0 and records nothing.
class OfflineDelegate final : public HostDelegate {
 public:
  void KELBRIN_THISCALL Release(Word) override {}
  Word KELBRIN_THISCALL Call1(Word, Word) override { return 0; }
  Word KELBRIN_THISCALL Call2(Word) override { return 0; }
  Word KELBRIN_THISCALL Call3(Word, Word) override { return 0; }
  Word KELBRIN_THISCALL Call4(Word, Word) override { return 0; }
  Word KELBRIN_THISCALL Call5(Word, Word, Word) override { return 0; }
  bool KELBRIN_THISCALL Query6(Word, Word, Word) override { return false; }
  bool KELBRIN_THISCALL Query7(Word, Word, Word, Word) override { return false; }
  void KELBRIN_THISCALL Attach(Word) override {}
  Word KELBRIN_THISCALL Call9(Word) override { return 0; }
};

class OfflineCallbacks final : public HostCallbacks {
 public:
  HostDelegate* KELBRIN_THISCALL CreateDelegate(int32_t, int32_t) override { return &delegate_; }
  void KELBRIN_THISCALL RegisterExtension(MachineExtension*) override {}

 private:
  OfflineDelegate delegate_;
};

class OfflineHost {
 public:
  // Throws a file error if the machine cannot be made.
  OfflineHost(int32_t sampleRate, const std::vector<ParameterSetting>& settings);
  ~OfflineHost();
  OfflineHost(const OfflineHost&) = delete;
  OfflineHost& operator=(const OfflineHost&) = delete;

  // One host block in place: ProcessMono for 1 channel, ProcessStereo
  // (interleaved) for 2; with an extra away from its default, the front
  // ends' ShaperExtras on the machine's state instead (the same samples
  // when both are at their defaults, so the machine's own calls serve then).
  void Process(float* samples, int frames, int channels);

  // Frames by which the machine's output lags its input on `channels`: the
  // look-ahead delay's length, or 0 while bypassed.
  int Latency(int channels) const;

  ShaperMachine& Machine() { return *machine_; }

 private:
  void Tick(const GlobalValues& values);

  HostAudioInfo audioInfo_{};
  OfflineCallbacks callbacks_;
  ShaperMachine* machine_ = nullptr;
  bool extrasOn_ = false;  // Mix or DetectorHP away from its default
  ShaperExtras extras_;
};

}  // namespace kelbrin::tool
