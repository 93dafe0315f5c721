// Audio files through libsndfile, in the machine's sample units: full scale
// is 32768, so a 16-bit file's sample values pass unchanged.
//
// Reading: an input that cannot seek (a pipe, FIFO, terminal or device) is
// copied into an unnamed temporary file as it arrives and read from there,
// so that every container reads as it does from disk. Damage inside a file
// is an error naming the frame; a file that merely ends early is rendered
// as far as it goes, with a warning.
//
// Writing: a regular file is written by libsndfile in place; a stream gets
// WAV and AU with a header of unknown length (as sox writes them), raw and
// Ogg as they are made, and every other container through an unnamed
// temporary file copied to it at the end. Samples past full scale are held
// there for every encoding but floats.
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
  bool framesKnown = true;  // false: the length is unknown (frames is then 0)
};

// Human-readable name of a format word, such as "WAV (Microsoft), Signed 16 bit PCM".
std::string FormatName(int format);

// sf_open_virtual under the lock that every open of the tool takes:
// libsndfile keeps the reason an open failed in one place for the whole
// process, and renders in parallel must each read their own.
SNDFILE* OpenVirtualSound(SF_VIRTUAL_IO& io, int mode, SF_INFO& info, void* data);

class AudioReader {
 public:
  // Opens `path`; throws a file error for a missing, unreadable or
  // unrecognised file and for more than two channels.
  // "-" reads stdin, whose container libsndfile recognises by its header.
  explicit AudioReader(const std::string& path);
  // Reads the open descriptor `fd` (left open), named `name` in messages:
  // a file in memory (memfd_create), an unnamed file, or a stream.
  AudioReader(int fd, const std::string& name);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const AudioFormat& Format() const { return format_; }
  // Reads up to `frames` interleaved frames in sample units; returns the
  // number read, 0 at the end. Throws a file error, naming the frame, when
  // the data inside the file are damaged.
  int Read(float* samples, int frames);
  // After the last read: a warning when the file held fewer frames than
  // its header promised, else "".
  std::string TruncationNote(int64_t framesRead) const;
  // The input's name for messages: its path, or "(stdin)".
  const std::string& Name() const { return path_; }
  // Whether the input came through a stream and was read from a copy.
  bool Spooled() const { return spooled_; }
  // The device and inode of a regular file that was opened, as PlaceKey
  // gives them; "" for a stream or device, which no output can replace.
  const std::string& PlaceKeyOfInput() const { return placeKey_; }

 private:
  void Open(int fd, bool ownsFd);
  void OpenOrRelease(int fd, bool ownsFd);  // Open, closing what it opened if it throws
  void Release();
  void CheckLog();
  [[noreturn]] void Damaged(int64_t frame, const std::string& why) const;

  std::string path_;
  SNDFILE* file_ = nullptr;
  AudioFormat format_;
  int position_ = -1;  // a duplicate of libsndfile's descriptor, to ask its offset
  int64_t size_ = 0;   // bytes of the file libsndfile reads
  int64_t framesRead_ = 0;
  bool ended_ = false;  // the decoder stopped where the file ends
  bool spooled_ = false;
  bool headerLonger_ = false;
  bool endedEarly_ = false;  // a stream of packets that stops without its end
  std::string placeKey_;
};

// How an output reaches its file.
enum class OutputRoute {
  kFile,      // a regular file, written in place by libsndfile
  kStreamed,  // a stream, written in order as the render goes
  kSpooled,   // a stream, through a temporary file copied to it at the end
};

class AudioWriter {
 public:
  // Writes to an open descriptor, which stays open; `name` is the target's
  // name for messages. Throws a file error when libsndfile cannot write
  // that format.
  AudioWriter(int fd, const std::string& name, const AudioFormat& format);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Writes interleaved frames in sample units. Integer formats are rounded
  // to the nearest step of their own width and held at their limits; every
  // other encoding but floats is held at full scale.
  void Write(const float* samples, int frames);
  // Finishes the file; throws if anything failed.
  void Close();
  OutputRoute Route() const { return route_; }

 private:
  void Open(int fd, const AudioFormat& format);
  void OpenLibrary(int fd, int format);
  void WriteStreamHeader(int fd, int format);
  [[noreturn]] void WriteFailed(int error) const;
  void WriteEmptyFile();
  void CopySpool();

  std::string name_;
  SNDFILE* file_ = nullptr;
  int format_ = 0;
  int channels_ = 0;
  int sampleRate_ = 0;
  int integerBits_ = 0;  // 8..32 for integer PCM written as such, 0 otherwise
  bool clampToFullScale_ = false;
  OutputRoute route_ = OutputRoute::kFile;
  int fd_ = -1;            // where libsndfile writes (the target or the spool)
  int spool_ = -1;         // the temporary file for a stream, or -1
  int target_ = -1;        // the stream the spool is copied to
  int64_t written_ = 0;    // frames
  int64_t maxFrames_ = 0;  // the most the container's header can count
  // libsndfile's MP3 encoder drops the errors of its writes: it writes
  // through these, which keep them.
  struct Descriptor {
    int fd = -1;
    int error = 0;
  } through_;
  std::vector<int32_t> integers_;
  std::vector<float> floats_;
};

// Whether a format is written to a stream as it is made (WAV and AU with a
// header of unknown length, raw, Ogg) rather than through a temporary file.
bool StreamsAsMade(int format);

// The sample width of an integer PCM subtype that is written through
// libsndfile's int interface (bits 8, 16, 24, 32), or 0 for every other one.
int IntegerBits(int format);

// One sample in units of 32768 full scale, as the integer of `bits` width
// it is stored as: rounded to nearest, held at the limits; NaN gives 0.
int32_t QuantizeSample(float sample, int bits);

}  // namespace kelbrin::tool
