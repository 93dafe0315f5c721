#include "lilv_host.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelbrin::test {

LilvBundle::LilvBundle(const std::string& bundleDir) : world_(lilv_world_new()) {
  std::string dir = bundleDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  LilvNode* uri = lilv_new_file_uri(world_, nullptr, dir.c_str());
  lilv_world_load_bundle(world_, uri);
  lilv_node_free(uri);
}

LilvBundle::~LilvBundle() { lilv_world_free(world_); }

const LilvPlugin* LilvBundle::Plugin(const std::string& uri) const {
  LilvNode* node = lilv_new_uri(world_, uri.c_str());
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
  lilv_node_free(o);
  return text;
}

HostedPlugin::HostedPlugin(const LilvPlugin* plugin, double rate, uint32_t maxFrames, bool inPlace)
    : plugin_(plugin), inPlace_(inPlace) {
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  controls_.assign(ports, 0.0f);
  audio_.resize(ports);
  std::vector<float> mins(ports), maxs(ports), defs(ports);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
  instance_ = lilv_plugin_instantiate(plugin, rate, nullptr);
  if (!instance_) return;
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const LilvNodes* classes = lilv_port_get_classes(plugin, port);
    bool audio = false;
    bool input = false;
    LILV_FOREACH(nodes, it, classes) {
      const std::string c = lilv_node_as_uri(lilv_nodes_get(classes, it));
      audio |= c == LILV_URI_AUDIO_PORT;
      input |= c == LILV_URI_INPUT_PORT;
    }
    if (audio) {
      (input ? inputs_ : outputs_).push_back(i);
      audio_[i].assign(maxFrames, 0.0f);
    } else {
      controls_[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
      lilv_instance_connect_port(instance_, i, &controls_[i]);
    }
  }
  for (size_t ch = 0; ch < inputs_.size(); ++ch) {
    lilv_instance_connect_port(instance_, inputs_[ch], audio_[inputs_[ch]].data());
    float* out = inPlace_ ? audio_[inputs_[ch]].data() : audio_[outputs_[ch]].data();
    lilv_instance_connect_port(instance_, outputs_[ch], out);
  }
  lilv_instance_activate(instance_);
}

HostedPlugin::~HostedPlugin() {
  if (!instance_) return;
  lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

uint32_t HostedPlugin::PortIndex(const std::string& symbol) const {
  for (uint32_t i = 0; i < controls_.size(); ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
    if (symbol == lilv_node_as_string(lilv_port_get_symbol(plugin_, port))) return i;
  }
  throw std::invalid_argument("no port " + symbol);
}

void HostedPlugin::SetControl(const std::string& symbol, float value) {
  controls_[PortIndex(symbol)] = value;
}

float HostedPlugin::Output(const std::string& symbol) const { return controls_[PortIndex(symbol)]; }

void HostedPlugin::Run(const std::vector<const float*>& in, const std::vector<float*>& out,
                        uint32_t frames) {
  for (size_t ch = 0; ch < inputs_.size(); ++ch)
    std::copy(in[ch], in[ch] + frames, audio_[inputs_[ch]].begin());
  lilv_instance_run(instance_, frames);
  for (size_t ch = 0; ch < outputs_.size(); ++ch) {
    const std::vector<float>& buffer = audio_[inPlace_ ? inputs_[ch] : outputs_[ch]];
    std::copy(buffer.begin(), buffer.begin() + frames, out[ch]);
  }
}

void HostedPlugin::Activate() { lilv_instance_activate(instance_); }
void HostedPlugin::Deactivate() { lilv_instance_deactivate(instance_); }

}  // namespace kelbrin::test
