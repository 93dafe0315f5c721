// A recorded stream of the plugin's messages to its UI: the stereo or mono
// plugin run in this process through its descriptor, with a URID map of
// its own, over a test signal in host blocks; after each run the update it
// wrote on the notify port is kept as a UI receives it (the object atom,
// header and body, in the atom:eventTransfer format). The machine driven
// directly (Reference) over the same blocks gives what the stream must carry.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lv2/plugin.h"
#include "lv2/ports.h"
#include "lv2/ui_messages.h"
#include "support.h"
#include "tests/support/urid_map.h"

namespace kelbrin::test {

// An atom port's buffer, 8-byte aligned, offering `capacity` bytes in all.
struct AtomPortBuffer {
  explicit AtomPortBuffer(uint32_t capacity) : words((capacity + 7) / 8), bytes(capacity) {}
  LV2_Atom_Sequence* Seq() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
  // As a host offers it before each run: the space after the atom header.
  void Offer(LV2_URID chunk) {
    if (bytes < sizeof(LV2_Atom)) return;
    Seq()->atom.size = bytes - uint32_t(sizeof(LV2_Atom));
    Seq()->atom.type = chunk;
  }
  std::vector<uint64_t> words;
  uint32_t bytes;
};

// The plugin and its ports, as a host wires them.
class InProcessPlugin {
 public:
  InProcessPlugin(int channels, double rate, uint32_t maxFrames, uint32_t notifyCapacity,
                  bool withMap = true)
      : channels_(channels),
        notify_(notifyCapacity),
        audio_(size_t(2 * channels), std::vector<float>(maxFrames)) {
    const LV2_Feature* features[] = {map_.Feature(), nullptr};
    d_ = lv2::Descriptor(channels == 2 ? 0 : 1);
    h_ = d_->instantiate(d_, rate, "", withMap ? features : nullptr);
    lv2::MapMessageUrids(map_.Map(), urids_);
    chunk_ = map_.Map().map(map_.Map().handle, LV2_ATOM__Chunk);
    for (int k = 0; k < kControls; ++k) {
      controls_[k] = float(PortValue(kControlTable[k].parameter, kDefaultSteps[k]));
      d_->connect_port(h_, lv2::FirstControlPort(channels) + uint32_t(k), &controls_[k]);
    }
    for (int ch = 0; ch < 2 * channels; ++ch)
      d_->connect_port(h_, uint32_t(ch), audio_[size_t(ch)].data());
    d_->connect_port(h_, lv2::EnabledPort(channels), &enabled_);
    d_->connect_port(h_, lv2::LatencyPort(channels), &latency_);
    d_->connect_port(h_, lv2::InputPeakPort(channels), &meters_.inputPeakDb);
    d_->connect_port(h_, lv2::OutputPeakPort(channels), &meters_.outputPeakDb);
    d_->connect_port(h_, lv2::GainPort(channels), &meters_.gainDb);
    if (notifyCapacity > 0) d_->connect_port(h_, lv2::NotifyPort(channels), notify_.Seq());
    d_->activate(h_);
  }
  ~InProcessPlugin() {
    d_->deactivate(h_);
    d_->cleanup(h_);
  }
  InProcessPlugin(const InProcessPlugin&) = delete;
  InProcessPlugin& operator=(const InProcessPlugin&) = delete;

  void SetStep(int control, int step) {
    controls_[control] = float(PortValue(kControlTable[control].parameter, step));
  }
  // One block of the channels' input; returns the notify port's sequence.
  const LV2_Atom_Sequence* Run(const std::vector<std::vector<float>>& in, size_t at,
                               uint32_t frames) {
    for (int ch = 0; ch < channels_; ++ch)
      std::memcpy(audio_[size_t(ch)].data(), &in[size_t(ch)][at], frames * 4);
    notify_.Offer(chunk_);
    d_->run(h_, frames);
    return notify_.Seq();
  }
  const lv2::MessageUrids& Urids() const { return urids_; }
  const LV2_URID_Map& Map() const { return map_.Map(); }
  AtomPortBuffer& Notify() { return notify_; }
  // The meter outputs' values after the last run.
  const lv2::Meters& Meters() const { return meters_; }
  const float* Output(int ch) const { return audio_[size_t(channels_ + ch)].data(); }

 private:
  int channels_;
  UridMap map_;
  lv2::MessageUrids urids_;
  LV2_URID chunk_ = 0;
  const LV2_Descriptor* d_ = nullptr;
  LV2_Handle h_ = nullptr;
  AtomPortBuffer notify_;
  std::vector<std::vector<float>> audio_;
  float controls_[kControls] = {};
  float enabled_ = 1.0f;
  float latency_ = 0.0f;
  lv2::Meters meters_;
};

// The events of a sequence, each the bytes of its atom (header and body);
// empty when the sequence holds none. Checks the sequence's own bounds.
inline std::vector<std::vector<uint8_t>> Events(const LV2_Atom_Sequence* seq) {
  std::vector<std::vector<uint8_t>> out;
  const auto* base = reinterpret_cast<const uint8_t*>(seq);
  const uint32_t end = uint32_t(sizeof(LV2_Atom)) + seq->atom.size;
  for (uint32_t at = sizeof(LV2_Atom_Sequence); at + sizeof(LV2_Atom_Event) <= end;) {
    const auto* ev = reinterpret_cast<const LV2_Atom_Event*>(base + at);
    const uint32_t size = uint32_t(sizeof(LV2_Atom)) + ev->body.size;
    if (at + 8 + size > end) break;
    out.emplace_back(base + at + 8, base + at + 8 + size);
    at += (8 + size + 7) & ~7u;
  }
  return out;
}

// The settings the recorded streams use: an attack boost, a sustain cut and
// 6 dB of master gain (bytes of Attack, Sustain and MasterGain).
inline constexpr int kAttackStep = 104;
inline constexpr int kSustainStep = 40;
inline constexpr int kMasterStep = 80;

struct Recording {
  std::vector<std::vector<uint8_t>> messages;  // one per run
  std::vector<AnalyzerSnapshot> entries;       // what the machine recorded, in order
  std::vector<int32_t> runEnds;                // the machine's write index after each run
  std::vector<lv2::Meters> meters;             // the meter outputs after each run
};

// `runs` blocks of `block` frames of Bursts through the plugin and the machine.
inline Recording Record(int channels, int runs, uint32_t block, double rate = 48000) {
  Recording r;
  InProcessPlugin plugin(channels, rate, block, 16384);
  plugin.SetStep(0, kMasterStep);
  plugin.SetStep(1, kAttackStep);
  plugin.SetStep(2, kSustainStep);
  Reference machine(int32_t(rate), channels);
  uint8_t steps[kControls];
  std::memcpy(steps, kDefaultSteps.data(), sizeof steps);
  steps[0] = kMasterStep;
  steps[1] = kAttackStep;
  steps[2] = kSustainStep;
  machine.Set(steps);
  const std::vector<std::vector<float>> in = Bursts(int(block) * runs, channels, false);
  std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(block));
  int32_t read = 0;
  for (int i = 0; i < runs; ++i) {
    const size_t at = size_t(i) * block;
    for (std::vector<uint8_t>& m : Events(plugin.Run(in, at, block)))
      r.messages.push_back(std::move(m));
    std::vector<const float*> ins;
    std::vector<float*> outs;
    for (int ch = 0; ch < channels; ++ch) {
      ins.push_back(&in[size_t(ch)][at]);
      outs.push_back(out[size_t(ch)].data());
    }
    machine.Process(ins, outs, int(block));
    const ShaperState& s = machine.State();
    for (; read != s.snapshotWriteIndex.load(); read = (read + 1) % kSnapshotRingSize)
      r.entries.push_back(s.snapshots[read]);
    r.runEnds.push_back(read);
    r.meters.push_back(plugin.Meters());
  }
  return r;
}

}  // namespace kelbrin::test
