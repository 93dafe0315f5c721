// What the DLL asks of the system and the C library, seen through its import
// address table: one allocation per machine, released by destroy with bit 0
// set, and nothing but pure functions (math, memory
// copies) on the audio path.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "boundary/import_spy.h"
#include "common/host.h"

namespace host {
namespace {

// Head, snapshot ring and the two delay rings: the least a machine holds.
constexpr Word kMachineBytes = 36 + 1024 * 8 * 4 + 2048 * 4 + 2048 * 2 * 4;

const std::set<std::string> kAllocators = {
    "malloc", "calloc", "realloc", "_aligned_malloc", "HeapAlloc", "HeapReAlloc",
    "VirtualAlloc", "GlobalAlloc", "LocalAlloc", "_Znwj", "_Znaj"};
const std::set<std::string> kReleasers = {"free", "_aligned_free", "HeapFree", "VirtualFree",
                                          "GlobalFree", "LocalFree", "_ZdlPv", "_ZdaPv"};
std::string NameOf(const std::string& call) { return call.substr(call.find('!') + 1); }

// C library functions that only compute or move bytes the caller owns.
const std::set<std::string> kPure = {"pow",    "exp",    "sqrt",    "sin",    "cos",     "log",
                                     "log10",  "floor",  "ceil",    "fabs",   "_CIpow",  "_CIexp",
                                     "_CIsqrt", "_CIlog", "_CIsin", "_CIcos", "memset",  "memcpy",
                                     "memmove", "memcmp"};

// The calls whose names are not in `allowed`.
std::map<std::string, int> Outside(const std::map<std::string, int>& calls,
                                   const std::set<std::string>& allowed) {
  std::map<std::string, int> others;
  for (const auto& [call, count] : calls)
    if (!allowed.count(NameOf(call))) others[call] = count;
  return others;
}

std::string Describe(const std::map<std::string, int>& calls) {
  std::ostringstream s;
  for (const auto& [name, count] : calls) s << " " << name << " x" << count;
  return calls.empty() ? " none" : s.str();
}

int CountOf(const std::map<std::string, int>& calls, const std::set<std::string>& names) {
  int n = 0;
  for (const auto& [call, count] : calls)
    if (names.count(NameOf(call))) n += count;
  return n;
}

class Imports : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(dll_.Load());
    ASSERT_TRUE(spy_.Install(dll_.module));
  }
  static void TearDownTestSuite() { spy_.Remove(); }

  void* NewMachine() {
    void* m = dll_.createMachine();
    EXPECT_NE(m, nullptr);
    if (m) SetWordAt(m, machine::kAudioInfo, Address(&audioInfo_));
    return m;
  }

  static Library dll_;
  static ImportSpy spy_;
  HostAudioInfo audioInfo_;
};
Library Imports::dll_;
ImportSpy Imports::spy_;

TEST_F(Imports, CreateMachineMakesOneAllocationAndNothingElse) {
  spy_.Reset();
  void* m = NewMachine();
  const auto calls = spy_.Calls();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(CountOf(calls, kAllocators), 1) << "calls:" << Describe(calls);
  std::set<std::string> allowed = kPure;
  allowed.insert(kAllocators.begin(), kAllocators.end());
  EXPECT_TRUE(Outside(calls, allowed).empty()) << "calls:" << Describe(calls);
  if (calls.count("msvcrt.dll!malloc")) {
    EXPECT_GE(spy_.FirstArgument("malloc"), kMachineBytes);
  }
  CallSlot(m, machine::kDestroy, {1});
}

struct DestroyCase {
  Word flags;
  int releases;
};

TEST_F(Imports, DestroyReleasesTheMachineOnlyWithBit0) {
  for (const DestroyCase c : {DestroyCase{1, 1}, {0, 0}, {2, 0}, {3, 1}}) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    void* m = NewMachine();
    ASSERT_NE(m, nullptr);
    spy_.Reset();
    EXPECT_EQ(CallSlot(m, machine::kDestroy, {c.flags}).eax, Address(m));
    const auto calls = spy_.Calls();
    EXPECT_EQ(CountOf(calls, kReleasers), c.releases) << "calls:" << Describe(calls);
    EXPECT_EQ(CountOf(calls, kAllocators), 0) << "calls:" << Describe(calls);
    if (c.releases && calls.count("msvcrt.dll!free")) {
      EXPECT_EQ(spy_.FirstArgument("free"), Address(m));
    }
    // Without bit 0 the memory stays the host's to keep; this test leaks it.
  }
}

// ApplyParameters, Reconfigure, ProcessMono and ProcessStereo in every mode:
// no allocation, no lock, no system call.
TEST_F(Imports, AudioPathCallsNothingButPureFunctions) {
  void* m = NewMachine();
  ASSERT_NE(m, nullptr);
  auto* values = static_cast<uint8_t*>(Pointer(WordAt(m, machine::kGlobalValues)));
  std::vector<float> buffer(2 * 1000);
  spy_.Reset();

  for (const int32_t rate : {44100, 96000, 0}) {
    audioInfo_.sampleRate = rate;
    const uint8_t settings[][kParameterCount] = {
        {64, 0, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36},
        {128, 0, 128, 0, 0, 128, 0, 0, 128, 128, 0, 128},
        {255, 1, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
        {255, 0, 255, 255, 1, 255, 255, 255, 255, 255, 255, 255},
    };
    for (const auto& setting : settings) {
      std::memcpy(values, setting, kParameterCount);
      CallSlot(m, machine::kApplyParameters);
      CallSlot(m, machine::kReconfigure, {0});
      for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = float((i * 7919) % 2000) - 1000.0f;
      for (const Word mode : {3u, 0u, 1u, 2u, 7u}) {
        CallSlot(m, machine::kProcessMono, {Address(buffer.data()), 1000, mode});
        CallSlot(m, machine::kProcessStereo, {Address(buffer.data()), 1000, mode});
        CallSlot(m, machine::kProcessStereo, {Address(buffer.data()), 0, mode});
      }
    }
  }

  const auto calls = spy_.Calls();
  const auto others = Outside(calls, kPure);
  EXPECT_TRUE(others.empty()) << "the audio path called:" << Describe(others);
  std::printf("audio path imports:%s\n", Describe(calls).c_str());
  CallSlot(m, machine::kDestroy, {1});
}

}  // namespace
}  // namespace host
