// Cost per frame of "ov kelbrin2.dll" as the host runs it: loaded by file
// name, driven through its exports and the slots of the machine's table,
// blocks of 256 frames at 44100 Hz, timed with QueryPerformanceCounter.
//
//   dll_bench [--smoke]     (--smoke: a few blocks per case, for ctest)
//
// The cases are those of the native benchmark (bench/), for the ratio of
// the two figures; a copy of the block is timed as the reference loop.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/native/perf/test_signals.h"

namespace {

// A thiscall operation (object in ECX, arguments on the stack, popped by
// the callee) is called as a fastcall one whose second argument, in EDX,
// is unused: the two conventions agree on everything else.
#define BENCH_THISCALL __attribute__((fastcall))

// Slots of the machine's table and offsets of its head.
constexpr int kDestroySlot = 0;
constexpr int kApplyParametersSlot = 2;
constexpr int kProcessMonoSlot = 21;
constexpr int kProcessStereoSlot = 22;
constexpr int kReconfigureSlot = 23;
constexpr int kGlobalValuesOffset = 4;
constexpr int kAudioInfoOffset = 16;

using DestroyFn = void*(BENCH_THISCALL*)(void*, int, int32_t);
using ApplyFn = void(BENCH_THISCALL*)(void*, int);
using ProcessFn = bool(BENCH_THISCALL*)(void*, int, float*, int32_t, int32_t);
using ReconfigureFn = void(BENCH_THISCALL*)(void*, int, uint32_t);

template <typename Fn>
Fn Slot(void* object, int slot) {
  void** table;
  std::memcpy(&table, object, sizeof table);
  return reinterpret_cast<Fn>(table[slot]);
}

struct AudioInfo {
  int32_t word0 = 0;
  int32_t word1 = 0;
  int32_t sampleRate = 44100;
};

constexpr int kBlock = 256;

struct Machine {
  void* self;
  AudioInfo info;

  Machine(void* (*create)(), bool hilbert, uint8_t attack, uint8_t sustain) : self(create()) {
    AudioInfo* ip = &info;
    std::memcpy(static_cast<uint8_t*>(self) + kAudioInfoOffset, &ip, sizeof ip);
    uint8_t* values;
    std::memcpy(&values, static_cast<uint8_t*>(self) + kGlobalValuesOffset, sizeof values);
    const uint8_t bytes[12] = {64, 0, attack, sustain, uint8_t(hilbert ? 1 : 0), 52, 29, 108, 76, 85, 88, 36};
    std::memcpy(values, bytes, sizeof bytes);
    Slot<ApplyFn>(self, kApplyParametersSlot)(self, 0);
    Slot<ReconfigureFn>(self, kReconfigureSlot)(self, 0, 0);
  }
  ~Machine() { Slot<DestroyFn>(self, kDestroySlot)(self, 0, 1); }
  bool Process(int channels, float* x, int frames) {
    return Slot<ProcessFn>(self, channels == 2 ? kProcessStereoSlot : kProcessMonoSlot)(self, 0, x, frames, 3);
  }
};

double Now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return double(c.QuadPart) / double(f.QuadPart);
}

// ns per frame, the fastest of `rounds` rounds of `blocks` blocks.
double Time(void* (*create)(), int channels, bool hilbert, uint8_t attack, uint8_t sustain,
            bool silence, bool copyOnly, int blocks, int rounds) {
  static const std::vector<float> drum = kelbrin::signals::DrumLoop(2 * 44100);
  static const std::vector<float> drumMono = kelbrin::signals::LeftChannel(drum);
  const std::vector<float>& src = channels == 2 ? drum : drumMono;
  const size_t blockFloats = size_t(kBlock) * channels;
  const size_t loopBlocks = src.size() / blockFloats;
  std::vector<float> work(blockFloats);
  Machine m(create, hilbert, attack, sustain);
  if (silence) {  // a burst, then 2.5 s of silence: the decaying tail
    for (int b = 0; b < 44100 / 4 / kBlock; ++b) {
      std::memcpy(work.data(), src.data() + b * blockFloats, blockFloats * sizeof(float));
      m.Process(channels, work.data(), kBlock);
    }
    for (int b = 0; b < 44100 * 5 / 2 / kBlock; ++b) {
      std::fill(work.begin(), work.end(), 0.0f);
      m.Process(channels, work.data(), kBlock);
    }
  }
  double best = 1e30;
  size_t b = 0;
  volatile float sink = 0.0f;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = Now();
    for (int k = 0; k < blocks; ++k) {
      if (silence)
        std::fill(work.begin(), work.end(), 0.0f);
      else
        std::memcpy(work.data(), src.data() + b * blockFloats, blockFloats * sizeof(float));
      if (!copyOnly) m.Process(channels, work.data(), kBlock);
      sink = sink + work[k % blockFloats];
      if (++b == loopBlocks) b = 0;
    }
    const double ns = (Now() - t0) * 1e9 / (double(blocks) * kBlock);
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  HMODULE dll = LoadLibraryA("ov kelbrin2.dll");
  if (!dll) {
    std::printf("cannot load ov kelbrin2.dll\n");
    return 1;
  }
  auto create = reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "CreateMachine")));
  if (!create) {
    std::printf("no CreateMachine export\n");
    return 1;
  }
  const int blocks = smoke ? 8 : 2000;
  const int rounds = smoke ? 1 : 7;
  struct Case {
    const char* params;
    uint8_t attack, sustain;
  };
  const Case params[] = {{"defaults", 64, 64}, {"shaping", 110, 20}, {"A0_S128", 0, 128}, {"A128_S0", 128, 0}};
  std::printf("%-40s %9s %8s\n", "case (DLL, block 256, 44100 Hz)", "ns/frame", "x copy");
  int failures = 0;
  for (int channels : {2, 1}) {
    const char* ch = channels == 2 ? "stereo" : "mono";
    const double copy = Time(create, channels, true, 64, 64, false, true, blocks, rounds);
    std::printf("%s/copy/-/-/drum%*s %9.2f %8.2f\n", ch, int(40 - std::strlen(ch) - 14), "", copy, 1.0);
    for (bool hilbert : {true, false})
      for (const Case& c : params)
        for (bool silence : {false, true}) {
          if (silence && c.attack != 110 && c.attack != 64) continue;
          const double ns = Time(create, channels, hilbert, c.attack, c.sustain, silence, false, blocks, rounds);
          char name[96];
          std::snprintf(name, sizeof name, "%s/product/%s/%s/%s", ch, hilbert ? "hilbert" : "peak",
                        c.params, silence ? "silence" : "drum");
          std::printf("%-40s %9.2f %8.2f\n", name, ns, copy > 0 ? ns / copy : 0.0);
          if (!(ns > 0.0)) ++failures;
        }
  }
  FreeLibrary(dll);
  return failures == 0 ? 0 : 1;
}
