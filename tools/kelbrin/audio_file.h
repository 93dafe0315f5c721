// Audio files through libsndfile, in the machine's sample units: full scale
// is 32768, so a 16-bit file's sample values pass unchanged.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/shaper.h"  // kFullScale

namespace kelbrin::tool {

// What a file holds: libsndfile's format word (major format | subtype),
// channels, sample rate in Hz and length in frames.
struct AudioFormat {
  int format = 0;
  int channels = 0;
  int sampleRate = 0;
  int64_t frames = 0;
};

// Human-readable name of a format word, such as "WAV (Microsoft), Signed 16 bit PCM".
std::string FormatName(int format);

class AudioReader {
 public:
  // Opens `path`; throws a file error for a missing, unreadable or
  // unrecognised file and for more than two channels.
  // "-" reads stdin, whose container libsndfile recognises by its header.
  explicit AudioReader(const std::string& path);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const AudioFormat& Format() const { return format_; }
  // Reads up to `frames` interleaved frames in sample units; returns the
  // number read, 0 at the end.
  int Read(float* samples, int frames);
  // After the last read: a warning when the file held fewer frames than
  // its header promised, else "".
  std::string TruncationNote(int64_t framesRead) const;
  // The input's name for messages: its path, or "(stdin)".
  const std::string& Name() const { return path_; }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  AudioFormat format_;  // frames 0 when a stream does not say
  bool headerLonger_ = false;
};

class AudioWriter {
 public:
  // Writes to an open descriptor, which stays open; `name` is the target's
  // name for messages. Throws a file error when libsndfile cannot write
  // that format. A pipe or FIFO gets the file through a temporary file,
  // copied to it on Close.
  AudioWriter(int fd, const std::string& name, const AudioFormat& format);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Writes interleaved frames in sample units. Integer formats are rounded
  // to the nearest step of their own width and held at their limits.
  void Write(const float* samples, int frames);
  // Finishes the header; throws if anything failed.
  void Close();

 private:
  std::string name_;
  SNDFILE* file_ = nullptr;
  int channels_ = 0;
  int integerBits_ = 0;  // 8..32 for integer PCM written as such, 0 otherwise
  std::FILE* spool_ = nullptr;  // the temporary file for a stream, or null
  int target_ = -1;             // the stream the spool is copied to
  std::vector<int32_t> integers_;
  std::vector<float> floats_;
};

// The sample width of an integer PCM subtype that is written through
// libsndfile's int interface (bits 8, 16, 24, 32), or 0 for every other one.
int IntegerBits(int format);

// One sample in units of 32768 full scale, as the integer of `bits` width
// it is stored as: rounded to nearest, held at the limits; NaN gives 0.
int32_t QuantizeSample(float sample, int bits);

}  // namespace kelbrin::tool
