// Lifetimes soak: rounds of load, a hundred machines driven with random
// parameter ticks and blocks at several host rates (some with analyzer
// windows open, destroyed while those windows are still open and being
// painted), then unload. The process must survive, its committed memory must
// not grow from one round to the next once the first round has warmed it up,
// and after each unload no analyzer window or window class may be left.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "host_side.h"

namespace {

constexpr int kRounds = 4;
constexpr int kMachinesPerRound = 100;
constexpr int kGuard = 8;            // marker floats on each side of a buffer
constexpr float kMarker = -1.25e7f;  // a value processing never writes
// Committed memory may move a little between rounds (heap bookkeeping,
// window-system caches); a leak of one machine per machine made would not.
constexpr size_t kGrowthTolerance = 256 * 1024;

constexpr std::array<int32_t, 7> kRates = {8000, 22050, 44100, 48000, 96000, 192000, 384000};
constexpr std::array<int32_t, 12> kBlockSizes = {1, 7, 31, 32, 33, 64, 127, 128, 256, 1000, 1024, 4096};

struct RoundFigures {
  int machines = 0;
  int machinesWithWindows = 0;
  int windowsOpened = 0;
  int windowsClosedByUser = 0;
  int keys = 0;  // A, R or Z sent to a window
  int windowsOpenAtDestroy = 0;   // counted right after each Destroy
  int windowsOpenAtUnload = 0;    // just before FreeLibrary
  int blocks = 0;
  long long frames = 0;
  int ticks = 0;
  int reconfigures = 0;
  int texts = 0;  // FormatValue calls
  int poisonedReuse = 0;  // destroyed machine's memory handed out again and scribbled over
  size_t machineBytes = 0;  // the allocation of one machine
  uintptr_t imageBase = 0;  // where the library was loaded
  size_t committedAfter = 0;
  size_t privateUsageAfter = 0;
};

class Soak {
 public:
  explicit Soak(uint32_t seed) : rng_(seed), signalSeed_(seed ^ 0x9E3779B9u) {}

  RoundFigures Round() {
    RoundFigures f;
    host::Library library;
    EXPECT_TRUE(library.Load());
    if (!library.createMachine) return f;
    const HINSTANCE instance = library.module;
    uintptr_t imageBegin = 0, imageEnd = 0;
    host::ImageRange(library.module, imageBegin, imageEnd);
    f.imageBase = imageBegin;

    for (int m = 0; m < kMachinesPerRound; ++m) DriveOneMachine(library, m, f);

    // The last machine's windows are still open, their machine destroyed
    // a moment ago and nothing pumped since: the unload must close them.
    f.windowsOpenAtUnload = static_cast<int>(host::AnalyzerWindows().size());
    EXPECT_GT(f.windowsOpenAtUnload, 0);
    library.Unload();

    EXPECT_TRUE(host::AnalyzerWindows().empty()) << "analyzer window left after unload";
    EXPECT_FALSE(host::ClassRegistered(instance)) << "class left under the library's instance";
    EXPECT_FALSE(host::ClassRegistered(nullptr)) << "class left under the null instance";
    EXPECT_FALSE(host::ClassRegistered(GetModuleHandleA(nullptr)))
        << "class left under the program's instance";
    // Anything still addressed to a window procedure of the unloaded
    // library would crash here.
    if (host::AnalyzerWindows().empty()) host::Pump(20);
    // The next round's library goes to another address, so that anything
    // left pointing into this one faults rather than finding the same code.
    EXPECT_TRUE(host::ReserveRange(imageBegin, imageEnd));

    f.committedAfter = host::CommittedPrivateBytes();
    f.privateUsageAfter = host::PrivateUsage();
    return f;
  }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Uniform(0, 99) < percent; }

  void RandomTick(host::Machine& machine, RoundFigures& f) {
    uint8_t values[host::kParameterCount];
    for (int i = 0; i < host::kParameterCount; ++i)
      values[i] = Chance(50) ? host::kNoChange : static_cast<uint8_t>(Uniform(0, host::kParameterMax[i]));
    // Bypass mostly off, so that most blocks are processed.
    if (values[host::kBypass] == 1 && Chance(80)) values[host::kBypass] = 0;
    machine.Tick(values);
    ++f.ticks;
  }

  // One block with marker floats around it; checks the result, the markers
  // and, when processed, that the output is finite.
  void RandomBlock(host::Machine& machine, bool stereo, RoundFigures& f) {
    const int frames = Chance(50) ? kBlockSizes[Uniform(0, kBlockSizes.size() - 1)] : Uniform(1, 2048);
    const int channels = stereo ? 2 : 1;
    const int count = frames * channels;
    const int32_t mode = Chance(90) ? host::kProcessMode : Uniform(0, 2);
    buffer_.assign(count + 2 * kGuard, kMarker);
    float* samples = buffer_.data() + kGuard;
    host::FillSignal(samples, count, signalSeed_, static_cast<float>(Uniform(0, 32768)));
    input_.assign(samples, samples + count);

    const bool result = stereo ? machine.ProcessStereo(samples, frames, mode)
                               : machine.ProcessMono(samples, frames, mode);
    ++f.blocks;
    f.frames += frames;

    EXPECT_EQ(result, mode != 0 && mode != 2) << "mode " << mode;
    for (int i = 0; i < kGuard; ++i) {
      ASSERT_EQ(buffer_[i], kMarker) << "written before the buffer";
      ASSERT_EQ(buffer_[kGuard + count + i], kMarker) << "written after the buffer";
    }
    if (mode != host::kProcessMode) {
      ASSERT_EQ(0, std::memcmp(samples, input_.data(), count * sizeof(float)))
          << "mode " << mode << " touched the buffer";
    } else {
      for (int i = 0; i < count; ++i) ASSERT_TRUE(std::isfinite(samples[i])) << "sample " << i;
    }
  }

  void DriveOneMachine(const host::Library& library, int index, RoundFigures& f) {
    host::Machine machine;
    ASSERT_TRUE(machine.Create(library, kRates[Uniform(0, kRates.size() - 1)]));
    ++f.machines;

    // The host sends every value once at the start, then ticks.
    uint8_t first[host::kParameterCount];
    for (int i = 0; i < host::kParameterCount; ++i)
      first[i] = static_cast<uint8_t>(Uniform(0, host::kParameterMax[i]));
    first[host::kBypass] = 0;
    machine.Tick(first);
    ++f.ticks;

    const int steps = Uniform(8, 24);
    for (int s = 0; s < steps; ++s) {
      const int what = Uniform(0, 99);
      if (what < 25) {
        RandomTick(machine, f);
      } else if (what < 30) {
        machine.SetRate(kRates[Uniform(0, kRates.size() - 1)]);
        machine.Reconfigure();
        ++f.reconfigures;
      } else {
        RandomBlock(machine, Chance(50), f);
      }
      // Commands other than the two in the menu do nothing.
      if (Chance(3)) machine.RunCommand(Chance(50) ? 2 : -1);
      if (Chance(10)) {
        const int parameter = Uniform(0, host::kParameterCount - 1);
        const char* text = machine.FormatValue(parameter, Uniform(0, host::kParameterMax[parameter]));
        ASSERT_NE(text, nullptr);
        ASSERT_LT(std::strlen(text), 64u) << "parameter " << parameter;
        ++f.texts;
      }
    }

    const bool last = index == kMachinesPerRound - 1;
    const bool windows = index % 4 == 1 || last;
    if (windows) OpenWindowsAndPaint(machine, f, !last);

    const size_t bytes = _msize(machine.Object());
    f.machineBytes = bytes;
    void* const former = machine.Object();
    machine.Destroy();
    EXPECT_EQ(machine.Delegate().releases, 1);
    EXPECT_EQ(machine.Delegate().releaseArg, 1);

    if (windows && !last) {
      f.windowsOpenAtDestroy += static_cast<int>(host::AnalyzerWindows().size());
      // The allocator usually hands the same block out again: scribble over
      // it so that a window still reading its machine would see garbage
      // (index fields far out of range), and keep the windows painting.
      void* poison = std::malloc(bytes);
      if (poison == former) ++f.poisonedReuse;
      if (poison) std::memset(poison, 0xA5, bytes);
      host::Pump(15);
      std::free(poison);
    }
  }

  // Opens one or two analyzer windows, has them paint while stereo blocks
  // record snapshots, and may close one the way a user would.
  void OpenWindowsAndPaint(host::Machine& machine, RoundFigures& f, bool userMayClose) {
    ++f.machinesWithWindows;
    const size_t before = host::AnalyzerWindows().size();
    const int opens = Uniform(1, 2);
    for (int w = 0; w < opens; ++w) machine.RunCommand(0);
    const std::vector<HWND> open = host::AnalyzerWindows();
    f.windowsOpened += static_cast<int>(open.size() - before);
    EXPECT_EQ(open.size() - before, static_cast<size_t>(opens)) << "RunCommand 0 opens one window";

    for (int i = 0; i < 4; ++i) {
      RandomBlock(machine, true, f);
      // The keys A, R and Z switch trace groups and the all-pass test view.
      if (Chance(40) && !open.empty()) {
        constexpr WPARAM kKeys[] = {'A', 'R', 'Z'};
        PostMessageA(open[Uniform(0, open.size() - 1)], WM_KEYDOWN, kKeys[Uniform(0, 2)], 0);
        ++f.keys;
      }
      host::Pump(4);
    }
    if (userMayClose && Chance(30) && !open.empty()) {
      PostMessageA(open.back(), WM_CLOSE, 0, 0);
      host::Pump(4);
      ++f.windowsClosedByUser;
    }
  }

  std::mt19937 rng_;
  uint32_t signalSeed_;
  std::vector<float> buffer_;
  std::vector<float> input_;
};

TEST(Soak, MachinesWindowsAndUnloadRounds) {
  const uint32_t seed = 20261222;
  Soak soak(seed);
  const size_t baseline = host::CommittedPrivateBytes();
  std::printf("seed %u; committed private memory before the first load: %zu bytes\n", seed, baseline);

  RoundFigures rounds[kRounds];
  for (int r = 0; r < kRounds; ++r) {
    const DWORD start = GetTickCount();
    rounds[r] = soak.Round();
    const RoundFigures& f = rounds[r];
    std::printf(
        "round %d: %d machines (%d with windows), %d windows opened, %d keys, %d closed by the user, "
        "%d open right after their machine's destroy, %d open at unload; library at %08x; %d blocks, %lld frames, "
        "%d ticks, %d reconfigures, %d value texts; machines of %zu bytes, freed memory reused and poisoned %d times; "
        "after unload: committed private %zu bytes, PrivateUsage %zu bytes; %lu ms\n",
        r + 1, f.machines, f.machinesWithWindows, f.windowsOpened, f.keys, f.windowsClosedByUser,
        f.windowsOpenAtDestroy, f.windowsOpenAtUnload, static_cast<unsigned>(f.imageBase), f.blocks, f.frames, f.ticks,
        f.reconfigures, f.texts, f.machineBytes, f.poisonedReuse, f.committedAfter, f.privateUsageAfter,
        GetTickCount() - start);
    ASSERT_FALSE(HasFatalFailure());
  }

  // The first round warms up heaps and caches; from then on a round must not
  // leave memory behind.
  for (int r = 2; r < kRounds; ++r) {
    const long long growth = static_cast<long long>(rounds[r].committedAfter) -
                             static_cast<long long>(rounds[r - 1].committedAfter);
    std::printf("growth of committed private memory, round %d to %d: %lld bytes\n", r, r + 1, growth);
    EXPECT_LE(growth, static_cast<long long>(kGrowthTolerance));
  }
}

}  // namespace
