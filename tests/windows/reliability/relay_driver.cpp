// Drives one machine through the audio path between two marker calls, for a
// run under WINEDEBUG=+relay (scripts/relay-trace.sh reads the log). Between
// the markers this program itself calls nothing but the machine's slots, so
// every traced call there comes from the DLL. Everything the section needs
// (buffers, parameter bytes) is made before the first marker.
//
// Output on stdout, one line each: "dll <begin> <end>" and "exe <begin> <end>"
// (image ranges in hex), a line about the processed samples, then "done".
#include "host_side.h"

namespace {

constexpr int kMaxFrames = 4096;
float mono[kMaxFrames];
float stereo[2 * kMaxFrames];
float silence[2 * kMaxFrames];
constexpr int kHostileFrames = 96;
float hostile[2 * kHostileFrames];

// The twelve bytes of one tick; kNoChange where a value stays.
struct Tick {
  uint8_t values[host::kParameterCount];
};

}  // namespace

int main() {
  host::Library library;
  if (!library.Load()) {
    std::printf("cannot load the library\n");
    return 1;
  }
  host::Machine machine;
  if (!machine.Create(library, 44100)) {
    std::printf("cannot create a machine\n");
    return 1;
  }
  uint32_t seed = 7;
  host::FillSignal(mono, kMaxFrames, seed, 20000.0f);
  host::FillSignal(stereo, 2 * kMaxFrames, seed, 20000.0f);
  const Tick first = {{64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36}};  // every value, Hilbert path
  const Tick peak = {{255, 255, 0, 128, 0, 0, 128, 0, 128, 0, 128, 128}};  // Peak path, extremes
  const Tick loud = {{128, 255, 128, 0, 255, 255, 255, 255, 255, 255, 255, 0}};
  const Tick bypassOn = {{255, 1, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}};
  const Tick bypassOff = {{255, 0, 255, 255, 1, 255, 255, 255, 255, 255, 255, 255}};
  const Tick wild = {{200, 254, 250, 129, 7, 255, 130, 254, 131, 253, 132, 254}};
  for (int i = 0; i < 2 * kHostileFrames; ++i) {
    constexpr float kHostileValues[] = {NAN, INFINITY, -INFINITY, 1e30f, -3e38f, 1e-40f, 32768.0f, 0.0f};
    hostile[i] = kHostileValues[i % 8];
  }
  const Tick none = {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}};

  float stereoInput[2 * kMaxFrames];
  std::memcpy(stereoInput, stereo, sizeof stereo);

  uintptr_t dllBegin, dllEnd, exeBegin, exeEnd;
  host::ImageRange(library.module, dllBegin, dllEnd);
  host::ImageRange(GetModuleHandleA(nullptr), exeBegin, exeEnd);
  std::printf("dll %08x %08x\nexe %08x %08x\n", static_cast<unsigned>(dllBegin),
              static_cast<unsigned>(dllEnd), static_cast<unsigned>(exeBegin),
              static_cast<unsigned>(exeEnd));
  std::fflush(stdout);

  // ---- traced: the audio path, from the very first tick ----
  OutputDebugStringA("KELBRIN-TRACE-BEGIN");
  machine.Tick(first.values);
  machine.Reconfigure();
  machine.ProcessStereo(stereo, 300, host::kProcessMode);  // three snapshots
  machine.ProcessMono(mono, 70, host::kProcessMode);
  machine.Tick(peak.values);
  machine.ProcessStereo(stereo, 256, host::kProcessMode);
  machine.ProcessMono(mono, 33, host::kProcessMode);
  machine.SetRate(96000);  // the host's own memory, not a call
  machine.Reconfigure();
  machine.Tick(loud.values);
  machine.ProcessStereo(stereo, 1024, host::kProcessMode);
  machine.ProcessStereo(silence, 4096, host::kProcessMode);  // decaying history after a burst
  machine.ProcessMono(silence, 4096, host::kProcessMode);
  machine.ProcessStereo(stereo, 64, 0);  // the resetting modes
  machine.ProcessStereo(stereo, 64, 1);
  machine.ProcessMono(mono, 64, 2);
  machine.Tick(bypassOn.values);
  machine.ProcessStereo(stereo, 128, host::kProcessMode);
  machine.ProcessMono(mono, 128, host::kProcessMode);
  machine.Tick(bypassOff.values);
  machine.Tick(none.values);
  machine.ProcessStereo(stereo, 0, host::kProcessMode);
  machine.ProcessStereo(stereo, 4096, host::kProcessMode);
  machine.ProcessMono(mono, 4096, host::kProcessMode);
  machine.SetRate(8000);
  machine.Reconfigure();
  machine.ProcessStereo(stereo, 31, host::kProcessMode);
  // Hostile values: bytes above every maximum, rates the host should never
  // send, samples that are not numbers or far out of range.
  machine.Tick(wild.values);
  for (int32_t rate : {0, -1, 1, 768000, INT32_MAX}) {
    machine.SetRate(rate);
    machine.Reconfigure();
    machine.Tick(first.values);
    machine.ProcessStereo(hostile, kHostileFrames, host::kProcessMode);
    machine.ProcessMono(hostile, 2 * kHostileFrames, host::kProcessMode);
  }
  machine.SetRate(44100);
  machine.Reconfigure();
  machine.ProcessStereo(stereo, 512, host::kProcessMode);
  OutputDebugStringA("KELBRIN-TRACE-END");

  // The section did run the machine: the stereo block was rewritten.
  int changed = 0;
  for (int i = 0; i < 2 * kMaxFrames; ++i) changed += stereo[i] != stereoInput[i];
  std::printf("stereo samples changed by the traced section: %d of %d\n", changed, 2 * kMaxFrames);
  if (changed == 0) return 1;

  // ---- traced for information only: value texts (not on the audio path) ----
  OutputDebugStringA("KELBRIN-FORMAT-BEGIN");
  for (int32_t index = 0; index < host::kParameterCount; ++index) machine.FormatValue(index, 64);
  OutputDebugStringA("KELBRIN-FORMAT-END");

  machine.Destroy();
  library.Unload();
  std::printf("done\n");
  return 0;
}
