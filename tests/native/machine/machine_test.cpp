// The machine layers natively, through their own classes, with a fake host:
// construction values, Initialise, forwarding and destroy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace kelbrin {
namespace {

// One logged host call, by name and arguments. Both fakes append to the same vector, so a single
// comparison of the log checks which calls arrived, with what arguments, and in what order across
// the two objects.
struct Call {
  std::string what;
  std::vector<Word> args;
  bool operator==(const Call&) const = default;
};

// Logs each call, then answers with wordResult or truthResult, which a test sets before the call
// it is about to make.
class FakeDelegate final : public HostDelegate {
 public:
  explicit FakeDelegate(std::vector<Call>& log) : log_(log) { machine = nullptr; }

  // Not zero, so a forwarded answer differs from the 0 a machine without a delegate gives.
  Word wordResult = 0xC0FFEE00u;
  bool truthResult = true;

  // Only logs: the delegate is a member of the fixture, so it must not be deleted here.
  void Release(Word one) override { log_.push_back({"delegate0", {one}}); }
  Word Call1(Word a, Word b) override { return Record("delegate1", {a, b}); }
  Word Call2(Word a) override { return Record("delegate2", {a}); }
  Word Call3(Word a, Word b) override { return Record("delegate3", {a, b}); }
  Word Call4(Word a, Word b) override { return Record("delegate4", {a, b}); }
  Word Call5(Word a, Word b, Word c) override { return Record("delegate5", {a, b, c}); }
  bool Query6(Word a, Word b, Word c) override {
    log_.push_back({"delegate6", {a, b, c}});
    return truthResult;
  }
  bool Query7(Word a, Word b, Word c, Word d) override {
    log_.push_back({"delegate7", {a, b, c, d}});
    return truthResult;
  }
  void Attach(Word arg) override { log_.push_back({"delegate8", {arg}}); }
  Word Call9(Word a) override { return Record("delegate9", {a}); }

 private:
  // Serves the calls that answer a Word; Query6 and Query7 log for themselves because they answer
  // truthResult instead.
  Word Record(const char* what, std::vector<Word> args) {
    log_.push_back({what, std::move(args)});
    return wordResult;
  }
  std::vector<Call>& log_;
};

class FakeCallbacks final : public HostCallbacks {
 public:
  FakeCallbacks(std::vector<Call>& log, HostDelegate* delegate) : log_(log), delegate_(delegate) {}

  // Hands out the fixture's delegate without passing on ownership. The signed arguments are logged
  // as Words, so -1 appears in the log as 0xFFFFFFFF.
  HostDelegate* CreateDelegate(int32_t a, int32_t b) override {
    log_.push_back({"callbacks16", {Word(a), Word(b)}});
    return delegate_;
  }
  void RegisterExtension(MachineExtension* extension) override {
    log_.push_back({"callbacks29", {Word(reinterpret_cast<uintptr_t>(extension))}});
    registered = extension;
  }
  // The whole pointer, kept because the log holds it only as a Word, which drops the upper half of
  // a 64-bit address.
  MachineExtension* registered = nullptr;

 private:
  std::vector<Call>& log_;
  HostDelegate* delegate_;
};

// Narrows a pointer just as RegisterExtension does for the log, so both sides of a comparison lose
// the same bits.
Word WordOf(const void* p) { return Word(reinterpret_cast<uintptr_t>(p)); }

// Gives each test a new machine wired to the fake host but not yet initialised; tests that need a
// delegate call Initialise themselves.
class Machine : public testing::Test {
 protected:
  void SetUp() override {
    machine_ = CreateMachine();
    ASSERT_NE(machine_, nullptr);
    machine_->audioInfo = &audioInfo_;
    machine_->callbacks = &callbacks_;
  }
  // A test that destroys the machine itself must set machine_ to null first, or it would be
  // destroyed twice. The fakes are still alive here, which matters because destroying an
  // initialised machine calls the delegate.
  void TearDown() override {
    if (machine_) machine_->Destroy(1);
  }
  // Drops the calls that Initialise itself makes, so a test's log starts empty. The test of those
  // calls goes to the machine directly instead.
  void Initialise() {
    machine_->Initialise(0x1234);
    log_.clear();
  }

  // The fakes refer to log_ and callbacks_ points to delegate_; in this order each is constructed
  // before its users and destroyed after them.
  std::vector<Call> log_;
  FakeDelegate delegate_{log_};
  FakeCallbacks callbacks_{log_, &delegate_};
  HostAudioInfo audioInfo_{0, 0, 44100};
  ShaperMachine* machine_ = nullptr;
};

// ---- Construction ----

TEST_F(Machine, HeadOfANewMachine) {
  // A second machine with neither audioInfo nor callbacks set, showing what construction alone
  // leaves. TearDown knows only machine_, so this one is destroyed at the end of the test.
  ShaperMachine* m = CreateMachine();
  ASSERT_NE(m, nullptr);
  // The parameter bytes the host writes lie inside the machine's own state, not in a separate
  // block.
  EXPECT_EQ(m->globalValues, m->state.parameterValues.values);
  EXPECT_EQ(m->unused8, 0u);
  EXPECT_EQ(m->unused12, 0u);
  EXPECT_EQ(m->delegate, nullptr);
  EXPECT_EQ(m->extension.delegate, nullptr);
  EXPECT_EQ(m->GetExtension(), &m->extension);
  for (uint8_t v : m->state.parameterValues.values) EXPECT_EQ(v, 255);
  m->Destroy(1);
}

TEST_F(Machine, WorkingValuesOfANewMachine) {
  const ShaperState& s = machine_->state;
  EXPECT_EQ(s.masterGain, 1.0);
  EXPECT_EQ(s.bypass, 0);
  EXPECT_EQ(s.attackExponent, 0.0);
  EXPECT_EQ(s.sustainExponent, 0.0);
  EXPECT_EQ(s.hilbertMode, 1);
  EXPECT_EQ(s.tc1aHz, 50.0);
  EXPECT_EQ(s.tc1rHz, 6.0);
  EXPECT_EQ(s.tc2aHz, 4.0);
  // 0.6 has no exact binary form, so this holds only while the field is a double set from the same
  // literal; a float would differ.
  EXPECT_EQ(s.tc2rHz, 0.6);
  EXPECT_EQ(s.raTime, 500.0);
  EXPECT_EQ(s.aaTime, 50.0);
  EXPECT_EQ(s.rrTime, 500.0);
  EXPECT_EQ(s.arTime, 50.0);
  EXPECT_EQ(s.snapshotCountdown, 0);
  // Bits 1 and 2 are the two trace toggles, both on; bit 4, the test view, is off.
  EXPECT_EQ(s.displayFlags, 3);
  EXPECT_EQ(s.snapshotWriteIndex.load(), 0);
  EXPECT_EQ(s.drawCursor, 0);
  static const AnalyzerSnapshot zero{};
  // Compares bytes, so even a -0.0 would fail. ASSERT stops at the first bad entry instead of
  // reporting the whole ring.
  for (const AnalyzerSnapshot& e : s.snapshots)
    ASSERT_EQ(std::memcmp(&e, &zero, sizeof e), 0);
}

// The fixture attaches audioInfo only after construction, so the 44100 found here is the machine's
// own starting value, not one read from the host.
TEST_F(Machine, BlocksOfANewMachine) {
  const ShaperState& s = machine_->state;
  for (const PeakFollower* f :
       {&s.attackFollowerL, &s.attackFollowerR, &s.sustainFollowerL, &s.sustainFollowerR}) {
    EXPECT_EQ(f->sampleRate, 44100.0);
    EXPECT_EQ(f->attackCoef, 1.0);
    EXPECT_EQ(f->releaseCoef, 1.0);
    EXPECT_EQ(f->level, 0.0f);
  }
  // exp(-6.283185308 * 1000 / 44100), the exponent folded to one double.
  const double smootherCoef = std::exp(-0.14247585732426304);
  // Ties the folded literal to its formula, about 0.8672. The exact comparison below needs the
  // folded form, since evaluating the formula in steps may round the last bit differently. A more
  // precise 2 pi would shift the result by about 1.6e-11 and fail both checks.
  EXPECT_NEAR(smootherCoef, std::exp(-6.283185308 * 1000.0 / 44100.0), 1e-15);
  for (const OnePoleSmoother* sm : {&s.attackFastSmoother, &s.sustainFastSmoother,
                                    &s.attackSlowSmoother, &s.sustainSlowSmoother}) {
    EXPECT_EQ(sm->sampleRate, 44100.0);
    EXPECT_EQ(sm->cutoffHz, 1000.0);
    EXPECT_EQ(sm->coef, smootherCoef);
    EXPECT_EQ(sm->state, 0.0);
  }
  EXPECT_EQ(s.monoDelay.length, 1);
  EXPECT_EQ(s.monoDelay.writePos, 0);
  for (float x : s.monoDelay.ring) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(s.stereoDelay.length, 1);
  EXPECT_EQ(s.stereoDelay.writePos, 0);
  for (float x : s.stereoDelay.ring) ASSERT_EQ(x, 0.0f);
}

// The square is taken in double and rounded to float once: 0.6923878 gives about 0.4794009.
// Squaring a value already rounded to float could end one bit away.
TEST_F(Machine, HilbertCoefficientsAreTheSquaredConstantsAsFloats) {
  const double chain1[4] = {0.6923878, 0.9360654322959, 0.988229522686, 0.9987488452737};
  const double chain2[4] = {0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278};
  for (const HilbertPair* pair : {&machine_->state.hilbertL, &machine_->state.hilbertR}) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pair->chain1.stages[i].coef, static_cast<float>(chain1[i] * chain1[i]));
      EXPECT_EQ(pair->chain2.stages[i].coef, static_cast<float>(chain2[i] * chain2[i]));
      for (const AllpassStage* st : {&pair->chain1.stages[i], &pair->chain2.stages[i]}) {
        EXPECT_EQ(st->x1, 0.0f);
        EXPECT_EQ(st->x2, 0.0f);
        EXPECT_EQ(st->y1, 0.0f);
        EXPECT_EQ(st->y2, 0.0f);
      }
    }
  }
}

// The members follow the head in their documented order, each inline.
TEST_F(Machine, MembersLieInsideTheObjectInOrder) {
  const ShaperMachine& m = *machine_;
  const ShaperState& s = m.state;
  // The loop sees only what is listed, so a new member needs its place here to be checked. It
  // compares order and containment, not offsets or gaps.
  const std::vector<const void*> order = {
      &m.extension,        &s.masterGain,          &s.bypass,
      &s.attackExponent,   &s.sustainExponent,     &s.hilbertMode,
      &s.tc1aHz,           &s.tc1rHz,              &s.tc2aHz,
      &s.tc2rHz,           &s.raTime,              &s.aaTime,
      &s.rrTime,           &s.arTime,              &s.parameterValues,
      &s.attackFollowerL,  &s.attackFollowerR,     &s.sustainFollowerL,
      &s.sustainFollowerR, &s.hilbertL,            &s.hilbertR,
      &s.attackFastSmoother, &s.sustainFastSmoother, &s.attackSlowSmoother,
      &s.sustainSlowSmoother, &s.monoDelay,        &s.stereoDelay,
      &s.snapshotCountdown, &s.snapshots,          &s.displayFlags,
      &s.snapshotWriteIndex, &s.drawCursor,
  };
  const auto* begin = reinterpret_cast<const char*>(&m);
  // Starting from callbacks also requires the extension to come after that field of the head.
  const char* previous = reinterpret_cast<const char*>(&m.callbacks);
  for (size_t i = 0; i < order.size(); ++i) {
    const auto* p = static_cast<const char*>(order[i]);
    EXPECT_LT(previous, p) << "member " << i;
    EXPECT_LT(p, begin + sizeof m) << "member " << i;
    previous = p;
  }
}

// ---- Initialise ----

TEST_F(Machine, InitialiseCallsTheHostInOrder) {
  machine_->Initialise(0xA5A5F00D);
  const std::vector<Call> expected = {
      {"callbacks16", {0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"callbacks29", {WordOf(&machine_->extension)}},
      {"delegate8", {0xA5A5F00D}},
  };
  EXPECT_EQ(log_, expected);
  // Delegate and machine point at each other, and the extension holds the same delegate, since it
  // forwards calls on its own.
  EXPECT_EQ(delegate_.machine, machine_);
  EXPECT_EQ(machine_->delegate, &delegate_);
  EXPECT_EQ(machine_->extension.delegate, &delegate_);
  EXPECT_EQ(callbacks_.registered, &machine_->extension);
  EXPECT_EQ(machine_->GetExtension(), &machine_->extension);
}

// ---- Forwarding ----

struct ForwardCase {
  const char* name;
  // Converts a bool answer to a Word, so that all cases share one signature.
  std::function<Word(ShaperMachine&)> call;
  Call reaches;
  // True where the delegate answers a bool: the expected result is then 0 or 1, not the whole
  // word.
  bool truthValue;
};

// The slot numbers of caller and delegate do not run in parallel: extension6 reaches delegate5,
// and extension8 reaches delegate4. Arguments differ within and between cases, so a swapped or
// misrouted one shows in the log.
const std::vector<ForwardCase>& ForwardCases() {
  static const std::vector<ForwardCase> cases = {
      {"machine3", [](ShaperMachine& m) { return Word(m.Forward3(11, 12, 13)); },
       {"delegate6", {11, 12, 13}}, true},
      {"machine4", [](ShaperMachine& m) { return Word(m.Forward4(21, 22, 23, 24)); },
       {"delegate7", {21, 22, 23, 24}}, true},
      {"machine6", [](ShaperMachine& m) { return m.Forward6(31); }, {"delegate9", {31}}, false},
      {"extension3", [](ShaperMachine& m) { return m.extension.Forward3(41, 42); },
       {"delegate1", {41, 42}}, false},
      {"extension4", [](ShaperMachine& m) { return m.extension.Forward4(51); },
       {"delegate2", {51}}, false},
      {"extension5", [](ShaperMachine& m) { return m.extension.Forward5(61, 62); },
       {"delegate3", {61, 62}}, false},
      {"extension6", [](ShaperMachine& m) { return m.extension.Forward6(71, 72, 73); },
       {"delegate5", {71, 72, 73}}, false},
      {"extension8", [](ShaperMachine& m) { return m.extension.Forward8(81, 82); },
       {"delegate4", {81, 82}}, false},
  };
  return cases;
}

TEST_F(Machine, ForwardingPassesArgumentsAndResults) {
  Initialise();
  for (const ForwardCase& c : ForwardCases()) {
    SCOPED_TRACE(c.name);
    // One round with a non-zero answer and one with zero: 0xC0FFEE01 must come back whole from a
    // word call and as 1 from a truth call, while 0 stays 0 in both.
    for (const Word result : {0xC0FFEE01u, 0u}) {
      log_.clear();
      delegate_.wordResult = result;
      delegate_.truthResult = result != 0;
      const Word got = c.call(*machine_);
      EXPECT_EQ(log_, std::vector<Call>{c.reaches});
      EXPECT_EQ(got, c.truthValue ? Word(result != 0) : result);
    }
  }
}

// The callbacks are already set here, so the empty log also shows that forwarding does not create
// a delegate on demand.
TEST_F(Machine, ForwardingBeforeInitialiseAnswersZero) {
  for (const ForwardCase& c : ForwardCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*machine_), 0u);
  }
  EXPECT_TRUE(log_.empty());
}

// The answers hold for any of the three arguments, and the empty log shows that they come from the
// machine even with a delegate attached.
TEST_F(Machine, FixedResults) {
  Initialise();
  for (const Word a : {0u, 1u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(machine_->Query11(a));
    EXPECT_EQ(machine_->Query15(), 0u);
    EXPECT_FALSE(machine_->Query16(a, a, a));
    EXPECT_EQ(machine_->Query18(a), -1);
    EXPECT_EQ(machine_->extension.Query0(a), 0u);
    EXPECT_FALSE(machine_->extension.Query1(a));
    EXPECT_FALSE(machine_->extension.Query9(a, a, a));
  }
  EXPECT_TRUE(log_.empty());
}

// ---- Destroy ----

TEST_F(Machine, DestroyReleasesTheDelegateOnce) {
  Initialise();
  ShaperMachine* m = machine_;
  // Cleared before the call, so TearDown leaves the machine alone even if an expectation fails.
  machine_ = nullptr;
  // The returned pointer is only compared as an address; with flag 1 the memory behind it is gone.
  EXPECT_EQ(m->Destroy(1), m);
  EXPECT_EQ(log_, (std::vector<Call>{{"delegate0", {1}}}));
}

TEST_F(Machine, DestroyWithoutInitialiseCallsNoDelegate) {
  ShaperMachine* m = machine_;
  machine_ = nullptr;
  EXPECT_EQ(m->Destroy(1), m);
  EXPECT_TRUE(log_.empty());
}

TEST_F(Machine, DestroyWithFlagsZeroKeepsTheMemory) {
  Initialise();
  ShaperMachine* m = machine_;
  machine_ = nullptr;
  EXPECT_EQ(m->Destroy(0), m);
  // The delegate still receives 1 although Destroy was given 0, so its argument is not the flags
  // passed on.
  EXPECT_EQ(log_, (std::vector<Call>{{"delegate0", {1}}}));
  // Still this process's block: the allocator takes it back here, which the
  // sanitizer build would report if destroy had already released it.
  std::free(m);
}

}  // namespace
}  // namespace kelbrin
