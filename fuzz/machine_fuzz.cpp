// Coverage-guided fuzzing of the machine as the host drives it: the input
// bytes are read as a sequence of host calls on one machine (parameter
// ticks with any byte in any slot, host rates of any 32-bit value, blocks of
// any mode and frame count with hostile samples, value texts, menu commands).
//
// Besides the sanitizers, every call is checked:
//   - no float outside the block's frames is written (guard zones of marker
//     values on both sides of every buffer);
//   - modes 0, 1, 2, bypass and frame counts of 0 or below leave the buffer
//     bit for bit as it was, with the documented result;
//   - once every sample still inside the delay ring is finite, every output
//     sample is finite, whatever came before;
//   - a value text is zero-terminated within the 16-byte buffer, and the
//     result is null exactly for indices outside 0..11.
//
// Input format (bytes read from the front; a missing byte reads as 0):
//   op = byte % 8, then its arguments, see Run().
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz/support.h"
#include "machine/machine.h"

namespace {

using kelbrin::ShaperMachine;
using kelbrin::fuzz::Bits;
using kelbrin::fuzz::kGuard;
using kelbrin::fuzz::kMarkerBits;
using kelbrin::fuzz::Marker;
using kelbrin::fuzz::Reader;

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "machine_fuzz: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

constexpr int32_t kRates[] = {0,     -1,    INT_MIN, 1,      8000,   11025,  44100,
                              48000, 96000, 192000,  384000, 768000, INT_MAX};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];

const float kSpecials[] = {std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1e30f,
                           -1e30f,
                           3e38f,
                           -3e38f,
                           FLT_MAX,
                           -FLT_MAX,
                           1e-40f,  // subnormal
                           -1e-40f,
                           std::numeric_limits<float>::denorm_min(),
                           FLT_MIN,
                           32768.0f,
                           -32768.0f,
                           0.0f,
                           -0.0f};
constexpr int kSpecialCount = sizeof kSpecials / sizeof kSpecials[0];

// Holds the delay ring in at most 2048 frames, so once 2049 finite frames in a
// row have gone in (the current one included), every frame the delay can
// return is finite.
constexpr int64_t kCleanAfter = 2049;

struct Session {
  ShaperMachine* machine;
  kelbrin::HostAudioInfo info{0, 0, 44100};
  int64_t monoFinite = kCleanAfter;    // finite frames in a row in the mono ring
  int64_t stereoFinite = kCleanAfter;  // and in the stereo ring
  int64_t framesLeft = 400000;         // work budget of one input
  std::vector<float> buffer;

  // ResetState clears the mono ring (not the stereo one).
  void MonoRingCleared() { monoFinite = kCleanAfter; }
};

void FillSamples(Reader& in, float* x, int count) {
  const uint8_t kind = in.Byte();
  const float amplitude = float(in.Byte()) * (32768.0f / 255.0f);
  uint32_t seed = in.U16() | 1u;
  switch (kind % 5) {
    case 0:  // silence
      for (int i = 0; i < count; ++i) x[i] = 0.0f;
      break;
    case 1: {  // sine, period from the seed
      const double step = 6.283185307179586 / double(2 + seed % 400);
      for (int i = 0; i < count; ++i) x[i] = float(double(amplitude) * std::sin(step * i));
      break;
    }
    case 2:  // noise
      for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = amplitude * (float(seed >> 8) * (2.0f / 16777216.0f) - 1.0f);
      }
      break;
    case 3:  // raw floats from the input, repeated
    default: {
      float pattern[8];
      for (float& p : pattern) p = in.F32();
      for (int i = 0; i < count; ++i) x[i] = pattern[i % 8];
      break;
    }
  }
  // Hostile values at chosen places.
  const int specials = in.Byte() % 8;
  for (int k = 0; k < specials && count > 0; ++k) {
    const int at = int(in.U16() % uint32_t(count));
    x[at] = kSpecials[in.Byte() % kSpecialCount];
  }
}

int32_t ModeFrom(Reader& in) {
  const uint8_t m = in.Byte();
  if (m < 200) return 3 + (m % 2);  // mostly processing
  if (m < 250) return m % 3;        // 0, 1, 2
  return in.I32();                  // anything at all
}

int32_t FramesFrom(Reader& in) {
  const int16_t raw = int16_t(in.U16());
  if (raw == INT16_MIN) return INT_MIN;
  return raw % 6000;  // -5999..5999
}

void Process(Session& s, Reader& in, int channels) {
  const int32_t mode = ModeFrom(in);
  const int32_t frames = FramesFrom(in);
  const int capacity = frames > 0 ? frames : 64;
  const size_t floats = size_t(capacity) * channels;
  s.buffer.assign(floats + 2 * kGuard, 0.0f);
  const float marker = Marker();
  for (int i = 0; i < kGuard; ++i) s.buffer[i] = s.buffer[kGuard + floats + i] = marker;
  float* x = s.buffer.data() + kGuard;
  FillSamples(in, x, int(floats));
  const std::vector<float> input(x, x + floats);

  const bool bypassed = s.machine->state.bypass == 1;
  const bool processes = !(mode == 0 || mode == 1 || mode == 2 || bypassed) && frames > 0;
  if (processes) {
    if (s.framesLeft < frames) return;  // keep one input's run time bounded
    s.framesLeft -= frames;
  }
  const bool result = channels == 1 ? s.machine->ProcessMono(x, frames, mode)
                                    : s.machine->ProcessStereo(x, frames, mode);

  for (int i = 0; i < kGuard; ++i)
    if (Bits(s.buffer[i]) != kMarkerBits || Bits(s.buffer[kGuard + floats + i]) != kMarkerBits)
      Fail("write outside the block", frames, i);

  if (mode == 0 || mode == 2 || mode == 1 || bypassed) {
    const bool expected = mode == 1 || (mode != 0 && mode != 2);
    if (result != expected) Fail("result of a resetting call", mode, result);
    s.MonoRingCleared();
  } else if (!result) {
    Fail("processing call returned false", mode, frames);
  }
  if (!processes) {
    for (size_t i = 0; i < floats; ++i)
      if (Bits(x[i]) != Bits(input[i])) Fail("non-processing call changed the block", mode, i);
    return;
  }

  int64_t& finite = channels == 1 ? s.monoFinite : s.stereoFinite;
  for (int32_t f = 0; f < frames; ++f) {
    bool frameFinite = true;
    for (int c = 0; c < channels; ++c) frameFinite &= std::isfinite(input[size_t(f) * channels + c]);
    finite = frameFinite ? finite + 1 : 0;
    if (finite < kCleanAfter) continue;
    for (int c = 0; c < channels; ++c)
      if (!std::isfinite(x[size_t(f) * channels + c]))
        Fail("non-finite output from a finite delay", f, c);
  }
}

void Run(Session& s, Reader& in) {
  int ops = 0;
  while (!in.Done() && ++ops < 512) {
    switch (in.Byte() % 8) {
      case 0: {  // a full tick: any byte in any slot
        for (int i = 0; i < kelbrin::kParameterCount; ++i) s.machine->globalValues[i] = in.Byte();
        s.machine->ApplyParameters();
        break;
      }
      case 1: {  // one parameter changes, the others carry the no-value byte
        std::memset(s.machine->globalValues, kelbrin::kNoValue, kelbrin::kParameterCount);
        s.machine->globalValues[in.Byte() % kelbrin::kParameterCount] = in.Byte();
        s.machine->ApplyParameters();
        break;
      }
      case 2: {  // a new host rate: a listed one or any 32-bit value
        const uint8_t pick = in.Byte();
        s.info.sampleRate = pick < 2 * kRateCount ? kRates[pick % kRateCount] : in.I32();
        s.machine->Reconfigure(0);
        s.MonoRingCleared();
        break;
      }
      case 3: Process(s, in, 1); break;
      case 4: Process(s, in, 2); break;
      case 5: {
        const int32_t index = (in.Byte() & 1) ? in.I32() : int32_t(in.Byte() % 14) - 1;
        const int32_t value = in.I32();
        const char* text = s.machine->FormatValue(index, value);
        const bool inRange = index >= 0 && index < kelbrin::kParameterCount;
        if ((text != nullptr) != inRange) Fail("FormatValue null result", index, value);
        if (text && strnlen(text, 16) >= 16) Fail("FormatValue text not terminated", index, value);
        break;
      }
      case 6: {  // menu commands other than the two the menu lists
        int32_t command = in.I32();
        if (command == 0 || command == 1) command = 2;
        s.machine->RunCommand(command);
        break;
      }
      case 7: {  // the host's rate word is read at every use: change it without Reconfigure
        const uint8_t pick = in.Byte();
        if (pick >= 250) {
          s.machine->audioInfo = nullptr;  // not wired up (yet): 44100 Hz stands in
        } else {
          s.machine->audioInfo = &s.info;
          s.info.sampleRate = kRates[pick % kRateCount];
        }
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session s;
  s.machine = kelbrin::CreateMachine();
  if (!s.machine) return 0;
  s.machine->audioInfo = &s.info;
  Reader in(data, size);
  Run(s, in);
  s.machine->Destroy(1);
  return 0;
}
