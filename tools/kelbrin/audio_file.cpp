#include "tools/kelbrin/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tools/kelbrin/error.h"
#include "tools/kelbrin/formats.h"
#include "tools/kelbrin/output_file.h"

namespace kelbrin::tool {
namespace {

std::string LibraryMessage(SNDFILE* file) {
  std::string m = sf_strerror(file);
  if (m.rfind("Error : ", 0) == 0) m.erase(0, 8);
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
SNDFILE* OpenDuplicate(int fd, int mode, SF_INFO& info) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return OpenOwned(own, mode, info);
}

// Reads up to `size` bytes, retrying an interrupted read; -1 with errno set.
ssize_t ReadSome(int fd, char* data, size_t size) {
  for (;;) {
    const ssize_t got = read(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::string KeyOf(const struct stat& st) {
  return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Copies everything `from` gives into a new unnamed temporary file and
// returns it, at its start.
int Spool(int from, const std::string& name) {
  const int spool = OpenTemporaryFile("spool the input " + Quoted(name));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ReadSome(from, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      const int error = errno;
      close(spool);
      throw FileError("cannot read input " + Quoted(name) + ": " + std::strerror(error));
    }
    if (!WriteAll(spool, chunk, size_t(got))) {
      const int error = errno;
      close(spool);
      throw FileError("cannot read input " + Quoted(name) + ": " + TemporaryFolderProblem(error));
    }
  }
  lseek(spool, 0, SEEK_SET);
  return spool;
}

// The figure of a log line "data : 2130706440 (should be 81088)".
int64_t HeaderFigure(const std::string& line) {
  const size_t colon = line.find(':');
  return colon == std::string::npos ? 0 : std::strtoll(line.c_str() + colon + 1, nullptr, 10);
}

// A writer to a stream cannot know the length, and puts a placeholder in
// its place: sox 0x7ffff000 bytes of WAV data, 0x7f000000 of AIFF. Such a
// figure is no promise.
constexpr int64_t kStreamPlaceholderBytes = 0x7f000000;

}  // namespace

SNDFILE* OpenVirtualSound(SF_VIRTUAL_IO& io, int mode, SF_INFO& info, void* data) {
  const std::lock_guard<std::mutex> hold(opening);
  SNDFILE* file = sf_open_virtual(&io, mode, &info, data);
  openError = file ? 0 : sf_error(nullptr);
  openWhy = file ? std::string() : LibraryMessage(nullptr);
  return file;
}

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
  if (path == "-") {
    OpenOrRelease(STDIN_FILENO, false);
    return;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    throw FileError("cannot open input " + Quoted(path) + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    throw FileError("cannot open input " + Quoted(path) + ": it is a directory");
  // Opened here, once: the system's own reason is reported, and a FIFO
  // has one reader from its start (a first reader that closed it would
  // throw away what its writer had put in).
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot open input " + Quoted(path) + ": " + std::strerror(errno));
  OpenOrRelease(fd, true);
}

AudioReader::AudioReader(int fd, const std::string& name) : path_(name) { OpenOrRelease(fd, false); }

// A constructor that throws runs no destructor: what Open had opened before
// it refused the input is closed here.
void AudioReader::OpenOrRelease(int fd, bool ownsFd) {
  try {
    Open(fd, ownsFd);
  } catch (...) {
    Release();
    throw;
  }
}

void AudioReader::Release() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  if (position_ >= 0) close(position_);
  position_ = -1;
}

void AudioReader::Open(int fd, bool ownsFd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    if (ownsFd) close(fd);
    throw FileError("cannot open input " + Quoted(path_) + ": " + std::strerror(error));
  }
  if (S_ISREG(st.st_mode)) placeKey_ = KeyOf(st);
  int own = -1;
  if (S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0) {
    own = ownsFd ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 0);
  } else {
    // libsndfile reads many containers wrong from a stream (it cannot go
    // back to a chunk or look at the end), so it reads a copy.
    try {
      own = Spool(fd, path_);
    } catch (...) {
      if (ownsFd) close(fd);
      throw;
    }
    if (ownsFd) close(fd);
    spooled_ = true;
  }
  if (own < 0) throw FileError("cannot open input " + Quoted(path_) + ": " + std::strerror(errno));
  // A second descriptor on the same open file shows how far libsndfile has read.
  position_ = fcntl(own, F_DUPFD_CLOEXEC, 0);
  struct stat opened {};
  if (fstat(own, &opened) == 0) size_ = opened.st_size;

  SF_INFO info{};
  file_ = OpenOwned(own, SFM_READ, info);
  if (!file_) {
    const int error = openError;
    const std::string why = openWhy;
    if (path_ == "(stdin)")
      throw FileError("unsupported format: stdin is not an audio stream that libsndfile reads (" +
                      why + ")");
    if (error == SF_ERR_SYSTEM) throw FileError("cannot open input " + Quoted(path_) + ": " + why);
    throw FileError("unsupported format: input " + Quoted(path_) +
                    " is not an audio file that libsndfile reads (" + why + ")");
  }
  // An unknown length: libsndfile gives a huge count.
  const bool known = info.frames >= 0 && info.frames < SF_COUNT_MAX / 2;
  format_ = {info.format, info.channels, info.samplerate, known ? int64_t(info.frames) : 0, known};
  if (info.channels < 1 || info.channels > 2)
    throw FileError("input " + Quoted(path_) + " has " + std::to_string(info.channels) +
                    " channels; kelbrin renders mono or stereo files only");
  if (info.samplerate <= 0) throw FileError("input " + Quoted(path_) + " has no valid sample rate");
  // libsndfile shortens a data chunk that runs past the end of the file to
  // what is there, and notes the header's figure in its log.
  char log[8192] = {};
  sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? size_t(end - line) : std::strlen(line));
    if ((text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) &&
        text.find("(should be") != std::string::npos &&
        HeaderFigure(text) < kStreamPlaceholderBytes)
      headerLonger_ = true;
    if (!end) break;
    line = end + 1;
  }
}

// Ogg pages carry checksums; libsndfile notes in its log the bytes it
// skipped over and the holes they left, and then ends the stream there.
void AudioReader::CheckLog() {
  if ((format_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) return;
  char log[8192] = {};
  sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
  const std::string text = log;
  if (text.find("reports a hole") != std::string::npos ||
      text.find("Corrupted bitstream") != std::string::npos)
    Damaged(framesRead_, "pages of the Ogg stream are corrupt");
}

void AudioReader::Damaged(int64_t frame, const std::string& why) const {
  throw FileError("input " + Quoted(path_) + " is damaged: reading stopped at frame " +
                  std::to_string(frame) + " (" + why + ")");
}

std::string AudioReader::TruncationNote(int64_t framesRead) const {
  if (format_.frames > framesRead)
    return "input " + Quoted(path_) + " is truncated: its header promises " +
           std::to_string(format_.frames) + " frames, " + std::to_string(framesRead) +
           " were there and were rendered";
  if (headerLonger_ || endedEarly_)
    return "input " + Quoted(path_) + " is truncated: its header promises more than it holds; " +
           "the " + std::to_string(framesRead) + " frames found were rendered";
  return "";
}

AudioReader::~AudioReader() { Release(); }

int AudioReader::Read(float* samples, int frames) {
  if (ended_) return 0;
  const sf_count_t got = sf_readf_float(file_, samples, frames);
  if (got < 0) Damaged(framesRead_, LibraryMessage(file_));
  if (sf_error(file_) != SF_ERR_NO_ERROR) {
    // A decoder that fails where the file's bytes end has met a file cut
    // short; anywhere before, damaged data.
    const off_t at = lseek(position_, 0, SEEK_CUR);
    if (at < size_) Damaged(framesRead_ + got, LibraryMessage(file_));
    ended_ = true;
    endedEarly_ = true;
  } else if (got == 0) {
    ended_ = true;
    CheckLog();
  }
  // Exact: a power-of-two scale of a float.
  const int64_t count = int64_t(got) * format_.channels;
  for (int64_t i = 0; i < count; ++i) samples[i] = static_cast<float>(double(samples[i]) * kFullScale);
  framesRead_ += got;
  return static_cast<int>(got);
}

namespace {

// The code of a sample format in a streamed header: WAV's format tag or
// AU's encoding; 0 when that container is not streamed in it.
int StreamCode(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
      switch (subtype) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32: return 1;  // WAVE_FORMAT_PCM
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return 3;  // WAVE_FORMAT_IEEE_FLOAT
        default: return 0;
      }
    case SF_FORMAT_AU:
      switch (subtype) {
        case SF_FORMAT_ULAW: return 1;
        case SF_FORMAT_PCM_S8: return 2;
        case SF_FORMAT_PCM_16: return 3;
        case SF_FORMAT_PCM_24: return 4;
        case SF_FORMAT_PCM_32: return 5;
        case SF_FORMAT_FLOAT: return 6;
        case SF_FORMAT_DOUBLE: return 7;
        case SF_FORMAT_ALAW: return 27;
        default: return 0;
      }
    default: return 0;
  }
}

int BytesPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 1;
  }
}

void PutLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void PutBig(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The unknown lengths sox writes to a stream: WAV's largest round size,
// AU's "unknown".
constexpr uint32_t kWavStreamDataBytes = 0x7ffff000;
constexpr uint32_t kAuUnknownBytes = 0xffffffff;

}  // namespace

bool StreamsAsMade(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_RAW || major == SF_FORMAT_OGG || StreamCode(format) != 0;
}

AudioWriter::AudioWriter(int fd, const std::string& name, const AudioFormat& format)
    : name_(name), format_(format.format) {
  // A constructor that throws runs no destructor: what Open opened is closed here.
  try {
    Open(fd, format);
  } catch (...) {
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (spool_ >= 0) close(spool_);
    spool_ = -1;
    throw;
  }
}

void AudioWriter::Open(int fd, const AudioFormat& format) {
  channels_ = format.channels;
  sampleRate_ = format.sampleRate;
  integerBits_ = IntegerBits(format.format);
  maxFrames_ = MaxFrames(format.format, format.channels);
  SF_INFO info{};
  info.format = format.format;
  info.channels = format.channels;
  info.samplerate = format.sampleRate;
  if (!sf_format_check(&info))
    throw FileError("cannot write output " + Quoted(name_) + " as " + FormatName(format.format) +
                    ": libsndfile cannot write that format");
  const int subtype = format.format & SF_FORMAT_SUBMASK;
  // Only floats hold what lies past full scale; the other encoders take
  // it for garbage (or worse), so it is held there.
  clampToFullScale_ =
      integerBits_ == 0 && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
  fd_ = fd;
  const bool stream = lseek(fd, 0, SEEK_CUR) < 0;  // a pipe, FIFO, socket or terminal
  if (stream && StreamsAsMade(format.format)) {
    route_ = OutputRoute::kStreamed;
    if (StreamCode(format.format) != 0) {
      WriteStreamHeader(fd, format.format);
      // The samples after it as raw data of the container's byte order.
      const int endian =
          (format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
      OpenLibrary(fd, SF_FORMAT_RAW | subtype | (subtype == SF_FORMAT_PCM_U8 ? 0 : endian));
      maxFrames_ = INT64_MAX;  // the header promises nothing
      return;
    }
  } else if (stream) {
    // WAV, AIFF and CAF finish their headers at the end, FLAC its stream
    // information: the whole file goes to a temporary file first, then to
    // the stream in order, the same bytes a regular file would hold.
    route_ = OutputRoute::kSpooled;
    spool_ = OpenTemporaryFile("spool the output " + Quoted(name_));
    target_ = fd;
    fd_ = spool_;
  }
  OpenLibrary(fd_, format.format);
  // No PEAK chunk: it carries the time of writing, and the same render
  // should give the same bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const int major = format.format & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_AIFF && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)) {
    // libsndfile wrote a header with a PEAK chunk on opening; the shorter
    // one without it would leave the end of the first behind as audio.
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const off_t dataStart = lseek(fd_, 0, SEEK_CUR);
    if (dataStart > 0 && ftruncate(fd_, dataStart) != 0) WriteFailed(errno);
  }
  // A WAV of unknown length is written as RF64 that stays plain WAV
  // below 4 GiB.
  if (major == SF_FORMAT_RF64) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // Floats written to a format with a fixed range are held at its limits
  // rather than wrapped.
  if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE)
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void AudioWriter::OpenLibrary(int fd, int format) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels_;
  info.samplerate = sampleRate_;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    through_.fd = fd;
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* d) {
      struct stat st {};
      return fstat(static_cast<Descriptor*>(d)->fd, &st) == 0 ? sf_count_t(st.st_size) : -1;
    };
    io.seek = [](sf_count_t offset, int whence, void* d) {
      return sf_count_t(lseek(static_cast<Descriptor*>(d)->fd, off_t(offset), whence));
    };
    io.read = [](void* to, sf_count_t count, void* d) {
      return sf_count_t(
          ReadSome(static_cast<Descriptor*>(d)->fd, static_cast<char*>(to), size_t(count)));
    };
    io.write = [](const void* from, sf_count_t count, void* d) {
      auto* out = static_cast<Descriptor*>(d);
      if (out->error != 0) return sf_count_t(0);
      if (!WriteAll(out->fd, static_cast<const char*>(from), size_t(count))) {
        out->error = errno;
        return sf_count_t(0);
      }
      return count;
    };
    io.tell = [](void* d) {
      return sf_count_t(lseek(static_cast<Descriptor*>(d)->fd, 0, SEEK_CUR));
    };
    file_ = OpenVirtualSound(io, SFM_WRITE, info, &through_);
  } else {
    file_ = OpenDuplicate(fd, SFM_WRITE, info);
  }
  if (!file_)
    throw FileError("cannot write output " + Quoted(name_) + " as " + FormatName(format_) + ": " +
                    openWhy);
}

void AudioWriter::WriteStreamHeader(int fd, int format) {
  const int code = StreamCode(format);
  const int bytes = BytesPerSample(format);
  std::string h;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    h += "RIFF";
    PutLittle(h, kWavStreamDataBytes + 36, 4);
    h += "WAVEfmt ";
    PutLittle(h, 16, 4);
    PutLittle(h, uint32_t(code), 2);
    PutLittle(h, uint32_t(channels_), 2);
    PutLittle(h, uint32_t(sampleRate_), 4);
    PutLittle(h, uint32_t(sampleRate_) * uint32_t(channels_ * bytes), 4);
    PutLittle(h, uint32_t(channels_ * bytes), 2);
    PutLittle(h, uint32_t(8 * bytes), 2);
    h += "data";
    PutLittle(h, kWavStreamDataBytes, 4);
  } else {
    h += ".snd";
    PutBig(h, 28, 4);  // the header and four bytes of empty annotation
    PutBig(h, kAuUnknownBytes, 4);
    PutBig(h, uint32_t(code), 4);
    PutBig(h, uint32_t(sampleRate_), 4);
    PutBig(h, uint32_t(channels_), 4);
    PutBig(h, 0, 4);
  }
  if (!WriteAll(fd, h.data(), h.size())) WriteFailed(errno);
}

AudioWriter::~AudioWriter() {
  if (file_) sf_close(file_);
  if (spool_ >= 0) close(spool_);
}

// libsndfile says "Unspecified internal error" for a full disk under an
// encoder, or the system's words; the system's own reason, where it gave
// one, says more, and for the temporary file, where.
void AudioWriter::WriteFailed(int error) const {
  const std::string what = "cannot write output " + Quoted(name_) + ": ";
  if (spool_ >= 0 && error != 0 && error != EPIPE)
    throw FileError(what + TemporaryFolderProblem(error));
  struct statvfs space {};
  if (error == 0 && fstatvfs(fd_, &space) == 0 && space.f_bavail == 0) error = ENOSPC;
  if (error == ENOSPC || error == EDQUOT)
    throw FileError(what + std::strerror(error) + " (the disk it is written to is full)");
  if (error == EFBIG)
    throw FileError(what + std::strerror(error) + " (larger than this process may write)");
  if (error != 0) throw FileError(what + std::strerror(error));
  const std::string library = file_ ? LibraryMessage(file_) : LibraryMessage(nullptr);
  if (library.find("Unspecified internal error") != std::string::npos)
    throw FileError(what + "the " + FormatName(format_) +
                    " encoder failed (libsndfile: " + library + ")");
  throw FileError(what + library);
}

void AudioWriter::Write(const float* samples, int frames) {
  if (written_ + frames > maxFrames_)
    throw FileError("cannot write output " + Quoted(name_) + ": it grew past the largest " +
                    FormatName(format_ & SF_FORMAT_TYPEMASK) + " file (" +
                    std::to_string(maxFrames_) + " frames); write W64, CAF, RF64 or FLAC instead");
  const size_t count = size_t(frames) * size_t(channels_);
  sf_count_t written = 0;
  errno = 0;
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
    for (size_t i = 0; i < count; ++i) {
      float v = static_cast<float>(double(samples[i]) / kFullScale);
      if (clampToFullScale_) v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
      floats_[i] = v;
    }
    written = sf_writef_float(file_, floats_.data(), frames);
  }
  if (written != frames) WriteFailed(errno);
  if (through_.error != 0) WriteFailed(through_.error);
  written_ += frames;
}

// An MP3 holds at least one frame of its own; a FLAC file libsndfile
// leaves empty when no sample came, and it is then written here as FLAC's
// encoder writes it for none: the marker and the stream information.
void AudioWriter::WriteEmptyFile() {
  const int major = format_ & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_MPEG)
    throw FileError("cannot write output " + Quoted(name_) +
                    " as MP3: the input is empty, and an MP3 file holds at least one frame; "
                    "choose another container (WAV, FLAC and Ogg can be empty)");
  if (major != SF_FORMAT_FLAC) return;
  struct stat st {};
  if (fstat(fd_, &st) == 0 && st.st_size > 0) return;
  const uint64_t bits = uint64_t(IntegerBits(format_));
  std::string f = "fLaC";
  PutBig(f, 0x80000000u | 34u, 4);  // the last metadata block, STREAMINFO, 34 bytes
  PutBig(f, 4096, 2);               // smallest and largest block
  PutBig(f, 4096, 2);
  PutBig(f, 0, 3);  // frame sizes unknown
  PutBig(f, 0, 3);
  // Rate (20 bits), channels - 1 (3), bits - 1 (5), 36 bits of samples: none.
  PutBig(f, (uint64_t(sampleRate_) << 44) | (uint64_t(channels_ - 1) << 41) | ((bits - 1) << 36),
         8);
  // The MD5 of no audio.
  static const unsigned char kEmptyMd5[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                              0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  f.append(reinterpret_cast<const char*>(kEmptyMd5), sizeof kEmptyMd5);
  if (lseek(fd_, 0, SEEK_SET) != 0 || !WriteAll(fd_, f.data(), f.size())) WriteFailed(errno);
}

void AudioWriter::CopySpool() {
  if (lseek(spool_, 0, SEEK_SET) != 0) WriteFailed(errno);
  char chunk[65536];
  for (;;) {
    const ssize_t got = ReadSome(spool_, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) WriteFailed(errno);
    if (!WriteAll(target_, chunk, size_t(got))) {
      const int error = errno;
      close(spool_);
      spool_ = -1;  // the stream's error, not the temporary folder's
      WriteFailed(error);
    }
  }
}

void AudioWriter::Close() {
  SNDFILE* file = file_;
  file_ = nullptr;
  errno = 0;
  if (sf_close(file) != 0) WriteFailed(errno);
  if (through_.error != 0) WriteFailed(through_.error);
  if (written_ == 0) WriteEmptyFile();
  if (spool_ >= 0) CopySpool();
}

}  // namespace kelbrin::tool
