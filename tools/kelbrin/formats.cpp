#include "tools/kelbrin/formats.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

struct TypeName {
  std::string name;
  int major;
  int subtype;  // a sample format the name implies (Opus, MP3), or 0
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// libsndfile's own extensions, the first container for each winning (WAV
// over NIST and WAVEX, MAT4 over MAT5), and the usual other names.
const std::vector<TypeName>& TypeNames() {
  static const std::vector<TypeName> names = [] {
    std::vector<TypeName> list = {
        {"aif", SF_FORMAT_AIFF, 0},  {"aifc", SF_FORMAT_AIFF, 0},
        {"ogg", SF_FORMAT_OGG, 0},   {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
        {"snd", SF_FORMAT_AU, 0},    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    };
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension)
        continue;
      const std::string extension = Lower(info.extension);
      const bool known = std::any_of(list.begin(), list.end(),
                                     [&](const TypeName& t) { return t.name == extension; });
      if (!known) list.push_back({extension, info.format & SF_FORMAT_TYPEMASK, 0});
    }
    std::sort(list.begin(), list.end(),
              [](const TypeName& a, const TypeName& b) { return a.name < b.name; });
    return list;
  }();
  return names;
}

const TypeName* FindType(std::string_view type) {
  const std::string name = Lower(type);
  for (const TypeName& t : TypeNames())
    if (t.name == name) return &t;
  return nullptr;
}

bool Writable(int format, const AudioFormat& input) {
  SF_INFO info{};
  info.format = format;
  info.channels = input.channels;
  info.samplerate = input.sampleRate;
  return sf_format_check(&info) != 0;
}

int IntegerSubtype(int bits, int major, const AudioFormat& input) {
  switch (bits) {
    case 8:
      // WAV holds 8 bits unsigned, most others signed.
      return Writable(major | SF_FORMAT_PCM_S8, input) ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_PCM_32;
    default: return 0;
  }
}

std::string ContainerName(int major) {
  SF_FORMAT_INFO info{};
  info.format = major;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "?";
  return info.name;
}

}  // namespace

std::string Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return Lower(name.substr(dot + 1));
}

int ContainerForType(std::string_view type) {
  const TypeName* t = FindType(type);
  return t ? t->major : 0;
}

std::string KnownTypes() {
  std::string out;
  for (const TypeName& t : TypeNames()) out += (out.empty() ? "" : ", ") + t.name;
  return out;
}

int ChooseOutputFormat(const std::string& output, const AudioFormat& input,
                       const FormatRequest& request) {
  if (request.bits != 0 && request.bits != 8 && request.bits != 16 && request.bits != 24 &&
      request.bits != 32)
    throw UsageError("-b " + std::to_string(request.bits) + ": sample widths are 8, 16, 24 and 32 bits");
  if (request.bits != 0 && request.asFloat)
    throw UsageError("-b and --float ask for two sample formats; give one of them");

  int major = input.format & SF_FORMAT_TYPEMASK;
  int implied = 0;
  if (!request.type.empty()) {
    const TypeName* t = FindType(request.type);
    if (!t)
      throw UsageError("unknown type \"" + request.type + "\" (-t); known types: " + KnownTypes());
    major = t->major;
    implied = t->subtype;
  } else if (const std::string extension = Extension(output); !extension.empty() && output != "-") {
    const TypeName* t = FindType(extension);
    if (!t)
      throw UsageError("output \"" + output + "\": unknown extension \"." + extension +
                       "\"; known types: " + KnownTypes() + " (or choose one with -t)");
    major = t->major;
    implied = t->subtype;
  }

  const int inputSubtype = input.format & SF_FORMAT_SUBMASK;
  const std::string container = ContainerName(major);
  std::vector<int> candidates;
  if (request.asFloat) {
    if (!Writable(major | SF_FORMAT_FLOAT, input))
      throw UsageError(container + " cannot hold 32-bit float samples (--float); "
                       "WAV, AIFF, CAF, W64 and AU can");
    return major | SF_FORMAT_FLOAT;
  }
  if (request.bits != 0) {
    const int subtype = IntegerSubtype(request.bits, major, input);
    if (!Writable(major | subtype, input))
      throw UsageError(container + " cannot hold " + std::to_string(request.bits) +
                       "-bit samples (-b)");
    return major | subtype;
  }
  if (implied != 0) candidates.push_back(implied);
  if (major == SF_FORMAT_OGG) {
    if (inputSubtype == SF_FORMAT_VORBIS || inputSubtype == SF_FORMAT_OPUS)
      candidates.push_back(inputSubtype);
    candidates.push_back(SF_FORMAT_VORBIS);
  }
  if (major == SF_FORMAT_MPEG) candidates.push_back(SF_FORMAT_MPEG_LAYER_III);
  candidates.push_back(inputSubtype);
  // The nearest the container holds: an integer width as it is, floats as
  // floats, then 24 and 16 bits.
  const int bits = IntegerBits(input.format);
  if (bits != 0) candidates.push_back(IntegerSubtype(bits, major, input));
  if (inputSubtype == SF_FORMAT_DOUBLE) candidates.push_back(SF_FORMAT_FLOAT);
  candidates.insert(candidates.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16});
  for (int subtype : candidates)
    if (Writable(major | subtype, input)) return major | subtype;
  throw UsageError(container + " cannot hold " + std::to_string(input.channels) + " channel(s) at " +
                   std::to_string(input.sampleRate) + " Hz");
}

}  // namespace kelbrin::tool
