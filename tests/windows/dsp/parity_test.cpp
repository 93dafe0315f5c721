// The DLL against the native build: replays the native build's recorded
// sequence of host calls on the DLL, through raw slots only (GlobalValues
// through the head, slots 2, 14, 21, 22, 23), and compares every result. The
// calls go in on stacks at every 4-byte offset from 16-byte alignment.
//
// Both builds run the same double arithmetic (SSE2 on i686); only the last
// bits of the math library's pow and exp may differ. An output sample passes
// when it is within kMaxUlps units in the last place of the native float.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/host.h"
#include "parity_format.h"

#ifndef KELBRIN_PARITY_REFERENCE
#error "KELBRIN_PARITY_REFERENCE must name the native build's reference file"
#endif

namespace host {
namespace {

constexpr int64_t kMaxUlps = 4;

// Distance between two floats in units in the last place; equal infinities
// and NaN against NaN count as equal.
int64_t UlpDistance(float a, float b) {
  // NaN comes first because it compares unequal even to itself. A lone NaN gets the largest
  // distance, which no bound admits.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
  if (a == b) return 0;
  // By bit pattern infinity lies just one step above the largest finite float, so without this
  // line that pair would pass as 1 ulp apart.
  if (std::isinf(a) || std::isinf(b)) return INT64_MAX;
  // Maps float bits to integers that rise with the value. Negative floats are sign and magnitude,
  // so their bits count the wrong way; INT32_MIN - i turns them into minus the magnitude. The
  // smallest negative float, 0x80000001, becomes -1 and its positive twin 1, hence 2 ulps apart.
  // The 64-bit type keeps the difference of two far values from overflowing.
  auto ordered = [](float x) {
    int32_t i;
    std::memcpy(&i, &x, 4);
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// Holds the whole reference in memory as 32-bit words and hands them out in order. Reading past
// the end yields 0 and sets failed_, which stays set, so a caller may read several words and check
// once afterwards.
class Reader {
 public:
  bool Open(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    Word w;
    while (std::fread(&w, 4, 1, f) == 1) words_.push_back(w);
    std::fclose(f);
    return true;
  }
  bool More(size_t count = 1) const { return pos_ + count <= words_.size(); }
  Word Next() { return More() ? words_[pos_++] : (failed_ = true, 0); }
  float NextFloat() {
    const Word w = Next();
    float x;
    std::memcpy(&x, &w, 4);
    return x;
  }
  bool failed() const { return failed_; }
  bool AtEnd() const { return pos_ == words_.size(); }

 private:
  std::vector<Word> words_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// State carried from one recorded operation to the next: the current machine, the audio info it
// points to, and the running figures. The machine keeps the address of audioInfo, so a Replay must
// stay in place while its machine lives.
struct Replay {
  Library dll;
  HostAudioInfo audioInfo;
  void* machine = nullptr;

  // Figures for the log.
  int64_t samples = 0;
  int64_t differing = 0;
  int64_t worstUlps = 0;
  // Counts operations of every kind, starting at 1. Its remainder by 4 picks the stack offset of
  // the aligned calls: operation 6 goes in at 4 * (6 % 4) = 8 bytes.
  int calls = 0;

  // The body runs before the members are destroyed, so dll still exists when the destroy slot is
  // called.
  ~Replay() {
    if (machine) CallSlot(machine, machine::kDestroy, {1});
  }

  void NewMachine() {
    if (machine) CallSlot(machine, machine::kDestroy, {1});
    machine = dll.createMachine();
    ASSERT_NE(machine, nullptr);
    // The pointer is stored inside the machine, so each new one has to be wired again; a rate set
    // earlier carries over in audioInfo.
    SetWordAt(machine, machine::kAudioInfo, Address(&audioInfo));
  }

  void Parameters(Reader& in) {
    uint8_t block[parity::kParameterBytes];
    // Copies whole words, so kParameterBytes has to be a multiple of 4 or the last copy would run
    // past the block.
    for (int i = 0; i < parity::kParameterBytes; i += 4) {
      const Word w = in.Next();
      std::memcpy(block + i, &w, 4);
    }
    std::memcpy(Pointer(WordAt(machine, machine::kGlobalValues)), block, sizeof block);
    // The callee removes its own arguments from the stack: none here, 4 bytes for each argument in
    // the other slots.
    EXPECT_EQ(CallSlotAligned(machine, machine::kApplyParameters, nullptr, 0, 4 * (calls % 4)).popped,
              0);
  }

  void Process(Reader& in) {
    const Word channels = in.Next();
    const Word frames = in.Next();
    const Word mode = in.Next();
    ASSERT_TRUE(channels == 1 || channels == 2);
    // Inputs, one result word and expected outputs: 256 stereo frames need 512 + 1 + 512 = 1025
    // words. Checked before the buffer is allocated from the recorded size.
    ASSERT_TRUE(in.More(size_t(frames) * channels * 2 + 1)) << "truncated reference";
    std::vector<float> buffer(size_t(frames) * channels);
    for (float& x : buffer) x = in.NextFloat();
    const Word expectedResult = in.Next();
    const int slot = channels == 1 ? machine::kProcessMono : machine::kProcessStereo;
    // Every stack alignment a host may call in with.
    const Word args[] = {Address(buffer.data()), frames, mode};
    const SlotResult r = CallSlotAligned(machine, slot, args, 3, 4 * (calls % 4));
    EXPECT_EQ(r.popped, 12);
    EXPECT_EQ(r.al(), expectedResult) << "call " << calls << ", mode " << mode;
    // The slot works in place, so buffer now holds the DLL's output.
    for (size_t i = 0; i < buffer.size(); ++i) {
      const float expected = in.NextFloat();
      const int64_t ulps = UlpDistance(buffer[i], expected);
      ++samples;
      if (ulps) ++differing;
      worstUlps = std::max(worstUlps, ulps);
      if (ulps > kMaxUlps) {
        ADD_FAILURE() << "call " << calls << " (" << channels << " channels, " << frames
                      << " frames, mode " << mode << ") sample " << i << ": DLL " << buffer[i]
                      << ", native " << expected << ", " << ulps << " ulps apart";
        return;
      }
    }
  }

  void Format(Reader& in) {
    const auto index = in.Next();
    const auto value = in.Next();
    const Word length = in.Next();
    std::string expected;
    // kNullText in place of a length records a null pointer, and no text words follow it.
    if (length != parity::kNullText) {
      ASSERT_TRUE(in.More((length + 3) / 4)) << "truncated reference";
      // Text is padded to whole words: a length of 5 takes (5 + 3) / 4 = 2 words, and the resize
      // below drops the 3 padding bytes.
      for (Word i = 0; i < (length + 3) / 4; ++i) {
        const Word w = in.Next();
        expected.append(reinterpret_cast<const char*>(&w), 4);
      }
      expected.resize(length);
    }
    const SlotResult r = CallSlot(machine, machine::kFormatValue, {index, value});
    EXPECT_EQ(r.popped, 8);
    const auto* text = static_cast<const char*>(Pointer(r.eax));
    SCOPED_TRACE(testing::Message() << "FormatValue(" << int32_t(index) << ", " << int32_t(value)
                                    << ")");
    if (length == parity::kNullText) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), expected);
    }
  }
};

TEST(Parity, DllMatchesTheNativeBuild) {
  Reader in;
  ASSERT_TRUE(in.Open(KELBRIN_PARITY_REFERENCE))
      << "no reference at " << KELBRIN_PARITY_REFERENCE
      << ": build the native tree first (its parity_reference_file target writes it)";
  ASSERT_EQ(in.Next(), parity::kMagic);
  ASSERT_EQ(in.Next(), parity::kVersion);
  const Word operations = in.Next();

  Replay replay;
  ASSERT_TRUE(replay.dll.Load());
  int processCalls = 0;
  int formatCalls = 0;
  // A failed ASSERT inside a Replay method returns from that method only, so the loop has to look
  // for it before taking another operation.
  for (Word op = 0; op < operations && !testing::Test::HasFatalFailure(); ++op) {
    ++replay.calls;
    const Word code = in.Next();
    // Past the end the code would read as 0 and might pass for an operation. This also catches
    // operands that ran short in the operation before.
    ASSERT_FALSE(in.failed()) << "truncated reference";
    if (code != parity::kNewMachine) {
      ASSERT_NE(replay.machine, nullptr) << "the reference must begin with a new machine";
    }
    switch (code) {
      case parity::kNewMachine:
        replay.NewMachine();
        break;
      case parity::kSetRate:
        // The machine sees the new rate through its pointer to audioInfo, with no call made here.
        replay.audioInfo.sampleRate = static_cast<int32_t>(in.Next());
        break;
      case parity::kParameters:
        replay.Parameters(in);
        break;
      case parity::kReconfigure:
        EXPECT_EQ(CallSlot(replay.machine, machine::kReconfigure, {in.Next()}).popped, 4);
        break;
      case parity::kProcess:
        replay.Process(in);
        ++processCalls;
        break;
      case parity::kFormat:
        replay.Format(in);
        ++formatCalls;
        break;
      default:
        // The operand count of an unknown code is unknown too, so the next operation can't be
        // found.
        FAIL() << "unknown operation " << code;
    }
  }
  // Covers the operands of the last operation, which no further pass of the loop checks; AtEnd
  // then catches words beyond the announced count.
  EXPECT_FALSE(in.failed());
  EXPECT_TRUE(in.AtEnd());
  // The reference really exercised the machine.
  EXPECT_GT(processCalls, 100);
  EXPECT_GT(formatCalls, 100);
  EXPECT_GT(replay.samples, 100000);
  // Printed on a pass as well, showing how close the worst sample came to the bound.
  std::printf("%d process calls, %lld samples: %lld differ, worst %lld ulps (bound %lld)\n",
              processCalls, static_cast<long long>(replay.samples),
              static_cast<long long>(replay.differing), static_cast<long long>(replay.worstUlps),
              static_cast<long long>(kMaxUlps));
}

}  // namespace
}  // namespace host
