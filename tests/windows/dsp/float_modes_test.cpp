// Results independent of the caller's floating-point modes: a host thread
// may leave the x87 unit at 24-bit precision or another rounding (graphics
// code does), and SSE at another rounding or flushing to zero. For each
// such caller mode and each computing entry point (CreateMachine,
// ApplyParameters, Reconfigure, ProcessMono, ProcessStereo, FormatValue),
// one host session is run with that entry point called in the mode and the
// others in the default: outputs, value texts and the machine's whole
// memory equal those of the session in default modes, and every call hands
// the caller's modes back exactly. The machine's allocation is routed (in
// the DLL's import table) to a zero-filled one, so that the bytes the
// machine never writes (padding, unused scratch) are alike in every session.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "common/host.h"

namespace host {
namespace {

// The DLL's malloc: zero-filled, its size noted.
size_t allocatedBytes = 0;
extern "C" void* __cdecl ZeroedMalloc(size_t bytes) {
  allocatedBytes = bytes;
  return std::calloc(1, bytes);
}

// Points the DLL's import of msvcrt's malloc at ZeroedMalloc.
bool RouteMalloc(HMODULE module) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "msvcrt.dll") != 0) continue;
    auto* iat = reinterpret_cast<DWORD*>(base + d->FirstThunk);
    const auto* names = reinterpret_cast<const DWORD*>(base + d->OriginalFirstThunk);
    for (int i = 0; names[i]; ++i) {
      if (names[i] & IMAGE_ORDINAL_FLAG32) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i]);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "malloc") != 0) continue;
      DWORD old;
      VirtualProtect(&iat[i], 4, PAGE_READWRITE, &old);
      iat[i] = DWORD(reinterpret_cast<uintptr_t>(&ZeroedMalloc));
      VirtualProtect(&iat[i], 4, old, &old);
      return true;
    }
  }
  return false;
}

struct Modes {
  uint16_t x87;
  uint32_t mxcsr;
};

Modes Current() {
  uint16_t control;
  __asm__ volatile("fnstcw %0" : "=m"(control) : : "memory");
  return {control, _mm_getcsr()};
}
void Set(Modes m) {
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(m.x87) : "memory");
  _mm_setcsr(m.mxcsr);
}
uint16_t X87Flags() {
  uint16_t status;
  __asm__ volatile("fnstsw %0" : "=m"(status) : : "memory");
  return status & 0x3F;
}

// x87: all exceptions masked (0x3F, bit 6 reserved), precision in bits 8-9
// (00 = 24, 10 = 53, 11 = 64 bits), rounding in bits 10-11 (01 down, 10 up,
// 11 toward zero). MXCSR: all exceptions masked (0x1F80), rounding in bits
// 13-14 (01 down, 10 up, 11 toward zero), flush to zero bit 15, denormals
// are zero bit 6.
constexpr Modes kDefault = {0x027F, 0x1F80};

struct ModeCase {
  const char* name;
  Modes modes;
};
constexpr ModeCase kModeCases[] = {
    {"x87 24-bit", {0x007F, 0x1F80}},
    {"x87 53-bit", {0x027F, 0x1F80}},
    {"x87 64-bit", {0x037F, 0x1F80}},
    {"x87 toward zero", {0x0E7F, 0x1F80}},
    {"x87 up", {0x0A7F, 0x1F80}},
    {"x87 down", {0x067F, 0x1F80}},
    {"SSE toward zero", {0x027F, 0x7F80}},
    {"SSE up", {0x027F, 0x5F80}},
    {"SSE down", {0x027F, 0x3F80}},
    {"SSE flush to zero", {0x027F, 0x9FC0}},
    {"all at once", {0x087F, 0xFFC0}},
};

enum class Entry { kNone, kCreate, kApply, kReconfigure, kMono, kStereo, kFormat };
constexpr struct {
  Entry entry;
  const char* name;
} kEntries[] = {
    {Entry::kCreate, "CreateMachine"}, {Entry::kApply, "ApplyParameters"},
    {Entry::kReconfigure, "Reconfigure"}, {Entry::kMono, "ProcessMono"},
    {Entry::kStereo, "ProcessStereo"}, {Entry::kFormat, "FormatValue"},
};

struct Session {
  std::vector<float> mono;
  std::vector<float> stereo;
  std::vector<std::string> texts;
  std::vector<Word> memory;  // the machine, words pointing into it made relative
  std::vector<std::string> leaks;  // calls that did not restore the caller's modes
};

class FloatModes : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(dll_.Load());
    ASSERT_TRUE(RouteMalloc(dll_.module));
  }

  // Runs `call` in `modes` when `entry` is the one under test, in the
  // defaults otherwise; notes when the modes do not come back exactly.
  template <typename F>
  void Call(Entry entry, F call) {
    const Modes modes = entry == target_ ? callerModes_ : kDefault;
    Set(modes);
    call();
    const Modes after = Current();
    const uint16_t flags = X87Flags();
    Set(kDefault);
    if (after.x87 != modes.x87 || after.mxcsr != modes.mxcsr || flags != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "entry %d: x87 %04x -> %04x (flags %02x), mxcsr %08x -> %08x",
                    int(entry), modes.x87, after.x87, flags, unsigned(modes.mxcsr),
                    unsigned(after.mxcsr));
      session_.leaks.push_back(text);
    }
  }

  Session Run(Entry target, Modes callerModes) {
    target_ = target;
    callerModes_ = callerModes;
    session_ = Session{};
    HostAudioInfo audioInfo;
    void* m = nullptr;
    allocatedBytes = 0;
    Call(Entry::kCreate, [&] { m = dll_.createMachine(); });
    const Word bytes = Word(allocatedBytes);
    EXPECT_NE(m, nullptr);
    EXPECT_GT(bytes, 36u);
    if (!m) return session_;
    SetWordAt(m, machine::kAudioInfo, Address(&audioInfo));
    auto* values = static_cast<uint8_t*>(Pointer(WordAt(m, machine::kGlobalValues)));

    const uint8_t settings[][kParameterCount] = {
        {64, 0, 110, 20, 1, 52, 29, 108, 76, 85, 88, 36},
        {90, 0, 0, 128, 0, 100, 10, 20, 120, 30, 110, 9},
        {40, 0, 128, 0, 1, 3, 77, 64, 1, 127, 2, 100},
    };
    std::vector<float> mono(512), stereo(2 * 512);
    for (int round = 0; round < 3; ++round) {
      std::memcpy(values, settings[round], kParameterCount);
      Call(Entry::kApply, [&] { CallSlot(m, machine::kApplyParameters); });
      audioInfo.sampleRate = round == 1 ? 48000 : 44100;
      Call(Entry::kReconfigure, [&] { CallSlot(m, machine::kReconfigure, {0}); });
      for (int block = 0; block < 4; ++block) {
        for (size_t i = 0; i < stereo.size(); ++i) {
          // A decaying tone with a burst at each block's start: onsets,
          // decays and tiny values for the flush-to-zero cases.
          const double t = double(i + 1024 * block);
          stereo[i] = float(20000.0 * std::sin(t * 0.0731) * std::exp(-t * 0.004) +
                            (i < 40 ? 15000.0 : 1e-30));
          if (i < mono.size()) mono[i] = stereo[i] * 0.5f;
        }
        Call(Entry::kMono, [&] {
          CallSlot(m, machine::kProcessMono, {Address(mono.data()), Word(mono.size()), 3});
        });
        Call(Entry::kStereo, [&] {
          CallSlot(m, machine::kProcessStereo, {Address(stereo.data()), 512, 3});
        });
        session_.mono.insert(session_.mono.end(), mono.begin(), mono.end());
        session_.stereo.insert(session_.stereo.end(), stereo.begin(), stereo.end());
      }
    }
    for (int index = 0; index < kParameterCount; ++index) {
      for (const int32_t v : {-1000, -333, -1, 0, 1, 52, 64, 85, 127, 128, 254, 511, 1000}) {
        std::string text;
        Call(Entry::kFormat, [&] {
          const char* p = reinterpret_cast<const char*>(
              Pointer(CallSlot(m, machine::kFormatValue, {Word(index), Word(v)}).eax));
          text = p ? p : "(null)";
        });
        session_.texts.push_back(text);
      }
    }
    const Word base = Address(m);
    for (Word offset = 0; offset + 4 <= bytes; offset += 4) {
      const Word w = WordAt(m, int(offset));
      session_.memory.push_back(w - base < bytes ? w - base : w);
    }
    CallSlot(m, machine::kDestroy, {1});
    return session_;
  }

  static Library dll_;
  Entry target_ = Entry::kNone;
  Modes callerModes_ = kDefault;
  Session session_;
};
Library FloatModes::dll_;

// The count of words that differ, and the first few (offset: this/reference).
std::string Differences(const std::vector<Word>& a, const std::vector<Word>& b) {
  if (a.size() != b.size()) return "sizes differ";
  size_t count = 0;
  std::string list;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i] || count++ >= 8) continue;
    char t[48];
    std::snprintf(t, sizeof t, " %u:%08x/%08x", unsigned(4 * i), unsigned(a[i]), unsigned(b[i]));
    list += t;
  }
  return count ? std::to_string(count) + " words:" + list : std::string();
}

TEST_F(FloatModes, EveryEntryPointGivesTheDefaultResultsInEveryCallerMode) {
  const Session reference = Run(Entry::kNone, kDefault);
  ASSERT_FALSE(reference.memory.empty());
  EXPECT_TRUE(reference.leaks.empty()) << reference.leaks.front();
  for (const ModeCase& mode : kModeCases) {
    for (const auto& e : kEntries) {
      SCOPED_TRACE(testing::Message() << mode.name << " at " << e.name);
      const Session s = Run(e.entry, mode.modes);
      EXPECT_TRUE(s.leaks.empty()) << s.leaks.front();
      EXPECT_TRUE(s.mono == reference.mono) << "mono outputs differ";
      EXPECT_TRUE(s.stereo == reference.stereo) << "stereo outputs differ";
      EXPECT_EQ(s.texts, reference.texts);
      EXPECT_EQ(Differences(s.memory, reference.memory), "") << "machine memory differs";
    }
  }
}

}  // namespace
}  // namespace host
