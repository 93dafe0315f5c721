// Coverage-guided fuzzing of both LV2 plugins through their descriptors, as
// hosts drive them: the input's bytes are a sequence of host calls
// (instances at any rate, with the host's URID map or none, port
// connections separate, in place, crossed or missing, any float on every
// control, the machine's and the extras (mix, detector high-pass), the
// bypass switch, meters connected or not, a notify buffer of any capacity
// or none, runs of 0 to large frame counts with hostile audio,
// activate/deactivate sequences).
// The calls keep to the LV2 protocol (run only while active, activate and
// deactivate alternating); within it anything goes.
//
// Besides the sanitizers, every call is checked:
//   - instantiate gives an instance exactly for rates within 8 kHz..768 kHz;
//   - nothing is written outside a buffer (guard zones of marker values on
//     both sides of every port's buffer, and a buffer connected to a port
//     index the plugin does not have), input and control ports are not
//     written, and with an audio port missing no output is written;
//   - the latency port carries the look-ahead in frames: the Delay control's
//     nearest step v (the default 36 while unconnected or NaN) at the rate R
//     rounded to whole Hz, trunc(R 4 v / 44100) + 1, at most 2048;
//   - once the bypass has been on for the fade's length, every output sample
//     is bit for bit the input of `latency` frames before (silence before the
//     activation);
//   - once every frame that the delays can still return is finite (2049
//     frames in a row of finite input since the last non-finite one), every
//     output sample is finite;
//   - a connected meter is written by every run that processes, and is
//     finite; a peak meter never reads below its floor;
//   - the notify buffer holds a sequence within its capacity (untouched
//     without the URID map or room for a sequence header) whose event, if
//     any, is an update at frame 0 that the UI's reader accepts, with the
//     meters the meter ports show.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/lv2_support.h"
#include "fuzz/support.h"
#include "lv2/plugin.h"

namespace {

using namespace kelbrin::fuzz;
using namespace kelbrin::lv2;

[[noreturn]] void Fail(const char* what, double a = 0.0, double b = 0.0) {
  std::fprintf(stderr, "lv2_fuzz: %s (%.17g, %.17g)\n", what, a, b);
  std::abort();
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const float kSpecials[] = {kNaN,    -kNaN,    kInf,    -kInf,
                           FLT_MAX, -FLT_MAX, 1e34f,   -1e34f,
                           1e30f,   1e-40f,   -1e-40f, std::numeric_limits<float>::denorm_min(),
                           FLT_MIN, 1.0f,     -1.0f,   0.0f,
                           -0.0f,   0.5f,     1.1e34f};
constexpr int kSpecialCount = sizeof kSpecials / sizeof kSpecials[0];

// A port's buffer with guard zones on both sides.
class Buffer {
 public:
  explicit Buffer(size_t size = 1) { Resize(size); }
  void Resize(size_t size) {
    size_ = size;
    v_.assign(size + 2 * kGuard, Marker());
  }
  float* data() { return v_.data() + kGuard; }
  const float* data() const { return v_.data() + kGuard; }
  size_t size() const { return size_; }
  void CheckGuards(const char* what) const {
    for (size_t i = 0; i < kGuard; ++i)
      if (Bits(v_[i]) != kMarkerBits || Bits(v_[kGuard + size_ + i]) != kMarkerBits)
        Fail(what, double(size_), double(i));
  }
  void CheckEqual(const std::vector<float>& expected, const char* what) const {
    for (size_t i = 0; i < size_; ++i)
      if (Bits(v_[kGuard + i]) != Bits(expected[i])) Fail(what, double(i), double(size_));
  }

 private:
  std::vector<float> v_;
  size_t size_ = 0;
};

// The delay frames that an instance at `rate` reports for the Delay
// control's step v.
int32_t ExpectedLatency(double rate, int v) {
  const long long hz = std::llround(rate);
  const long long frames = hz * 4 * v / 44100 + 1;
  return int32_t(frames > 2048 ? 2048 : frames);
}

// The Delay control's steps are (4 v + 1) / 44.1 ms, v = 0..128; a value
// maps to the nearest. Sets both to the two candidates when the value lies
// too near a midpoint to tell.
void DelaySteps(const float* port, int& lo, int& hi) {
  if (!port || std::isnan(*port)) {
    lo = hi = 36;
    return;
  }
  const double t = (double(*port) * 44.1 - 1.0) / 4.0;
  if (!(t > 0.0)) {
    lo = hi = 0;
    return;
  }
  if (t >= 128.0) {
    lo = hi = 128;
    return;
  }
  const double whole = std::floor(t);
  const double frac = t - whole;
  lo = hi = int(frac < 0.5 ? whole : whole + 1.0);
  if (std::fabs(frac - 0.5) < 1e-6) {
    lo = int(whole);
    hi = int(whole) + 1;
  }
}

// The Delay control's index among the controls.
int DelayControl() {
  for (int k = 0; k < kControlCount; ++k)
    if (kControls[k].parameter == kelbrin::kDelay) return k;
  Fail("no Delay control");
}
const int kDelayControl = DelayControl();

enum Wiring { kSeparate, kInPlace, kCrossed, kMissingIn, kMissingOut, kWiringCount };

// Frames of finite input in a row after which every frame that the shaper's
// look-ahead and the bypass's delay can return is finite.
constexpr int64_t kCleanAfter = 2049;

// The input controls: the machine's (from FirstControlPort), then the
// extras' (from MixPort), each with its steps.
constexpr int kInputControls = kControlCount + kelbrin::kExtraCount;

struct InputControl {
  uint32_t port[3];  // by channel count
  StepMap map;
  int maxStep;
};

const std::vector<InputControl>& InputControls() {
  static const std::vector<InputControl> all = [] {
    std::vector<InputControl> v;
    for (int k = 0; k < kControlCount; ++k)
      v.push_back({{0, FirstControlPort(1) + uint32_t(k), FirstControlPort(2) + uint32_t(k)},
                   StepMap(kControls[k]),
                   kControls[k].maxStep});
    for (int k = 0; k < kelbrin::kExtraCount; ++k)
      v.push_back({{0, MixPort(1) + uint32_t(k), MixPort(2) + uint32_t(k)},
                   StepMap(kExtraControls[k]),
                   kExtraControls[k].maxStep});
    return v;
  }();
  return all;
}

// The meters, control outputs written after every run that processes.
constexpr int kMeters = 3;
uint32_t MeterPort(int channels, int m) {
  const uint32_t ports[kMeters] = {InputPeakPort(channels), OutputPeakPort(channels),
                                   GainPort(channels)};
  return ports[m];
}

struct Session {
  const LV2_Descriptor* d = nullptr;
  LV2_Handle h = nullptr;
  int channels = 0;
  double rate = 0.0;
  bool active = false;
  int64_t framesLeft = 300000;  // work budget of one input

  Wiring wiring = kSeparate;
  Buffer controls[kInputControls];
  bool controlConnected[kInputControls] = {};
  Buffer meters[kMeters];
  bool meterConnected[kMeters] = {};
  Buffer enabled;
  bool enabledConnected = false;
  Buffer latency;
  bool latencyConnected = false;
  bool mapped = false;          // the instance has the host's URID map
  std::vector<uint8_t> notify;  // guard bytes, the notify buffer, guard bytes
  size_t notifyCapacity = 0;    // 0: the notify port unconnected
  Buffer stray;                 // connected to a port the plugin does not have
  uint32_t strayPort = 0;       // 0: none

  // What the host knows since the last activation.
  bool firstRun = true;
  std::vector<float> history[2];  // every input frame processed
  int64_t bypassed = 0;           // frames in a row processed with the bypass on
  int64_t finite = kCleanAfter;   // frames in a row of finite input
  int fadeFrames = 1;

  Buffer in[2];
  Buffer out[2];

  ~Session() { Destroy(); }

  void Destroy() {
    if (!h) return;
    if (active) d->deactivate(h);
    d->cleanup(h);
    h = nullptr;
    active = false;
  }

  void Activated() {
    active = true;
    firstRun = true;
    for (auto& channel : history) channel.clear();
    bypassed = 0;
    finite = kCleanAfter;
  }
};

constexpr double kRates[] = {8000.0,   44100.0,      48000.0,      96000.0,       192000.0,
                             768000.0, 22050.0,      11025.0,      7999.99,       768000.5,
                             44100.5,  8000.4,       767999.6,     0.0,           -44100.0,
                             1e9,      double(kNaN), double(kInf), -double(kInf), 32000.0};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];

void Instantiate(Session& s, Reader& in) {
  s.Destroy();
  const uint8_t pick = in.Byte();
  s.d = Descriptor(pick & 1);
  s.channels = kKinds[pick & 1]->channels;
  const uint8_t r = in.Byte();
  s.rate = r < 4 * kRateCount ? kRates[r % kRateCount] : in.F64();
  // A bundle path and features as hosts pass them: the URID map (which the
  // notify port needs), none, null.
  const LV2_Feature* withMap[] = {HostMap().Feature(), nullptr};
  const LV2_Feature* none[] = {nullptr};
  s.mapped = (pick & 8) == 0;
  s.h = s.d->instantiate(s.d, s.rate, "/nonexistent/kelbrin2.lv2/",
                         s.mapped     ? withMap
                         : (pick & 2) ? none
                                      : nullptr);
  const bool accepted = s.rate >= kMinRate && s.rate <= kMaxRate;
  if ((s.h != nullptr) != accepted)
    Fail("instantiate at a rate (Hz), instance made", s.rate, s.h != nullptr);
  if (!s.h) return;
  s.fadeFrames =
      int(std::max<long>(1, std::lround(double(std::lround(s.rate)) * kBypassFadeSeconds)));
  // Hosts connect ports before activating; the model starts fresh.
  s.strayPort = 0;
  if (pick & 4) {
    s.d->activate(s.h);
    s.Activated();
  }
}

float ControlValue(Reader& in, const InputControl& control) {
  const StepMap& map = control.map;
  const uint8_t how = in.Byte();
  switch (how % 4) {
    case 0:
      return kSpecials[in.Byte() % kSpecialCount];
    case 1:
      return in.F32();
    case 2:
      return float(map.Value(in.Byte() % (control.maxStep + 1)));  // a step's own value
    default: {                                                     // anywhere within the range
      const double lo = map.Value(0);
      const double hi = map.Value(control.maxStep);
      return float(lo + (hi - lo) * double(in.Byte()) / 255.0);
    }
  }
}

void FillAudio(Reader& in, float* x, uint32_t n) {
  const uint8_t kind = in.Byte();
  constexpr float kScales[] = {1.0f, 1e-3f, 1e-39f, 1e6f, 1e30f, 1e34f, 4.0f, 0.0f};
  const float amplitude = kScales[(kind >> 3) & 7] * float(in.Byte()) / 255.0f;
  uint32_t seed = in.U16() | 1u;
  switch (kind % 4) {
    case 0:
      for (uint32_t i = 0; i < n; ++i) x[i] = 0.0f;
      break;
    case 1: {
      const double step = 6.283185307179586 / double(2 + seed % 400);
      for (uint32_t i = 0; i < n; ++i) x[i] = float(double(amplitude) * std::sin(step * i));
      break;
    }
    case 2:
      for (uint32_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = amplitude * (float(seed >> 8) * (2.0f / 16777216.0f) - 1.0f);
      }
      break;
    default: {
      float pattern[4];
      for (float& p : pattern) p = in.F32();
      for (uint32_t i = 0; i < n; ++i) x[i] = pattern[i % 4];
      break;
    }
  }
  const int specials = in.Byte() % 8;
  for (int k = 0; k < specials && n > 0; ++k) {
    const uint32_t at = in.U32() % n;
    x[at] = kSpecials[in.Byte() % kSpecialCount];
  }
}

uint32_t FramesFrom(Reader& in) {
  const uint8_t how = in.Byte();
  switch (how % 4) {
    case 0:
      return how < 128 ? 0 : 1;
    case 1:
      return in.Byte();
    case 2:
      return in.U16() % 9000;
    default:
      return 65536u + uint32_t(in.U16()) * 4u;  // up to 327676
  }
}

constexpr uint8_t kGuardByte = 0xa5;
constexpr size_t kNotifyGuard = 64;  // bytes on each side of the notify buffer

// The notify port after a run: nothing outside its buffer; without the URID
// map nothing at all; else a sequence within the buffer whose one event, if
// any, is at frame 0 and an update that the UI's reader accepts, with the
// meters that the meter ports show.
void CheckNotify(const Session& s, const uint8_t* notify, const std::vector<uint8_t>& before) {
  const size_t capacity = s.notifyCapacity;
  for (size_t i = 0; i < kNotifyGuard; ++i)
    if (s.notify[i] != kGuardByte || s.notify[kNotifyGuard + capacity + i] != kGuardByte)
      Fail("a write outside the notify buffer", double(capacity), double(i));
  if (!s.mapped || capacity < sizeof(LV2_Atom_Sequence)) {
    if (s.notify != before) Fail("the notify buffer written", double(capacity), s.mapped);
    return;
  }
  LV2_Atom_Sequence seq;
  std::memcpy(&seq, notify, sizeof seq);
  if (seq.atom.type != Urids().atomSequence) Fail("the notify buffer is not a sequence");
  if (sizeof(LV2_Atom) + seq.atom.size > capacity)
    Fail("a sequence larger than the notify buffer", seq.atom.size, double(capacity));
  if (seq.atom.size == sizeof(LV2_Atom_Sequence_Body)) return;  // no event
  if (seq.atom.size < sizeof(LV2_Atom_Sequence_Body) + sizeof(LV2_Atom_Event))
    Fail("a sequence of a broken event", seq.atom.size);
  LV2_Atom_Event event;
  std::memcpy(&event, notify + sizeof seq, sizeof event);
  if (event.time.frames != 0) Fail("an update not at frame 0", double(event.time.frames));
  const size_t atomSize = sizeof(LV2_Atom) + event.body.size;
  if (sizeof seq + sizeof(int64_t) + atomSize > sizeof(LV2_Atom) + seq.atom.size)
    Fail("an event past its sequence", double(atomSize), seq.atom.size);
  const std::optional<Update> u = DecodeCopy(notify + sizeof seq + sizeof(int64_t), atomSize);
  if (!u) Fail("the UI's reader refuses the plugin's update", double(atomSize));
  const float shown[kMeters] = {u->meters.inputPeakDb, u->meters.outputPeakDb, u->meters.gainDb};
  for (int m = 0; m < kMeters; ++m) {
    const float port = *s.meters[m].data();
    if (Bits(port) != kMarkerBits && Bits(port) != Bits(shown[m]))
      Fail("the update's meter is not the port's", m, double(shown[m]));
  }
}

void Run(Session& s, Reader& in) {
  const uint32_t n = FramesFrom(in);
  if (!s.h || !s.active) return;
  if (s.framesLeft < int64_t(n)) return;
  s.framesLeft -= n;
  const int C = s.channels;

  // The buffers of this run, exactly n frames each with guard zones.
  std::vector<float> input[2];
  for (int ch = 0; ch < C; ++ch) {
    s.in[ch].Resize(n);
    s.out[ch].Resize(n);
    FillAudio(in, s.in[ch].data(), n);
    input[ch].assign(s.in[ch].data(), s.in[ch].data() + n);
  }
  float* inPtr[2] = {};
  float* outPtr[2] = {};
  for (int ch = 0; ch < C; ++ch) {
    inPtr[ch] = s.in[ch].data();
    switch (s.wiring) {
      case kInPlace:
        outPtr[ch] = s.in[ch].data();
        break;
      case kCrossed:
        outPtr[ch] = s.in[C - 1 - ch].data();
        break;
      default:
        outPtr[ch] = s.out[ch].data();
        break;
    }
  }
  const int missing = in.Byte() % C;  // the channel whose port is missing
  if (s.wiring == kMissingIn) inPtr[missing] = nullptr;
  if (s.wiring == kMissingOut) outPtr[missing] = nullptr;
  for (int ch = 0; ch < C; ++ch) {
    s.d->connect_port(s.h, uint32_t(ch), inPtr[ch]);
    s.d->connect_port(s.h, uint32_t(C + ch), outPtr[ch]);
  }
  for (int k = 0; k < kInputControls; ++k)
    s.d->connect_port(s.h, InputControls()[size_t(k)].port[C],
                      s.controlConnected[k] ? s.controls[k].data() : nullptr);
  for (int m = 0; m < kMeters; ++m) {
    *s.meters[m].data() = Marker();
    s.d->connect_port(s.h, MeterPort(C, m), s.meterConnected[m] ? s.meters[m].data() : nullptr);
  }
  s.d->connect_port(s.h, EnabledPort(C), s.enabledConnected ? s.enabled.data() : nullptr);
  *s.latency.data() = Marker();
  s.d->connect_port(s.h, LatencyPort(C), s.latencyConnected ? s.latency.data() : nullptr);

  uint8_t* notify = nullptr;
  if (s.notifyCapacity > 0) {
    s.notify.assign(s.notifyCapacity + 2 * kNotifyGuard, kGuardByte);
    notify = s.notify.data() + kNotifyGuard;
    const LV2_Atom offered{uint32_t(s.notifyCapacity - sizeof(LV2_Atom)), 0};
    std::memcpy(notify, &offered, sizeof offered);
  }
  s.d->connect_port(s.h, NotifyPort(C), notify);
  const std::vector<uint8_t> notifyBefore = s.notify;

  std::vector<float> controlsBefore[kInputControls];
  for (int k = 0; k < kInputControls; ++k)
    controlsBefore[k].assign(s.controls[k].data(), s.controls[k].data() + 1);
  const std::vector<float> enabledBefore(s.enabled.data(), s.enabled.data() + 1);
  const std::vector<float> strayBefore(s.stray.data(), s.stray.data() + 1);

  s.d->run(s.h, n);

  for (int ch = 0; ch < C; ++ch) {
    s.in[ch].CheckGuards("write outside an input buffer");
    s.out[ch].CheckGuards("write outside an output buffer");
  }
  for (int k = 0; k < kInputControls; ++k) {
    s.controls[k].CheckGuards("write outside a control port");
    s.controls[k].CheckEqual(controlsBefore[k], "a control port was written");
  }
  s.enabled.CheckGuards("write outside the enabled port");
  s.enabled.CheckEqual(enabledBefore, "the enabled port was written");
  s.latency.CheckGuards("write outside the latency port");
  for (const Buffer& meter : s.meters) meter.CheckGuards("write outside a meter port");
  s.stray.CheckGuards("write outside a buffer on a port the plugin does not have");
  s.stray.CheckEqual(strayBefore, "a port the plugin does not have was written");

  const bool enable = !(s.enabledConnected && *s.enabled.data() < 0.5f);
  if (s.firstRun) s.bypassed = enable ? 0 : s.fadeFrames;  // no fade into the first state
  s.firstRun = false;

  int lo = 0, hi = 0;
  DelaySteps(s.controlConnected[kDelayControl] ? s.controls[kDelayControl].data() : nullptr, lo,
             hi);
  const int32_t lagLo = ExpectedLatency(s.rate, lo);
  const int32_t lagHi = ExpectedLatency(s.rate, hi);
  int32_t lag = lagLo;
  if (s.latencyConnected) {
    const float reported = *s.latency.data();
    if (reported == float(lagHi))
      lag = lagHi;
    else if (reported != float(lagLo))
      Fail("latency port, expected", double(reported), lagLo);
  }
  // Unconnected, the latency near a midpoint between two steps is not known.
  const bool lagKnown = s.latencyConnected || lagLo == lagHi;

  const bool processed = s.wiring != kMissingIn && s.wiring != kMissingOut;
  if (notify) CheckNotify(s, notify, notifyBefore);
  for (int m = 0; m < kMeters; ++m) {
    const float v = *s.meters[m].data();
    const bool written = Bits(v) != kMarkerBits;
    if (processed && s.meterConnected[m] && !written) Fail("a meter not written", m);
    if (written && !std::isfinite(v)) Fail("a meter not finite", m, double(v));
    if (written && m < 2 && double(v) < kelbrin::PeakMeter::kFloorDb)
      Fail("a peak below the floor", m, double(v));
  }
  if (!processed) {
    // Nothing written to any output.
    for (int ch = 0; ch < C; ++ch) {
      if (outPtr[ch] && s.wiring == kMissingIn)
        s.out[ch].CheckEqual(std::vector<float>(n, Marker()),
                             "an output written with an input missing");
      if (s.wiring == kMissingOut)
        s.out[ch].CheckEqual(std::vector<float>(n, Marker()), "an output written with one missing");
    }
    return;
  }
  // The inputs, where no output replaced them, are as they were.
  if (s.wiring == kSeparate)
    for (int ch = 0; ch < C; ++ch) s.in[ch].CheckEqual(input[ch], "an input buffer was written");

  const int64_t start = int64_t(s.history[0].size());
  for (int ch = 0; ch < C; ++ch)
    s.history[ch].insert(s.history[ch].end(), input[ch].begin(), input[ch].end());
  for (uint32_t i = 0; i < n; ++i) {
    bool frameFinite = true;
    for (int ch = 0; ch < C; ++ch) frameFinite &= std::isfinite(input[ch][i]);
    s.finite = frameFinite ? s.finite + 1 : 0;
    s.bypassed = enable ? 0 : s.bypassed + 1;
    const int64_t t = start + int64_t(i);
    for (int ch = 0; ch < C; ++ch) {
      const float y = outPtr[ch][i];
      if (lagKnown && s.bypassed >= s.fadeFrames) {
        const float dry = t >= lag ? s.history[ch][size_t(t - lag)] : 0.0f;
        if (Bits(y) != Bits(dry)) {
          std::fprintf(stderr,
                       "lv2_fuzz: output %a, delayed input %a, %lld frames "
                       "into the bypass\n",
                       double(y), double(dry), static_cast<long long>(s.bypassed));
          Fail("a bypassed output is not the delayed input (frame, channel)", double(t), ch);
        }
      }
      if (s.finite >= kCleanAfter && !std::isfinite(y))
        Fail("non-finite output from finite input", double(t), ch);
    }
  }
}

void RunSession(Session& s, Reader& in) {
  Instantiate(s, in);
  int ops = 0;
  while (!in.Done() && ++ops < 256) {
    const uint8_t op = in.Byte();
    switch (op % 8) {
      case 0: {  // a control's value, and whether it is connected
        const int k = in.Byte() % kInputControls;
        *s.controls[k].data() = ControlValue(in, InputControls()[size_t(k)]);
        s.controlConnected[k] = (op & 8) == 0;
        break;
      }
      case 1: {  // the bypass switch
        constexpr float kSwitch[] = {1.0f, 0.0f, 0.5f, 0.49999997f, kNaN, -1.0f, kInf, -kInf};
        const uint8_t v = in.Byte();
        *s.enabled.data() = v < 200 ? kSwitch[v % 8] : in.F32();
        s.enabledConnected = (op & 8) == 0;
        break;
      }
      case 2: {  // the wiring of audio and outputs
        const uint8_t w = in.Byte();
        s.wiring = Wiring(w % kWiringCount);
        s.latencyConnected = (op & 8) == 0;
        for (int m = 0; m < kMeters; ++m) s.meterConnected[m] = (w & (16 << m)) == 0;
        break;
      }
      case 7: {  // the notify buffer's capacity, or none
        const uint16_t c = in.U16();
        s.notifyCapacity = c % 4 == 0 ? 0 : sizeof(LV2_Atom) + (c >> 2) * 4u;
        break;
      }
      case 3:
        Run(s, in);
        break;
      case 4:
        if (!s.h) break;
        if (s.active) {
          s.d->deactivate(s.h);
          s.active = false;
        } else {
          s.d->activate(s.h);
          s.Activated();
        }
        break;
      case 5:
        Instantiate(s, in);
        break;
      case 6: {  // a buffer on a port index past the plugin's ports
        if (!s.h) break;
        s.strayPort = PortCount(s.channels) + in.Byte() % 8 + ((op & 8) ? 1000000u : 0u);
        *s.stray.data() = 1.0f;
        s.d->connect_port(s.h, s.strayPort, s.stray.data());
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Session s;
  for (bool& connected : s.controlConnected) connected = false;
  RunSession(s, in);
  return 0;
}
