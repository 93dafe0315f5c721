// What the plugin tells its UI, and how: one atom:Object event per run, at
// frame 0 of the `notify` port's sequence, of type kUpdateUri, with
//   kRingIndexUri (atom:Int)             the ring slot (0..1023) of the first entry sent;
//   kEntriesUri  (atom:Vector of Float)  kEntryFloats floats per entry, oldest first: the eight
//                                        AnalyzerSnapshot fields in record order, then the gain
//                                        the shaper applied at that frame, in dB;
//   kMetersUri   (atom:Vector of Float)  input peak dBFS, output peak dBFS, gain dB.
// The entries are those written since the last run, at most kMaxEntries; when
// the host's buffer holds fewer, the newest that fit.
//
// The writer runs in the audio thread: it writes into the host's buffer
// only, after checking that everything fits, and never allocates. The
// reader takes whatever bytes a host hands over and checks every size and
// type before it reads a value.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dsp/realtime.h"
#include "dsp/shaper.h"

namespace kelbrin::lv2 {

inline constexpr const char* kUpdateUri = "urn:ov-kelbrin2#Update";
inline constexpr const char* kRingIndexUri = "urn:ov-kelbrin2#ringIndex";
inline constexpr const char* kEntriesUri = "urn:ov-kelbrin2#entries";
inline constexpr const char* kMetersUri = "urn:ov-kelbrin2#meters";

inline constexpr int kEntryFloats = kSnapshotFields + 1;
inline constexpr int kMeterFloats = 3;
// One less than the ring: a reader's cursor never catches up with a whole lap.
inline constexpr int kMaxEntries = kSnapshotRingSize - 1;

struct MessageUrids {
  LV2_URID atomObject = 0, atomInt = 0, atomFloat = 0, atomVector = 0, atomSequence = 0;
  LV2_URID atomEventTransfer = 0;
  LV2_URID update = 0, ringIndex = 0, entries = 0, meters = 0;
  // All mapped (a host's map gives 0 for a failure).
  bool Valid() const;
};

// Maps every URI above; returns the result's Valid().
bool MapMessageUrids(const LV2_URID_Map& map, MessageUrids& out);

struct Meters {
  float inputPeakDb = 0.0f;
  float outputPeakDb = 0.0f;
  float gainDb = 0.0f;
};

// An entry as sent: the snapshot and the gain in dB.
struct UpdateEntry {
  AnalyzerSnapshot snapshot;
  float gainDb;
};

// The gain the shaper applied at a snapshot's frame, in dB, from its clamped
// ratios, the exponents and the master gain in dB.
float SnapshotGainDb(const AnalyzerSnapshot& e, double attackExponent, double sustainExponent,
                     double masterDb) KELBRIN_NONBLOCKING;

// Bytes of a whole sequence that holds one update of `entries` entries.
constexpr uint32_t UpdateSequenceBytes(uint32_t entries) {
  const auto pad = [](uint32_t n) { return (n + 7u) & ~7u; };
  const uint32_t property = 16;  // key, context, value atom header
  const uint32_t object = 8 + pad(property + 4) + pad(property + 8 + 4 * kEntryFloats * entries) +
                          pad(property + 8 + 4 * kMeterFloats);
  return 16 + 16 + object;  // sequence header, event header (time, atom header)
}

// The ring of snapshots that a plugin shows, as the writer reads it.
struct RingSource {
  const AnalyzerSnapshot* entries;         // kSnapshotRingSize
  const std::atomic<int32_t>* writeIndex;  // the next slot to write
};

// Writes into the output port's sequence `seq` (whose atom.size the host
// set to the space it offers after the atom header) one update with the
// entries from slot `from` up to the ring's write index (at most
// kMaxEntries, the newest that fit), their gains from the exponents and
// master gain, and the meters. Leaves an empty sequence when not even the
// update without entries fits, and touches nothing when the buffer cannot
// hold a sequence header. Returns the slot up to which entries are now sent
// (the write index: entries that did not fit are dropped, not sent later).
int32_t WriteUpdate(LV2_Atom_Sequence* seq, const MessageUrids& urids, const RingSource& ring,
                    int32_t from, double attackExponent, double sustainExponent, double masterGain,
                    const Meters& meters) KELBRIN_NONBLOCKING;

struct Update {
  int32_t ringIndex = 0;
  std::vector<UpdateEntry> entries;
  Meters meters;
};

// Decodes an update from an atom (header and body) of `size` bytes, as a
// UI's port_event hands it over in the atom:eventTransfer format. Nothing
// when the bytes are not a well-formed update: a size beyond the buffer, a
// wrong type or otype, a ring index outside 0..1023, more than kMaxEntries
// entries, a vector that is not of floats or not of whole entries, meters
// not of three floats, a property given twice or missing.
std::optional<Update> DecodeUpdate(const MessageUrids& urids, const void* atom, size_t size);

}  // namespace kelbrin::lv2
