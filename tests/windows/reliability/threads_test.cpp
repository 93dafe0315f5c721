// Two threads as in the host: a window thread that opens analyzer windows
// through RunCommand 0 and dispatches their messages, and an audio thread
// that processes stereo blocks without pause and, at the end of each cycle,
// destroys the machine while its windows are open and painting. The window
// thread goes on pumping throughout; the process must survive, the audio
// output must stay finite, and after the unload no window or class is left.
#include <gtest/gtest.h>

#include <atomic>

#include "host_side.h"

namespace {

constexpr UINT kOpenWindows = WM_APP + 1;  // thread message: lParam is a host::Machine*
constexpr UINT kHold = WM_APP + 2;         // thread message: stop pumping until resumed
constexpr int kWindowsPerMachine = 2;
constexpr int kFramesPerBlock = 256;
constexpr int kCycles = 16;
constexpr DWORD kFirstCycleMs = 3000;  // one long run, then short ones
constexpr DWORD kShortCycleMs = 150;
// Paints expected during all the processing; the first cycle runs on past
// its length (up to the patience) until the window thread has done them, as
// it may have had little of the processor on a loaded machine.
constexpr int kPaintsWhileProcessing = 50;

struct Shared {
  host::Library library;
  HANDLE opened = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE held = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE resume = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> windowThreadId{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> machineAlive{false};
  // Counted on the window thread.
  std::atomic<int> paints{0};
  std::atomic<int> paintsWhileProcessing{0};
  std::atomic<int> paintsAfterDestroy{0};  // messages for windows whose machine is gone
  std::atomic<int> windowsOpened{0};
  int windowsLeftAtThreadEnd = 0;
  // Counted on the audio thread.
  long long blocks = 0;
  long long nonFinite = 0;
  int destroys = 0;
  int windowsOpenAtDestroy = 0;  // counted just before each destroy
  int delegateReleasesWrong = 0;
};

DWORD WINAPI WindowThread(void* param) {
  Shared& s = *static_cast<Shared*>(param);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
  s.windowThreadId = GetCurrentThreadId();
  while (!s.stop) {
    // The windows' timers can keep the queue from ever running dry on a
    // loaded machine: the stop request is seen between messages.
    while (!s.stop && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == nullptr && msg.message == kOpenWindows) {
        auto* machine = reinterpret_cast<host::Machine*>(msg.lParam);
        const size_t before = host::AnalyzerWindows().size();
        for (int w = 0; w < kWindowsPerMachine; ++w) machine->RunCommand(0);
        s.windowsOpened += static_cast<int>(host::AnalyzerWindows().size() - before);
        SetEvent(s.opened);
        continue;
      }
      if (msg.hwnd == nullptr && msg.message == kHold) {
        SetEvent(s.held);
        WaitForSingleObject(s.resume, INFINITE);
        continue;
      }
      if (msg.message == WM_PAINT) {
        ++s.paints;
        if (s.machineAlive) ++s.paintsWhileProcessing;
        else ++s.paintsAfterDestroy;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  }
  s.windowsLeftAtThreadEnd = static_cast<int>(host::AnalyzerWindows().size());
  // The windows of this thread end with it.
  return 0;
}

struct AudioArgs {
  Shared* shared;
  int cycles;
};

DWORD WINAPI AudioThread(void* param) {
  Shared& s = *static_cast<AudioArgs*>(param)->shared;
  const int cycles = static_cast<AudioArgs*>(param)->cycles;
  static float block[2 * kFramesPerBlock];
  uint32_t seed = 12345;
  for (int c = 0; c < cycles; ++c) {
    host::Machine machine;
    if (!machine.Create(s.library, c % 2 ? 48000 : 44100)) return 1;
    uint8_t values[host::kParameterCount] = {64, 0, 100, 20, static_cast<uint8_t>(c % 2),
                                             52, 29, 108, 76, 85, 88, 36};
    machine.Tick(values);
    s.machineAlive = true;
    PostThreadMessageA(s.windowThreadId, kOpenWindows, 0, reinterpret_cast<LPARAM>(&machine));
    WaitForSingleObject(s.opened, INFINITE);

    const DWORD start = GetTickCount();
    const DWORD length = c == 0 ? kFirstCycleMs : kShortCycleMs;
    int n = 0;
    auto processing = [&] {
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed < length) return true;
      return c == 0 && s.paintsWhileProcessing.load() <= kPaintsWhileProcessing &&
             elapsed < host::kPatienceMs;
    };
    while (processing()) {
      host::FillSignal(block, 2 * kFramesPerBlock, seed, (n / 40) % 2 ? 30000.0f : 300.0f);
      machine.ProcessStereo(block, kFramesPerBlock, host::kProcessMode);
      for (float x : block)
        if (!std::isfinite(x)) ++s.nonFinite;
      if (++n % 16 == 0) {
        uint8_t tick[host::kParameterCount];
        std::memset(tick, host::kNoChange, sizeof tick);
        tick[2] = static_cast<uint8_t>(n % 129);  // Attack
        tick[3] = static_cast<uint8_t>((n / 3) % 129);  // Sustain
        machine.Tick(tick);
      }
      ++s.blocks;
    }

    // Destroy on the audio thread while the window thread paints. Then
    // scribble over the freed memory (the allocator usually hands it out
    // again), so that a window still reading it would see garbage.
    const size_t bytes = _msize(machine.Object());
    s.windowsOpenAtDestroy += static_cast<int>(host::AnalyzerWindows().size());
    machine.Destroy();
    s.machineAlive = false;
    ++s.destroys;
    if (machine.Delegate().releases != 1) ++s.delegateReleasesWrong;
    void* poison = std::malloc(bytes);
    if (poison) std::memset(poison, 0x5A, bytes);
    Sleep(20);
    std::free(poison);
  }
  return 0;
}

TEST(Threads, WindowThreadPaintsWhileAudioThreadProcessesAndDestroys) {
  Shared s;
  ASSERT_TRUE(s.library.Load());
  const HINSTANCE instance = s.library.module;

  HANDLE window = CreateThread(nullptr, 0, WindowThread, &s, 0, nullptr);
  ASSERT_NE(window, nullptr);
  while (s.windowThreadId == 0) Sleep(1);

  AudioArgs args{&s, kCycles};
  HANDLE audio = CreateThread(nullptr, 0, AudioThread, &args, 0, nullptr);
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(WaitForSingleObject(audio, 60000), WAIT_OBJECT_0) << "audio thread stuck";
  DWORD audioResult = 1;
  GetExitCodeThread(audio, &audioResult);
  CloseHandle(audio);

  Sleep(300);  // the window thread keeps pumping the windows of destroyed machines
  s.stop = true;
  ASSERT_EQ(WaitForSingleObject(window, 10000), WAIT_OBJECT_0) << "window thread stuck";
  CloseHandle(window);

  std::printf(
      "%d cycles (first %lu ms, then %lu ms each): %lld stereo blocks of %d frames, %d windows "
      "opened, %d open when their machine was destroyed, %d paints (%d while processing, %d after "
      "the destroy), %d analyzer windows left when the window thread ended\n",
      s.destroys, kFirstCycleMs, kShortCycleMs, s.blocks, kFramesPerBlock, s.windowsOpened.load(),
      s.windowsOpenAtDestroy, s.paints.load(), s.paintsWhileProcessing.load(), s.paintsAfterDestroy.load(),
      s.windowsLeftAtThreadEnd);

  EXPECT_EQ(audioResult, 0u);
  EXPECT_EQ(s.destroys, kCycles);
  EXPECT_EQ(s.delegateReleasesWrong, 0);
  EXPECT_EQ(s.nonFinite, 0);
  EXPECT_EQ(s.windowsOpened.load(), kCycles * kWindowsPerMachine);
  EXPECT_EQ(s.windowsOpenAtDestroy, kCycles * kWindowsPerMachine);
  // About one paint per window every 10 ms while processing.
  EXPECT_GT(s.paintsWhileProcessing.load(), kPaintsWhileProcessing);

  s.library.Unload();
  EXPECT_TRUE(host::AnalyzerWindows().empty());
  EXPECT_FALSE(host::ClassRegistered(instance));
  EXPECT_FALSE(host::ClassRegistered(nullptr));
  for (HANDLE event : {s.opened, s.held, s.resume}) CloseHandle(event);
}

// Opens windows on the window thread and has them paint while this thread
// processes: for the given time, and on (up to the patience) until at least
// one of them has painted.
void OpenWindowsAndProcess(Shared& s, host::Machine& machine, DWORD milliseconds) {
  s.machineAlive = true;
  const int paintsBefore = s.paintsWhileProcessing;
  PostThreadMessageA(s.windowThreadId, kOpenWindows, 0, reinterpret_cast<LPARAM>(&machine));
  WaitForSingleObject(s.opened, INFINITE);
  static float block[2 * kFramesPerBlock];
  uint32_t seed = 99;
  const DWORD start = GetTickCount();
  auto processing = [&] {
    const DWORD elapsed = GetTickCount() - start;
    return elapsed < milliseconds ||
           (s.paintsWhileProcessing == paintsBefore && elapsed < host::kPatienceMs);
  };
  while (processing()) {
    host::FillSignal(block, 2 * kFramesPerBlock, seed, 10000.0f);
    machine.ProcessStereo(block, kFramesPerBlock, host::kProcessMode);
    Sleep(1);
  }
}

// A host that destroys its machine and unloads the library on one thread
// while another (busy, not pumping) still has the machine's windows open,
// then loads the library again, at another address, and opens new windows.
// Nothing of the first load may be reached by the windows that follow.
TEST(Threads, UnloadWhileAnotherThreadHoldsWindowsThenReload) {
  Shared s;
  HANDLE window = CreateThread(nullptr, 0, WindowThread, &s, 0, nullptr);
  ASSERT_NE(window, nullptr);
  while (s.windowThreadId == 0) Sleep(1);

  ASSERT_TRUE(s.library.Load());
  const HINSTANCE firstInstance = s.library.module;
  uintptr_t firstBegin = 0, firstEnd = 0;
  host::ImageRange(s.library.module, firstBegin, firstEnd);
  {
    host::Machine machine;
    ASSERT_TRUE(machine.Create(s.library, 44100));
    OpenWindowsAndProcess(s, machine, 200);
    PostThreadMessageA(s.windowThreadId, kHold, 0, 0);
    WaitForSingleObject(s.held, INFINITE);
    const size_t openAtDestroy = host::AnalyzerWindows().size();
    s.machineAlive = false;
    machine.Destroy();
    const DWORD unloadStart = GetTickCount();
    s.library.Unload();
    std::printf("unload took %lu ms\n", GetTickCount() - unloadStart);
    std::printf("first load at %08x: %zu windows open on the held thread at destroy and unload, "
                "%zu after\n",
                static_cast<unsigned>(firstBegin), openAtDestroy, host::AnalyzerWindows().size());
    EXPECT_EQ(openAtDestroy, static_cast<size_t>(kWindowsPerMachine));
  }
  ASSERT_TRUE(host::ReserveRange(firstBegin, firstEnd));
  SetEvent(s.resume);
  // The window thread pumps what the unload left for it.
  host::WaitFor([] { return host::AnalyzerWindows().empty(); });
  const bool classLeft = host::ClassRegistered(nullptr) || host::ClassRegistered(firstInstance);
  std::printf("after the window thread pumped: %zu analyzer windows, class %s\n",
              host::AnalyzerWindows().size(), classLeft ? "still registered" : "gone");
  EXPECT_TRUE(host::AnalyzerWindows().empty());

  // Second load, necessarily elsewhere.
  ASSERT_TRUE(s.library.Load());
  uintptr_t secondBegin = 0, secondEnd = 0;
  host::ImageRange(s.library.module, secondBegin, secondEnd);
  EXPECT_NE(secondBegin, firstBegin);
  {
    host::Machine machine;
    ASSERT_TRUE(machine.Create(s.library, 48000));
    const int before = s.windowsOpened;
    OpenWindowsAndProcess(s, machine, 300);
    EXPECT_EQ(s.windowsOpened - before, kWindowsPerMachine);
    EXPECT_GT(s.paintsWhileProcessing.load(), 0);
    s.machineAlive = false;
    machine.Destroy();
  }
  Sleep(100);
  s.stop = true;
  ASSERT_EQ(WaitForSingleObject(window, 10000), WAIT_OBJECT_0) << "window thread stuck";
  CloseHandle(window);
  s.library.Unload();
  std::printf("second load at %08x; %d paints in all\n", static_cast<unsigned>(secondBegin),
              s.paints.load());
  EXPECT_TRUE(host::AnalyzerWindows().empty());
  EXPECT_FALSE(host::ClassRegistered(nullptr));
  for (HANDLE event : {s.opened, s.held, s.resume}) CloseHandle(event);
}

}  // namespace
