// The plugin's messages to its UI: through the project's lilv host and the
// plugin's own descriptor they carry exactly the analyzer entries the
// machine records over the same audio, each with the gain of its frame;
// a small buffer gets the newest entries that fit; a host without urid:map
// or without the port connected gets nothing and still gets the audio; and
// the reader refuses every malformed message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lilv_host.h"
#include "ui_stream.h"

namespace kelbrin::test {
namespace {

using lv2::DecodeUpdate;
using lv2::Update;

bool SameEntry(const AnalyzerSnapshot& a, const AnalyzerSnapshot& b) {
  for (float AnalyzerSnapshot::*f : kSnapshotField)
    if (!SameSample(a.*f, b.*f)) return false;
  return true;
}

// The gain law written out: master gain (dB) times the ratios raised to the
// exponents of the bytes, from the laws as the parameter table states them.
double ExpectedGainDb(const AnalyzerSnapshot& e, int masterStep, int attackStep, int sustainStep) {
  const double f = (attackStep - 64) / 128.0;
  const double attackExp = f >= 0 ? 4 * f * f : -8 * f * f;
  const double g = (sustainStep - 64) / 76.0;
  const double sustainExp = g >= 0 ? 2 * g * g : 8 * g * g * g;
  return (masterStep - 64) * 0.375 + 20.0 * std::log10(std::pow(double(e.attackRatio), attackExp) *
                                                      std::pow(double(e.sustainRatio), sustainExp));
}

// Every update of the stream in order: where it starts in the ring follows
// on from the last, and its entries are the machine's, one for one.
void ExpectStreamCarriesTheEntries(const Recording& r, const lv2::MessageUrids& urids) {
  ASSERT_EQ(r.messages.size(), r.runEnds.size());
  size_t next = 0;
  int32_t ring = 0;
  for (size_t i = 0; i < r.messages.size(); ++i) {
    const std::optional<Update> u = DecodeUpdate(urids, r.messages[i].data(), r.messages[i].size());
    ASSERT_TRUE(u) << "run " << i;
    EXPECT_EQ(u->ringIndex, ring) << "run " << i;
    const size_t count = size_t((r.runEnds[i] - ring + kSnapshotRingSize) % kSnapshotRingSize);
    ASSERT_EQ(u->entries.size(), count) << "run " << i;
    for (const lv2::UpdateEntry& e : u->entries) {
      ASSERT_LT(next, r.entries.size());
      EXPECT_TRUE(SameEntry(e.snapshot, r.entries[next])) << "entry " << next;
      const double gain = ExpectedGainDb(r.entries[next], kMasterStep, kAttackStep, kSustainStep);
      EXPECT_NEAR(e.gainDb, gain, 1e-3)
          << "entry " << next;
      ++next;
    }
    // The meters are the meter outputs' readings of the same run.
    ASSERT_LT(i, r.meters.size());
    EXPECT_EQ(u->meters.inputPeakDb, r.meters[i].inputPeakDb) << "run " << i;
    EXPECT_EQ(u->meters.outputPeakDb, r.meters[i].outputPeakDb) << "run " << i;
    EXPECT_EQ(u->meters.gainDb, r.meters[i].gainDb) << "run " << i;
    ring = r.runEnds[i];
  }
  EXPECT_EQ(next, r.entries.size());
}

TEST(Lv2UiMessages, TheStreamCarriesExactlyTheMachinesEntriesAndTheirGains) {
  // Runs of several sizes, and enough of them to go round the ring.
  for (uint32_t block : {256u, 1024u, 4096u}) {
    SCOPED_TRACE(block);
    const Recording r = Record(2, int(300000 / block), block);
    ASSERT_GT(r.entries.size(), size_t(kSnapshotRingSize));
    InProcessPlugin p(2, 48000, 16, 16384);
    ExpectStreamCarriesTheEntries(r, p.Urids());
  }
}

TEST(Lv2UiMessages, ThroughTheLilvHostTheNotifyPortCarriesTheRunsEntries) {
  HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, "urn:ov-kelbrin2:stereo", 48000, 1024, false);
  ASSERT_TRUE(plugin.Valid());
  plugin.SetControl("mastergain", float((kMasterStep - 64) * 0.375));
  plugin.SetControl("attack", float(kAttackStep - 64));
  plugin.SetControl("sustain", float(kSustainStep - 64));
  const Recording expected = Record(2, 80, 1024);  // the same audio through the machine
  const std::vector<std::vector<float>> in = Bursts(80 * 1024, 2, false);
  std::vector<float> outL(1024), outR(1024);
  // The host's URIDs are its own: read its map through a plugin of ours.
  Recording seen = expected;
  seen.messages.clear();
  seen.meters.clear();
  for (int i = 0; i < 80; ++i) {
    plugin.Run({&in[0][size_t(i) * 1024], &in[1][size_t(i) * 1024]}, {outL.data(), outR.data()},
               1024);
    const auto* seq = static_cast<const LV2_Atom_Sequence*>(plugin.AtomOutput("notify"));
    ASSERT_NE(seq, nullptr);
    std::vector<std::vector<uint8_t>> events = Events(seq);
    ASSERT_EQ(events.size(), 1u) << "run " << i;
    seen.messages.push_back(events[0]);
    seen.meters.push_back(
        {plugin.Output("input_peak"), plugin.Output("output_peak"), plugin.Output("gain")});
  }
  const LV2_URID_Map hostMap{&plugin, [](LV2_URID_Map_Handle h, const char* uri) {
                               return LV2_URID(static_cast<HostedPlugin*>(h)->Map(uri));
                             }};
  lv2::MessageUrids urids;
  ASSERT_TRUE(lv2::MapMessageUrids(hostMap, urids));
  ExpectStreamCarriesTheEntries(seen, urids);
}

// A buffer that holds fewer entries than a run wrote gets the newest that
// fit; one that cannot hold the update's frame gets an empty sequence; one
// without room for a sequence header is left alone.
TEST(Lv2UiMessages, ASmallBufferGetsTheNewestEntriesThatFit) {
  const Recording r = Record(2, 1, 8192);  // 64 entries in one run
  ASSERT_EQ(r.entries.size(), 64u);
  const std::vector<std::vector<float>> in = Bursts(8192, 2, false);
  const struct {
    uint32_t capacity;  // bytes of the whole buffer
    int entries;        // -1: no sequence written; 0: an empty one or no entries
    bool event;
  } cases[] = {
      {lv2::UpdateSequenceBytes(64), 64, true},
      {lv2::UpdateSequenceBytes(64) - 1, 63, true},
      {lv2::UpdateSequenceBytes(10), 10, true},
      {lv2::UpdateSequenceBytes(0) + 35, 0, true},
      {lv2::UpdateSequenceBytes(0), 0, true},
      {lv2::UpdateSequenceBytes(0) - 1, 0, false},
      {16, 0, false},
      {12, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    InProcessPlugin p(2, 48000, 8192, c.capacity);
    p.SetStep(1, kAttackStep);
    p.SetStep(2, kSustainStep);
    p.Run(in, 0, 0);  // a host may run 0 frames; nothing recorded yet
    const LV2_Atom_Sequence* seq = p.Run(in, 0, 8192);
    if (c.entries < 0) {
      EXPECT_EQ(seq->atom.type, p.Map().map(p.Map().handle, LV2_ATOM__Chunk));
      continue;
    }
    EXPECT_LE(sizeof(LV2_Atom) + seq->atom.size, c.capacity);
    const std::vector<std::vector<uint8_t>> events = Events(seq);
    ASSERT_EQ(events.size(), c.event ? 1u : 0u);
    if (!c.event) continue;
    const std::optional<Update> u = DecodeUpdate(p.Urids(), events[0].data(), events[0].size());
    ASSERT_TRUE(u);
    ASSERT_EQ(int(u->entries.size()), c.entries);
    EXPECT_EQ(u->ringIndex, 64 - c.entries);
    for (int i = 0; i < c.entries; ++i)
      EXPECT_TRUE(SameEntry(u->entries[size_t(i)].snapshot, r.entries[size_t(64 - c.entries + i)]));
  }
}

// Without urid:map, or with the port left unconnected, the plugin runs as
// before: the same output, and nothing written where it cannot be read.
TEST(Lv2UiMessages, WithoutAMapOrAConnectionThePluginRunsAndSendsNothing) {
  const std::vector<std::vector<float>> in = Bursts(4096, 2, true);
  InProcessPlugin sending(2, 48000, 4096, 16384);
  InProcessPlugin unmapped(2, 48000, 4096, 16384, false);
  InProcessPlugin unconnected(2, 48000, 4096, 0);
  sending.Run(in, 0, 4096);
  const LV2_Atom_Sequence* seq = unmapped.Run(in, 0, 4096);
  unconnected.Run(in, 0, 4096);
  EXPECT_EQ(Events(sending.Notify().Seq()).size(), 1u);
  // Left as the host offered it.
  EXPECT_EQ(seq->atom.type, unmapped.Map().map(unmapped.Map().handle, LV2_ATOM__Chunk));
  EXPECT_EQ(seq->atom.size, 16384 - sizeof(LV2_Atom));
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 4096; ++i) {
      ASSERT_TRUE(SameSample(unmapped.Output(ch)[i], sending.Output(ch)[i])) << i;
      ASSERT_TRUE(SameSample(unconnected.Output(ch)[i], sending.Output(ch)[i])) << i;
    }
}

// One well-formed update, then each way of spoiling it: the reader takes
// the good one and refuses every other, whatever the bytes claim.
TEST(Lv2UiMessages, TheReaderRefusesEveryMalformedUpdate) {
  const Recording r = Record(2, 1, 1024);
  ASSERT_EQ(r.messages.size(), 1u);
  InProcessPlugin p(2, 48000, 16, 16384);
  const lv2::MessageUrids& u = p.Urids();
  const std::vector<uint8_t> good = r.messages[0];
  ASSERT_TRUE(DecodeUpdate(u, good.data(), good.size()));
  ASSERT_EQ(DecodeUpdate(u, good.data(), good.size())->entries.size(), 8u);

  // Offsets in the object as written: atom header 0, body 8 (id 8, otype 12),
  // ringIndex property 16 (value size 24, type 28, value 32), entries
  // property 40 (size 48, type 52, child size 56, child type 60, floats 64).
  const auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
  };
  const uint32_t bodySize = uint32_t(good.size() - 8);
  const size_t metersAt = 64 + 8 * 9 * 4;  // the meters property after the entries
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"object type", 4, u.atomVector},
      {"otype", 12, u.meters},
      {"body beyond the buffer", 0, bodySize + 8},
      {"body too small for the object", 0, 4},
      {"ring index negative", 32, uint32_t(-1)},
      {"ring index past the ring", 32, 1024},
      {"ring index type", 28, u.atomFloat},
      {"ring index size", 24, 8},
      {"entries' type", 52, u.atomInt},
      {"entries' child type", 60, u.atomInt},
      {"entries' child size", 56, 8},
      {"entries not whole", 48, 8 + 4 * 9 * 8 - 4},
      {"entries' size beyond the body", 48, 0x7FFFFFF0},
      {"meters' count", metersAt + 8, 8 + 8},
      {"meters' child type", metersAt + 20, u.atomInt},
      {"entries keyed as the ring index", 40, u.ringIndex},
      {"meters missing", metersAt, 12345},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    put(b, c.at, c.value);
    EXPECT_FALSE(DecodeUpdate(u, b.data(), b.size())) << c.what;
  }
  ASSERT_EQ(metersAt + 16 + 8 + 12 + 4, good.size());  // the layout assumed above
  // Every truncation, and the null buffer.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> b(good.begin(), good.begin() + long(n));
    EXPECT_FALSE(DecodeUpdate(u, b.data(), b.size())) << n;
  }
  EXPECT_FALSE(DecodeUpdate(u, nullptr, 64));
  // More entries than a reader's ring can place.
  std::vector<uint8_t> big(16 + 24 + 24 + 4 * 9 * 1024 + 40, 0);
  put(big, 0, uint32_t(big.size() - 8));
  put(big, 4, u.atomObject);
  put(big, 12, u.update);
  put(big, 16, u.ringIndex);
  put(big, 24, 4);
  put(big, 28, u.atomInt);
  put(big, 40, u.entries);
  put(big, 48, 8 + 4 * 9 * 1024);
  put(big, 52, u.atomVector);
  put(big, 56, 4);
  put(big, 60, u.atomFloat);
  const size_t m = 64 + 4 * 9 * 1024;
  put(big, m, u.meters);
  put(big, m + 8, 8 + 12);
  put(big, m + 12, u.atomVector);
  put(big, m + 16, 4);
  put(big, m + 20, u.atomFloat);
  EXPECT_FALSE(DecodeUpdate(u, big.data(), big.size()));
}

}  // namespace
}  // namespace kelbrin::test

namespace kelbrin::test {
namespace {

// The mono plugin's messages carry its own path's entries: fed to the mono
// plugin, a signal gives the entries that the machine's stereo path records
// for the same signal in both channels (the linked envelopes are then each
// channel's own).
TEST(Lv2UiMessages, TheMonoPluginSendsItsOwnPathsEntries) {
  const int runs = 40;
  const uint32_t block = 1024;
  std::vector<std::vector<float>> mono = Bursts(int(block) * runs, 1, false);
  InProcessPlugin plugin(1, 48000, block, 16384);
  plugin.SetStep(1, kAttackStep);
  plugin.SetStep(2, kSustainStep);
  Reference machine(48000, 2);
  uint8_t steps[kControls];
  std::memcpy(steps, kDefaultSteps.data(), sizeof steps);
  steps[1] = kAttackStep;
  steps[2] = kSustainStep;
  machine.Set(steps);
  std::vector<float> outL(block), outR(block), out(block);
  std::vector<AnalyzerSnapshot> expected, seen;
  int32_t read = 0;
  for (int i = 0; i < runs; ++i) {
    const size_t at = size_t(i) * block;
    for (const std::vector<uint8_t>& m : Events(plugin.Run(mono, at, block))) {
      const std::optional<Update> u = DecodeUpdate(plugin.Urids(), m.data(), m.size());
      ASSERT_TRUE(u);
      for (const lv2::UpdateEntry& e : u->entries) seen.push_back(e.snapshot);
    }
    machine.Process({&mono[0][at], &mono[0][at]}, {outL.data(), outR.data()}, int(block));
    const ShaperState& s = machine.State();
    for (; read != s.snapshotWriteIndex.load(); read = (read + 1) % kSnapshotRingSize)
      expected.push_back(s.snapshots[read]);
  }
  ASSERT_EQ(seen.size(), expected.size());
  ASSERT_GT(seen.size(), 300u);
  for (size_t i = 0; i < seen.size(); ++i)
    ASSERT_TRUE(SameEntry(seen[i], expected[i])) << "entry " << i;
}

}  // namespace
}  // namespace kelbrin::test
