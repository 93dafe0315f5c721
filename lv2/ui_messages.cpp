/*
 * Packs one run's analyzer snapshots and peak meters into a single atom event, and unpacks such
 * bytes into an Update. WriteUpdate first settles how many ring entries fit the offered space,
 * then appends the object through Out, which checks no bounds and relies on that first stage.
 * DecodeUpdate walks the properties by their declared sizes and needs ring index, entries and
 * meters once each. Both directions share the ids from MapMessageUrids, the order in
 * kSnapshotField and the padding to 8 bytes, so a layout change touches both and
 * UpdateSequenceBytes.
 */
#include "lv2/ui_messages.h"

#include <cmath>
#include <cstring>

namespace kelbrin::lv2 {
namespace {

// Rounds up to a multiple of 8: 20 becomes 24, and 24 stays 24. It must agree with the pad lambda
// in UpdateSequenceBytes, or declared sizes and written bytes drift apart.
constexpr uint32_t Pad8(uint32_t n) { return (n + 7u) & ~7u; }

// Appends to a buffer whose room was checked beforehand.
class Out {
 public:
  explicit Out(uint8_t* at) : at_(at) {}
  void U32(uint32_t v) { Raw(&v, 4); }
  void I64(int64_t v) { Raw(&v, 8); }
  void F32(float v) { Raw(&v, 4); }
  void Zeros(uint32_t n) {
    std::memset(at_, 0, n);
    at_ += n;
  }
  void Raw(const void* p, size_t n) {
    std::memcpy(at_, p, n);
    at_ += n;
  }
  // The property header and the value atom's header.
  void Property(LV2_URID key, uint32_t valueSize, LV2_URID valueType) {
    U32(key);
    U32(0);  // context
    U32(valueSize);
    U32(valueType);
  }

 private:
  uint8_t* at_;
};

// Goes through memcpy, as the bytes given to DecodeUpdate need not be aligned for a uint32_t. Byte
// order is the machine's own, as in Out.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

float LoadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// A float vector's elements, or nothing when the value is not an
// atom:Vector of 4-byte atom:Float elements wholly inside its size.
struct Floats {
  const uint8_t* data;
  uint32_t count;
};
std::optional<Floats> FloatVector(const MessageUrids& u, uint32_t type, const uint8_t* body,
                                  uint32_t size) {
  // The size test comes first: the loads below read the vector's 8 leading bytes, element size and
  // element type.
  if (type != u.atomVector || size < 8) return std::nullopt;
  if (Load32(body) != 4 || Load32(body + 4) != u.atomFloat) return std::nullopt;
  if ((size - 8) % 4 != 0) return std::nullopt;
  // A size of 20 gives 3 floats; a size of 8 gives an empty vector, which passes. The pointer
  // refers to the caller's bytes.
  return Floats{body + 8, (size - 8) / 4};
}

}  // namespace

bool MessageUrids::Valid() const {
  return atomObject && atomInt && atomFloat && atomVector && atomSequence && atomEventTransfer &&
         update && ringIndex && entries && meters;
}

bool MapMessageUrids(const LV2_URID_Map& map, MessageUrids& out) {
  const auto m = [&](const char* uri) { return map.map(map.handle, uri); };
  out.atomObject = m(LV2_ATOM__Object);
  out.atomInt = m(LV2_ATOM__Int);
  out.atomFloat = m(LV2_ATOM__Float);
  out.atomVector = m(LV2_ATOM__Vector);
  out.atomSequence = m(LV2_ATOM__Sequence);
  out.atomEventTransfer = m(LV2_ATOM__eventTransfer);
  out.update = m(kUpdateUri);
  out.ringIndex = m(kRingIndexUri);
  out.entries = m(kEntriesUri);
  out.meters = m(kMetersUri);
  return out.Valid();
}

float SnapshotGainDb(const AnalyzerSnapshot& e, double attackExponent, double sustainExponent,
                     double masterDb) {
  // The product of the factors as a sum of their logarithms, in single
  // precision (a few millionths of a dB, far below what a UI shows); the
  // ratios are at least 1, so only a non-finite one leaves the finite range.
  constexpr double kDbPerOctave = 6.020599913279624;  // 20 log10(2)
  double octaves = 0.0;
  // Skipping a zero exponent also keeps an infinite ratio from making 0 * inf, a NaN. With
  // attackRatio 2, attackExponent 0.5 and sustainExponent 0, octaves is 0.5, about 3.01 dB on top
  // of masterDb.
  if (attackExponent != 0.0) octaves += attackExponent * double(std::log2(e.attackRatio));
  if (sustainExponent != 0.0) octaves += sustainExponent * double(std::log2(e.sustainRatio));
  return static_cast<float>(masterDb + kDbPerOctave * octaves);
}

int32_t WriteUpdate(LV2_Atom_Sequence* seq, const MessageUrids& u, const RingSource& ring,
                    int32_t from, double attackExponent, double sustainExponent, double masterGain,
                    const Meters& meters) {
  // Loaded once, so entries added meanwhile wait for the next call. Acquire keeps the slot reads
  // below from moving ahead of it.
  const int32_t written = ring.writeIndex->load(std::memory_order_acquire);
  // Must be read before atom.size is overwritten below; the host passes its space in the same
  // field.
  const uint32_t space = seq->atom.size;  // after the atom header, as the host offers it
  if (space < sizeof(LV2_Atom_Sequence_Body)) return written;
  const uint32_t capacity = uint32_t(sizeof(LV2_Atom)) + space;
  seq->atom.type = u.atomSequence;
  seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
  seq->body.unit = 0;
  seq->body.pad = 0;
  if (capacity < UpdateSequenceBytes(0)) return written;

  // The mask handles the wrap: written 5 and from 1020 give 9 entries, slots 1020 to 1023 and 0 to
  // 4. Equal indexes mean nothing to send.
  uint32_t count = uint32_t((written - from) & (kSnapshotRingSize - 1));
  if (count > uint32_t(kMaxEntries)) count = kMaxEntries;
  // The return above keeps this subtraction from wrapping. The quotient ignores padding: capacity
  // 164 gives (164 - 128) / 36 = 1, yet one entry needs 168 bytes, so the loop below takes count
  // to 0.
  const uint32_t fit = (capacity - UpdateSequenceBytes(0)) / (4 * kEntryFloats);
  if (count > fit) count = fit;
  while (count > 0 && UpdateSequenceBytes(count) > capacity) --count;  // the padding
  // Counting back from written keeps the newest entries when count was cut.
  const int32_t first = (written - int32_t(count)) & (kSnapshotRingSize - 1);

  const uint32_t entriesBytes = 8 + 4 * kEntryFloats * count;
  const double masterDb = count > 0 ? 20.0 * std::log10(masterGain) : 0.0;
  // Leaves out the sequence header and the event header, 16 bytes each: with no entries, 128 - 32
  // = 96.
  const uint32_t objectSize = UpdateSequenceBytes(count) - 32;
  Out out(reinterpret_cast<uint8_t*>(seq + 1));
  out.I64(0);  // frame 0
  out.U32(objectSize);
  out.U32(u.atomObject);
  out.U32(0);  // no id
  out.U32(u.update);
  out.Property(u.ringIndex, 4, u.atomInt);
  out.U32(uint32_t(first));
  out.Zeros(4);
  out.Property(u.entries, entriesBytes, u.atomVector);
  out.U32(4);
  out.U32(u.atomFloat);
  for (uint32_t i = 0; i < count; ++i) {
    const AnalyzerSnapshot e =
        LoadSnapshot(ring.entries[(first + int32_t(i)) & (kSnapshotRingSize - 1)]);
    for (float AnalyzerSnapshot::*field : kSnapshotField) out.F32(e.*field);
    out.F32(SnapshotGainDb(e, attackExponent, sustainExponent, masterDb));
  }
  // One entry makes 16 + 44 = 60 bytes and takes 4 zeros; two make 96 and take none. The declared
  // value size excludes them.
  out.Zeros(Pad8(16 + entriesBytes) - (16 + entriesBytes));
  out.Property(u.meters, 8 + 4 * kMeterFloats, u.atomVector);
  out.U32(4);
  out.U32(u.atomFloat);
  out.F32(meters.inputPeakDb);
  out.F32(meters.outputPeakDb);
  out.F32(meters.gainDb);
  out.Zeros(Pad8(16 + 8 + 4 * kMeterFloats) - (16 + 8 + 4 * kMeterFloats));
  // Replaces the empty size once the event is complete. An atom's size excludes its own 8-byte
  // header, so no entries give 120.
  seq->atom.size = UpdateSequenceBytes(count) - uint32_t(sizeof(LV2_Atom));
  return written;
}

std::optional<Update> DecodeUpdate(const MessageUrids& u, const void* atom, size_t size) {
  // These 16 bytes cover the atom header, id and otype, so the fixed loads below stay inside the
  // buffer.
  if (!atom || size < sizeof(LV2_Atom_Object)) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(atom);
  const uint32_t bodySize = Load32(bytes);
  if (Load32(bytes + 4) != u.atomObject || bodySize < 8 || bodySize > size - sizeof(LV2_Atom))
    return std::nullopt;
  if (Load32(bytes + 12) != u.update) return std::nullopt;

  Update update;
  bool haveIndex = false, haveEntries = false, haveMeters = false;
  const uint8_t* body = bytes + sizeof(LV2_Atom);
  // Properties from after the object's id and otype to the end of its body.
  for (uint32_t at = 8; at < bodySize;) {
    if (bodySize - at < 16) return std::nullopt;
    const uint8_t* p = body + at;
    const uint32_t key = Load32(p);
    const uint32_t valueSize = Load32(p + 8);
    const uint32_t valueType = Load32(p + 12);
    // Compares with the bytes left instead of adding to `at`, since a huge valueSize could wrap
    // the sum.
    if (valueSize > bodySize - at - 16) return std::nullopt;
    const uint8_t* value = p + 16;
    // A key other than the three known ones is stepped over, not refused.
    if (key == u.ringIndex) {
      if (haveIndex || valueType != u.atomInt || valueSize != 4) return std::nullopt;
      const int32_t index = int32_t(Load32(value));
      if (index < 0 || index >= kSnapshotRingSize) return std::nullopt;
      update.ringIndex = index;
      haveIndex = true;
    } else if (key == u.entries) {
      const std::optional<Floats> f = FloatVector(u, valueType, value, valueSize);
      if (haveEntries || !f || f->count % kEntryFloats != 0 ||
          f->count / kEntryFloats > uint32_t(kMaxEntries))
        return std::nullopt;
      update.entries.resize(f->count / kEntryFloats);
      for (size_t i = 0; i < update.entries.size(); ++i) {
        const uint8_t* e = f->data + i * 4 * kEntryFloats;
        for (int k = 0; k < kSnapshotFields; ++k)
          update.entries[i].snapshot.*kSnapshotField[k] = LoadFloat(e + 4 * k);
        update.entries[i].gainDb = LoadFloat(e + 4 * kSnapshotFields);
      }
      haveEntries = true;
    } else if (key == u.meters) {
      const std::optional<Floats> f = FloatVector(u, valueType, value, valueSize);
      if (haveMeters || !f || f->count != kMeterFloats) return std::nullopt;
      update.meters = {LoadFloat(f->data), LoadFloat(f->data + 4), LoadFloat(f->data + 8)};
      haveMeters = true;
    }
    // The next property starts at the next 8-byte boundary, if any.
    const uint32_t step = Pad8(16 + valueSize);
    // The last property may lack its padding: 36 bytes of meters at the end give a step of 40, and
    // the loop stops with the value already read.
    if (step > bodySize - at) break;
    at += step;
  }
  if (!haveIndex || !haveEntries || !haveMeters) return std::nullopt;
  return update;
}

}  // namespace kelbrin::lv2
