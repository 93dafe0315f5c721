// Which container and sample format a render writes: the container follows
// the output's name (or -t), the sample format the input's where the
// container can hold it (or -b, --float).
#pragma once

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

// Every type name ContainerForType knows, sorted, comma-separated.
std::string KnownTypes();

// The format word for writing `output`. The container: the request's type;
// else the output name's extension; else, for a name without one (a device,
// a FIFO, stdout "-"), the input's. Throws a usage error for an unknown type
// or extension (naming the known ones), for bits other than 8/16/24/32,
// and when the container cannot hold the samples asked for.
int ChooseOutputFormat(const std::string& output, const AudioFormat& input,
                       const FormatRequest& request);

}  // namespace kelbrin::tool
