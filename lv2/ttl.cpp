#include "lv2/ttl.h"

#include <cstdio>
#include <sstream>

#include "lv2/ports.h"

namespace kelbrin::lv2 {
namespace {

constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle number that reads back as the same float: nine significant
// digits, always with a decimal point or an exponent.
std::string Number(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", x);
  std::string s = text;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

const char* UnitUri(Unit unit) {
  switch (unit) {
    case Unit::kDecibel: return "units:db";
    case Unit::kHertz: return "units:hz";
    case Unit::kMillisecond: return "units:ms";
    default: return nullptr;
  }
}

void AudioPort(std::ostream& o, int index, bool input, const char* symbol, const char* name) {
  o << "    [\n"
    << "        a lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
    << "        lv2:index " << index << " ;\n"
    << "        lv2:symbol \"" << symbol << "\" ;\n"
    << "        lv2:name \"" << name << "\"\n"
    << "    ]";
}

void ControlPort(std::ostream& o, int index, const ControlSpec& spec) {
  const StepMap steps(spec);
  o << "    [\n"
    << "        a lv2:ControlPort, lv2:InputPort ;\n"
    << "        lv2:index " << index << " ;\n"
    << "        lv2:symbol \"" << spec.symbol << "\" ;\n"
    << "        lv2:name \"" << spec.name << "\" ;\n"
    << "        lv2:default " << Number(steps.Value(spec.defaultStep)) << " ;\n"
    << "        lv2:minimum " << Number(steps.Value(0)) << " ;\n"
    << "        lv2:maximum " << Number(steps.Value(spec.maxStep));
  if (spec.toggle) {
    o << " ;\n        lv2:portProperty lv2:toggled, lv2:integer ;\n"
      << "        lv2:scalePoint [ rdfs:label \"" << kEnvFollowerLabels[0] << "\" ; rdf:value 0 ] ,\n"
      << "            [ rdfs:label \"" << kEnvFollowerLabels[1] << "\" ; rdf:value 1 ]";
  } else if (spec.integer) {
    o << " ;\n        lv2:portProperty lv2:integer";
  } else if (spec.spacing == Spacing::kLogarithmic) {
    o << " ;\n        lv2:portProperty pprops:logarithmic";
  } else {
    // Even steps: a host can offer exactly the machine's.
    o << " ;\n        pprops:rangeSteps " << spec.maxStep + 1;
  }
  if (const char* unit = UnitUri(spec.unit)) o << " ;\n        units:unit " << unit;
  o << "\n    ]";
}

void Plugin(std::ostream& o, const PluginKind& kind, const std::string& version) {
  int major = 0;
  int minor = 0;
  int micro = 0;
  std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &micro);
  o << "<" << kind.uri << ">\n"
    << "    a lv2:Plugin, lv2:DynamicsPlugin, doap:Project ;\n"
    << "    doap:name \"" << kind.name << "\" ;\n"
    << "    doap:license <http://opensource.org/licenses/MIT> ;\n"
    << "    doap:release [ doap:revision \"" << version << "\" ] ;\n"
    << "    lv2:minorVersion " << minor << " ;\n"
    << "    lv2:microVersion " << micro << " ;\n"
    << "    rdfs:comment \"An attack/sustain shaper. Two envelope followers, each smoothed fast "
       "and slow, give an attack ratio that rises at onsets and a sustain ratio that rises "
       "while the level falls; raised to the Attack and Sustain exponents, their product is the "
       "gain applied to the input delayed by the look-ahead, which is reported as latency."
    << (kind.channels == 2 ? " Both channels share one gain." : "") << "\" ;\n"
    << "    lv2:optionalFeature lv2:hardRTCapable, urid:map ;\n"
    << "    ui:ui <" << kUiUri << "> ;\n"
    << "    lv2:port\n";
  int index = 0;
  for (int ch = 0; ch < kind.channels; ++ch, ++index) {
    AudioPort(o, index, true, kind.inputSymbols[ch], kind.inputNames[ch]);
    o << " ,\n";
  }
  for (int ch = 0; ch < kind.channels; ++ch, ++index) {
    AudioPort(o, index, false, kind.outputSymbols[ch], kind.outputNames[ch]);
    o << " ,\n";
  }
  for (const ControlSpec& spec : kControls) {
    ControlPort(o, index++, spec);
    o << " ,\n";
  }
  o << "    [\n"
    << "        a lv2:ControlPort, lv2:InputPort ;\n"
    << "        lv2:index " << EnabledPort(kind.channels) << " ;\n"
    << "        lv2:symbol \"enabled\" ;\n"
    << "        lv2:name \"Enabled\" ;\n"
    << "        lv2:designation lv2:enabled ;\n"
    << "        lv2:portProperty lv2:toggled, lv2:integer ;\n"
    << "        lv2:default 1 ;\n"
    << "        lv2:minimum 0 ;\n"
    << "        lv2:maximum 1\n"
    << "    ] ,\n"
    << "    [\n"
    << "        a lv2:ControlPort, lv2:OutputPort ;\n"
    << "        lv2:index " << LatencyPort(kind.channels) << " ;\n"
    << "        lv2:symbol \"latency\" ;\n"
    << "        lv2:name \"Latency\" ;\n"
    << "        lv2:designation lv2:latency ;\n"
    << "        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
    << "        lv2:minimum 0 ;\n"
    << "        lv2:maximum " << kDelayRingSize << " ;\n"
    << "        units:unit units:frame\n"
    << "    ] ,\n"
    << "    [\n"
    << "        a atom:AtomPort, lv2:OutputPort ;\n"
    << "        atom:bufferType atom:Sequence ;\n"
    << "        lv2:index " << NotifyPort(kind.channels) << " ;\n"
    << "        lv2:symbol \"notify\" ;\n"
    << "        lv2:name \"UI updates\" ;\n"
    << "        rdfs:comment \"The analyzer's entries and the meters, for the plugin's own "
       "UI.\" ;\n"
    << "        lv2:portProperty lv2:connectionOptional ;\n"
    << "        rsz:minimumSize " << kNotifyMinimumSize << "\n"
    << "    ] .\n\n";
}

// One X11 UI for both plugins, run from the host's idle calls.
void Ui(std::ostream& o) {
  o << "<" << kUiUri << ">\n"
    << "    a ui:X11UI ;\n"
    << "    ui:binary <" << kUiBinaryName << "> ;\n"
    << "    lv2:requiredFeature urid:map, ui:idleInterface ;\n"
    << "    lv2:optionalFeature ui:parent, ui:resize, opts:options ;\n"
    << "    lv2:extensionData ui:idleInterface, ui:showInterface";
  for (const PluginKind* kind : kKinds)
    o << " ;\n    ui:portNotification [\n"
      << "        ui:plugin <" << kind->uri << "> ;\n"
      << "        lv2:symbol \"notify\" ;\n"
      << "        ui:notifyType atom:Object\n"
      << "    ]";
  o << " .\n\n";
}

}  // namespace

std::string ManifestTtl() {
  std::ostringstream o;
  o << kPrefixes;
  for (const PluginKind* kind : kKinds)
    o << "<" << kind->uri << ">\n"
      << "    a lv2:Plugin ;\n"
      << "    lv2:binary <" << kBinaryName << "> ;\n"
      << "    rdfs:seeAlso <kelbrin2.ttl> .\n\n";
  o << "<" << kUiUri << ">\n"
    << "    a ui:X11UI ;\n"
    << "    ui:binary <" << kUiBinaryName << "> ;\n"
    << "    rdfs:seeAlso <kelbrin2.ttl> .\n\n";
  return o.str();
}

std::string PluginsTtl(const std::string& version) {
  std::ostringstream o;
  o << kPrefixes;
  for (const PluginKind* kind : kKinds) Plugin(o, *kind, version);
  Ui(o);
  return o.str();
}

}  // namespace kelbrin::lv2
