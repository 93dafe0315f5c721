#include "tools/kelbrin/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

std::string LibraryMessage(SNDFILE* file) {
  std::string m = sf_strerror(file);
  while (!m.empty() && (m.back() == '.' || m.back() == ' ' || m.back() == '\n')) m.pop_back();
  return m;
}

std::string FormatInfoName(int format, int command) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return "unknown";
  return info.name;
}

// libsndfile keeps the reason an open failed in one place for the whole
// process: renders in parallel open in turn, and each thread keeps its own
// last reason.
std::mutex opening;
thread_local int openError = 0;
thread_local std::string openWhy;

SNDFILE* OpenFd(int fd, int mode, SF_INFO& info, int closeFd) {
  const std::lock_guard<std::mutex> hold(opening);
  SNDFILE* file = sf_open_fd(fd, mode, &info, closeFd);
  openError = file ? 0 : sf_error(nullptr);
  openWhy = file ? std::string() : LibraryMessage(nullptr);
  return file;
}

// libsndfile on `own`, a descriptor it owns and closes from then on, also
// when the open fails. (It keeps it open only when it cannot allocate its
// own state; closing the number then could close a file that another
// thread has opened under it meanwhile, so it is left.)
SNDFILE* OpenOwned(int own, int mode, SF_INFO& info) { return OpenFd(own, mode, info, SF_TRUE); }

// libsndfile on a duplicate of `fd`, so that the caller's descriptor stays
// open whatever happens.
SNDFILE* OpenForWriting(int fd, SF_INFO& info) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return OpenOwned(own, SFM_WRITE, info);
}

}  // namespace

std::string FormatName(int format) {
  return FormatInfoName(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
         FormatInfoName(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
}

int IntegerBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
  }
}

int32_t QuantizeSample(float sample, int bits) {
  if (std::isnan(sample)) return 0;
  // 32768 full scale is 2^(bits - 1) steps of the stored width.
  const double steps = std::ldexp(double(sample), bits - 16);
  const double top = std::ldexp(1.0, bits - 1);
  if (steps >= top - 1.0) return static_cast<int32_t>(top - 1.0);
  if (steps <= -top) return static_cast<int32_t>(-top);
  return static_cast<int32_t>(std::nearbyint(steps));
}

AudioReader::AudioReader(const std::string& path) : path_(path == "-" ? "(stdin)" : path) {
  SF_INFO info{};
  if (path == "-") {
    file_ = OpenFd(STDIN_FILENO, SFM_READ, info, SF_FALSE);
    if (!file_)
      throw FileError("unsupported format: stdin is not an audio stream that libsndfile reads (" +
                      openWhy + ")");
  } else {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
      throw FileError("cannot open input " + Quoted(path) + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
      throw FileError("cannot open input " + Quoted(path) + ": it is a directory");

    // Opened here, once: the system's own reason is reported, and a FIFO
    // has one reader from its start (a first reader that closed it would
    // throw away what its writer had put in).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw FileError("cannot open input " + Quoted(path) + ": " + std::strerror(errno));

    file_ = OpenOwned(fd, SFM_READ, info);
    if (!file_) {
      const int error = openError;
      const std::string why = openWhy;
      if (error == SF_ERR_SYSTEM)
        throw FileError("cannot open input " + Quoted(path) + ": " + why);
      throw FileError("unsupported format: input " + Quoted(path) +
                      " is not an audio file that libsndfile reads (" + why + ")");
    }
  }
  // A stream's length may be unknown; libsndfile then gives a huge count.
  const bool known = info.frames > 0 && info.frames < SF_COUNT_MAX / 2;
  format_ = {info.format, info.channels, info.samplerate, known ? int64_t(info.frames) : 0};
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file_);
    file_ = nullptr;
    throw FileError("input " + Quoted(path_) + " has " + std::to_string(info.channels) +
                    " channels; kelbrin renders mono or stereo files only");
  }
  if (info.samplerate <= 0) {
    sf_close(file_);
    file_ = nullptr;
    throw FileError("input " + Quoted(path_) + " has no valid sample rate");
  }
  // libsndfile shortens a data chunk that runs past the end of the file to
  // what is there, and notes the header's figure in its log.
  char log[8192] = {};
  sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? size_t(end - line) : std::strlen(line));
    if ((text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) &&
        text.find("(should be") != std::string::npos)
      headerLonger_ = true;
    if (!end) break;
    line = end + 1;
  }
}

std::string AudioReader::TruncationNote(int64_t framesRead) const {
  if (format_.frames > framesRead)
    return "input " + Quoted(path_) + " is truncated: its header promises " +
           std::to_string(format_.frames) + " frames, " + std::to_string(framesRead) +
           " were there and were rendered";
  if (headerLonger_)
    return "input " + Quoted(path_) + " is truncated: its header promises more than it holds; " +
           "the " + std::to_string(framesRead) + " frames found were rendered";
  return "";
}

AudioReader::~AudioReader() {
  if (file_) sf_close(file_);
}

int AudioReader::Read(float* samples, int frames) {
  const sf_count_t got = sf_readf_float(file_, samples, frames);
  if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
    throw FileError("cannot read input " + Quoted(path_) + ": " + LibraryMessage(file_));
  // Exact: a power-of-two scale of a float.
  const int64_t count = int64_t(got) * format_.channels;
  for (int64_t i = 0; i < count; ++i) samples[i] = static_cast<float>(double(samples[i]) * kFullScale);
  return static_cast<int>(got);
}

AudioWriter::AudioWriter(int fd, const std::string& name, const AudioFormat& format)
    : name_(name), channels_(format.channels), integerBits_(IntegerBits(format.format)) {
  SF_INFO info{};
  info.format = format.format;
  info.channels = format.channels;
  info.samplerate = format.sampleRate;
  if (!sf_format_check(&info))
    throw FileError("cannot write output " + Quoted(name) + " as " + FormatName(format.format) +
                    ": libsndfile cannot write that format");
  // A pipe or a FIFO cannot take back what was written: WAV, AIFF and CAF
  // finish their headers at the end, FLAC its stream information. So a
  // stream gets the whole file written to an unnamed temporary file first,
  // then copied to it in order, the same bytes a regular file would hold.
  const bool stream = lseek(fd, 0, SEEK_CUR) < 0;  // a pipe, FIFO, socket or terminal
  if (stream) {
    spool_ = std::tmpfile();
    if (!spool_)
      throw FileError("cannot write output " + Quoted(name) + ": no temporary file: " +
                      std::strerror(errno));
    target_ = fd;
  }
  file_ = OpenForWriting(stream ? fileno(spool_) : fd, info);
  if (!file_)
    throw FileError("cannot write output " + Quoted(name) + " as " + FormatName(format.format) +
                    ": " + openWhy);
  // No PEAK chunk: it carries the time of writing, and the same render
  // should give the same bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Floats written to a format with a fixed range are held at its limits
  // rather than wrapped.
  const int subtype = format.format & SF_FORMAT_SUBMASK;
  if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE)
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
  if (file_) sf_close(file_);
  if (spool_) std::fclose(spool_);
}

void AudioWriter::Write(const float* samples, int frames) {
  const size_t count = size_t(frames) * size_t(channels_);
  sf_count_t written = 0;
  if (integerBits_ > 0) {
    // libsndfile's int interface takes the sample in the top bits of 32.
    integers_.resize(count);
    const int shift = 32 - integerBits_;
    for (size_t i = 0; i < count; ++i)
      integers_[i] = static_cast<int32_t>(
          static_cast<uint32_t>(QuantizeSample(samples[i], integerBits_)) << shift);
    written = sf_writef_int(file_, integers_.data(), frames);
  } else {
    floats_.resize(count);
    for (size_t i = 0; i < count; ++i)
      floats_[i] = static_cast<float>(double(samples[i]) / kFullScale);
    written = sf_writef_float(file_, floats_.data(), frames);
  }
  if (written != frames)
    throw FileError("cannot write output " + Quoted(name_) + ": " + LibraryMessage(file_));
}

void AudioWriter::Close() {
  SNDFILE* file = file_;
  file_ = nullptr;
  if (sf_close(file) != 0)
    throw FileError("cannot write output " + Quoted(name_) + ": " + LibraryMessage(nullptr));
  if (!spool_) return;
  const int from = fileno(spool_);
  if (lseek(from, 0, SEEK_SET) != 0)
    throw FileError("cannot write output " + Quoted(name_) + ": " + std::strerror(errno));
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(from, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("cannot write output " + Quoted(name_) + ": " + std::strerror(errno));
    }
    for (ssize_t at = 0; at < got;) {
      const ssize_t put = write(target_, chunk + at, size_t(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0)
        throw FileError("cannot write output " + Quoted(name_) + ": " + std::strerror(errno));
      at += put;
    }
  }
}

}  // namespace kelbrin::tool
