// The Turtle writer: manifest.ttl, kelbrin2.ttl (both plugins, their ports,
// groups and units) and presets.ttl, all from the port, control and preset
// tables, so that what a host reads is what the plugin does.
#include "lv2/ttl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "dsp/extras.h"
#include "lv2/ports.h"
#include "lv2/presets.h"

namespace kelbrin::lv2 {
namespace {

// The plugins' LV2 version, from the project's version MAJOR.MINOR.PATCH:
// an even minor version marks a stable plugin (an odd one, or 0, one under
// development), so lv2:minorVersion is 2 (1000 (MAJOR - 2) + MINOR + 1),
// even and rising with each release that changes ports or behaviour (a new
// minor or major version of the project), so that hosts see a newer
// plugin; lv2:microVersion is PATCH, for a fix that changes no port and no
// sound a saved session relies on. 2.0.0 gives 2 and 0.
struct Lv2Version {
  // Minor parts up to 999 keep the order across major versions: 2.1.0 gives 4, 2.999.0 gives 2000
  // and 3.0.0 gives 2002.
  int minor;
  int micro;
};
// Parts that sscanf cannot read keep their starting values, so "2.3" counts as 2.3.0 and gives 8
// and 0, and text without a leading number gives 2 and 0.
Lv2Version Lv2VersionOf(const std::string& version) {
  int major = 2;
  int minor = 0;
  int patch = 0;
  std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch);
  // The lower bounds matter for a major version below 2, where the formula goes negative: 1.5.0
  // would give -1988 and is raised to 2.
  return {std::max(2, 2 * (1000 * (major - 2) + minor + 1)), std::max(0, patch)};
}

// Each of the three documents starts with this text. A prefix used anywhere in the strings below
// has to be declared here, or the document that uses it no longer parses. The closing empty line
// separates it from the first subject.
constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix kelbrin: <urn:ov-kelbrin2#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

constexpr const char* kShortDescription = "Attack and sustain shaper with look-ahead";

// A Turtle number that reads back as the same float: nine significant
// digits, always with a decimal point or an exponent.
std::string Number(double x) {
  // Nine significant digits with sign, point and a three-digit exponent take at most 16
  // characters, so the buffer has room to spare.
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", x);
  std::string s = text;
  // Without a point or an exponent Turtle would read the text as an integer, so "20" becomes
  // "20.0" while "0.5" and "1e+10" stay. The "n" in the set catches "inf" and "nan", which must
  // not get ".0" appended.
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// A number for a comment: "20", "0.5".
std::string Plain(double x) {
  // Six significant digits are enough here, because the result goes into prose and is not read
  // back as a value.
  char text[40];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

// A port value as Turtle: whole numbers for an integer port (xsd:integer,
// "-64" rather than "-64.0"), else as Number.
std::string Value(double x, bool integer) {
  // The cast cuts off any fraction rather than rounding, so an integer port's step law must give
  // whole numbers.
  return integer ? std::to_string(static_cast<long>(x)) : Number(x);
}

// The result is a prefixed name written as it stands. The two kelbrin names must match the
// subjects defined in kUnits, and a unit without its own case is described as a switch position.
const char* UnitUri(Unit unit) {
  switch (unit) {
    case Unit::kDecibel: return "units:db";
    case Unit::kHertz: return "units:hz";
    case Unit::kMillisecond: return "units:ms";
    case Unit::kPercent: return "units:pc";
    case Unit::kSteps: return "kelbrin:step";
    default: return "kelbrin:position";
  }
}

// The units LV2 does not define: Attack and Sustain count signed steps from
// their centre, and the two switches have positions.
constexpr const char* kUnits =
    "kelbrin:step\n"
    "    a units:Unit ;\n"
    "    rdfs:label \"step\" ;\n"
    "    rdfs:comment \"Steps from the centre of the control: 0 leaves the sound as it is.\" ;\n"
    "    units:symbol \"step\" ;\n"
    "    units:render \"%+d\" .\n\n"
    "kelbrin:position\n"
    "    a units:Unit ;\n"
    "    rdfs:label \"position\" ;\n"
    "    rdfs:comment \"The position of a switch, counted from 0.\" ;\n"
    "    units:symbol \"pos\" ;\n"
    "    units:render \"%d\" .\n\n";

// The control groups, shared by both plugins, and the ports in each.
struct Group {
  // Already carries its prefix, so it can be written both as a subject in Shared and as the object
  // of pg:group.
  const char* uri;
  const char* symbol;
  const char* name;
  const char* comment;
  // Port symbols. Unfilled slots are null and GroupOf skips them. Output uses all five, so a sixth
  // member there needs a larger bound.
  const char* members[5];
};
// A port belongs to the first group that lists its symbol, so a symbol should appear once. The
// symbols here have to be spelled exactly as in the control tables and in the meter calls in
// Plugin; a mismatch raises no error, the port just loses its group.
constexpr Group kGroups[] = {
    {"kelbrin:attack_group", "attack_group", "Attack",
     "How onsets are found and how much they are raised or softened.",
     {"attack", "tc1a", "tc2a", "ra"}},
    {"kelbrin:sustain_group", "sustain_group", "Sustain",
     "How the decay after an onset is found and how much it is lengthened or shortened.",
     {"sustain", "tc1r", "tc2r", "rr"}},
    {"kelbrin:detector_group", "detector_group", "Detector",
     "What the envelope followers listen to, and how far ahead of the audio.",
     {"envfollower", "detector_hp", "delay"}},
    {"kelbrin:output_group", "output_group", "Output",
     "Level, dry/wet mix and meters.",
     {"mastergain", "mix", "input_peak", "output_peak", "gain"}},
};

// Compares the characters, not the pointers, since the symbols come from different tables.
const char* GroupOf(const char* symbol) {
  for (const Group& g : kGroups)
    for (const char* m : g.members)
      if (m && std::strcmp(m, symbol) == 0) return g.uri;
  // Null tells PortHead to leave the group out, as happens for "enabled" and "latency".
  return nullptr;
}

// What each control does, in a musician's words.
struct Comment {
  const char* symbol;
  // Goes between double quotes in the Turtle without escaping, so it must hold no double quote,
  // backslash or line break.
  const char* text;
};
// Looked up by symbol, so the order is free. The meters, the audio ports, "enabled" and "latency"
// pass their own descriptions to PortHead instead.
constexpr Comment kComments[] = {
    {"mastergain", "Output level after shaping, from -24 dB to +24 dB."},
    {"attack",
     "Raises (above 0) or softens (below 0) the start of each hit: more punch and snap, or a "
     "gentler, rounder onset."},
    {"sustain",
     "Lengthens (above 0) or shortens (below 0) what rings on after each hit: more body and room, "
     "or a tighter, drier sound."},
    {"envfollower",
     "How the level is followed: Peak reacts to each sample, Hilbert follows the smooth envelope "
     "and keeps low notes clean."},
    {"tc1a", "How quickly the attack detector follows a new onset: higher catches shorter clicks."},
    {"tc1r", "How quickly the sustain detector follows the level: higher tracks faster decays."},
    {"tc2a",
     "The slow reference that onsets are measured against: lower lets an onset stand out for "
     "longer."},
    {"tc2r", "The slow reference that the decay is measured against: lower stretches the sustain "
     "change over a longer tail."},
    {"ra", "How long the attack detector holds a peak before letting go."},
    {"rr", "How long the sustain detector holds a peak before letting go."},
    {"delay",
     "Look-ahead: the audio is delayed by this much so that the shaping starts right on the hit; "
     "the host compensates it."},
    {"mix",
     "Dry/wet: 100 % is all shaped, 0 % the untouched input, delayed by the look-ahead so that "
     "the two never comb."},
    {"detector_hp",
     "A high-pass on what the detectors hear (never on the sound itself): raise it so that kick "
     "drums, bass and hum stop triggering the attack. Off at 0."},
};

const char* CommentOf(const char* symbol) {
  for (const Comment& c : kComments)
    if (std::strcmp(c.symbol, symbol) == 0) return c.text;
  // A control missing from the table still gives a valid port, with an empty description.
  return "";
}

// The opening of a port's description, up to its range.
void PortHead(std::ostream& o, const char* type, int index, const char* symbol, const char* name,
              const char* comment) {
  // Opens the port's bracket and stops after the last property without a separator. The caller
  // must therefore continue with " ;" before each further property and close the bracket itself.
  o << "    [\n"
    << "        a " << type << " ;\n"
    << "        lv2:index " << index << " ;\n"
    << "        lv2:symbol \"" << symbol << "\" ;\n"
    << "        lv2:name \"" << name << "\" ;\n"
    << "        rdfs:comment \"" << comment << "\"";
  // The group brings its own leading separator, so the text ends the same way whether or not there
  // is one.
  if (const char* group = GroupOf(symbol)) o << " ;\n        pg:group " << group;
}

// The index counts over all of the plugin's ports, while the channel counts from 0 within the
// inputs or the outputs and selects the symbol and name.
void AudioPort(std::ostream& o, const PluginKind& kind, int index, bool input, int channel) {
  const char* symbol = input ? kind.inputSymbols[channel] : kind.outputSymbols[channel];
  const char* name = input ? kind.inputNames[channel] : kind.outputNames[channel];
  const bool stereo = kind.channels == 2;
  const char* comment = input ? (stereo ? (channel == 0 ? "The left channel to shape."
                                                        : "The right channel to shape.")
                                        : "The signal to shape.")
                              : (stereo ? (channel == 0 ? "The shaped left channel."
                                                        : "The shaped right channel.")
                                        : "The shaped signal.");
  PortHead(o, input ? "lv2:AudioPort, lv2:InputPort" : "lv2:AudioPort, lv2:OutputPort", index, symbol,
           name, comment);
  // Audio ports name their group here rather than through kGroups. The name is put together from
  // two parts, such as "stereo" and "_in", and must be one of those that Shared defines. The
  // designation tells a host which side the channel is: left, right, or center for mono.
  o << " ;\n        pg:group kelbrin:" << (stereo ? "stereo" : "mono") << (input ? "_in" : "_out")
    << " ;\n        lv2:designation pg:" << (stereo ? (channel == 0 ? "left" : "right") : "center")
    << "\n    ]";
}

// A control input over the steps in `steps`, with its properties.
void ControlInput(std::ostream& o, int index, const char* symbol, const char* name, Unit unit,
                  const StepMap& steps, int defaultStep, Spacing spacing, bool integer,
                  bool enumeration) {
  // The bracket stays open at the end, so that ControlPort can add scale points before closing it.
  PortHead(o, "lv2:ControlPort, lv2:InputPort", index, symbol, name, CommentOf(symbol));
  // All three numbers go through the same step law. Step 0 supplies the minimum and the last step
  // the maximum, which needs a law that rises with the step.
  o << " ;\n        lv2:default " << Value(steps.Value(defaultStep), integer) << " ;\n"
    << "        lv2:minimum " << Value(steps.Value(0), integer) << " ;\n"
    << "        lv2:maximum " << Value(steps.Value(steps.MaxStep()), integer);
  // Integer is tested before the spacing, so a whole-number port gets neither the logarithmic
  // property nor a step count.
  if (integer) {
    // Two or more named ways of working are a choice of names for hosts.
    o << " ;\n        lv2:portProperty lv2:integer" << (enumeration ? ", lv2:enumeration" : "");
  } else if (spacing == Spacing::kLogarithmic) {
    o << " ;\n        lv2:portProperty pprops:logarithmic";
  } else {
    // Even steps: a host can offer exactly the machine's.
    o << " ;\n        pprops:rangeSteps " << steps.MaxStep() + 1;
  }
  o << " ;\n        units:unit " << UnitUri(unit);
}

// A control input with the names of its positions: both of a switch, or
// the "off" at a step 0 that means off.
void ControlPort(std::ostream& o, int index, const ControlInfo& control) {
  // The step law of this control; ControlInput takes its default and range from it.
  const StepMap steps(control);
  const ParameterRecord& p = Parameter(control.parameter);
  ControlInput(o, index, control.symbol, control.name, control.unit, steps, control.defaultStep,
               control.spacing, control.integer, control.enumeration);
  // A switch has exactly two names, for the values 0 and 1. They are written as integers to match
  // the integer port.
  if (control.enumeration) {
    o << " ;\n"
      << "        lv2:scalePoint [ rdfs:label \"" << p.words[0] << "\" ; rdf:value 0 ] ,\n"
      << "            [ rdfs:label \"" << p.words[1] << "\" ; rdf:value 1 ]";
  } else if (p.text == TextForm::kOffOrFixed2) {
    // Only the bottom position has a name, so there is a single scale point. Its value is written
    // as 0.0 because the port is a decimal one, and this relies on step 0 standing for the value
    // 0.
    o << " ;\n        lv2:scalePoint [ rdfs:label \"" << p.words[0] << "\" ; rdf:value 0.0 ]";
  }
  o << "\n    ]";
}

// A meter: a control output in dB.
void MeterPort(std::ostream& o, int index, const char* symbol, const char* name, const char* comment,
               double minimum, double maximum) {
  // An output has no default, so only the range and the unit follow the head.
  PortHead(o, "lv2:ControlPort, lv2:OutputPort", index, symbol, name, comment);
  o << " ;\n        lv2:minimum " << Number(minimum) << " ;\n"
    << "        lv2:maximum " << Number(maximum) << " ;\n"
    << "        units:unit units:db\n    ]";
}

// Writes one plugin as a single Turtle subject. Its properties end in ";" and its ports form one
// list, so each port but the last is followed by " ," and the last one ends the subject with a
// full stop. A port added after "notify" has to take over that ending.
void Plugin(std::ostream& o, const PluginKind& kind, const std::string& version) {
  const bool stereo = kind.channels == 2;
  const char* in = stereo ? "kelbrin:stereo_in" : "kelbrin:mono_in";
  const char* out = stereo ? "kelbrin:stereo_out" : "kelbrin:mono_out";
  o << "<" << kind.uri << ">\n"
    << "    a lv2:Plugin, lv2:DynamicsPlugin, doap:Project ;\n"
    << "    doap:name \"" << kind.name << "\" ;\n"
    << "    doap:shortdesc \"" << kShortDescription << "\" ;\n"
    << "    lv2:project kelbrin:project ;\n"
    << "    doap:maintainer kelbrin:developers ;\n"
    << "    doap:license <http://opensource.org/licenses/MIT> ;\n"
    << "    doap:release [ doap:revision \"" << version << "\" ] ;\n"
    << "    lv2:minorVersion " << Lv2VersionOf(version).minor << " ;\n"
    << "    lv2:microVersion " << Lv2VersionOf(version).micro << " ;\n"
    << "    rdfs:comment \"An attack/sustain shaper. Two envelope followers, each smoothed fast "
       "and slow, give an attack ratio that rises at onsets and a sustain ratio that rises "
       "while the level falls; raised to the Attack and Sustain exponents, their product is the "
       "gain applied to the input delayed by the look-ahead, which is reported as latency."
    << (stereo ? " Both channels share one gain." : "") << "\" ;\n"
    << "    lv2:optionalFeature lv2:hardRTCapable, lv2:isLive, urid:map ;\n"
    << "    ui:ui <" << kUiUri << "> ;\n"
    << "    pg:mainInput " << in << " ;\n"
    << "    pg:mainOutput " << out << " ;\n"
    << "    lv2:port\n";
  // Counts the ports that are laid out in sequence: inputs, outputs, then the controls in table
  // order. In the stereo plugin the inputs are 0 and 1, the outputs 2 and 3, and the first control
  // is 4. This must agree with FirstControlPort, which the editor uses to address the same
  // controls.
  int index = 0;
  for (int ch = 0; ch < kind.channels; ++ch, ++index) {
    AudioPort(o, kind, index, true, ch);
    o << " ,\n";
  }
  for (int ch = 0; ch < kind.channels; ++ch, ++index) {
    AudioPort(o, kind, index, false, ch);
    o << " ,\n";
  }
  for (const ControlInfo& control : kControls) {
    ControlPort(o, index++, control);
    o << " ,\n";
  }
  // From here on the index comes from the functions of lv2/ports.h instead of the running count,
  // so the order of writing no longer decides the numbers.
  PortHead(o, "lv2:ControlPort, lv2:InputPort", int(EnabledPort(kind.channels)), "enabled", "Enabled",
           "Off passes the input through untouched (delayed by the look-ahead), with a short fade.");
  o << " ;\n"
    << "        lv2:designation lv2:enabled ;\n"
    << "        lv2:portProperty lv2:toggled, lv2:integer ;\n"
    << "        lv2:default 1 ;\n"
    << "        lv2:minimum 0 ;\n"
    << "        lv2:maximum 1 ;\n"
    << "        units:unit kelbrin:position\n"
    << "    ] ,\n";
  PortHead(o, "lv2:ControlPort, lv2:OutputPort", int(LatencyPort(kind.channels)), "latency", "Latency",
           "The delay of the output behind the input, in frames: the look-ahead.");
  // The latency is an output counted in whole frames. Its upper limit is the size of the delay
  // ring.
  o << " ;\n"
    << "        lv2:designation lv2:latency ;\n"
    << "        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
    << "        lv2:minimum 0 ;\n"
    << "        lv2:maximum " << kDelayRingSize << " ;\n"
    << "        units:unit units:frame\n"
    << "    ] ,\n";
  // The extras are picked by position: entry 0 has to be the mix and entry 1 the detector's
  // high-pass. Reordering kExtraControls without changing these calls would attach each
  // description to the other's port.
  ControlPort(o, int(MixPort(kind.channels)), kExtraControls[0]);
  o << " ,\n";
  ControlPort(o, int(DetectorHighPassPort(kind.channels)), kExtraControls[1]);
  o << " ,\n";
  // Built once and used in both peak descriptions, with the rate taken from the constant so that
  // the text follows a change to it.
  const std::string release = "falling back at " + Plain(kMeterReleaseDbPerSecond) +
                              " dB per second after a peak.";
  // The joined string is a temporary that lives until the call ends, so its c_str() is valid while
  // MeterPort writes it but must not be kept.
  MeterPort(o, int(InputPeakPort(kind.channels)), "input_peak", "Input peak",
            ("The input's peak level in dBFS, per block (a host's run), " + release).c_str(),
            PeakMeter::kFloorDb, kMeterCeilingDb);
  o << " ,\n";
  MeterPort(o, int(OutputPeakPort(kind.channels)), "output_peak", "Output peak",
            ("The output's peak level in dBFS, per block (a host's run), " + release).c_str(),
            PeakMeter::kFloorDb, kMeterCeilingDb);
  o << " ,\n";
  // The range is symmetric because the gain can go either way from 0 dB, unlike the peak meters,
  // which run from a floor to a ceiling.
  MeterPort(o, int(GainPort(kind.channels)), "gain", "Gain",
            ("The gain the shaper applies, per block: above 0 dB it raises the sound, below 0 dB "
             "it lowers it; the block's boost or cut furthest from 0 dB, returning towards 0 dB at " +
             Plain(kMeterReleaseDbPerSecond) + " dB per second.")
                .c_str(),
            -kGainDbLimit, kGainDbLimit);
  // The UI's data port is optional to connect, so a host without the UI can leave it out. Its
  // minimum size tells the host how large a sequence buffer to provide.
  o << " ,\n"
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

// The project, its maintainer and the port groups, shared by both plugins.
void Shared(std::ostream& o) {
  // Called once per document, not once per plugin, because these subjects are only referred to by
  // the plugins and would otherwise be written twice.
  o << "kelbrin:project\n"
    << "    a doap:Project ;\n"
    << "    doap:name \"ov kelbrin2\" ;\n"
    << "    doap:shortdesc \"" << kShortDescription << "\" ;\n"
    << "    doap:maintainer kelbrin:developers .\n\n"
    << "kelbrin:developers\n"
    << "    a foaf:Person ;\n"
    << "    foaf:name \"ov kelbrin2 developers\" .\n\n"
    << kUnits;
  // The uri here lacks the prefix, which the loop below adds; in kGroups it is already included.
  // Mono and stereo groups may share the symbols "in" and "out", since one plugin uses only one of
  // the two pairs.
  struct Audio {
    const char* uri;
    const char* type;
    const char* symbol;
    const char* name;
  } audio[] = {{"stereo_in", "pg:StereoGroup, pg:InputGroup", "in", "Input"},
               {"stereo_out", "pg:StereoGroup, pg:OutputGroup", "out", "Output"},
               {"mono_in", "pg:MonoGroup, pg:InputGroup", "in", "Input"},
               {"mono_out", "pg:MonoGroup, pg:OutputGroup", "out", "Output"}};
  for (const Audio& a : audio)
    o << "kelbrin:" << a.uri << "\n    a " << a.type << " ;\n    lv2:symbol \"" << a.symbol
      << "\" ;\n    rdfs:label \"" << a.name << "\" .\n\n";
  for (const Group& g : kGroups)
    o << g.uri << "\n    a pg:Group ;\n    lv2:symbol \"" << g.symbol << "\" ;\n    rdfs:label \""
      << g.name << "\" ;\n    rdfs:comment \"" << g.comment << "\" .\n\n";
}

// The manifest and presets.ttl both build their subjects here, so that the two entries for a
// preset agree. A changed slug makes it a different preset to a host.
std::string PresetUri(const PluginKind& kind, const Preset& p) {
  return std::string(kind.uri) + ":preset:" + p.slug;
}

// One X11 UI for both plugins, run from the host's idle calls.
void Ui(std::ostream& o) {
  // The last property is left without a separator. Each plugin then adds " ;" and its own
  // notification block, asking the host to forward the atoms from its "notify" port to the UI, and
  // the full stop follows the loop.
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

// Holds just enough for a host to discover the plugins, the UI and the presets: the type, the
// binary where there is one, and seeAlso, which names the file with the full description. The file
// names here must be those that main writes.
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
  // A preset applies to one plugin, so each is listed once per plugin under its own URI.
  for (const PluginKind* kind : kKinds)
    for (const Preset& p : kPresets)
      o << "<" << PresetUri(*kind, p) << ">\n"
        << "    a pset:Preset ;\n"
        << "    lv2:appliesTo <" << kind->uri << "> ;\n"
        << "    rdfs:seeAlso <presets.ttl> .\n\n";
  return o.str();
}

// The version appears unchanged as the release's revision and, converted, as the LV2 minor and
// micro numbers. The order of the parts is free, since Turtle allows a name to be used before its
// subject is described.
std::string PluginsTtl(const std::string& version) {
  std::ostringstream o;
  o << kPrefixes;
  Shared(o);
  for (const PluginKind* kind : kKinds) Plugin(o, *kind, version);
  Ui(o);
  return o.str();
}

// Writes the full text of the presets that ManifestTtl lists, with the same two loops, so that
// each listed preset has a description here.
std::string PresetsTtl() {
  std::ostringstream o;
  o << kPrefixes;
  for (const PluginKind* kind : kKinds) {
    for (const Preset& p : kPresets) {
      o << "<" << PresetUri(*kind, p) << ">\n"
        << "    a pset:Preset ;\n"
        << "    lv2:appliesTo <" << kind->uri << "> ;\n"
        << "    rdfs:label \"" << p.label << "\" ;\n"
        << "    rdfs:comment \"" << p.comment << "\" ;\n"
        << "    lv2:port";
      // The first port follows a bare line break and each later one a comma. The separator carries
      // over into the extras' loop, which joins both tables into one list.
      const char* sep = "\n";
      for (int k = 0; k < kControlCount; ++k) {
        const ControlInfo& control = kControls[k];
        // Steps and controls pair up by position. The value uses the same law as the port's range,
        // so a preset lands exactly on one of the control's steps.
        o << sep << "        [ lv2:symbol \"" << control.symbol << "\" ; pset:value "
          << Value(StepMap(control).Value(p.steps[k]), control.integer) << " ]";
        sep = " ,\n";
      }
      // Extras are always written as decimals, so "50" appears as "50.0".
      for (int k = 0; k < kExtraCount; ++k)
        o << sep << "        [ lv2:symbol \"" << kExtraControls[k].symbol << "\" ; pset:value "
          << Number(StepMap(kExtraControls[k]).Value(p.extraSteps[k])) << " ]";
      o << " .\n\n";
    }
  }
  return o.str();
}

}  // namespace kelbrin::lv2
