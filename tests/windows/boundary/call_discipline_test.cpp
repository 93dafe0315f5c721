// What a machine calls over its whole life, phase by phase, seen as a
// minimal loader sees it: the library is mapped without its references
// resolved, every import is looked up and routed through the spy's counter,
// and the entry point is called by hand. A machine whose menu commands never
// ran calls DisableThreadLibraryCalls at load, malloc in CreateMachine, free
// in Destroy, and the compiler's memory copies; nothing else, in particular
// no window function in Destroy or at unload. A machine with windows open
// does close them on Destroy; one whose windows have all closed is again a
// machine without windows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/import_spy.h"
#include "boundary/recording_host.h"
#include "common/host.h"
#include "common/messages.h"

namespace host {
namespace {

using Calls = std::map<std::string, int>;

const std::set<std::string> kMemoryCopies = {"memcpy", "memmove", "memset"};

std::string Describe(const Calls& calls) {
  std::ostringstream s;
  for (const auto& [name, count] : calls) s << " " << name << " x" << count;
  return calls.empty() ? " none" : s.str();
}

// The calls other than the compiler's memory copies.
Calls Significant(const Calls& calls) {
  Calls out;
  for (const auto& [call, count] : calls)
    if (!kMemoryCopies.count(call.substr(call.find('!') + 1))) out[call] = count;
  return out;
}

bool AnyFrom(const Calls& calls, const char* dll) {
  for (const auto& entry : calls)
    if (_strnicmp(entry.first.c_str(), dll, std::strlen(dll)) == 0) return true;
  return false;
}

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// The library as a minimal loader holds it.
class MappedLibrary {
 public:
  bool Map() {
    module_ = LoadLibraryExA("ov kelbrin2.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module_) return false;
    auto* base = reinterpret_cast<uint8_t*>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    entry_ = reinterpret_cast<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
    getInfo = reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(GetProcAddress(module_, "GetInfo")));
    createMachine = reinterpret_cast<void* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_, "CreateMachine")));
    return getInfo && createMachine;
  }
  BOOL Attach() { return entry_(module_, DLL_PROCESS_ATTACH, nullptr); }
  BOOL Detach() { return entry_(module_, DLL_PROCESS_DETACH, nullptr); }
  HMODULE module() const { return module_; }

  void* (*getInfo)() = nullptr;
  void* (*createMachine)() = nullptr;

 private:
  HMODULE module_ = nullptr;
  EntryPoint entry_ = nullptr;
};

// Slots that take words and answer from the host or not at all, with
// their argument counts: the forwarding ones reach the recording delegate.
struct SlotCall {
  bool extension;
  int slot;
  int argCount;
};
constexpr SlotCall kOtherSlots[] = {
    {false, 3, 3},  {false, 4, 4},  {false, 5, 0},  {false, 6, 1},  {false, 7, 0},
    {false, 9, 1},  {false, 10, 1}, {false, 11, 1}, {false, 12, 3}, {false, 13, 1},
    {false, 15, 0}, {false, 16, 3}, {false, 17, 0}, {false, 18, 1}, {false, 19, 0},
    {false, 20, 1}, {false, 24, 1}, {true, 0, 1},   {true, 1, 1},   {true, 2, 2},
    {true, 3, 2},   {true, 4, 1},   {true, 5, 2},   {true, 6, 3},   {true, 7, 3},
    {true, 8, 2},   {true, 9, 3},
};

TEST(CallDiscipline, AMachineWithoutWindowsCallsOnlyAllocationAndCopies) {
  MappedLibrary dll;
  ASSERT_TRUE(dll.Map());
  ImportSpy spy;
  ASSERT_TRUE(spy.Install(dll.module(), true));

  struct Phase {
    std::string name;
    Calls calls;
  };
  std::vector<Phase> phases;
  auto record = [&](const std::string& name) {
    phases.push_back({name, spy.Calls()});
    spy.Reset();
  };

  spy.Reset();
  ASSERT_TRUE(dll.Attach());
  record("load");
  ASSERT_NE(dll.getInfo(), nullptr);
  record("GetInfo");
  void* m = dll.createMachine();
  ASSERT_NE(m, nullptr);
  record("CreateMachine");

  RecordingHost host;
  HostAudioInfo audioInfo;
  host.Wire(m);
  SetWordAt(m, machine::kAudioInfo, Address(&audioInfo));
  CallSlot(m, machine::kInitialise, {0x1234});
  record("Initialise");

  auto* values = static_cast<uint8_t*>(Pointer(WordAt(m, machine::kGlobalValues)));
  const uint8_t settings[][kParameterCount] = {
      {64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36},
      {128, 0, 110, 20, 0, 128, 0, 0, 128, 128, 0, 128},
      {0, 1, 0, 128, 1, 0, 128, 128, 0, 0, 128, 0},
  };
  for (const auto& setting : settings) {
    std::memcpy(values, setting, kParameterCount);
    CallSlot(m, machine::kApplyParameters);
  }
  record("ApplyParameters");
  for (const int32_t rate : {44100, 96000, 0, 8000}) {
    audioInfo.sampleRate = rate;
    CallSlot(m, machine::kReconfigure, {0});
  }
  audioInfo.sampleRate = 44100;
  record("Reconfigure");

  std::vector<float> buffer(2 * 777);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = float((i * 7919) % 2000) - 1000.0f;
  for (const Word mode : {3u, 0u, 1u, 2u, 7u})
    CallSlot(m, machine::kProcessMono, {Address(buffer.data()), 777, mode});
  record("ProcessMono");
  for (const Word mode : {3u, 0u, 1u, 2u, 7u})
    CallSlot(m, machine::kProcessStereo, {Address(buffer.data()), 777, mode});
  record("ProcessStereo");

  for (int index = -1; index <= kParameterCount; ++index)
    for (const int32_t v : {-1000, -1, 0, 64, 128, 254, 1000, INT32_MIN, INT32_MAX})
      CallSlot(m, machine::kFormatValue, {Word(index), Word(v)});
  record("FormatValue");

  void* extension = static_cast<uint8_t*>(m) + machine::kExtension;
  for (const SlotCall c : kOtherSlots) {
    const std::vector<Word> args(c.argCount, 0x10u);
    CallSlotAligned(c.extension ? extension : m, c.slot, args.data(), c.argCount,
                    kDefaultStackOffset);
  }
  for (int slot = 10; slot < kExtensionSlotCount; ++slot) CallSlot(extension, slot);
  record("other slots");

  CallSlot(m, machine::kDestroy, {1});
  record("Destroy");
  ASSERT_TRUE(dll.Detach());
  record("unload");
  spy.Remove();

  const Calls load = {{"KERNEL32.dll!DisableThreadLibraryCalls", 1}};
  const Calls createMachine = {{"msvcrt.dll!malloc", 1}};
  const Calls destroy = {{"msvcrt.dll!free", 1}};
  for (const Phase& p : phases) {
    std::printf("%-16s%s\n", p.name.c_str(), Describe(p.calls).c_str());
    const Calls expected = p.name == "load"            ? load
                           : p.name == "CreateMachine" ? createMachine
                           : p.name == "Destroy"       ? destroy
                                                       : Calls{};
    EXPECT_EQ(Significant(p.calls), expected)
        << p.name << " called:" << Describe(Significant(p.calls));
  }
  FreeLibrary(dll.module());
}

// Two machines, one with analyzer windows: destroying the other touches no
// window function, destroying this one closes its windows, and the unload
// unregisters the window class.
TEST(CallDiscipline, OnlyAMachineWithWindowsCallsWindowFunctionsOnDestroy) {
  MappedLibrary dll;
  ASSERT_TRUE(dll.Map());
  ImportSpy spy;
  ASSERT_TRUE(spy.Install(dll.module(), true));
  ASSERT_TRUE(dll.Attach());

  void* plain = dll.createMachine();
  void* shown = dll.createMachine();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(shown, nullptr);
  CallSlot(shown, machine::kRunCommand, {0});
  CallSlot(shown, machine::kRunCommand, {0});
  ASSERT_EQ(OwnWindows("kelbrinanalyzer").size(), 2u);
  Pump(50);

  spy.Reset();
  CallSlot(plain, machine::kDestroy, {1});
  const Calls plainDestroy = spy.Calls();
  EXPECT_EQ(Significant(plainDestroy), (Calls{{"msvcrt.dll!free", 1}}))
      << "Destroy without windows called:" << Describe(plainDestroy);

  spy.Reset();
  CallSlot(shown, machine::kDestroy, {1});
  const Calls shownDestroy = spy.Calls();
  EXPECT_TRUE(AnyFrom(shownDestroy, "USER32.dll!PostMessageA"))
      << "Destroy with windows called:" << Describe(shownDestroy);
  EXPECT_TRUE(PumpUntil([] { return OwnWindows("kelbrinanalyzer").empty(); }))
      << OwnWindows("kelbrinanalyzer").size() << " windows still open";

  spy.Reset();
  ASSERT_TRUE(dll.Detach());
  const Calls unload = spy.Calls();
  EXPECT_EQ(unload.count("USER32.dll!UnregisterClassA"), 1u) << "unload called:" << Describe(unload);
  spy.Remove();
  FreeLibrary(dll.module());
}

// A machine whose windows were opened and then all closed is a machine
// without windows again: Destroy calls free and nothing else, however the
// windows went (the close button's WM_CLOSE, or destroyed by their thread).
// While open, each window's timer was set once, not again at every tick.
TEST(CallDiscipline, AMachineWhoseWindowsWereAllClosedCallsOnlyFreeOnDestroy) {
  MappedLibrary dll;
  ASSERT_TRUE(dll.Map());
  ImportSpy spy;
  ASSERT_TRUE(spy.Install(dll.module(), true));
  ASSERT_TRUE(dll.Attach());

  const struct {
    const char* how;
    int windows;
    bool destroy;  // DestroyWindow, else WM_CLOSE
  } cases[] = {{"one closed", 1, false}, {"two closed", 2, false}, {"two destroyed", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    void* m = dll.createMachine();
    ASSERT_NE(m, nullptr);
    spy.Reset();
    for (int i = 0; i < c.windows; ++i) CallSlot(m, machine::kRunCommand, {0});
    const std::vector<HWND> windows = OwnWindows("kelbrinanalyzer");
    ASSERT_EQ(windows.size(), size_t(c.windows));
    // Ten ticks a window (each tick invalidates its window once).
    const auto ticks = [&] { return spy.Calls()["USER32.dll!InvalidateRect"]; };
    ASSERT_TRUE(PumpUntil([&] { return ticks() >= 10 * c.windows; })) << ticks() << " ticks";
    EXPECT_EQ(spy.Calls()["USER32.dll!SetTimer"], c.windows);
    for (HWND w : windows) {
      if (c.destroy)
        DestroyWindow(w);
      else
        PostMessageA(w, WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(PumpUntil([] { return OwnWindows("kelbrinanalyzer").empty(); }))
        << OwnWindows("kelbrinanalyzer").size() << " windows still open";

    spy.Reset();
    CallSlot(m, machine::kDestroy, {1});
    const Calls destroy = spy.Calls();
    EXPECT_EQ(Significant(destroy), (Calls{{"msvcrt.dll!free", 1}}))
        << "Destroy after the windows closed called:" << Describe(destroy);
  }
  ASSERT_TRUE(dll.Detach());
  spy.Remove();
  FreeLibrary(dll.module());
}

}  // namespace
}  // namespace host
