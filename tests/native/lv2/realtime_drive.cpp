// Drives both LV2 plugins' run() through their descriptors, as a host
// does: several rates, host blocks from 0 to 8192 frames in place, every
// control at its ends, beyond them, NaN and infinite, the host's bypass
// switched on and off (so the fades run), the mix and the detector's
// high-pass moved over their ranges and beyond, hostile samples, a run
// before any port is connected, and runs with the meters and the UI's
// notify port (urid:map offered) all connected, and with neither.
//
// Built with clang's -fsanitize=realtime (scripts/reliability.sh), run()
// is marked nonblocking (dsp/realtime.h), and any allocation, lock or system
// call inside it aborts the run with a report. Elsewhere it is a plain smoke
// run. With --canary it calls malloc from a nonblocking function instead,
// so that the script can see the sanitizer catch it in this program too.
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "lv2/plugin.h"
#include "tests/native/reliability/realtime_canary.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// URIs to numbers, in a fixed table (the plugin maps at instantiation).
const char* uris[64];
int uriCount = 0;
LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
  for (int i = 0; i < uriCount; ++i)
    if (std::strcmp(uris[i], uri) == 0) return LV2_URID(i + 1);
  if (uriCount == 64) return 0;
  uris[uriCount++] = uri;
  return LV2_URID(uriCount);
}

// The notify port's buffer: a sequence whose size the host sets to the
// capacity before each run.
struct alignas(8) NotifyBuffer {
  uint8_t bytes[16384];
  LV2_Atom_Sequence* Sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(bytes); }
  void Offer() { Sequence()->atom.size = uint32_t(sizeof bytes - sizeof(LV2_Atom)); }
};

}  // namespace

int main(int argc, char** argv) {
  if (kelbrin::test::RanCanary(argc, argv, "the plugin is")) return 0;
  using namespace kelbrin::lv2;
  constexpr uint32_t kMaxFrames = 8192;
  std::vector<float> source(kMaxFrames);
  uint32_t seed = 7;
  for (float& x : source) {
    seed = seed * 1664525u + 1013904223u;
    x = float(double(int32_t(seed)) * 0x1p-31);
  }
  const float hostile[] = {NAN, kInf, -kInf, 1e30f, 3e38f, 1e-40f};
  for (size_t k = 0; k < 6; ++k) source[997 * k + 5] = hostile[k];
  const float values[] = {-1e9f, -64.0f, -24.0f, 0.0f, 0.001f, 0.5f, 1.0f, 3.3f, 24.0f, 64.0f, 1000.0f, 1e9f,
                          NAN,   kInf,   -kInf};
  const uint32_t blocks[] = {0, 1, 7, 33, 256, 257, kMaxFrames};

  long runs = 0;
  long frames = 0;
  long updates = 0;  // runs that wrote an update for the UI
  for (uint32_t index = 0; const LV2_Descriptor* d = Descriptor(index); ++index) {
    const int channels = kKinds[index]->channels;
    for (double rate : {8000.0, 44100.0, 96000.0, 768000.0})
    for (bool meters : {true, false}) {
      LV2_URID_Map map{nullptr, Map};
      const LV2_Feature mapFeature{LV2_URID__map, &map};
      const LV2_Feature* features[] = {&mapFeature, nullptr};
      LV2_Handle h = d->instantiate(d, rate, "", features);
      if (!h) return 2;
      // A host that runs before connecting anything gets nothing written.
      d->activate(h);
      d->run(h, 64);
      ++runs;
      std::vector<std::vector<float>> audio(channels, std::vector<float>(kMaxFrames));
      float controls[kControlCount] = {};
      float extras[kelbrin::kExtraCount] = {100.0f, 0.0f};
      float enabled = 1.0f;
      float latency = 0.0f;
      float readings[3] = {};
      static NotifyBuffer notify;
      for (int ch = 0; ch < channels; ++ch) {
        d->connect_port(h, uint32_t(ch), audio[ch].data());
        d->connect_port(h, uint32_t(channels + ch), audio[ch].data());  // in place
      }
      for (int k = 0; k < kControlCount; ++k)
        d->connect_port(h, FirstControlPort(channels) + uint32_t(k), &controls[k]);
      d->connect_port(h, EnabledPort(channels), &enabled);
      d->connect_port(h, LatencyPort(channels), &latency);
      d->connect_port(h, MixPort(channels), &extras[0]);
      d->connect_port(h, DetectorHighPassPort(channels), &extras[1]);
      if (meters) {
        d->connect_port(h, InputPeakPort(channels), &readings[0]);
        d->connect_port(h, OutputPeakPort(channels), &readings[1]);
        d->connect_port(h, GainPort(channels), &readings[2]);
        d->connect_port(h, NotifyPort(channels), notify.Sequence());
      }
      d->activate(h);
      int turn = 0;
      for (float v : values) {
        for (uint32_t n : blocks) {
          // One control at a time takes the value; the switch flips now and then.
          controls[turn % kControlCount] = v;
          // The extras: the mix over its range, the filter on and off.
          extras[turn % kelbrin::kExtraCount] = turn % 3 == 0 ? v : turn % 3 == 1 ? 50.0f : 120.0f;
          enabled = turn % 5 < 3 ? 1.0f : turn % 5 == 3 ? 0.0f : v;
          ++turn;
          for (auto& channel : audio) std::copy(source.begin(), source.begin() + n, channel.begin());
          notify.Offer();
          d->run(h, n);
          updates += meters && notify.Sequence()->atom.size > sizeof(LV2_Atom_Sequence_Body);
          ++runs;
          frames += long(n) * channels;
        }
      }
      d->deactivate(h);
      d->cleanup(h);
    }
  }
  std::printf("lv2 realtime drive: %ld runs, %ld samples, %ld updates on notify\n", runs, frames, updates);
  return 0;
}
