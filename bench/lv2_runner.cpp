/*
 * Hosts one LV2 plugin through lilv: finds it, connects its ports to memory and runs it a block at
 * a time. Load does the one-time work in a fixed order: world, plugin lookup, feature check,
 * options, instantiation, port wiring, activation. After that the caller supplies audio buffers
 * through ConnectInput and ConnectOutput, and these refresh the ready flag that Run tests. Control
 * values and atom data travel through vectors in Impl whose addresses the plugin was given, so
 * setting or reading a control is a plain memory access between runs.
 */
#include "bench/lv2_runner.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kelbrin::bench {

namespace {

// URIs to integers and back, in the order first asked for; ids start at 1.
class UridTable {
 public:
  // The id is the position plus one, which leaves 0 free to mean "no id": the first URI gets 1,
  // the second 2, and asking for the first again gives 1. The search is linear.
  LV2_URID Map(const char* uri) {
    for (size_t i = 0; i < uris_.size(); ++i)
      if (uris_[i] == uri) return LV2_URID(i + 1);
    uris_.emplace_back(uri);
    return LV2_URID(uris_.size());
  }
  const char* Unmap(LV2_URID id) const {
    // Id 0 and ids not yet handed out give null; the check also keeps id - 1 from wrapping round
    // at 0.
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
  }

  static LV2_URID MapFn(LV2_URID_Map_Handle h, const char* uri) {
    return uri ? static_cast<UridTable*>(h)->Map(uri) : 0;
  }
  static const char* UnmapFn(LV2_URID_Unmap_Handle h, LV2_URID id) {
    return static_cast<const UridTable*>(h)->Unmap(id);
  }

 private:
  std::vector<std::string> uris_;
};

struct NodeDeleter {
  void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// `index` is the plugin's own port number, while a channel number is the position in `inputs` or
// `outputs`. If ports 0 and 1 are controls and port 2 is the first audio input, channel 0 has
// index 2.
struct AudioPort {
  uint32_t index;
  bool optional;
  bool connected;
};

constexpr uint32_t kAtomCapacity = 8192;  // bytes per atom port buffer

// An atom buffer, aligned for LV2_Atom_Sequence.
struct AtomBuffer {
  bool output;
  std::string symbol;
  uint32_t index;
  bool connected = true;
  // 64-bit words give the 8-byte alignment that atoms need; 8192 / 8 makes 1024 of them, zeroed.
  std::vector<uint64_t> words = std::vector<uint64_t>(kAtomCapacity / sizeof(uint64_t));
  LV2_Atom_Sequence* seq() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
};

}  // namespace

// Holds everything the plugin is given a pointer to. The feature structs and options point at
// sibling members, so an Impl must stay at one address: it lives on the heap and only the
// unique_ptr to it moves.
struct Lv2Plugin::Impl {
  LilvWorld* world = nullptr;
  LilvInstance* instance = nullptr;
  bool active = false;
  std::string name;
  uint32_t maxFrames = 0;

  UridTable urids;
  LV2_URID_Map map{&urids, UridTable::MapFn};
  LV2_URID_Unmap unmap{&urids, UridTable::UnmapFn};
  float rate = 0.0f;
  int32_t minBlock = 1, maxBlock = 0;
  std::vector<LV2_Options_Option> options;
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
  LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};

  std::vector<float> controls;  // one value per port, for the control ports
  std::vector<std::string> controlSymbols;
  std::vector<uint32_t> controlInputs, controlOutputs;  // port indices
  std::vector<AudioPort> inputs, outputs;
  std::vector<float> cvZeros;
  std::vector<AtomBuffer> atoms;
  LV2_URID atomSequence = 0, atomChunk = 0;
  bool ready = false;

  // The instance goes before the world it came from, and is deactivated first if still active. The
  // buffers are members, so they are destroyed after this body and outlast the instance. A Load
  // that fails half way also ends here, hence the null checks.
  ~Impl() {
    if (instance) {
      if (active) lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
    if (world) lilv_world_free(world);
  }

  // Recomputed from all ports rather than adjusted, so connecting a port twice or setting it back
  // to null needs no special case. A plugin with no required audio port is ready at once.
  void UpdateReady() {
    ready = true;
    for (const auto* ports : {&inputs, &outputs})
      for (const AudioPort& p : *ports)
        if (!p.connected && !p.optional) ready = false;
  }

  // Connects every port; false with the reason in `error` for a port of a
  // kind this host does not know that the plugin does not let go unconnected.
  bool Wire(const LilvPlugin* plugin, std::string& error) {
    const Node audio(lilv_new_uri(world, LV2_CORE__AudioPort));
    const Node control(lilv_new_uri(world, LV2_CORE__ControlPort));
    const Node cv(lilv_new_uri(world, LV2_CORE__CVPort));
    const Node atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
    const Node input(lilv_new_uri(world, LV2_CORE__InputPort));
    const Node optional(lilv_new_uri(world, LV2_CORE__connectionOptional));
    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    // Sized once, before any port is connected: the plugin keeps the address of its element, so
    // resizing this vector later would leave it with dangling pointers.
    controls.assign(n, 0.0f);
    controlSymbols.assign(n, std::string());
    std::vector<float> mins(n), maxs(n), defaults(n);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    // One block of silence shared by all CV inputs; maxFrames long because Run accepts no longer
    // block.
    cvZeros.assign(maxFrames, 0.0f);
    atoms.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      const bool isInput = lilv_port_is_a(plugin, port, input.get());
      const bool isOptional = lilv_port_has_property(plugin, port, optional.get());
      if (lilv_port_is_a(plugin, port, control.get())) {
        controlSymbols[i] = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        // lilv reports a missing range value as NaN. A port with no default but a minimum of 0.1
        // starts at 0.1; with neither it starts at 0.
        const float v = std::isnan(defaults[i]) ? (std::isnan(mins[i]) ? 0.0f : mins[i]) : defaults[i];
        controls[i] = v;
        (isInput ? controlInputs : controlOutputs).push_back(i);
        lilv_instance_connect_port(instance, i, &controls[i]);
      } else if (lilv_port_is_a(plugin, port, audio.get())) {
        (isInput ? inputs : outputs).push_back({i, isOptional, false});
        // Null until the caller connects a buffer; a port that is not optional holds Run back
        // until then.
        lilv_instance_connect_port(instance, i, nullptr);
      } else if (lilv_port_is_a(plugin, port, cv.get()) && isInput) {
        lilv_instance_connect_port(instance, i, cvZeros.data());
      } else if (lilv_port_is_a(plugin, port, atom.get())) {
        const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        atoms.push_back(AtomBuffer{!isInput, symbol, i});
        lilv_instance_connect_port(instance, i, atoms.back().seq());
      } else if (isOptional) {
        // Reached by unknown kinds and also by CV outputs, since the CV case above takes inputs
        // only. A CV output that is not optional therefore makes Wire fail.
        lilv_instance_connect_port(instance, i, nullptr);
      } else {
        error = "port " + std::to_string(i) + " (" +
                lilv_node_as_string(lilv_port_get_symbol(plugin, port)) + ") is of a kind this host does not run";
        return false;
      }
    }
    // These ids must be mapped before ResetAtoms writes them into the buffer headers.
    atomSequence = urids.Map(LV2_ATOM__Sequence);
    atomChunk = urids.Map(LV2_ATOM__Chunk);
    ResetAtoms();
    UpdateReady();
    return true;
  }

  // Inputs: an empty sequence. Outputs: the whole buffer offered as space.
  void ResetAtoms() {
    // Needed before each run because the plugin overwrites an output's header with the size of
    // what it wrote, which would otherwise be taken as the capacity next time.
    for (AtomBuffer& b : atoms) {
      if (!b.connected) continue;
      LV2_Atom_Sequence* s = b.seq();
      if (b.output) {
        // An atom's size leaves out its own 8-byte header, so 8192 bytes offer 8184.
        s->atom.size = kAtomCapacity - uint32_t(sizeof(LV2_Atom));
        s->atom.type = atomChunk;
      } else {
        // An empty sequence still has its body header (unit and pad), so its size is 8, not 0.
        s->atom.size = uint32_t(sizeof(LV2_Atom_Sequence_Body));
        s->atom.type = atomSequence;
        s->body.unit = 0;
        s->body.pad = 0;
      }
    }
  }
};

Lv2Plugin::Lv2Plugin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Lv2Plugin::~Lv2Plugin() = default;

std::unique_ptr<Lv2Plugin> Lv2Plugin::Load(const std::string& uri, double rate, uint32_t maxFrames,
                                           std::string& error, const std::string& bundle) {
  // Written as !(rate > 0.0) so that NaN is refused too. The limit of 2^24 frames keeps the later
  // conversion to int32_t in range.
  if (maxFrames == 0 || maxFrames > (1u << 24) || !(rate > 0.0)) {
    error = "block length or sample rate out of range";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  Impl& m = *impl;
  m.maxFrames = maxFrames;
  m.world = lilv_world_new();
  if (!m.world) {
    error = "lilv could not make a world";
    return nullptr;
  }
  if (bundle.empty()) {
    lilv_world_load_all(m.world);  // LV2_PATH, or lilv's default folders
  } else {
    // A bundle URI has to end in a slash for lilv to resolve the files inside it, so one is added
    // where missing.
    const std::string folder = bundle.back() == '/' ? bundle : bundle + '/';
    const Node bundleNode(lilv_new_file_uri(m.world, nullptr, folder.c_str()));
    if (bundleNode) lilv_world_load_bundle(m.world, bundleNode.get());
  }
  const Node uriNode(lilv_new_uri(m.world, uri.c_str()));
  const LilvPlugin* plugin =
      uriNode ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m.world), uriNode.get()) : nullptr;
  if (!plugin) {
    const char* path = std::getenv("LV2_PATH");
    const std::string where = !bundle.empty() ? "in the bundle " + bundle
                              : path ? "on the LV2 path (LV2_PATH=" + std::string(path) + ")"
                                     : "on the LV2 path (LV2_PATH unset: lilv's default folders)";
    error = "no LV2 plugin <" + uri + "> " + where;
    return nullptr;
  }
  if (LilvNode* n = lilv_plugin_get_name(plugin)) {
    m.name = lilv_node_as_string(n);
    lilv_node_free(n);
  }

  // Refuse a plugin that requires what this host does not offer.
  const char* offered[] = {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                           LV2_BUF_SIZE__boundedBlockLength};
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  LILV_FOREACH(nodes, it, required) {
    const char* f = lilv_node_as_uri(lilv_nodes_get(required, it));
    bool known = false;
    for (const char* o : offered) known = known || std::strcmp(f, o) == 0;
    if (!known) {
      // `f` points into `required`, so the message is built before the nodes are freed.
      error = std::string("<") + uri + "> requires the feature <" + f + ">, which this host lacks";
      lilv_nodes_free(required);
      return nullptr;
    }
  }
  lilv_nodes_free(required);

  m.rate = static_cast<float>(rate);
  m.maxBlock = int32_t(maxFrames);
  const LV2_URID intType = m.urids.Map(LV2_ATOM__Int);
  const LV2_URID floatType = m.urids.Map(LV2_ATOM__Float);
  // Each entry refers to a member by address, so rate and maxBlock are set beforehand, and the
  // plugin may read them while it is being instantiated. The zeroed entry ends the list.
  m.options = {
      {LV2_OPTIONS_INSTANCE, 0, m.urids.Map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &m.rate},
      {LV2_OPTIONS_INSTANCE, 0, m.urids.Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &m.minBlock},
      {LV2_OPTIONS_INSTANCE, 0, m.urids.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &m.maxBlock},
      {LV2_OPTIONS_INSTANCE, 0, m.urids.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
       &m.maxBlock},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  m.optionsFeature.data = m.options.data();
  const LV2_Feature* features[] = {&m.mapFeature, &m.unmapFeature, &m.optionsFeature, &m.boundedFeature,
                                   nullptr};

  m.instance = lilv_plugin_instantiate(plugin, rate, features);
  if (!m.instance) {
    error = "<" + uri + "> failed to instantiate";
    return nullptr;
  }
  // Ports are wired before activation. If this fails, `active` is still false, so the destructor
  // frees the instance without deactivating it.
  if (!m.Wire(plugin, error)) return nullptr;
  lilv_instance_activate(m.instance);
  m.active = true;
  return std::unique_ptr<Lv2Plugin>(new Lv2Plugin(std::move(impl)));
}

const std::string& Lv2Plugin::Name() const { return impl_->name; }
int Lv2Plugin::AudioInputs() const { return int(impl_->inputs.size()); }
int Lv2Plugin::AudioOutputs() const { return int(impl_->outputs.size()); }

// Writes straight into the float the plugin is connected to, so the next Run sees it. The value is
// not clamped to the port's range.
bool Lv2Plugin::SetControl(const std::string& symbol, float value) {
  for (uint32_t i : impl_->controlInputs)
    if (impl_->controlSymbols[i] == symbol) {
      impl_->controls[i] = value;
      return true;
    }
  return false;
}

// Before the first Run this gives the starting value chosen in Wire.
std::optional<float> Lv2Plugin::Output(const std::string& symbol) const {
  for (uint32_t i : impl_->controlOutputs)
    if (impl_->controlSymbols[i] == symbol) return impl_->controls[i];
  return std::nullopt;
}

uint32_t Lv2Plugin::Map(const char* uri) { return impl_->urids.Map(uri); }

// The pointer leads into the live buffer, which the next Run resets and refills; read or copy the
// events before then.
const void* Lv2Plugin::AtomOutput(const std::string& symbol) const {
  for (AtomBuffer& b : impl_->atoms)
    if (b.output && b.connected && b.symbol == symbol) return b.seq();
  return nullptr;
}

// Matches atom inputs as well as outputs. Clearing `connected` makes ResetAtoms pass over the
// buffer and AtomOutput return null for it.
bool Lv2Plugin::DisconnectAtom(const std::string& symbol) {
  for (AtomBuffer& b : impl_->atoms)
    if (b.symbol == symbol) {
      lilv_instance_connect_port(impl_->instance, b.index, nullptr);
      b.connected = false;
      return true;
    }
  return false;
}

bool Lv2Plugin::ConnectInput(int channel, const float* data) {
  Impl& m = *impl_;
  // Compared as int, so a negative channel is turned away before the cast to size_t.
  if (channel < 0 || channel >= int(m.inputs.size())) return false;
  AudioPort& p = m.inputs[size_t(channel)];
  // LV2 connects every port through a non-const pointer; an input port is
  // only read.
  lilv_instance_connect_port(m.instance, p.index, const_cast<float*>(data));
  // Null is accepted and counts as disconnecting, which can make the plugin not ready again. The
  // buffer stays the caller's and must outlive its use by Run.
  p.connected = data != nullptr;
  m.UpdateReady();
  return true;
}

bool Lv2Plugin::ConnectOutput(int channel, float* data) {
  Impl& m = *impl_;
  if (channel < 0 || channel >= int(m.outputs.size())) return false;
  AudioPort& p = m.outputs[size_t(channel)];
  lilv_instance_connect_port(m.instance, p.index, data);
  p.connected = data != nullptr;
  m.UpdateReady();
  return true;
}

bool Lv2Plugin::Ready() const { return impl_->ready; }

void Lv2Plugin::Run(uint32_t frames) {
  Impl& m = *impl_;
  // A refused block leaves the output buffers untouched and reports nothing; with maxFrames 256,
  // 257 frames are refused while 0 still reaches the plugin.
  if (!m.ready || !m.active || frames > m.maxFrames) return;
  if (!m.atoms.empty()) m.ResetAtoms();
  lilv_instance_run(m.instance, frames);
}

// Port connections and control values stay as they are. The flag also keeps the destructor from
// deactivating a second time.
void Lv2Plugin::Deactivate() {
  if (!impl_->active) return;
  lilv_instance_deactivate(impl_->instance);
  impl_->active = false;
}

void Lv2Plugin::Activate() {
  if (impl_->active) return;
  lilv_instance_activate(impl_->instance);
  impl_->active = true;
}

}  // namespace kelbrin::bench
