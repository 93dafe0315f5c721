// Drives every audio-thread operation of the machine (ApplyParameters,
// Reconfigure, ProcessMono, ProcessStereo and, through the resetting modes
// and bypass, ResetState) over odd and ordinary host rates, every parameter
// at its minimum, default, maximum and beyond, and hostile samples.
//
// Built with clang's -fsanitize=realtime, the operations are marked
// nonblocking (dsp/realtime.h), and any allocation, lock or system call
// inside them aborts the run with a report. Elsewhere it is a plain smoke
// run. With the argument --canary it instead calls malloc from a function
// marked nonblocking, so that the script can see the sanitizer catch it.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/parameter_table.h"
#include "machine/machine.h"
#include "tests/native/reliability/realtime_canary.h"

namespace {

constexpr int32_t kRates[] = {0,     -1,    INT_MIN, 1,      8000,   11025,  22050,  44100,
                              48000, 88200, 96000,   176400, 192000, 384000, 768000, INT_MAX};

const kelbrin::GlobalValues kSets[] = {
    kelbrin::kDefaultValues,
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},                          // minimum
    {{128, 0, 128, 128, 1, 128, 128, 128, 128, 128, 128, 128}},      // maximum
    {{254, 7, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254}},    // beyond every maximum
    {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},  // no change
    kelbrin::WithDefaults({{kelbrin::kBypass, 1}}),                  // bypassed
};

}  // namespace

int main(int argc, char** argv) {
  if (kelbrin::test::RanCanary(argc, argv, "the operations are")) return 0;

  kelbrin::HostAudioInfo info{0, 0, 44100};
  kelbrin::ShaperMachine* m = kelbrin::CreateMachine();
  if (!m) return 2;
  m->audioInfo = &info;

  // Blocks prepared outside the operations: ordinary audio with hostile
  // samples in it.
  constexpr int kFrames = 4096;
  const std::vector<float> source = kelbrin::test::DriveAudio(2 * kFrames);
  std::vector<float> block(source.size());

  long calls = 0;
  long frames = 0;
  for (int32_t rate : kRates) {
    info.sampleRate = rate;
    for (const kelbrin::GlobalValues& tick : kSets) {
      const uint8_t* set = tick.values;
      m->Reconfigure(0);
      std::memcpy(m->globalValues, set, kelbrin::kParameterCount);
      m->ApplyParameters();
      ++calls;
      // One parameter at a time, as ticks arrive.
      for (int p = 0; p < kelbrin::kParameterCount; ++p) {
        std::memset(m->globalValues, kelbrin::kNoValue, kelbrin::kParameterCount);
        m->globalValues[p] = set[p] == 255 ? 0 : set[p];
        m->ApplyParameters();
        ++calls;
      }
      std::memcpy(m->globalValues, set, kelbrin::kParameterCount);
      m->ApplyParameters();
      for (int32_t mode : {3, 0, 1, 2, 3, 7, -1}) {
        for (int32_t n : {0, -5, 1, 7, 33, 256, kFrames}) {
          block = source;
          m->ProcessMono(block.data(), n, mode);
          block = source;
          m->ProcessStereo(block.data(), n, mode);
          calls += 2;
          if (n > 0) frames += 2L * n;
        }
      }
    }
  }
  m->Destroy(1);
  std::printf("realtime drive: %ld calls, %ld frames offered, %zu host rates, %zu parameter sets\n", calls, frames,
              sizeof kRates / sizeof kRates[0], sizeof kSets / sizeof kSets[0]);
  return 0;
}
