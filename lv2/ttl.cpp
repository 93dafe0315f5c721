#include "lv2/ttl.h"

#include <cstdio>
#include <sstream>

#include "lv2/ports.h"

namespace kelbrin::lv2 {
namespace {

constexpr const char* kPrefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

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
    case Unit::kPercent: return "units:pc";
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

void ControlPort(std::ostream& o, int index, const ControlInfo& control) {
  const StepMap steps(control);
  o << "    [\n"
    << "        a lv2:ControlPort, lv2:InputPort ;\n"
    << "        lv2:index " << index << " ;\n"
    << "        lv2:symbol \"" << control.symbol << "\" ;\n"
    << "        lv2:name \"" << control.name << "\" ;\n"
    << "        lv2:default " << Number(steps.Value(control.defaultStep)) << " ;\n"
    << "        lv2:minimum " << Number(steps.Value(0)) << " ;\n"
    << "        lv2:maximum " << Number(steps.Value(control.maxStep));
  if (control.toggle) {
    const char* const* words = Parameter(control.parameter).words;
    o << " ;\n        lv2:portProperty lv2:toggled, lv2:integer ;\n"
      << "        lv2:scalePoint [ rdfs:label \"" << words[0] << "\" ; rdf:value 0 ] ,\n"
      << "            [ rdfs:label \"" << words[1] << "\" ; rdf:value 1 ]";
  } else if (control.integer) {
    o << " ;\n        lv2:portProperty lv2:integer";
  } else if (control.spacing == Spacing::kLogarithmic) {
    o << " ;\n        lv2:portProperty pprops:logarithmic";
  } else {
    // Even steps: a host can offer exactly the machine's.
    o << " ;\n        pprops:rangeSteps " << control.maxStep + 1;
  }
  if (const char* unit = UnitUri(control.unit)) o << " ;\n        units:unit " << unit;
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
    << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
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
  for (const ControlInfo& control : kControls) {
    ControlPort(o, index++, control);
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
    << "    ] .\n\n";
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
  return o.str();
}

std::string PluginsTtl(const std::string& version) {
  std::ostringstream o;
  o << kPrefixes;
  for (const PluginKind* kind : kKinds) Plugin(o, *kind, version);
  return o.str();
}

}  // namespace kelbrin::lv2
