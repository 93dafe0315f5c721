// The library as the host sees it: the description record, the machine's
// head, and every slot of the machine's and the extension's tables, reached by
// raw offsets and slot numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/host.h"
#include "boundary/recording_host.h"

namespace host {
namespace {

// A machine holds at least its head, the snapshot ring (1024 entries of eight
// floats) and the two delay rings (2048 samples, 2048 stereo frames); the
// memory compared before and after an operation is that much of it.
constexpr int kHeadBytes = 36;
// With four-byte floats this comes to 36 + 32768 + 8192 + 16384 = 57380 bytes. It is a lower bound
// on the block, so whatever a machine holds beyond it is not compared.
constexpr int kMachineBytes = kHeadBytes + 1024 * 8 * 4 + 2048 * 4 + 2048 * 2 * 4;

// The load is tried once, on the first call, and the library then stays loaded between tests. The
// expectation runs on each call, so after a failed load any test that gets here reports it. The
// reference comes back even then, which is why callers check the function pointers before using
// them.
Library& Dll() {
  static Library library;
  static const bool loaded = library.Load();
  EXPECT_TRUE(loaded) << "\"ov kelbrin2.dll\" or one of its exports is missing";
  return library;
}

// Copies the bytes out, so a later change to the machine cannot alter the copy. The pointer has to
// be the start of a live machine, since kMachineBytes are read from it without a check.
std::vector<uint8_t> Snapshot(const void* machine) {
  const auto* bytes = static_cast<const uint8_t*>(machine);
  return {bytes, bytes + kMachineBytes};
}

// The address must lead to a string ending in a zero byte; a null or wild word would crash here,
// not fail an expectation.
std::string Text(Word address) { return static_cast<const char*>(Pointer(address)); }

// The extension is embedded in the machine's own block, so this pointer dies with the machine and
// must not be destroyed separately.
void* ExtensionOf(void* machine) { return static_cast<uint8_t*>(machine) + machine::kExtension; }

// Gives each test a fresh machine already wired to a recording host but not yet initialised. Tests
// of the state before Initialise depend on that, and the others call Initialise themselves.
class Machine : public testing::Test {
 protected:
  // A fatal failure here skips the test body but googletest still runs TearDown, which is why
  // machine_ starts as null.
  void SetUp() override {
    ASSERT_NE(Dll().createMachine, nullptr);
    machine_ = Dll().createMachine();
    ASSERT_NE(machine_, nullptr);
    host_.Wire(machine_);
  }
  void TearDown() override {
    // The null check covers tests that have already destroyed the machine. Flag 1 also frees the
    // memory. host_ is a member and therefore still alive here, which matters because an
    // initialised machine calls its delegate while being destroyed.
    if (machine_) CallSlot(machine_, machine::kDestroy, {1});
  }

  // Clears the log afterwards, so a test that uses this helper sees just the calls its own steps
  // cause. The test of Initialise itself has to call the slot directly for the same reason.
  void Initialise(Word arg = 0x1A1A1A1A) {
    const SlotResult r = CallSlot(machine_, machine::kInitialise, {arg});
    // The callee removes its arguments from the stack: one word, four bytes. A wrong count would
    // leave the caller's stack shifted.
    EXPECT_EQ(r.popped, 4);
    host_.log.clear();
  }

  // Destroys the machine here rather than in TearDown.
  SlotResult Destroy(Word flags) {
    void* const machine = machine_;
    // Cleared before the call, so that TearDown cannot destroy the same machine a second time,
    // even if a later assertion ends the test early.
    machine_ = nullptr;
    return CallSlot(machine, machine::kDestroy, {flags});
  }

  void* machine_ = nullptr;
  RecordingHost host_;
};

// ---- GetInfo and the description record ----

TEST(Info, SameAddressBeforeAndWhileMachinesExist) {
  Library& dll = Dll();
  ASSERT_NE(dll.getInfo, nullptr);
  void* const first = dll.getInfo();
  EXPECT_TRUE(dll.Holds(first));
  EXPECT_EQ(dll.getInfo(), first);
  void* const a = dll.createMachine();
  void* const b = dll.createMachine();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(dll.getInfo(), first);
  // These two machines do not belong to a fixture, so the test destroys them itself, and checks
  // after each that the record's address has not moved.
  CallSlot(a, machine::kDestroy, {1});
  EXPECT_EQ(dll.getInfo(), first);
  CallSlot(b, machine::kDestroy, {1});
  EXPECT_EQ(dll.getInfo(), first);
}

TEST(Info, FifteenWords) {
  const void* info = Dll().getInfo();
  ASSERT_NE(info, nullptr);
  struct Fixed {
    int word;
    Word value;
  };
  // Ten words have fixed values and the five in the next loop are pointers, which together cover
  // words 0 to 14. A word's byte offset is four times its number: word 5, the parameter count, is
  // at offset 20.
  for (const Fixed f : {Fixed{0, 2}, {1, 15}, {2, 16}, {3, 0}, {4, 0}, {5, 12}, {6, 0}, {8, 0},
                        {9, 0}, {14, 0}})
    EXPECT_EQ(WordAt(info, 4 * f.word), f.value) << "word " << f.word;
  // Word 7 leads to the array of parameter records, words 10 to 12 to the three names compared
  // below, and word 13 to the command list.
  for (int word : {7, 10, 11, 12, 13})
    EXPECT_TRUE(Dll().Holds(Pointer(WordAt(info, 4 * word)))) << "word " << word;
  EXPECT_EQ(Text(WordAt(info, 40)), "ov kelbrin2");
  EXPECT_EQ(Text(WordAt(info, 44)), "kelbrin");
  EXPECT_EQ(Text(WordAt(info, 48)), "ov kelbrin2 developers");
}

TEST(Info, CommandListHasExactlyTwoLines) {
  const std::string commands = Text(WordAt(Dll().getInfo(), 52));
  EXPECT_EQ(commands, "Show analyzer\nAbout ov kelbrin2...");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = commands.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(commands.substr(start, end - start));
  // The loop stops at the last newline, so the text after it is added here. A trailing newline in
  // the list would therefore show up as a third, empty line.
  lines.push_back(commands.substr(start));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Show analyzer");
  EXPECT_EQ(lines[1], "About ov kelbrin2...");
}

// The description and everything it points to are constant data of the
// library, in pages that nobody can write.
bool ReadOnly(const void* p) {
  MEMORY_BASIC_INFORMATION m{};
  // VirtualQuery returns the number of bytes it filled in, or 0 on failure, and a failure counts
  // as not read-only. The protection must match exactly, so a page that is readable and executable
  // is refused too.
  return VirtualQuery(p, &m, sizeof m) == sizeof m && m.Protect == PAGE_READONLY;
}

TEST(Info, LiesInReadOnlyMemory) {
  const void* info = Dll().getInfo();
  EXPECT_TRUE(ReadOnly(info));
  for (int word : {7, 10, 11, 12, 13})
    EXPECT_TRUE(ReadOnly(Pointer(WordAt(info, 4 * word)))) << "word " << word;
  // Offset 28 is word 7. The array holds pointers to records, and each record holds pointers to
  // its two strings, so all three levels are checked.
  const void* array = Pointer(WordAt(info, 28));
  for (int i = 0; i < kParameterCount; ++i) {
    const void* record = Pointer(WordAt(array, 4 * i));
    EXPECT_TRUE(ReadOnly(record)) << "parameter " << i;
    EXPECT_TRUE(ReadOnly(Pointer(WordAt(record, 4)))) << "parameter " << i;
    EXPECT_TRUE(ReadOnly(Pointer(WordAt(record, 8)))) << "parameter " << i;
  }
}

// The fields follow the order of the record, whose words lie at offsets 0, 4, 8, 12, 16 and 28.
// The words at 20 and 24 are the same for all parameters and are checked apart from this table.
struct ExpectedParameter {
  Word kind;
  const char* name;
  const char* description;
  Word minValue;
  Word maxValue;
  Word defaultValue;
};

// The position in this table is the parameter's index, and also the index of its byte in the
// GlobalValues block: Delay is entry 11 and is written as values[11].
constexpr ExpectedParameter kExpectedParameters[kParameterCount] = {
    {2, "MasterGain", "Master Gain", 0, 128, 64},
    {1, "Bypass", "Bypass", 0, 1, 0},
    {2, "Attack", "Attack", 0, 128, 64},
    {2, "Sustain", "Sustain", 0, 128, 64},
    {2, "EnvFollower", "Use Hilbert Transformer", 0, 1, 1},
    {2, "TC1a", "TC1a", 0, 128, 52},
    {2, "TC1r", "TC1r", 0, 128, 29},
    {2, "TC2a", "TC2a", 0, 128, 108},
    {2, "TC2r", "TC2r", 0, 128, 76},
    {2, "Ra", "Ra", 0, 128, 85},
    {2, "Rr", "Rr", 0, 128, 88},
    {2, "Delay", "Delay", 0, 128, 36},
};

TEST(Info, TwelveParameterRecords) {
  const void* info = Dll().getInfo();
  const void* array = Pointer(WordAt(info, 28));
  // Fatal on purpose: the loop below follows kParameterCount pointers, and a shorter array would
  // send it past the end.
  ASSERT_EQ(WordAt(info, 20), Word(kParameterCount));
  int kindOne = 0;
  for (int i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE(kExpectedParameters[i].name);
    const ExpectedParameter& e = kExpectedParameters[i];
    const void* record = Pointer(WordAt(array, 4 * i));
    // Checked before any field is read, because the lines below dereference the record.
    ASSERT_TRUE(Dll().Holds(record));
    EXPECT_EQ(WordAt(record, 0), e.kind);
    EXPECT_EQ(Text(WordAt(record, 4)), e.name);
    EXPECT_EQ(Text(WordAt(record, 8)), e.description);
    EXPECT_EQ(WordAt(record, 12), e.minValue);
    EXPECT_EQ(WordAt(record, 16), e.maxValue);
    EXPECT_EQ(WordAt(record, 20), Word(kNoValue));
    EXPECT_EQ(WordAt(record, 24), 2u);
    EXPECT_EQ(WordAt(record, 28), e.defaultValue);
    // Properties the host relies on, read from the record itself.
    const auto lo = static_cast<int32_t>(WordAt(record, 12));
    // Read as signed numbers, so that a negative bound would compare as negative and not as a huge
    // unsigned value.
    const auto hi = static_cast<int32_t>(WordAt(record, 16));
    const auto def = static_cast<int32_t>(WordAt(record, 28));
    EXPECT_LE(lo, def);
    EXPECT_LE(def, hi);
    // The byte 255 has to stay outside the range, or a host could not tell "no change" from a real
    // setting. With 0 to 128 it lies above the maximum.
    EXPECT_TRUE(kNoValue < lo || kNoValue > hi);
    if (WordAt(record, 0) == 1) ++kindOne;
  }
  EXPECT_EQ(kindOne, 1);
}

// ---- The head of a new machine ----

TEST_F(Machine, NewHead) {
  const Word base = Address(machine_);
  EXPECT_TRUE(Dll().Holds(Pointer(WordAt(machine_, 0))));

  const Word values = WordAt(machine_, machine::kGlobalValues);
  // The block of parameter bytes must begin after the head and end within kMachineBytes, so a
  // Snapshot also covers the parameter bytes.
  EXPECT_GE(values, base + kHeadBytes);
  EXPECT_LE(values + kParameterCount, base + kMachineBytes);
  const auto* bytes = static_cast<const uint8_t*>(Pointer(values));
  // A new machine starts with "no value" in all its parameter bytes, not with the defaults from
  // the description.
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(bytes[i], kNoValue) << "byte " << i;

  // Both delegate words must be null here; the forwarding slots are expected to answer 0 without
  // calling anything while that is so.
  for (int offset : {8, 12, machine::kDelegate, machine::kExtensionDelegate})
    EXPECT_EQ(WordAt(machine_, offset), 0u) << "offset " << offset;

  const Word extensionTable = WordAt(machine_, machine::kExtension);
  EXPECT_TRUE(Dll().Holds(Pointer(extensionTable)));
  // The extension is an object with a table of its own. If both words were equal, extension slot
  // numbers would reach the machine's functions.
  EXPECT_NE(extensionTable, WordAt(machine_, 0));
}

TEST_F(Machine, EverySlotLeadsIntoTheLibrary) {
  for (int slot = 0; slot < machine::kSlotCount; ++slot)
    EXPECT_TRUE(Dll().Holds(SlotAddress(machine_, slot))) << "machine slot " << slot;
  for (int slot = 0; slot < kExtensionSlotCount; ++slot)
    EXPECT_TRUE(Dll().Holds(SlotAddress(ExtensionOf(machine_), slot))) << "extension slot " << slot;
}

TEST_F(Machine, TwoMachinesHaveTheirOwnBlocks) {
  void* other = Dll().createMachine();
  ASSERT_NE(other, nullptr);
  const Word a = Address(machine_);
  const Word b = Address(other);
  // The allocator may place either machine first, so both orders are accepted; what counts is that
  // the blocks do not overlap.
  EXPECT_TRUE(a + kMachineBytes <= b || b + kMachineBytes <= a);
  EXPECT_NE(WordAt(machine_, machine::kGlobalValues), WordAt(other, machine::kGlobalValues));
  // The distance from the machine to its parameter bytes is a fixed part of the layout, the same
  // for both machines, while the addresses differ.
  EXPECT_EQ(WordAt(other, machine::kGlobalValues) - b, WordAt(machine_, machine::kGlobalValues) - a);
  // The fixture knows only machine_, so this second one is destroyed by hand.
  CallSlot(other, machine::kDestroy, {1});
}

TEST_F(Machine, GetExtensionIsMachinePlus28BeforeAndAfterInitialise) {
  const Word expected = Address(machine_) + machine::kExtension;
  const SlotResult before = CallSlot(machine_, machine::kGetExtension);
  EXPECT_EQ(before.eax, expected);
  EXPECT_EQ(before.popped, 0);
  Initialise();
  EXPECT_EQ(CallSlot(machine_, machine::kGetExtension).eax, expected);
  EXPECT_TRUE(host_.log.empty());
}

// ---- Initialise ----

TEST_F(Machine, InitialiseCallsTheHostInOrder) {
  const Word arg = 0xA5A5F00D;
  const SlotResult r = CallSlot(machine_, machine::kInitialise, {arg});
  EXPECT_EQ(r.popped, 4);
  const Word extension = Address(machine_) + machine::kExtension;
  // Callback slot 16 must come first, then slot 29, which is handed the extension's address, and
  // last the delegate's slot 8 with the unchanged argument. Comparing whole logs also catches an
  // extra call.
  const std::vector<Call> expected = {
      {Object::kCallbacks, 16, &host_.callbacks, {0xFFFFFFFFu, 0xFFFFFFFFu}},
      {Object::kCallbacks, 29, &host_.callbacks, {extension}},
      {Object::kDelegate, 8, &host_.delegate, {arg}},
  };
  EXPECT_EQ(host_.log, expected);

  const Word delegate = Address(&host_.delegate);
  EXPECT_EQ(host_.delegate.machine, Address(machine_));
  EXPECT_EQ(WordAt(machine_, machine::kDelegate), delegate);
  EXPECT_EQ(WordAt(machine_, machine::kExtensionDelegate), delegate);
  // Both words are in place before the extension reaches the host.
  EXPECT_EQ(host_.callbacks.extensionDelegateAtRegister, delegate);
  // The recording host noted these two words at the moment the extension was registered. Reading
  // them now would not show whether they were set too late.
  EXPECT_EQ(host_.callbacks.delegateMachineAtRegister, Address(machine_));
}

// ---- Forwarding ----

enum class Target { kMachine, kExtension };

void* ObjectOf(Target target, void* machine) {
  return target == Target::kMachine ? machine : ExtensionOf(machine);
}

// slot counts in the target's table and delegateSlot in the delegate's, and the two differ:
// machine slot 3 arrives at delegate slot 6. argCount is in words, so the slot must pop four times
// that many bytes.
struct ForwardCase {
  const char* name;
  Target target;
  int slot;
  int argCount;
  int delegateSlot;
  bool truthValue;  // the result is one byte in AL
};

constexpr ForwardCase kForwardCases[] = {
    {"machine3", Target::kMachine, 3, 3, 6, true},
    {"machine4", Target::kMachine, 4, 4, 7, true},
    {"machine6", Target::kMachine, 6, 1, 9, false},
    {"extension3", Target::kExtension, 3, 2, 1, false},
    {"extension4", Target::kExtension, 4, 1, 2, false},
    {"extension5", Target::kExtension, 5, 2, 3, false},
    {"extension6", Target::kExtension, 6, 3, 5, false},
    {"extension8", Target::kExtension, 8, 2, 4, false},
};

// Each argument differs from its neighbours in all four bytes, so a swapped, repeated or truncated
// one is noticed. With count 3 and seed 0xA0000011 the result is 0xA0000011, 0xA1010112,
// 0xA2020213.
std::vector<Word> DistinctArgs(int count, Word seed) {
  std::vector<Word> args;
  for (int i = 0; i < count; ++i) args.push_back(seed + 0x01010101u * Word(i));
  return args;
}

// For calls whose argument count is known only at run time. The count must match what the slot
// really pops.
SlotResult CallSlotWith(void* object, int slot, const std::vector<Word>& args) {
  return CallSlotAligned(object, slot, args.data(), static_cast<int32_t>(args.size()),
                         kDefaultStackOffset);
}

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ForwardCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class Forwarding : public Machine, public testing::WithParamInterface<ForwardCase> {};

TEST_P(Forwarding, PassesArgumentsInOrderAndHandsTheResultBack) {
  const ForwardCase& c = GetParam();
  Initialise();
  // Truth values: only AL counts, so the upper bytes are set to be ignored.
  const std::vector<Word> results =
      c.truthValue ? std::vector<Word>{0x12345601u, 0x12345600u, 0xFFFFFF00u, 0x00000001u}
                   : std::vector<Word>{0xC0DE0000u | Word(c.delegateSlot), 0u, 0xFFFFFFFFu};
  Word seed = 0xA0000001u;
  for (const Word result : results) {
    SCOPED_TRACE(testing::Message() << "delegate returns 0x" << std::hex << result);
    // The log is emptied for each result, so the comparison below demands exactly one delegate
    // call per round.
    host_.log.clear();
    host_.delegate.results[c.delegateSlot] = result;
    // The seed moves on before it is used, giving 0xA0000011 in the first round and 0xA0000021 in
    // the second. Arguments left over from an earlier round would not match.
    const std::vector<Word> args = DistinctArgs(c.argCount, seed += 0x10);
    const SlotResult r = CallSlotWith(ObjectOf(c.target, machine_), c.slot, args);
    EXPECT_EQ(r.popped, 4 * c.argCount);
    const std::vector<Call> expected = {{Object::kDelegate, c.delegateSlot, &host_.delegate, args}};
    EXPECT_EQ(host_.log, expected);
    if (c.truthValue) {
      // A result of 0x12345600 must read as false although the whole word is not zero, and
      // 0x12345601 as true.
      EXPECT_EQ(r.al(), result & 0xFF);
    } else {
      EXPECT_EQ(r.eax, result);
    }
  }
}

// Before Initialise there is no delegate: the slot calls nothing and answers
// 0 (false for the truth-valued slots).
TEST_P(Forwarding, BeforeInitialiseCallsNothingAndAnswersZero) {
  const ForwardCase& c = GetParam();
  const std::vector<uint8_t> before = Snapshot(machine_);
  const SlotResult r =
      CallSlotWith(ObjectOf(c.target, machine_), c.slot, DistinctArgs(c.argCount, 0xB0000001u));
  // The arguments must be popped even when nothing is forwarded, or the stack would be left
  // unbalanced on this path alone.
  EXPECT_EQ(r.popped, 4 * c.argCount);
  EXPECT_TRUE(host_.log.empty());
  if (c.truthValue) {
    EXPECT_EQ(r.al(), 0);
  } else {
    EXPECT_EQ(r.eax, 0u);
  }
  EXPECT_TRUE(Snapshot(machine_) == before);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Slots, Forwarding, testing::ValuesIn(kForwardCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The machine's slots read the delegate at offset 24, the extension's slots
// the word after the extension's table, at offset 32.
TEST_F(Machine, EachObjectForwardsThroughItsOwnDelegateWord) {
  Initialise();
  RecordingDelegate second{DelegateTable(), 0, &host_.log, {}};
  // Makes the two delegate words differ, which Initialise never does, so that the log shows which
  // word each object reads.
  SetWordAt(machine_, machine::kExtensionDelegate, Address(&second));
  CallSlot(ExtensionOf(machine_), 4, {0x44});
  CallSlot(machine_, 6, {0x66});
  const std::vector<Call> expected = {{Object::kDelegate, 2, &second, {0x44}},
                                      {Object::kDelegate, 9, &host_.delegate, {0x66}}};
  EXPECT_EQ(host_.log, expected);
  // second is a local and is gone by the time TearDown destroys the machine, so the extension's
  // word must not be left pointing at it.
  SetWordAt(machine_, machine::kExtensionDelegate, Address(&host_.delegate));
}

// ---- Fixed results and slots without effect ----

struct QuietCase {
  std::string name;
  Target target;
  int slot;
  // Each inner vector is the argument list of one call, and its length gives the bytes the slot
  // must pop.
  std::vector<std::vector<Word>> argSets;
  // Selects what is compared: nothing, the whole of EAX, or just AL. With kNothing the expected
  // field is ignored.
  enum { kNothing, kWord, kTruth } result;
  Word expected;
};

// Gives all zeros, all ones and distinct words. With a count of 0 this is three empty lists, so
// the slot is still called three times.
std::vector<std::vector<Word>> AnyArgs(int count) {
  return {std::vector<Word>(count, 0u), std::vector<Word>(count, 0xFFFFFFFFu),
          DistinctArgs(count, 0x7F00FF01u)};
}

std::string SlotName(const char* object, int slot) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", object, slot);
  return name;
}

// Machine slot 14 appears here only with a first argument outside 0 to 11: 12 is the first index
// past the parameters, and 0xFFFFFFFF is -1 when read as signed. Nothing is claimed here about its
// answer for valid indexes.
std::vector<QuietCase> QuietCases() {
  std::vector<QuietCase> cases = {
      {"machine11", Target::kMachine, 11, AnyArgs(1), QuietCase::kTruth, 0},
      {"machine15", Target::kMachine, 15, AnyArgs(0), QuietCase::kWord, 0},
      {"machine16", Target::kMachine, 16, AnyArgs(3), QuietCase::kTruth, 0},
      {"machine18", Target::kMachine, 18, AnyArgs(1), QuietCase::kWord, 0xFFFFFFFFu},
      {"machine14OutOfRange", Target::kMachine, 14,
       {{12, 64}, {13, 0}, {0xFFFFFFFFu, 64}, {0x80000000u, 1}, {1000, 0xFFFFFFFFu}},
       QuietCase::kWord, 0},
      {"extension0", Target::kExtension, 0, AnyArgs(1), QuietCase::kWord, 0},
      {"extension1", Target::kExtension, 1, AnyArgs(1), QuietCase::kTruth, 0},
      {"extension9", Target::kExtension, 9, AnyArgs(3), QuietCase::kTruth, 0},
      {"extension2", Target::kExtension, 2, AnyArgs(2), QuietCase::kNothing, 0},
      {"extension7", Target::kExtension, 7, AnyArgs(3), QuietCase::kNothing, 0},
  };
  struct Idle {
    int slot;
    int argCount;
  };
  // Each pair is a slot and its argument count. These slots return nothing, but a wrong count
  // would still fail the check on popped bytes.
  for (const Idle idle : {Idle{5, 0}, {7, 0}, {9, 1}, {10, 1}, {12, 3}, {13, 1}, {17, 0}, {20, 1},
                          {24, 1}}) {
    cases.push_back({SlotName("machine", idle.slot), Target::kMachine, idle.slot, AnyArgs(idle.argCount),
                     QuietCase::kNothing, 0});
  }
  // Extension slots from 10 to the end of the table take no arguments, so they are generated and
  // follow kExtensionSlotCount if it changes.
  for (int slot = 10; slot < kExtensionSlotCount; ++slot) {
    cases.push_back({SlotName("extension", slot), Target::kExtension, slot, AnyArgs(0),
                     QuietCase::kNothing, 0});
  }
  return cases;
}

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class Quiet : public Machine, public testing::WithParamInterface<QuietCase> {};

// Whatever the arguments, the slot gives its fixed answer, calls no host
// object and leaves every byte of the machine as it was.
TEST_P(Quiet, ChangesNothing) {
  const QuietCase& c = GetParam();
  // With the delegate in place, a slot that did call the host would leave an entry in the log
  // instead of being stopped by a null pointer.
  Initialise();
  // Some state worth disturbing: a processed block with a non-default delay.
  uint8_t* values = static_cast<uint8_t*>(Pointer(WordAt(machine_, machine::kGlobalValues)));
  // All twelve bytes say "no value" except Delay, which becomes 3 where its default is 36.
  std::memset(values, kNoValue, kParameterCount);
  values[11] = 3;
  CallSlot(machine_, machine::kApplyParameters);
  std::vector<float> block(64, 0.0f);
  // The samples step from -3000 to 3000 in a cycle of seven. The 64 floats are 32 stereo frames,
  // the count passed below.
  for (size_t i = 0; i < block.size(); ++i) block[i] = float(i % 7) * 1000.0f - 3000.0f;
  CallSlot(machine_, machine::kProcessStereo, {Address(block.data()), 32, 3});
  host_.log.clear();

  for (const std::vector<Word>& args : c.argSets) {
    // Taken again for each argument list, so a change is reported against the call that made it.
    const std::vector<uint8_t> before = Snapshot(machine_);
    const SlotResult r = CallSlotWith(ObjectOf(c.target, machine_), c.slot, args);
    EXPECT_EQ(r.popped, 4 * static_cast<int>(args.size()));
    if (c.result == QuietCase::kWord) {
      EXPECT_EQ(r.eax, c.expected);
    } else if (c.result == QuietCase::kTruth) {
      EXPECT_EQ(r.al(), c.expected);
    }
    EXPECT_TRUE(host_.log.empty());
    EXPECT_TRUE(Snapshot(machine_) == before) << "the machine's memory changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, Quiet, testing::ValuesIn(QuietCases()),
                         [](const auto& p) { return p.param.name; });

// ---- Destroy ----

struct DestroyCase {
  const char* name;
  // Bit 0 alone decides whether the memory is freed: 1 and 0xFFFFFFFF release it, 0 and 2 keep it.
  Word flags;
  bool initialised;
};

void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

class DestroyFlags : public Machine, public testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyFlags, ReturnsTheAddressAndReleasesTheDelegateOnce) {
  const DestroyCase& c = GetParam();
  if (c.initialised) Initialise();
  // Destroy clears machine_, so the address is kept here for the comparisons that follow.
  void* const machine = machine_;
  // Copied before the call, because the block may be freed by it.
  const std::vector<uint8_t> values(
      static_cast<const uint8_t*>(Pointer(WordAt(machine, machine::kGlobalValues))),
      static_cast<const uint8_t*>(Pointer(WordAt(machine, machine::kGlobalValues))) + 12);
  const SlotResult r = Destroy(c.flags);
  // Compares addresses without reading through them, so this also holds when the memory has been
  // released.
  EXPECT_EQ(r.eax, Address(machine));
  EXPECT_EQ(r.popped, 4);
  std::vector<Call> expected;
  // An initialised machine must call delegate slot 0 once with the argument 1, whatever its own
  // flags were. Without Initialise there is no delegate, and the log must stay empty.
  if (c.initialised) expected.push_back({Object::kDelegate, 0, &host_.delegate, {1}});
  EXPECT_EQ(host_.log, expected);
  if ((c.flags & 1) == 0) {
    // The memory stays with the host, which may still read it (and here
    // leaks it: it came from the library's allocator).
    MEMORY_BASIC_INFORMATION m{};
    ASSERT_EQ(VirtualQuery(machine, &m, sizeof m), sizeof m);
    EXPECT_EQ(m.State, Word(MEM_COMMIT));
    // The block's address is read from the head again after Destroy, so the head has to survive as
    // well as the parameter bytes.
    const auto* now = static_cast<const uint8_t*>(Pointer(WordAt(machine, machine::kGlobalValues)));
    EXPECT_TRUE(std::equal(values.begin(), values.end(), now));
  }
}

// Covers both states of bit 0 with and without Initialise, plus two flag words whose other bits
// must make no difference.
INSTANTIATE_TEST_SUITE_P(Flags, DestroyFlags,
                         testing::Values(DestroyCase{"KeepAfterInitialise", 0, true},
                                         DestroyCase{"ReleaseAfterInitialise", 1, true},
                                         DestroyCase{"ReleaseWithOtherBits", 0xFFFFFFFFu, true},
                                         DestroyCase{"KeepWithoutInitialise", 0, false},
                                         DestroyCase{"ReleaseWithoutInitialise", 1, false},
                                         DestroyCase{"KeepWithBit1Only", 2, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace host
