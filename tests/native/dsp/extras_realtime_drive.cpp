// Drives every audio-thread operation of the front ends' extras
// (ShaperExtras::SetMix, SetDetectorHighPass, Reset and Process with and
// without the mono ring, the meters' Add, EndBlock and Update) over odd and
// ordinary rates, mixes and cutoffs in range and beyond, ramps on the way,
// and hostile samples.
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
#include <limits>
#include <memory>
#include <vector>

#include "dsp/extras.h"
#include "tests/native/reliability/realtime_canary.h"

namespace {

constexpr int32_t kRates[] = {0, -1, INT_MIN, 1, 8000, 22050, 44100, 48000, 96000, 192000, INT_MAX};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMixes[] = {1.0, 0.0, 0.5, -1.0, 2.0, kNaN, 1e-300, 0.999999};
const double kCutoffs[] = {0.0, 120.0, 20.0, 500.0, 1.0, 1e9, -5.0, kNaN, HUGE_VAL};

}  // namespace

int main(int argc, char** argv) {
  if (kelbrin::test::RanCanary(argc, argv, "the extras are")) return 0;

  auto state = std::make_unique<kelbrin::ShaperState>();
  auto extras = std::make_unique<kelbrin::ShaperExtras>();
  auto ring = std::make_unique<kelbrin::SnapshotRing>();
  kelbrin::PeakMeter input, output;
  kelbrin::GainMeter gain;

  constexpr int kFrames = 4096;
  // Ordinary audio with hostile samples in it.
  const std::vector<float> source = kelbrin::test::DriveAudio(2 * kFrames);
  std::vector<float> block(source.size());

  long calls = 0;
  for (int32_t rate : kRates) {
    const int32_t shaperRate = rate > 0 ? rate : 44100;
    kelbrin::Reconfigure(*state, &shaperRate);
    // Shaping, so that the gain law (and its fallback lanes) runs.
    const kelbrin::GlobalValues shaping = {{64, 0, 110, 20, 1, 52, 29, 108, 76, 85, 88, 36}};
    kelbrin::ApplyParameters(*state, shaping, &shaperRate);
    extras->Configure(rate);
    input.Configure(rate, 32768.0);
    output.Configure(rate, 32768.0);
    gain.Configure(rate);
    for (double mix : kMixes)
      for (double hz : kCutoffs) {
        extras->SetMix(mix);
        extras->SetDetectorHighPass(hz);
        for (int channels : {1, 2, 0, 3})
          for (int32_t n : {0, -5, 1, 7, 33, 256, kFrames}) {
            block = source;
            const int held = channels == 1 ? 1 : 2;  // the block holds two channels
            input.Add(block.data(), held * n);
            extras->Process(*state, block.data(), n, channels, ring.get());
            output.Add(block.data(), n, held);
            input.EndBlock(n);
            output.EndBlock(n);
            gain.Update(extras->LastGains(), n);
            calls += 7;
          }
        extras->Reset();
        ++calls;
      }
  }
  std::printf("extras realtime drive: %ld calls, %zu rates, meters at %.1f, %.1f, %.1f dB\n", calls,
              sizeof kRates / sizeof kRates[0], input.Db(), output.Db(), gain.Db());
  return 0;
}
