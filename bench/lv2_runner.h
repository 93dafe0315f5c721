// A small LV2 host for the benchmarks and the LV2 tests: loads a plugin by
// URI from the LV2 path (LV2_PATH if set, else lilv's default folders) or
// from one bundle, sets its control inputs and reads its control outputs by
// symbol, and runs blocks of audio through its audio ports, mono or stereo,
// in place or from separate buffers.
//
// The host offers urid:map and urid:unmap, options (sample rate, minimum,
// maximum and nominal block length) and bufsz:boundedBlockLength. Atom
// inputs receive an empty sequence each block, atom outputs a fresh
// capacity; CV inputs read zeros; control outputs are written to scratch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelbrin::bench {

class Lv2Plugin {
 public:
  // The plugin `uri` instantiated at `rate` for blocks of at most
  // `maxFrames` and activated, its control inputs at their defaults. Null,
  // with the reason in `error`, when there is no such plugin on the LV2
  // path, it needs a feature this host lacks, or it fails to instantiate.
  // With a `bundle` folder, only that bundle is searched.
  static std::unique_ptr<Lv2Plugin> Load(const std::string& uri, double rate, uint32_t maxFrames,
                                         std::string& error, const std::string& bundle = "");
  ~Lv2Plugin();
  Lv2Plugin(const Lv2Plugin&) = delete;
  Lv2Plugin& operator=(const Lv2Plugin&) = delete;

  const std::string& Name() const;
  // Audio ports, counted in port order: input channel 0 is the first audio
  // input, and so on.
  int AudioInputs() const;
  int AudioOutputs() const;

  // Sets the control input `symbol`; false (and nothing set) when the
  // plugin has no control input of that name.
  bool SetControl(const std::string& symbol, float value);
  // The value the plugin last wrote to the control output `symbol`; none
  // when it has no control output of that name.
  std::optional<float> Output(const std::string& symbol) const;

  // Audio channel `channel` reads from (writes to) `data`, which holds at
  // least maxFrames samples; pass the same buffer to both to run in place.
  // False when the plugin has no such channel. A channel may stay null
  // only if its port is optional.
  bool ConnectInput(int channel, const float* data);
  bool ConnectOutput(int channel, float* data);
  // True when every audio port that is not optional is connected.
  bool Ready() const;

  // The host's URID of `uri` (mapped now if it was not yet).
  uint32_t Map(const char* uri);

  // The sequence the plugin last wrote to the atom output `symbol` (an
  // LV2_Atom_Sequence, header and body); null when it has no such port.
  const void* AtomOutput(const std::string& symbol) const;
  // Leaves the atom port `symbol` unconnected (null), as a host without a UI
  // may; false when the plugin has no such port.
  bool DisconnectAtom(const std::string& symbol);

  // One block of `frames` samples (0..maxFrames) through the plugin. Does
  // nothing when !Ready(), while deactivated or when `frames` is out of range.
  void Run(uint32_t frames);

  // The plugin is active from Load on; a host deactivates it to stop
  // processing and activates it again to start afresh. Each does nothing
  // when the plugin is already in that state.
  void Deactivate();
  void Activate();

 private:
  struct Impl;
  explicit Lv2Plugin(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelbrin::bench
