/*
 * Loads a plugin bundle through lilv and runs a plugin from it on buffers held here. LilvBundle
 * gives each bundle a world of its own and answers queries on its triples. HostedPlugin connects
 * one buffer per channel when it is built; Run then copies the caller's samples in, runs a block
 * and copies the results out. Callers check Valid() before they set controls or run, since those
 * calls dereference plugin_.
 */
#include "lilv_host.h"

#include <algorithm>
#include <stdexcept>

namespace kelbrin::test {

LilvBundle::LilvBundle(const std::string& bundleDir) : world_(lilv_world_new()) {
  std::string dir = bundleDir;
  // A bundle URI must end in a slash, or lilv would not resolve manifest.ttl inside the directory:
  // /a/b.lv2 becomes /a/b.lv2/.
  if (dir.empty() || dir.back() != '/') dir += '/';
  LilvNode* uri = lilv_new_file_uri(world_, nullptr, dir.c_str());
  lilv_world_load_bundle(world_, uri);
  lilv_node_free(uri);
}

LilvBundle::~LilvBundle() { lilv_world_free(world_); }

const LilvPlugin* LilvBundle::Plugin(const std::string& uri) const {
  LilvNode* node = lilv_new_uri(world_, uri.c_str());
  // The plugin belongs to the world and must not outlive this object; the node is only the search
  // key.
  const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
  lilv_node_free(node);
  return p;
}

LilvNode* LilvBundle::GetNode(const LilvNode* subject, const std::string& predicate) const {
  LilvNode* p = lilv_new_uri(world_, predicate.c_str());
  LilvNode* o = lilv_world_get(world_, subject, p, nullptr);
  lilv_node_free(p);
  return o;
}

std::string LilvBundle::Get(const LilvNode* subject, const std::string& predicate) const {
  LilvNode* o = GetNode(subject, predicate);
  std::string text = o ? lilv_node_as_string(o) : "";
  // The text is already copied, and lilv_node_free accepts null.
  lilv_node_free(o);
  return text;
}

HostedPlugin::HostedPlugin(const std::string& bundleDir, const std::string& uri, double rate,
                           uint32_t maxFrames, bool inPlace)
    : inPlace_(inPlace) {
  std::string error;
  plugin_ = bench::Lv2Plugin::Load(uri, rate, maxFrames, error, bundleDir);
  if (!plugin_) return;
  inputs_.assign(size_t(plugin_->AudioInputs()), std::vector<float>(maxFrames));
  outputs_.assign(inPlace ? 0 : inputs_.size(), std::vector<float>(maxFrames));
  for (int ch = 0; ch < int(inputs_.size()); ++ch) {
    float* in = inputs_[size_t(ch)].data();
    plugin_->ConnectInput(ch, in);
    plugin_->ConnectOutput(ch, inPlace ? in : outputs_[size_t(ch)].data());
  }
  // A plugin with unequal input and output counts is dropped, which makes Valid() false.
  if (plugin_->AudioOutputs() != Channels() || !plugin_->Ready()) plugin_.reset();
}

void HostedPlugin::SetControl(const std::string& symbol, float value) {
  if (!plugin_->SetControl(symbol, value))
    throw std::invalid_argument("no control input " + symbol);
}

float HostedPlugin::Output(const std::string& symbol) const {
  const std::optional<float> value = plugin_->Output(symbol);
  if (!value) throw std::invalid_argument("no control output " + symbol);
  return *value;
}

void HostedPlugin::Run(const std::vector<const float*>& in, const std::vector<float*>& out,
                       uint32_t frames) {
  // The buffers hold maxFrames frames, so a larger block would write past their end.
  for (size_t ch = 0; ch < inputs_.size(); ++ch)
    std::copy(in[ch], in[ch] + frames, inputs_[ch].begin());
  plugin_->Run(frames);
  for (size_t ch = 0; ch < inputs_.size(); ++ch) {
    const std::vector<float>& buffer = inPlace_ ? inputs_[ch] : outputs_[ch];
    std::copy(buffer.begin(), buffer.begin() + frames, out[ch]);
  }
}

}  // namespace kelbrin::test
