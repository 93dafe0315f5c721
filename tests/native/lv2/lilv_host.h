// A small LV2 host on lilv: loads the bundle from the build tree, makes
// instances and drives their ports by symbol, as a real host would.
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <string>
#include <vector>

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

// One running instance with a buffer for every port. Audio buffers hold
// `maxFrames` frames; in place, each output shares its input's buffer.
class HostedPlugin {
 public:
  HostedPlugin(const LilvPlugin* plugin, double rate, uint32_t maxFrames, bool inPlace);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  bool Valid() const { return instance_ != nullptr; }
  int Channels() const { return int(inputs_.size()); }
  void SetControl(const std::string& symbol, float value);
  float Output(const std::string& symbol) const;

  // Runs one block: the channels' samples in, the outputs back into out
  // (separate channels).
  void Run(const std::vector<const float*>& in, const std::vector<float*>& out, uint32_t frames);
  void Activate();
  void Deactivate();

 private:
  uint32_t PortIndex(const std::string& symbol) const;

  const LilvPlugin* plugin_;
  LilvInstance* instance_ = nullptr;
  bool inPlace_;
  std::vector<float> controls_;  // one value per port
  std::vector<uint32_t> inputs_;
  std::vector<uint32_t> outputs_;
  std::vector<std::vector<float>> audio_;  // one buffer per audio port
};

}  // namespace kelbrin::test
