// Which container and sample format a render writes: the container follows
// the output's name (or -t), the sample format the input's where the
// container can hold it (or -b, --float).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/kelbrin/audio_file.h"

namespace kelbrin::tool {

struct FormatRequest {
  std::string type;      // container by name ("wav", "flac", ...); "" to follow the file name
  int bits = 0;          // integer sample width 8, 16, 24 or 32; 0 to keep the input's
  bool asFloat = false;  // 32-bit float samples
};

// The lower-case extension of a path's last component, without the dot, or "".
std::string Extension(std::string_view path);

// libsndfile's major format for a type name or extension ("wav", "aif",
// "flac", "ogg", "opus", "mp3", ...), or 0 when it names none.
int ContainerForType(std::string_view type);

// Every type name ContainerForType knows, sorted, comma-separated: the
// containers libsndfile writes here (not SD2, which needs a resource fork).
std::string KnownTypes();

// libsndfile's name of a major format: "WAV (Microsoft)".
std::string ContainerName(int major);

// The most frames of `channels` channels a file of `format` can count:
// WAV, AIFF and AU have 32-bit sizes, FLAC 36 bits of samples; CAF, W64,
// RF64, Ogg, MP3 and raw have no limit a file reaches.
int64_t MaxFrames(int format, int channels);

// The format to write `frames` frames of `channels` channels in: a WAV
// past its 4 GiB becomes RF64, and a WAV of unknown length (`known`
// false) RF64 that libsndfile keeps plain WAV below 4 GiB; any other
// container too small is refused with a usage error naming the size and
// containers that can hold it.
int FitLength(const std::string& output, int format, int channels, int64_t frames, bool known);

// Throws a usage error when a file of `format` would not keep `rate`
// (HTK, SDS and VOC store a sample period, WVE one rate only): written
// and read back in memory, the rate must come back as it went in.
void CheckRateKept(const std::string& output, int format, int channels, int rate);

// The format word for writing `output`. The container: the request's type;
// else the output name's extension; else, for a name without one (a device,
// a FIFO, stdout "-"), the input's. Throws a usage error for an unknown type
// or extension (naming the known ones), for bits other than 8/16/24/32,
// and when the container cannot hold the samples asked for. An extensible
// WAV input stays extensible in a WAV, 8 bits in AIFF are signed (AIFF's
// own), and ".aifc" writes AIFC (integers as little-endian 'sowt').
int ChooseOutputFormat(const std::string& output, const AudioFormat& input,
                       const FormatRequest& request);

}  // namespace kelbrin::tool
