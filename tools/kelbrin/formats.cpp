/*
 * Chooses the libsndfile format word of an output and checks that its container can hold the
 * render's length and sample rate. ChooseOutputFormat settles the container from the requested
 * type, the file's extension or the input, then has ChooseSampleFormat find an encoding that
 * libsndfile accepts there. FitLength and CheckRateKept take a format word chosen beforehand: the
 * first may exchange a WAV for RF64, the second writes and rereads a tiny file in memory. The
 * output file itself is not touched here, and refusals are thrown as usage errors.
 */
#include "tools/kelbrin/formats.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/kelbrin/audio_file.h"
#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

struct TypeName {
  // Kept in lower case: FindType lowers the name it looks for but not this one.
  std::string name;
  int major;
  int subtype;  // a sample format the name implies (Opus, MP3), or 0
  bool aifc = false;  // AIFF written as AIFC whatever the samples
};

// The cast to unsigned char matters for bytes above 127, as in UTF-8 names: tolower is undefined
// for negative values other than EOF.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// libsndfile's own extensions, the first container for each winning (WAV
// over NIST and WAVEX, MAT4 over MAT5), and the usual other names.
const std::vector<TypeName>& TypeNames() {
  // Built once, on first use; C++ makes the initialisation of a local static wait for other
  // threads. The list does not change afterwards, so pointers into it stay valid.
  static const std::vector<TypeName> names = [] {
    std::vector<TypeName> list = {
        {"aif", SF_FORMAT_AIFF, 0}, {"aifc", SF_FORMAT_AIFF, 0, true},
        {"ogg", SF_FORMAT_OGG, 0},  {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
        {"snd", SF_FORMAT_AU, 0},   {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    };
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      // The field carries the index in and comes back holding the format word.
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension)
        continue;
      // SD2 keeps its header in a resource fork, which files here lack.
      if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2) continue;
      const std::string extension = Lower(info.extension);
      // The fixed names above count as known too, so a library entry with the same extension adds
      // no second one.
      const bool known = std::any_of(list.begin(), list.end(),
                                     [&](const TypeName& t) { return t.name == extension; });
      if (!known) list.push_back({extension, info.format & SF_FORMAT_TYPEMASK, 0});
    }
    // The order serves the list KnownTypes prints; FindType scans from the start and needs no
    // sorting.
    std::sort(list.begin(), list.end(),
              [](const TypeName& a, const TypeName& b) { return a.name < b.name; });
    return list;
  }();
  return names;
}

// Letter case is ignored. The result points into the static table, or is nullptr for an unknown
// name.
const TypeName* FindType(std::string_view type) {
  const std::string name = Lower(type);
  for (const TypeName& t : TypeNames())
    if (t.name == name) return &t;
  return nullptr;
}

// The answer depends on the channels as well as the format word: GSM 6.10 in a WAV passes for mono
// but not for stereo.
bool Writable(int format, const AudioFormat& input) {
  SF_INFO info{};
  info.format = format;
  info.channels = input.channels;
  info.samplerate = input.sampleRate;
  return sf_format_check(&info) != 0;
}

int IntegerSubtype(int bits, int major, const AudioFormat& input) {
  switch (bits) {
    // Signed is tried first. If the container takes neither, the unsigned subtype comes back and
    // the caller's own Writable test turns it down.
    case 8:
      // WAV holds 8 bits unsigned, most others signed.
      return Writable(major | SF_FORMAT_PCM_S8, input) ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_PCM_32;
    default: return 0;
  }
}

// The largest bits one sample takes in an encoding, block headers
// included; 64 where it is not known.
int MaxBitsPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DPCM_8: return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_DPCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_40:
    // The codes themselves take 4 or 5 bits; the rest is room for block headers.
    case SF_FORMAT_NMS_ADPCM_32: return 6;
    case SF_FORMAT_GSM610:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24: return 4;
    case SF_FORMAT_DWVW_12: return 16;
    case SF_FORMAT_DWVW_16: return 20;
    case SF_FORMAT_DWVW_24: return 28;
    // Doubles land here and take exactly 64. For any other encoding a figure that is too large
    // only lowers MaxFrames, so the error is on the side of refusing early.
    default: return 64;
  }
}

// Bytes of audio a container's sizes can count: WAV, AIFF and AU count
// them in 32 unsigned bits, the others of their kind in 31; what is left
// of 4 GiB beside the largest header libsndfile writes.
int64_t ContainerByteLimit(int major) {
  constexpr int64_t kHeaderRoom = 4096;
  switch (major) {
    case SF_FORMAT_CAF:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_RAW:
    // INT64_MAX means no limit worth checking. MaxFrames gives FLAC its own limit before it gets
    // here.
    case SF_FORMAT_FLAC: return INT64_MAX;
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU: return (int64_t(1) << 32) - 1 - kHeaderRoom;
    default: return (int64_t(1) << 31) - 1 - kHeaderRoom;
  }
}

std::string Gigabytes(double bytes) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f GB", bytes / 1e9);
  return s;
}

// A file in memory for libsndfile's virtual I/O.
struct MemoryFile {
  std::vector<char> bytes;
  // May stand past the end after a seek; reading there gives 0 bytes, and writing there fills the
  // gap with zeros.
  sf_count_t at = 0;
};

// The lambdas capture nothing, so they convert to the plain function pointers libsndfile wants;
// the MemoryFile reaches them through the void pointer.
SF_VIRTUAL_IO MemoryIo() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* m) { return sf_count_t(static_cast<MemoryFile*>(m)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* m) {
    auto* f = static_cast<MemoryFile*>(m);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? f->at
                                                 : sf_count_t(f->bytes.size());
    // Held at 0 from below but not at the size from above.
    f->at = std::max<sf_count_t>(0, base + offset);
    return f->at;
  };
  io.read = [](void* to, sf_count_t count, void* m) {
    auto* f = static_cast<MemoryFile*>(m);
    const sf_count_t size = sf_count_t(f->bytes.size());
    // When the position is past the end, size - at is negative, and the outer max turns that into
    // 0 bytes.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->at));
    if (n > 0) std::memcpy(to, f->bytes.data() + f->at, size_t(n));
    f->at += n;
    return n;
  };
  io.write = [](const void* from, sf_count_t count, void* m) {
    auto* f = static_cast<MemoryFile*>(m);
    // Writing inside the existing bytes replaces them without changing the size, as when a header
    // is rewritten after the audio.
    if (size_t(f->at + count) > f->bytes.size()) f->bytes.resize(size_t(f->at + count));
    std::memcpy(f->bytes.data() + f->at, from, size_t(count));
    f->at += count;
    return count;
  };
  io.tell = [](void* m) { return static_cast<MemoryFile*>(m)->at; };
  return io;
}

// The sample format in container `major`: what the request asks, else
// the one the name implies, else the input's or the nearest the container
// holds.
int ChooseSampleFormat(int major, int implied, const AudioFormat& input,
                       const FormatRequest& request) {
  int inputSubtype = input.format & SF_FORMAT_SUBMASK;
  // AIFF's 8 bits are signed; unsigned ones it writes as an AIFC that
  // sox and others cannot read.
  if (major == SF_FORMAT_AIFF && inputSubtype == SF_FORMAT_PCM_U8) inputSubtype = SF_FORMAT_PCM_S8;
  const std::string container = ContainerName(major);
  // Subtypes in order of preference; only requests without --float or -b get this far. An explicit
  // request is met exactly or refused, never replaced by a neighbour.
  std::vector<int> candidates;
  if (request.asFloat) {
    if (!Writable(major | SF_FORMAT_FLOAT, input))
      throw UsageError(container +
                       " cannot hold 32-bit float samples (--float); "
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
  // First, so that a name such as "opus" wins even when the input is Vorbis.
  if (implied != 0) candidates.push_back(implied);
  if (major == SF_FORMAT_OGG) {
    // An Ogg output keeps the input's codec when it is one of these two; any other input, such as
    // 24-bit FLAC, becomes Vorbis.
    if (inputSubtype == SF_FORMAT_VORBIS || inputSubtype == SF_FORMAT_OPUS)
      candidates.push_back(inputSubtype);
    candidates.push_back(SF_FORMAT_VORBIS);
  }
  if (major == SF_FORMAT_MPEG) candidates.push_back(SF_FORMAT_MPEG_LAYER_III);
  candidates.push_back(inputSubtype);
  // The nearest the container holds: an integer width as it is, floats as
  // floats, then 24 and 16 bits.
  if (const int bits = IntegerBits(input.format); bits != 0)
    candidates.push_back(IntegerSubtype(bits, major, input));
  // Reached only where the container refuses doubles, since the input's own subtype stands earlier
  // in the list.
  if (inputSubtype == SF_FORMAT_DOUBLE) candidates.push_back(SF_FORMAT_FLOAT);
  candidates.insert(candidates.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16});
  // The first that fits wins. A 32-bit float WAV going to FLAC fails as float and becomes 24-bit;
  // an unsigned 8-bit WAV fails as unsigned and becomes signed 8-bit.
  for (int subtype : candidates)
    if (Writable(major | subtype, input)) return major | subtype;
  throw UsageError(container + " cannot hold " + std::to_string(input.channels) +
                   " channel(s) at " + std::to_string(input.sampleRate) + " Hz");
}

}  // namespace

// Takes a bare container or a whole format word, as the mask drops the subtype.
std::string ContainerName(int major) {
  SF_FORMAT_INFO info{};
  info.format = major & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "?";
  return info.name;
}

int64_t MaxFrames(int format, int channels) {
  const int major = format & SF_FORMAT_TYPEMASK;
  // FLAC's stream header counts the samples of a channel in 36 bits.
  if (major == SF_FORMAT_FLAC) return (int64_t(1) << 36) - 1;
  const int64_t bytes = ContainerByteLimit(major);
  // Tested before the multiplication by 8 below, which would overflow.
  if (bytes == INT64_MAX) return INT64_MAX;
  // 16-bit stereo WAV: (4294967295 - 4096) * 8 / (16 * 2) = 1073740799 frames, about 6.8 hours at
  // 44100 Hz. A channel count of 0 is treated as 1 to avoid dividing by zero.
  return bytes * 8 / (int64_t(MaxBitsPerSample(format)) * std::max(channels, 1));
}

int FitLength(const std::string& output, int format, int channels, int64_t frames, bool known) {
  const int major = format & SF_FORMAT_TYPEMASK;
  // Only the container is exchanged; the encoding and byte order stay.
  const int rf64 = SF_FORMAT_RF64 | (format & (SF_FORMAT_SUBMASK | SF_FORMAT_ENDMASK));
  const bool wav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
  SF_INFO info{};
  info.format = rf64;
  info.channels = channels;
  // A placeholder: the question is whether RF64 takes this encoding and channel count.
  info.samplerate = 44100;
  const bool rf64Holds = wav && sf_format_check(&info);
  // Without a length there is nothing to compare, so a WAV goes to RF64 in advance where that is
  // possible, and other formats pass unchecked.
  if (!known) return rf64Holds ? rf64 : format;
  if (frames <= MaxFrames(format, channels)) return format;
  // 2000000000 frames of 16-bit stereo exceed the 1073740799 a WAV can count, so it becomes RF64.
  // The same render as AU goes on to the error, which reports about 8.00 GB.
  if (rf64Holds) return rf64;
  // Computed in double, so that a huge frame count cannot overflow an integer product.
  const double bytes = double(frames) * channels * MaxBitsPerSample(format) / 8.0;
  const int64_t most = MaxFrames(format, channels);
  throw UsageError("output " + Quoted(output) + " would hold " + std::to_string(frames) +
                   " frames (about " + Gigabytes(bytes) + "), more than " + ContainerName(major) +
                   " can count (" + std::to_string(most) +
                   " frames); choose a container that can "
                   "hold them: W64, CAF, RF64 or FLAC (-t)");
}

// Some containers cannot store every rate exactly, and writing does not necessarily fail then. The
// rate that counts is the one a reader gets back, so a short file is written to memory, reopened
// and compared.
void CheckRateKept(const std::string& output, int format, int channels, int rate) {
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) return;  // a raw file stores no rate
  MemoryFile memory;
  SF_VIRTUAL_IO io = MemoryIo();
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* file = OpenVirtualSound(io, SFM_WRITE, info, &memory);
  if (!file) return;  // the writer itself will say why
  const std::vector<float> silence(size_t(channels) * 64, 0.0f);
  sf_writef_float(file, silence.data(), 64);
  sf_close(file);
  // The writer leaves the position wherever it last wrote; the reader has to start at the header.
  memory.at = 0;
  // The zero format makes libsndfile recognise the container by its header. Only raw files need a
  // format given for reading, and those returned at the top.
  SF_INFO back{};
  file = OpenVirtualSound(io, SFM_READ, back, &memory);
  if (!file) return;  // nothing to compare; no refusal on a guess
  sf_close(file);
  if (back.samplerate != rate)
    throw UsageError(ContainerName(format) + " cannot keep " + std::to_string(rate) + " Hz: " +
                     Quoted(output) + " would play at " + std::to_string(back.samplerate) +
                     " Hz; choose another container (WAV, FLAC, AIFF, CAF, ...)");
}

// Only the part after the last slash counts, so "a.b/song" has no extension. Neither has ".wav",
// whose dot comes first; "song.WAV" gives "wav".
std::string Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return Lower(name.substr(dot + 1));
}

// 0 stands for an unknown type, as no container has that value.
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

  // The input's container stands unless -t or, failing that, the output's extension names another.
  // Output to "-" without -t therefore keeps it.
  int major = input.format & SF_FORMAT_TYPEMASK;
  int implied = 0;
  bool aifc = false;
  if (!request.type.empty()) {
    const TypeName* t = FindType(request.type);
    if (!t)
      throw UsageError("unknown type \"" + request.type + "\" (-t); known types: " + KnownTypes());
    major = t->major;
    implied = t->subtype;
    aifc = t->aifc;
  } else if (const std::string extension = Extension(output); !extension.empty() && output != "-") {
    const TypeName* t = FindType(extension);
    if (!t)
      throw UsageError("output \"" + output + "\": unknown extension \"." + extension +
                       "\"; known types: " + KnownTypes() + " (or choose one with -t)");
    major = t->major;
    implied = t->subtype;
    aifc = t->aifc;
  }
  // An extensible WAV (channel mask, exact bit depth) stays one in a WAV.
  if (major == SF_FORMAT_WAV && (input.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX)
    major = SF_FORMAT_WAVEX;
  // Stays 0 when the extensible WAV cannot meet the request. The error is swallowed for that
  // container alone and the plain WAV tried next, so an error that still reaches the user names
  // WAV.
  int chosen = 0;
  try {
    chosen = ChooseSampleFormat(major, implied, input, request);
  } catch (const ToolError&) {
    if (major != SF_FORMAT_WAVEX) throw;
  }
  if (major == SF_FORMAT_WAVEX && (chosen == 0 || !Writable(chosen, input)))
    chosen = ChooseSampleFormat(SF_FORMAT_WAV, implied, input, request);
  // libsndfile writes AIFC for every encoding but big-endian integers;
  // little-endian ones are AIFC's 'sowt'. 8-bit AIFC it writes only as
  // unsigned 'raw ', which few read: 8 bits stay plain AIFF.
  const int bits = IntegerBits(chosen);
  // With -t aifc, 24-bit samples get the little-endian flag, which makes libsndfile write AIFC.
  // Floats have 0 integer bits and pass unchanged, being AIFC already.
  if (aifc && bits >= 16 && Writable(chosen | SF_ENDIAN_LITTLE, input))
    return chosen | SF_ENDIAN_LITTLE;
  return chosen;
}

}  // namespace kelbrin::tool
