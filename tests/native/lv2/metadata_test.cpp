// What hosts and checkers read from the bundle beyond ports and ranges, as
// lilv parses it: the project and its maintainer, a stable version, a
// comment, group and unit on every port, integer ports written as integers,
// the new controls' ranges, and the factory presets, loaded as a host loads
// them and run against the machine at the steps they give.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lilv_host.h"
#include "support.h"

namespace kelbrin::test {
namespace {

// Vocabulary prefixes, each with its closing # or /, so that prefix plus local name is a full URI.
// lilv_new_uri expands no short forms such as rdf:type.
const std::string kLv2 = "http://lv2plug.in/ns/lv2core#";
const std::string kDoap = "http://usefulinc.com/ns/doap#";
const std::string kFoaf = "http://xmlns.com/foaf/0.1/";
const std::string kPg = "http://lv2plug.in/ns/ext/port-groups#";
const std::string kUnits = "http://lv2plug.in/ns/extensions/units#";
const std::string kRdfs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kPset = "http://lv2plug.in/ns/ext/presets#";
const std::string kProps = "http://lv2plug.in/ns/ext/port-props#";

struct Kind {
  const char* uri;
  // The audio port indices are computed from this count too, not only the buffers.
  int channels;
};
constexpr Kind kKinds[] = {{"urn:ov-kelbrin2:stereo", 2}, {"urn:ov-kelbrin2:mono", 1}};

// Every control input and output: its group's label ("" for none), its unit
// (a standard one, or "steps"/"position" for the bundle's own), whether it is
// an integer port.
struct PortFact {
  const char* symbol;
  const char* group;
  const char* unit;
  bool integer;
};
// Rows are found by port symbol, so their order is free. A control port without a row fails the
// port test, so adding a port to the bundle means adding a row here.
constexpr PortFact kFacts[] = {
    {"mastergain", "Output", "db", false},     {"attack", "Attack", "steps", true},
    {"sustain", "Sustain", "steps", true},     {"envfollower", "Detector", "position", true},
    {"tc1a", "Attack", "hz", false},           {"tc1r", "Sustain", "hz", false},
    {"tc2a", "Attack", "hz", false},           {"tc2r", "Sustain", "hz", false},
    {"ra", "Attack", "ms", false},             {"rr", "Sustain", "ms", false},
    {"delay", "Detector", "ms", false},        {"enabled", "", "position", true},
    {"latency", "", "frame", true},            {"mix", "Output", "pc", false},
    {"detector_hp", "Detector", "hz", false},  {"input_peak", "Output", "db", false},
    {"output_peak", "Output", "db", false},    {"gain", "Output", "db", false},
};

// Loads the bundle afresh for each test and collects the lilv nodes made on the way. A failed
// ASSERT returns from the test at once, so nodes that the fixture owns are freed even then.
class Description : public testing::Test {
 protected:
  Description() : bundle_(KELBRIN_LV2_BUNDLE_DIR) {}
  // The returned node stays valid until the fixture ends: nodes_ may reallocate as it grows, but
  // it holds pointers, and the nodes themselves do not move. Callers must not free it.
  LilvNode* Uri(const std::string& uri) {
    nodes_.push_back(lilv_new_uri(bundle_.World(), uri.c_str()));
    return nodes_.back();
  }
  LilvNode* String(const char* text) {
    nodes_.push_back(lilv_new_string(bundle_.World(), text));
    return nodes_.back();
  }
  // The nodes go first: this body runs before the member bundle_ is destroyed, and lilv nodes must
  // be freed before their world.
  ~Description() override {
    for (LilvNode* n : nodes_) lilv_node_free(n);
  }
  // The one object of (subject, predicate), owned by the fixture; null if none.
  const LilvNode* Object(const LilvNode* subject, const std::string& predicate) {
    LilvNode* o = bundle_.GetNode(subject, predicate);
    if (o) nodes_.push_back(o);
    return o;
  }
  // Returns the first value of a port's property, or null. The value belongs to the collection
  // that lilv hands back, so it is duplicated before the collection is freed, and the fixture owns
  // the duplicate.
  const LilvNode* PortObject(const LilvPlugin* p, const LilvPort* port, const std::string& predicate) {
    LilvNodes* all = lilv_port_get_value(p, port, Uri(predicate));
    const LilvNode* first = all ? lilv_nodes_get_first(all) : nullptr;
    LilvNode* copy = first ? lilv_node_duplicate(first) : nullptr;
    lilv_nodes_free(all);
    if (copy) nodes_.push_back(copy);
    return copy;
  }
  // Asks for the literal rdf:type triple. No subclass is inferred: a group typed only as
  // StereoGroup does not pass as Group or InputGroup, so the bundle must state every type that is
  // tested.
  bool Is(const LilvNode* subject, const std::string& type) {
    LilvNode* t = Uri(type);
    return lilv_world_ask(bundle_.World(), subject, Uri(kRdf + "type"), t);
  }

  LilvBundle bundle_;
  std::vector<LilvNode*> nodes_;
};

TEST_F(Description, ProjectMaintainerShortDescriptionStableVersionAndLiveFeature) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.uri);
    const LilvPlugin* p = bundle_.Plugin(kind.uri);
    ASSERT_NE(p, nullptr);
    const LilvNode* uri = lilv_plugin_get_uri(p);
    const LilvNode* project = lilv_plugin_get_project(p);
    ASSERT_NE(project, nullptr);
    // The fixture takes over this node; the cast is needed because the call returns it as const.
    nodes_.push_back(const_cast<LilvNode*>(project));
    EXPECT_TRUE(Is(project, kDoap + "Project"));
    const LilvNode* maintainer = Object(project, kDoap + "maintainer");
    ASSERT_NE(maintainer, nullptr);
    EXPECT_EQ(bundle_.Get(maintainer, kFoaf + "name"), "ov kelbrin2 developers");
    // No invented address or home page.
    EXPECT_EQ(Object(maintainer, kFoaf + "mbox"), nullptr);
    EXPECT_EQ(Object(maintainer, kFoaf + "homepage"), nullptr);
    LilvNode* author = lilv_plugin_get_author_name(p);
    ASSERT_NE(author, nullptr);
    EXPECT_STREQ(lilv_node_as_string(author), "ov kelbrin2 developers");
    lilv_node_free(author);
    // Get gives "" for a missing description, so the lower bound also catches absence. Together
    // the two checks allow 11 to 80 bytes.
    EXPECT_GT(bundle_.Get(uri, kDoap + "shortdesc").size(), 10u);
    EXPECT_LE(bundle_.Get(uri, kDoap + "shortdesc").size(), 80u);
    // Stable: an even minor version above 0.
    const LilvNode* minor = Object(uri, kLv2 + "minorVersion");
    const LilvNode* micro = Object(uri, kLv2 + "microVersion");
    ASSERT_TRUE(minor && micro);
    // The type is checked first because lilv_node_as_int gives 0 for a node that is not an
    // integer, which would hide a badly written version.
    ASSERT_TRUE(lilv_node_is_int(minor) && lilv_node_is_int(micro));
    // Zero is even, so the parity test alone would let it through: 2 passes, while 0 and 3 fail.
    EXPECT_GT(lilv_node_as_int(minor), 0);
    EXPECT_EQ(lilv_node_as_int(minor) % 2, 0);
    LilvNodes* optional = lilv_plugin_get_optional_features(p);
    EXPECT_TRUE(lilv_nodes_contains(optional, Uri(kLv2 + "isLive")));
    EXPECT_TRUE(lilv_nodes_contains(optional, Uri(kLv2 + "hardRTCapable")));
    lilv_nodes_free(optional);
  }
}

// Audio: each pair in a stereo group with left and right designations (a
// mono group with its centre), the plugin's main input and output.
TEST_F(Description, AudioPortsInTheirGroupsWithChannelDesignations) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.uri);
    const LilvPlugin* p = bundle_.Plugin(kind.uri);
    ASSERT_NE(p, nullptr);
    // The expected group type follows from the channel count and is the same for the input and the
    // output side.
    const std::string groupType = kPg + (kind.channels == 2 ? "StereoGroup" : "MonoGroup");
    for (bool input : {true, false}) {
      LilvNodes* mains = lilv_plugin_get_value(p, Uri(kPg + (input ? "mainInput" : "mainOutput")));
      // Exactly one main group is allowed on each side; with two, the group compared below would
      // depend on which came first.
      ASSERT_EQ(lilv_nodes_size(mains), 1u);
      // Duplicated because freeing the collection frees the nodes in it.
      LilvNode* main = lilv_node_duplicate(lilv_nodes_get_first(mains));
      nodes_.push_back(main);
      lilv_nodes_free(mains);
      ASSERT_NE(main, nullptr);
      EXPECT_TRUE(Is(main, groupType));
      EXPECT_TRUE(Is(main, kPg + (input ? "InputGroup" : "OutputGroup")));
      for (int ch = 0; ch < kind.channels; ++ch) {
        // The audio ports come first, inputs before outputs. In stereo the inputs are 0 and 1 and
        // the outputs 2 and 3; in mono they are 0 and 1. Moving a port in the bundle breaks this
        // arithmetic.
        const LilvPort* port = lilv_plugin_get_port_by_index(p, uint32_t(input ? ch : kind.channels + ch));
        const LilvNode* group = PortObject(p, port, kPg + "group");
        ASSERT_NE(group, nullptr);
        // The port must point at the very group that the plugin names as its main one, not merely
        // at a group of the same type.
        EXPECT_TRUE(lilv_node_equals(group, main));
        const LilvNode* designation = PortObject(p, port, kLv2 + "designation");
        ASSERT_NE(designation, nullptr);
        const char* channel = kind.channels == 1 ? "center" : ch == 0 ? "left" : "right";
        EXPECT_EQ(std::string(lilv_node_as_uri(designation)), kPg + channel);
      }
    }
  }
}

TEST_F(Description, EveryPortHasACommentAndEveryControlItsGroupUnitAndIntegerForm) {
  for (const Kind& kind : kKinds) {
    const LilvPlugin* p = bundle_.Plugin(kind.uri);
    ASSERT_NE(p, nullptr);
    // Gathers the comments of all the plugin's ports, audio ports included, for the uniqueness
    // check after the loop.
    std::set<std::string> comments;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(p, port));
      SCOPED_TRACE(std::string(kind.uri) + " " + symbol);
      const LilvNode* comment = PortObject(p, port, kRdfs + "comment");
      ASSERT_NE(comment, nullptr);
      EXPECT_GT(std::string(lilv_node_as_string(comment)).size(), 15u);
      comments.insert(lilv_node_as_string(comment));
      // Ports that are not control ports are done once their comment is checked; the table has no
      // rows for them.
      if (!lilv_port_is_a(p, port, Uri(kLv2 + "ControlPort"))) continue;
      const PortFact* fact = nullptr;
      for (const PortFact& f : kFacts)
        if (symbol == f.symbol) fact = &f;
      ASSERT_NE(fact, nullptr) << "a control port the test does not know";

      const LilvNode* group = PortObject(p, port, kPg + "group");
      // An empty group name in the table means that the port must have no group at all, which the
      // else branch checks.
      if (*fact->group) {
        ASSERT_NE(group, nullptr);
        EXPECT_TRUE(Is(group, kPg + "Group"));
        EXPECT_EQ(bundle_.Get(group, kRdfs + "label"), fact->group);
      } else {
        EXPECT_EQ(group, nullptr);
      }

      // Every control port needs a unit, including those without a group. The bundle's own units
      // are tested by how they render, the standard ones by their URI.
      const LilvNode* unit = PortObject(p, port, kUnits + "unit");
      ASSERT_NE(unit, nullptr);
      const std::string u = lilv_node_as_uri(unit);
      const std::string unitName = fact->unit;
      if (unitName == "steps") {
        // Signed steps from the centre: "+12", "-30".
        EXPECT_TRUE(Is(unit, kUnits + "Unit"));
        EXPECT_EQ(bundle_.Get(unit, kUnits + "render"), "%+d");
        EXPECT_FALSE(bundle_.Get(unit, kUnits + "symbol").empty());
      } else if (unitName == "position") {
        EXPECT_TRUE(Is(unit, kUnits + "Unit"));
        EXPECT_EQ(bundle_.Get(unit, kUnits + "render"), "%d");
      } else {
        EXPECT_EQ(u, kUnits + unitName);
      }

      // Compared for equality, so a port that declares itself integer against the table fails as
      // well as one that omits it.
      EXPECT_EQ(lilv_port_has_property(p, port, Uri(kLv2 + "integer")), fact->integer);
      for (const char* bound : {"default", "minimum", "maximum"}) {
        const LilvNode* v = PortObject(p, port, kLv2 + bound);
        if (!v) continue;  // outputs have no default
        // Integer ports as xsd:integer ("-64", not "-64.0"), others as decimals.
        EXPECT_EQ(lilv_node_is_int(v), fact->integer) << bound << " " << lilv_node_as_string(v);
        // Looks at the text as well as the node's type, so that a decimal point in an integer
        // port's bound is reported.
        if (fact->integer) {
          EXPECT_EQ(std::string(lilv_node_as_string(v)).find('.'), std::string::npos) << bound;
        }
      }
    }
    // The set drops repeats, so if two ports share one comment it ends up one entry short of the
    // port count.
    EXPECT_EQ(comments.size(), size_t(lilv_plugin_get_num_ports(p))) << "ports share a comment";
  }
}

// The new controls' ranges and the meters' directions.
TEST_F(Description, MixHighPassAndMeterPorts) {
  // The limits are checked as the bundle declares them; nothing here runs the plugin.
  struct Range {
    const char* symbol;
    bool output;
    float minimum, maximum, defaultValue;  // defaultValue NAN: none
    bool logarithmic;
  } ranges[] = {
      {"mix", false, 0.0f, 100.0f, 100.0f, false},   {"detector_hp", false, 0.0f, 500.0f, 0.0f, true},
      {"input_peak", true, -90.0f, 24.0f, NAN, false}, {"output_peak", true, -90.0f, 24.0f, NAN, false},
      {"gain", true, -120.0f, 120.0f, NAN, false},
  };
  for (const Kind& kind : kKinds) {
    const LilvPlugin* p = bundle_.Plugin(kind.uri);
    ASSERT_NE(p, nullptr);
    for (const Range& r : ranges) {
      SCOPED_TRACE(std::string(kind.uri) + " " + r.symbol);
      const LilvPort* port = lilv_plugin_get_port_by_symbol(p, String(r.symbol));
      ASSERT_NE(port, nullptr);
      EXPECT_TRUE(lilv_port_is_a(p, port, Uri(kLv2 + (r.output ? "OutputPort" : "InputPort"))));
      // Start as null so that a bound the port does not declare can be told from one it does.
      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(p, port, &def, &min, &max);
      ASSERT_TRUE(min && max);
      EXPECT_FLOAT_EQ(lilv_node_as_float(min), r.minimum);
      EXPECT_FLOAT_EQ(lilv_node_as_float(max), r.maximum);
      // NAN equals nothing, itself included, so the "no default" mark needs isnan rather than a
      // comparison.
      if (std::isnan(r.defaultValue)) {
        EXPECT_EQ(def, nullptr);
      } else {
        ASSERT_NE(def, nullptr);
        EXPECT_FLOAT_EQ(lilv_node_as_float(def), r.defaultValue);
      }
      // The three nodes are the caller's to free. For the meters def is null here, which
      // lilv_node_free accepts.
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);
      EXPECT_EQ(lilv_port_has_property(p, port, Uri(kProps + "logarithmic")), r.logarithmic);
    }
    // The filter's "off" is named.
    LilvScalePoints* points = lilv_port_get_scale_points(p, lilv_plugin_get_port_by_symbol(p, String("detector_hp")));
    ASSERT_NE(points, nullptr);
    // With exactly one point, the first one taken below is the whole collection.
    ASSERT_EQ(lilv_scale_points_size(points), 1u);
    const LilvScalePoint* off = lilv_scale_points_get(points, lilv_scale_points_begin(points));
    EXPECT_STREQ(lilv_node_as_string(lilv_scale_point_get_label(off)), "Off");
    EXPECT_EQ(lilv_node_as_float(lilv_scale_point_get_value(off)), 0.0f);
    // The point and its label and value belong to the collection, so it is freed only after they
    // have been read.
    lilv_scale_points_free(points);
  }
}

// ---- Presets ----

// URIs to integers, as a host maps them for lilv's state.
struct UridMap {
  std::vector<std::string> uris;
  // Gives a URI its position in the list plus one, since LV2 reserves 0 for "no URID". The first
  // URI gets 1, the second 2, and asking for the first again gives 1. Entries are never removed,
  // so an id keeps its meaning for the table's life.
  static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
    auto& u = static_cast<UridMap*>(h)->uris;
    for (size_t i = 0; i < u.size(); ++i)
      if (u[i] == uri) return LV2_URID(i + 1);
    // The new entry is last, so the list's size after the insertion is its id.
    u.emplace_back(uri);
    return LV2_URID(u.size());
  }
};

// The presets' port values by symbol, as lilv reads them.
struct PresetValues {
  LV2_URID intType, floatType;  // atom:Int, atom:Float as mapped
  std::string label;
  std::string comment;
  std::map<std::string, float> values;
};

// Finds the plugin's presets, loads each one's data and lets lilv turn it into a state, whose port
// values a callback files by symbol. The returned values are copies and need neither the states
// nor the URID table afterwards.
std::vector<PresetValues> LoadPresets(LilvBundle& bundle, const LilvPlugin* p) {
  UridMap table;
  LV2_URID_Map map{&table, UridMap::Map};
  std::vector<PresetValues> presets;
  LilvNode* presetClass = lilv_new_uri(bundle.World(), (kPset + "Preset").c_str());
  LilvNodes* related = lilv_plugin_get_related(p, presetClass);
  LILV_FOREACH(nodes, it, related) {
    const LilvNode* uri = lilv_nodes_get(related, it);
    // Must come before the state is made: the manifest usually only points to the file with a
    // preset's values, and this call reads that file into the world.
    lilv_world_load_resource(bundle.World(), uri);
    LilvState* state = lilv_state_new_from_world(bundle.World(), &map, uri);
    // A preset that gives no state is left out of the result; if it is one of the required ones,
    // its label is then missed by the test.
    if (!state) continue;
    PresetValues v;
    // Mapped through the same table as lilv's own types, so the ids compare equal in the callback
    // below.
    v.intType = UridMap::Map(&table, "http://lv2plug.in/ns/ext/atom#Int");
    v.floatType = UridMap::Map(&table, "http://lv2plug.in/ns/ext/atom#Float");
    // A std::string cannot be built from null, so a preset without a label gets "".
    v.label = lilv_state_get_label(state) ? lilv_state_get_label(state) : "";
    v.comment = bundle.Get(uri, kRdfs + "comment");
    // The callback is a plain C function pointer, so the lambda captures nothing and reaches v
    // through the user pointer.
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
          // Integer ports' values come as integers, as a host reads them.
          auto* into = static_cast<PresetValues*>(user);
          // Size and type must both match before the bytes are read. memcpy is used because the
          // untyped pointer promises no alignment.
          if (size == sizeof(float) && type == into->floatType) {
            float x;
            std::memcpy(&x, value, sizeof x);
            into->values[symbol] = x;
          } else if (size == sizeof(int32_t) && type == into->intType) {
            int32_t x;
            std::memcpy(&x, value, sizeof x);
            into->values[symbol] = float(x);
          } else {
            // NAN fails every comparison, so StepOf answers -1 for it and the range checks on mix
            // and detector_hp reject it too.
            into->values[symbol] = NAN;  // of no type a host reads
          }
        },
        &v);
    lilv_state_free(state);
    presets.push_back(v);
  }
  lilv_nodes_free(related);
  lilv_node_free(presetClass);
  return presets;
}

// The step whose value a port value is (within float rounding), or -1.
int StepOf(const Control& c, float value) {
  // The tolerance is relative above 1 and absolute below: 0.0001 for a value of 100, but 0.000001
  // for 0.5. The first matching step wins, and NAN matches none.
  for (int v = 0; v <= c.maxStep; ++v)
    if (std::fabs(double(value) - PortValue(c.parameter, v)) <= 1e-6 * std::max(1.0, std::fabs(PortValue(c.parameter, v))))
      return v;
  return -1;
}

// Every preset is found with its label and comment, sets every control input
// but the host's bypass to one of its steps, and the plugin loaded with it
// renders as the machine at those steps (the extras at full wet and off) or,
// with the extras on, differs from Neutral. Neutral leaves the sound as it is.
TEST_F(Description, PresetsAreFoundAndSetTheirPorts) {
  const std::set<std::string> required = {"Neutral",        "Punchy drums", "Tight snare",
                                          "Soft attack",    "Longer sustain", "Room tamer"};
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.uri);
    const LilvPlugin* p = bundle_.Plugin(kind.uri);
    ASSERT_NE(p, nullptr);
    const std::vector<PresetValues> presets = LoadPresets(bundle_, p);
    std::set<std::string> labels;
    for (const PresetValues& v : presets) labels.insert(v.label);
    // The required names are a minimum; the bundle may hold further presets, and those go through
    // all the checks below as well.
    for (const std::string& name : required) EXPECT_TRUE(labels.count(name)) << name;
    EXPECT_EQ(labels.size(), presets.size()) << "two presets share a label";

    // That is 16384 frames, a multiple of 256, so the render loop below needs no shorter last
    // block.
    constexpr int kFrames = 64 * 256;  // whole blocks
    const auto input = Bursts(kFrames, kind.channels, false);
    for (const PresetValues& v : presets) {
      SCOPED_TRACE(v.label);
      EXPECT_GT(v.comment.size(), 20u);
      uint8_t steps[kControls];
      for (int k = 0; k < kControls; ++k) {
        const Control& c = kControlTable[k];
        // Stops the test before at() below could throw for a missing symbol.
        ASSERT_TRUE(v.values.count(c.symbol)) << c.symbol << " not set";
        const int step = StepOf(c, v.values.at(c.symbol));
        ASSERT_GE(step, 0) << c.symbol << " " << v.values.at(c.symbol) << " is not on a step";
        steps[k] = uint8_t(step);
      }
      // These two are not among the machine's controls, so the loop above did not check them.
      ASSERT_TRUE(v.values.count("mix") && v.values.count("detector_hp"));
      EXPECT_FALSE(v.values.count("enabled")) << "a preset must not switch the host's bypass";
      const float mix = v.values.at("mix");
      const float hp = v.values.at("detector_hp");
      // Mix must be a whole percentage: 50 passes, 50.5 does not.
      EXPECT_TRUE(mix >= 0.0f && mix <= 100.0f && mix == std::round(mix)) << mix;
      // Either off or within 20 to 500 Hz: 0 and 120 pass, 10 fails although the port's declared
      // range includes it.
      EXPECT_TRUE(hp == 0.0f || (hp >= 20.0f && hp <= 500.0f)) << hp;

      HostedPlugin plugin(KELBRIN_LV2_BUNDLE_DIR, kind.uri, 48000, 256, false);
      ASSERT_TRUE(plugin.Valid());
      // SetControl throws for a symbol that is not a control input, so a preset naming a port that
      // does not exist fails here.
      for (const auto& [symbol, value] : v.values) plugin.SetControl(symbol, value);
      std::vector<std::vector<float>> got(size_t(kind.channels), std::vector<float>(kFrames));
      std::vector<std::vector<float>> want = got;
      // The machine gets only the steps. It knows nothing of mix and detector_hp, which is why the
      // exact comparison below applies only when both are neutral.
      Reference machine(48000, kind.channels);
      machine.Set(steps);
      // Both sides take the same input in the same blocks of 256 frames, so the block division
      // cannot cause a difference between them.
      for (int at = 0; at < kFrames; at += 256) {
        std::vector<const float*> in;
        std::vector<float*> out, ref;
        for (int ch = 0; ch < kind.channels; ++ch) {
          in.push_back(input[size_t(ch)].data() + at);
          out.push_back(got[size_t(ch)].data() + at);
          ref.push_back(want[size_t(ch)].data() + at);
        }
        plugin.Run(in, out, 256);
        machine.Process(in, ref, 256);
      }
      if (v.label == "Neutral") {
        // Read after the blocks have run, because a plugin writes its control outputs while it
        // runs. The first latency frames have no input to compare with and are skipped.
        const int latency = int(plugin.Output("latency"));
        for (int ch = 0; ch < kind.channels; ++ch)
          for (int n = latency; n < kFrames; ++n)
            ASSERT_TRUE(SameSample(got[size_t(ch)][size_t(n)], input[size_t(ch)][size_t(n - latency)])) << n;
      }
      // Full wet and filter off: nothing but the machine's own processing is left, so every sample
      // must agree from frame 0.
      if (mix == 100.0f && hp == 0.0f) {
        for (int ch = 0; ch < kind.channels; ++ch)
          for (int n = 0; n < kFrames; ++n)
            ASSERT_TRUE(SameSample(got[size_t(ch)][size_t(n)], want[size_t(ch)][size_t(n)]))
                << "frame " << n << ": " << got[size_t(ch)][size_t(n)] << " vs " << want[size_t(ch)][size_t(n)];
      } else {
        // The reference here is the machine at this preset's own steps, so a difference can only
        // come from mix or the high-pass. Samples of all channels are counted together, and more
        // than 1638 of them must differ.
        int differing = 0;
        for (int ch = 0; ch < kind.channels; ++ch)
          for (int n = 0; n < kFrames; ++n) differing += got[size_t(ch)][size_t(n)] != want[size_t(ch)][size_t(n)];
        EXPECT_GT(differing, kFrames / 10) << "the extras it sets are not heard";
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin::test
