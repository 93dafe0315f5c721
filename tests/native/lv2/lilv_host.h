// The bundle as lilv reads it, for the descriptions, and a plugin of it run
// through the project's LV2 host (bench/lv2_runner.h) on buffers of its own.
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/lv2_runner.h"

namespace kelbrin::test {

class LilvBundle {
 public:
  explicit LilvBundle(const std::string& bundleDir);
  ~LilvBundle();
  LilvBundle(const LilvBundle&) = delete;
  LilvBundle& operator=(const LilvBundle&) = delete;

  LilvWorld* World() const { return world_; }
  // Null when the bundle does not hold the plugin.
  const LilvPlugin* Plugin(const std::string& uri) const;
  // The literal object of (subject, predicate), or "" when there is none.
  std::string Get(const LilvNode* subject, const std::string& predicate) const;
  // The object node of (subject, predicate); the caller frees it.
  LilvNode* GetNode(const LilvNode* subject, const std::string& predicate) const;

 private:
  LilvWorld* world_;
};

// One running instance of the plugin `uri` of the bundle in `bundleDir`.
// Its audio buffers hold `maxFrames` frames; in place, each output shares
// its input's buffer.
class HostedPlugin {
 public:
  HostedPlugin(const std::string& bundleDir, const std::string& uri, double rate, uint32_t maxFrames,
               bool inPlace);

  bool Valid() const { return plugin_ != nullptr; }
  int Channels() const { return int(inputs_.size()); }
  // Throws std::invalid_argument when the plugin has no such port.
  void SetControl(const std::string& symbol, float value);
  float Output(const std::string& symbol) const;
  // The sequence last written to the atom output `symbol`; null without one.
  const void* AtomOutput(const std::string& symbol) const { return plugin_->AtomOutput(symbol); }
  // The host's URID map.
  uint32_t Map(const char* uri) { return plugin_->Map(uri); }

  // Runs one block: the channels' samples in, the outputs back into out
  // (separate channels).
  void Run(const std::vector<const float*>& in, const std::vector<float*>& out, uint32_t frames);
  void Activate() { plugin_->Activate(); }
  void Deactivate() { plugin_->Deactivate(); }

 private:
  std::unique_ptr<bench::Lv2Plugin> plugin_;
  std::vector<std::vector<float>> inputs_, outputs_;  // one buffer per channel
  bool inPlace_;
};

}  // namespace kelbrin::test
