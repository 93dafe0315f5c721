// Runs a fixed sequence of host calls on the native machine and writes the
// calls with their results (parity_format.h), for the Windows build to replay
// on the DLL and compare.
//
// Usage: parity_reference <output file>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "dsp/parameter_table.h"
#include "machine/machine.h"
#include "tests/native/parity/parity_format.h"

namespace {

using kelbrin::HostAudioInfo;
using kelbrin::ShaperMachine;

constexpr const uint8_t (&kDefaults)[parity::kParameterBytes] = kelbrin::kDefaultValues.values;
constexpr uint8_t kKeep = 255;

class Recorder {
 public:
  ~Recorder() {
    if (machine_) machine_->Destroy(1);
  }

  void NewMachine() {
    if (machine_) machine_->Destroy(1);
    machine_ = kelbrin::CreateMachine();
    machine_->audioInfo = &audioInfo_;
    Op(parity::kNewMachine);
  }
  void SetRate(int32_t rate) {
    audioInfo_.sampleRate = rate;
    Op(parity::kSetRate);
    Put(uint32_t(rate));
  }
  // The first bytes given, the rest unchanged.
  void Values(std::initializer_list<uint8_t> bytes) {
    uint8_t block[parity::kParameterBytes];
    std::memset(block, kKeep, sizeof block);
    std::memcpy(block, bytes.begin(), bytes.size());
    Parameters(block);
  }
  void Parameters(const uint8_t (&block)[parity::kParameterBytes]) {
    std::memcpy(machine_->globalValues, block, sizeof block);
    machine_->ApplyParameters();
    Op(parity::kParameters);
    for (int i = 0; i < parity::kParameterBytes; i += 4) {
      uint32_t w;
      std::memcpy(&w, block + i, 4);
      Put(w);
    }
  }
  // One byte changed, the others unchanged.
  void Parameter(int index, uint8_t value) {
    uint8_t block[parity::kParameterBytes];
    std::memset(block, kKeep, sizeof block);
    block[index] = value;
    Parameters(block);
  }
  void Reconfigure() {
    machine_->Reconfigure(0);
    Op(parity::kReconfigure);
    Put(0);
  }
  // Processes `samples` in host blocks of the sizes given, cycling.
  void Process(int channels, std::vector<float> samples, int mode,
               std::initializer_list<int> blockSizes) {
    const int total = int(samples.size()) / channels;
    for (int done = 0, k = 0; done < total; ++k) {
      const int frames = std::min(blockSizes.begin()[k % blockSizes.size()], total - done);
      Block(channels, samples.data() + done * channels, frames, mode);
      done += frames;
    }
  }
  // One call, also for the modes that do not process.
  void Block(int channels, const float* input, int frames, int mode) {
    std::vector<float> buffer(input, input + frames * channels);
    const bool result = channels == 1 ? machine_->ProcessMono(buffer.data(), frames, mode)
                                      : machine_->ProcessStereo(buffer.data(), frames, mode);
    Op(parity::kProcess);
    Put(uint32_t(channels));
    Put(uint32_t(frames));
    Put(uint32_t(mode));
    for (int i = 0; i < frames * channels; ++i) PutFloat(input[i]);
    Put(result ? 1 : 0);
    for (float x : buffer) PutFloat(x);
  }
  void Format(int32_t index, int32_t value) {
    const char* text = machine_->FormatValue(index, value);
    Op(parity::kFormat);
    Put(uint32_t(index));
    Put(uint32_t(value));
    if (!text) {
      Put(parity::kNullText);
      return;
    }
    const uint32_t length = uint32_t(std::strlen(text));
    Put(length);
    std::vector<char> padded(text, text + length);
    padded.resize((length + 3) / 4 * 4, '\0');
    for (size_t i = 0; i < padded.size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, padded.data() + i, 4);
      Put(w);
    }
  }

  bool Write(const char* path) const {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const uint32_t header[3] = {parity::kMagic, parity::kVersion, operations_};
    bool ok = std::fwrite(header, sizeof header, 1, f) == 1 &&
              std::fwrite(words_.data(), 4, words_.size(), f) == words_.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  void Op(parity::Op op) {
    Put(op);
    ++operations_;
  }
  void Put(uint32_t w) { words_.push_back(w); }
  void PutFloat(float x) {
    uint32_t w;
    std::memcpy(&w, &x, 4);
    Put(w);
  }

  ShaperMachine* machine_ = nullptr;
  HostAudioInfo audioInfo_{0, 0, 44100};
  std::vector<uint32_t> words_;
  uint32_t operations_ = 0;
};

// A deterministic drum pattern in sample units (full scale 32768): a kick
// with a falling pitch on every beat, a noise snare on the off-beats, ticks of
// noise in between, and silence at the end. Stereo puts the snare to the
// left and the ticks to the right.
std::vector<float> Drums(int rate, double seconds, int channels) {
  const int frames = int(seconds * rate);
  const int beat = rate / 4;  // 240 beats per minute
  uint32_t noise = 12345;
  auto white = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return double(int32_t(noise)) / 2147483648.0;
  };
  std::vector<float> out(size_t(frames) * channels);
  double phase = 0.0;
  for (int n = 0; n < frames; ++n) {
    const int inBeat = n % beat;
    const double t = double(inBeat) / rate;
    const bool playing = n < frames * 3 / 4;
    const double pitch = 50.0 + 120.0 * std::exp(-t / 0.03);
    phase += 2.0 * std::numbers::pi * pitch / rate;
    const double kick = playing ? 16000.0 * std::exp(-t / 0.12) * std::sin(phase) : 0.0;
    const int offBeat = (n + beat / 2) % beat;
    const double snare =
        playing && (n / beat) % 2 == 1 ? 9000.0 * std::exp(-double(offBeat) / rate / 0.05) * white()
                                       : 0.0;
    const double tick =
        playing ? 2500.0 * std::exp(-double(n % (beat / 4)) / rate / 0.01) * white() : 0.0;
    if (channels == 1) {
      out[n] = float(kick + snare + tick);
    } else {
      out[2 * n] = float(kick + snare);
      out[2 * n + 1] = float(0.8 * kick + tick);
    }
  }
  return out;
}

void Record(Recorder& r) {
  const std::initializer_list<int> blocks = {256, 70, 1, 33, 512, 7, 128, 32, 300};

  // Construction values only: no Reconfigure, no parameters.
  r.NewMachine();
  r.SetRate(44100);
  r.Process(2, Drums(44100, 0.3, 2), 3, blocks);

  for (const int channels : {1, 2}) {
    // Defaults at 44100 Hz.
    r.NewMachine();
    r.SetRate(44100);
    r.Parameters(kDefaults);
    r.Reconfigure();
    r.Process(channels, Drums(44100, 1.0, channels), 3, blocks);

    // Shaping on: attack boost, sustain cut, other times, a short delay;
    // then changes in the middle of the stream.
    r.NewMachine();
    r.SetRate(44100);
    r.Reconfigure();
    r.Values({80, 0, 128, 20, 1, 70, 40, 90, 40, 60, 100, 10});
    r.Process(channels, Drums(44100, 0.5, channels), 3, blocks);
    r.Parameter(kelbrin::kAttack, 0);
    r.Parameter(kelbrin::kSustain, 128);
    r.Parameter(kelbrin::kDelay, 128);
    r.Process(channels, Drums(44100, 0.5, channels), 3, {64, 6, 1000});

    // Peak mode at 96000 Hz, with resets, bypass and an empty block.
    r.NewMachine();
    r.SetRate(96000);
    r.Parameters(kDefaults);
    r.Values({255, 255, 100, 110, 0});
    r.Reconfigure();
    const std::vector<float> drums = Drums(96000, 1.0, channels);
    r.Process(channels, drums, 3, blocks);
    for (const int mode : {0, 1, 2}) r.Block(channels, drums.data(), 64, mode);
    r.Block(channels, drums.data(), 0, 3);
    r.Parameter(kelbrin::kBypass, 1);
    r.Block(channels, drums.data(), 300, 3);
    r.Parameter(kelbrin::kBypass, 0);
    r.Parameter(kelbrin::kEnvFollower, 1);
    r.Parameter(kelbrin::kMasterGain, 0);
    r.Process(channels, drums, 7, {1024, 17});

    // Hilbert mode at 96000 Hz, strong cuts, slow smoothers; then a burst
    // of samples that are not finite.
    r.NewMachine();
    r.SetRate(96000);
    r.Reconfigure();
    r.Values({128, 0, 0, 0, 1, 128, 0, 0, 128, 128, 0, 64});
    std::vector<float> hits = Drums(96000, 0.6, channels);
    hits[size_t(9000 * channels)] = INFINITY;
    hits[size_t(9001 * channels)] = -INFINITY;
    hits[size_t(20000 * channels)] = NAN;
    r.Process(channels, hits, 3, blocks);
  }

  // Value texts: every index at every value from -1000 to 1000, at the
  // extremes and on a sweep across the whole 32-bit range.
  r.NewMachine();
  std::vector<int32_t> values;
  for (int32_t v = -1000; v <= 1000; ++v) values.push_back(v);
  for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 16777259) values.push_back(int32_t(v));
  for (const int32_t v : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX, 100000, -100000})
    values.push_back(v);
  for (int index = -1; index <= kelbrin::kParameterCount; ++index)
    for (const int32_t value : values) r.Format(index, value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  Recorder recorder;
  Record(recorder);
  if (!recorder.Write(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
