// Coverage-guided fuzzing of the messages from the LV2 plugin to its UI:
// the writer that forges an update into the host's notify buffer, and the
// reader that a UI runs over whatever bytes its host hands over.
//
// The first byte picks one of three drives:
//   0  round trip: a ring of snapshots (fuzzed values, specials among them),
//      a write index, the slot sent up to last time, exponents, master gain,
//      meters and a buffer of fuzzed capacity; WriteUpdate forges into it,
//      then DecodeUpdate reads the event back;
//   1  a valid update as the writer forges it, then damaged (bytes changed,
//      sizes altered, cut short), into the reader;
//   2  the rest of the input as an atom, into the reader.
// Besides the sanitizers (every buffer the reader sees is a heap copy of
// exactly its size), it checks:
//   - the writer writes nothing outside its buffer (guard zones), nothing at
//     all when the buffer cannot hold a sequence header, and returns the
//     ring's write index;
//   - an empty sequence exactly when the update without entries does not
//     fit; otherwise one event at frame 0 that the reader accepts, carrying
//     the newest entries that fit (at most 1023, those written since the
//     last slot sent), bit for bit, the slot of the first, and the meters;
//   - the gain of an entry is finite where the ratios are finite and at
//     least 1, the exponents moderate and the master gain positive;
//   - whatever the reader accepts has a ring index in 0..1023 and at most
//     1023 entries.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/lv2_support.h"
#include "fuzz/support.h"
#include "lv2/ui_messages.h"

namespace {

using namespace kelbrin;
using namespace kelbrin::lv2;
using kelbrin::fuzz::Reader;
using kelbrin::fuzz::Urids;

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "ui_messages_fuzz: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kSpecials[] = {std::numeric_limits<float>::quiet_NaN(),
                           kInf,
                           -kInf,
                           FLT_MAX,
                           -FLT_MAX,
                           0.0f,
                           -0.0f,
                           1e-40f,
                           1.0f,
                           0.5f};
constexpr int kSpecialCount = sizeof kSpecials / sizeof kSpecials[0];

struct Ring {
  AnalyzerSnapshot entries[kSnapshotRingSize] = {};
  std::atomic<int32_t> writeIndex{0};
};

void FillRing(Ring& ring, Reader& in) {
  uint32_t seed = in.U32() | 1u;
  const float scale = std::ldexp(1.0f, in.Byte() % 64 - 16);
  for (AnalyzerSnapshot& e : ring.entries)
    for (float AnalyzerSnapshot::*field : kSnapshotField) {
      seed = seed * 1664525u + 1013904223u;
      e.*field = 1.0f + scale * float(seed >> 8) * (1.0f / 16777216.0f);  // ratios at least 1
    }
  const int specials = in.Byte() % 16;
  for (int k = 0; k < specials; ++k) {
    const uint16_t at = in.U16();
    ring.entries[at % kSnapshotRingSize].*kSnapshotField[(at >> 10) % kSnapshotFields] =
        kSpecials[in.Byte() % kSpecialCount];
  }
}

double Exponent(Reader& in) {
  const uint8_t how = in.Byte();
  if (how < 200) return (double(how) - 100.0) / 25.0;  // -4 .. +4
  return in.F64();
}

// A slot of the ring (the ring's write index is always one).
int32_t SlotFrom(Reader& in) { return int32_t(in.U16() % kSnapshotRingSize); }

// The bytes of a sequence holding one update of n entries: the sequence and
// event headers, the object's id and type, the ring index (a 16-byte
// property header and 4 bytes, padded to 8), the entries' vector (property
// header, vector body header, 9 floats each, padded) and the meters'.
uint64_t SequenceBytes(uint64_t n) {
  const auto pad = [](uint64_t b) { return (b + 7) / 8 * 8; };
  return 16 + 16 + 8 + 24 + pad(16 + 8 + 36 * n) + pad(16 + 8 + 12);
}

constexpr uint8_t kGuardByte = 0xa5;
constexpr size_t kGuardBytes = 64;

// What the writer is given, and the buffer it forges into.
struct Forged {
  std::unique_ptr<Ring> ring = std::make_unique<Ring>();
  int32_t written = 0;  // the ring's write index
  int32_t from = 0;     // the slot sent up to last time
  double attack = 0.0, sustain = 0.0, gain = 1.0;
  Meters meters;
  std::vector<uint8_t> bytes;  // guards, capacity, guards
  size_t capacity = 0;
  uint8_t* Buffer() { return bytes.data() + kGuardBytes; }
  int32_t Write() {
    return WriteUpdate(reinterpret_cast<LV2_Atom_Sequence*>(Buffer()), Urids(),
                       {ring->entries, &ring->writeIndex}, from, attack, sustain, gain, meters);
  }
};

Forged Forge(Reader& in) {
  Forged f;
  FillRing(*f.ring, in);
  f.written = SlotFrom(in);
  f.ring->writeIndex.store(f.written);
  f.from = SlotFrom(in);
  f.attack = Exponent(in);
  f.sustain = Exponent(in);
  const uint8_t g = in.Byte();
  f.gain = g < 250 ? std::pow(10.0, (double(g) - 125.0) / 40.0) : in.F64();
  f.meters = {kSpecials[in.Byte() % kSpecialCount] * 3.0f, float(in.I32()) / 65536.0f, in.F32()};
  const uint16_t c = in.U16();
  // At least the atom header, whose size says what the host offers after it.
  f.capacity = sizeof(LV2_Atom) + (c < 0xf000 ? c % 4096 : size_t(c - 0xf000) * 16);
  f.bytes.assign(f.capacity + 2 * kGuardBytes, kGuardByte);
  const LV2_Atom header{uint32_t(f.capacity - sizeof(LV2_Atom)), 0};
  std::memcpy(f.Buffer(), &header, sizeof header);
  return f;
}

void CheckAccepted(const Update& u) {
  if (u.ringIndex < 0 || u.ringIndex >= kSnapshotRingSize)
    Fail("an accepted update's ring index", u.ringIndex);
  if (u.entries.size() > size_t(kMaxEntries))
    Fail("an accepted update's entries", (long long)u.entries.size());
}

std::optional<Update> Decode(const uint8_t* atom, size_t size) {
  std::optional<Update> u = kelbrin::fuzz::DecodeCopy(atom, size);
  if (u) CheckAccepted(*u);
  return u;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The event of a forged sequence: its body atom and that atom's whole size.
bool EventOf(uint8_t* buffer, size_t capacity, const uint8_t*& atom, size_t& atomSize) {
  LV2_Atom_Sequence seq;
  std::memcpy(&seq, buffer, sizeof seq);
  if (seq.atom.size == sizeof(LV2_Atom_Sequence_Body)) return false;  // empty
  if (sizeof(LV2_Atom) + seq.atom.size > capacity) Fail("a sequence larger than its buffer");
  int64_t frames;
  std::memcpy(&frames, buffer + 16, sizeof frames);
  if (frames != 0) Fail("an event not at frame 0", frames);
  LV2_Atom body;
  std::memcpy(&body, buffer + 24, sizeof body);
  atom = buffer + 24;
  atomSize = sizeof(LV2_Atom) + body.size;
  if (24 + atomSize > sizeof(LV2_Atom) + seq.atom.size) Fail("an event past its sequence");
  return true;
}

// The writer into a buffer of fuzzed capacity, read back.
void RoundTrip(Reader& in) {
  Forged f = Forge(in);
  const std::vector<uint8_t> before = f.bytes;
  const int32_t sent = f.Write();
  const int32_t written = f.written, from = f.from;
  const Ring* ring = f.ring.get();
  if (sent != written) Fail("the slot sent up to is not the write index", sent, written);
  for (size_t i = 0; i < kGuardBytes; ++i)
    if (f.bytes[i] != kGuardByte || f.bytes[kGuardBytes + f.capacity + i] != kGuardByte)
      Fail("a write outside the notify buffer", (long long)f.capacity, (long long)i);
  if (f.capacity < 16) {
    if (f.bytes != before) Fail("a buffer too small for a sequence header was written");
    return;
  }
  const uint8_t* atom = nullptr;
  size_t atomSize = 0;
  const bool event = EventOf(f.Buffer(), f.capacity, atom, atomSize);
  if (event != (SequenceBytes(0) <= f.capacity))
    Fail("an update sent exactly where it fits", event, (long long)f.capacity);
  if (!event) return;
  const std::optional<Update> u = Decode(atom, atomSize);
  if (!u) Fail("the reader refuses the writer's update", (long long)f.capacity);

  uint64_t count = uint64_t(uint32_t(written - from) & (kSnapshotRingSize - 1));
  if (count > uint64_t(kMaxEntries)) count = kMaxEntries;
  while (count > 0 && SequenceBytes(count) > f.capacity) --count;
  if (u->entries.size() != count) Fail("entries sent", (long long)u->entries.size(), count);
  const int32_t first = (written - int32_t(count)) & (kSnapshotRingSize - 1);
  if (u->ringIndex != first) Fail("the first entry's slot", u->ringIndex, first);
  const bool moderate = std::fabs(f.attack) <= 64.0 && std::fabs(f.sustain) <= 64.0 &&
                        f.gain > 0.0 && f.gain <= double(FLT_MAX);
  for (size_t i = 0; i < count; ++i) {
    const AnalyzerSnapshot& want = ring->entries[(first + int32_t(i)) & (kSnapshotRingSize - 1)];
    const UpdateEntry& got = u->entries[i];
    for (float AnalyzerSnapshot::*field : kSnapshotField)
      if (!SameBits(got.snapshot.*field, want.*field)) Fail("an entry's value", (long long)i);
    const bool ratios = std::isfinite(want.attackRatio) && want.attackRatio >= 1.0f &&
                        std::isfinite(want.sustainRatio) && want.sustainRatio >= 1.0f;
    if (moderate && ratios && !std::isfinite(got.gainDb)) Fail("a non-finite gain", (long long)i);
  }
  if (!SameBits(u->meters.inputPeakDb, f.meters.inputPeakDb) ||
      !SameBits(u->meters.outputPeakDb, f.meters.outputPeakDb) ||
      !SameBits(u->meters.gainDb, f.meters.gainDb))
    Fail("the meters");
}

// A valid update, damaged, into the reader.
void Damaged(Reader& in) {
  Forged f = Forge(in);
  f.Write();
  if (f.capacity < 24) return;
  std::vector<uint8_t> atom(f.Buffer() + 24, f.Buffer() + f.capacity);
  const int changes = in.Byte() % 16;
  for (int k = 0; k < changes && !atom.empty(); ++k) {
    const uint16_t at = in.U16();
    const uint8_t how = in.Byte();
    if (how < 128) {
      atom[at % atom.size()] = in.Byte();
    } else {  // a whole word: sizes, types and keys are words
      const uint32_t v = how < 192 ? in.U32() : uint32_t(how - 192);
      const size_t word = (at % ((atom.size() + 3) / 4)) * 4;
      for (size_t b = 0; b < 4 && word + b < atom.size(); ++b)
        atom[word + b] = uint8_t(v >> (8 * b));
    }
  }
  const uint16_t cut = in.U16();
  const size_t size = cut < 0x8000 ? atom.size() : std::min<size_t>(atom.size(), cut - 0x8000u);
  Decode(atom.data(), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  switch (in.Byte() % 3) {
    case 0:
      RoundTrip(in);
      break;
    case 1:
      Damaged(in);
      break;
    default: {
      std::vector<uint8_t> rest;
      while (!in.Done()) rest.push_back(in.Byte());
      Decode(rest.data(), rest.size());
      break;
    }
  }
  return 0;
}
