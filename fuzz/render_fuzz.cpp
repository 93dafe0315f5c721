// Coverage-guided fuzzing of kelbrin's render path: the input's bytes after
// a short header of options are an audio file of any container, rendered
// with Render() as the command line would, with the options fuzzed (output
// container and sample format, block size, alignment, no output, pictures,
// parameter settings).
//
// The file is never named: it lives in a memfd that Render reads through
// its descriptor (and the fuzzer's own count through /proc/self/fd).
// Outputs go to a folder of the fuzzer's own (in /dev/shm where it exists),
// made at start and removed at exit. Besides the sanitizers, every render is
// checked:
//   - it ends normally or with a ToolError (the errors kelbrin reports to
//     its user); any other exception is a finding;
//   - after a failure the output folder is empty: no output, no picture, no
//     temporary file;
//   - after a success the folder holds exactly the output and the pictures
//     asked for, and the output reads back (libsndfile) with the input's
//     channels and exactly the input's frame count, counted by reading the
//     input with libsndfile directly.
//
// Header (bytes from the front; a missing byte reads as 0), then the file:
//   0  flags: bit 0 no-align, 1 analyzer picture, 2 report picture (1 and 2
//      only together with bit 3), 3 pictures allowed, 4 no output, 5 float,
//      bits 6-7 with byte 1's top bit an integer width
//   1  output type: index into the known types, or (past them) a name
//      without an extension; bit 7 picks the width 0/8/16/24/32/12 by bits
//      6-7 of byte 0 and bit 6 of byte 1
//   2-3 block size, little-endian, taken modulo 8194 (0 and 8193 are invalid)
//   4  picture width: 0 the default, else 15 + the byte
//   5  settings: count (low 2 bits); then per setting a parameter and a byte
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "machine/info.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/formats.h"
#include "tools/kelbrin/render.h"

namespace {

namespace fs = std::filesystem;
using namespace kelbrin::tool;

// Outputs that read back with another length than the input's (known
// faults of the writers, reported for mending): IMA and MS ADPCM and GSM
// 6.10 are padded to whole blocks of the codec's (505 frames of IMA ADPCM
// come back as 2041 or 4089 above 11 kHz, 1600 of GSM as 1920); 8-bit PVF
// below 10 Hz one frame shorter. While true, outputs that read back in these
// ways pass. Set it to false once they keep their length.
constexpr bool kKnownPaddedOutputs = true;

bool KnownPadding(int format, int rate, int64_t in, int64_t out) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_IMA_ADPCM || subtype == SF_FORMAT_MS_ADPCM ||
      subtype == SF_FORMAT_GSM610)
    return out > in && out - in < 8192;
  return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_PVF && subtype == SF_FORMAT_PCM_S8 &&
         rate < 10 && out == in - 1;
}

// libsndfile's reader of a truncated SDS file gives a number of frames that
// depends on the size of the reads (16384 in reads of 4096 frames, 16392 in
// reads of 8366): a known fault of the reader, reported. While true, the
// frames rendered from an SDS input may differ from the count by less than a
// packet of 120 (and an SDS output read back from what was rendered), and
// any other output is compared with what was rendered.
constexpr bool kKnownSdsReadSizes = true;

// Work budget of one input: frames through the machine, weighted by the
// cost of small blocks and of the lossy encoders; larger inputs are
// counted, then skipped.
constexpr int64_t kMaxFrames = 1 << 16;

bool Lossy(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
}

// The output folder, for removal on every way out: exit, a failed check, a
// sanitizer's report.
char workDir[4096];

extern "C" void RemoveWorkDir() {
  if (!workDir[0]) return;
  std::error_code ec;
  fs::remove_all(workDir, ec);
  workDir[0] = 0;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "render_fuzz: %s\n", what.c_str());
  RemoveWorkDir();
  std::abort();
}

// Folders of earlier runs that ended without removing theirs (killed, timed
// out): "kelbrin_render_fuzz.PID.XXXXXX" of a process that is gone.
void RemoveOrphans(const std::string& parent) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(parent, ec)) {
    const std::string name = e.path().filename().string();
    const std::string prefix = "kelbrin_render_fuzz.";
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::atol(name.c_str() + prefix.size());
    if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
  }
}

struct Place {
  std::string dir;    // the output folder, empty between renders
  int memfd = -1;     // the input
  std::string input;  // its name under /proc/self/fd
  std::vector<std::string> types;

  Place() {
    // In memory where there is a tmpfs: a render syncs its output.
    const std::string parent = fs::is_directory("/dev/shm") ? "/dev/shm" : ".";
    RemoveOrphans(parent);
    std::string pattern = parent + "/kelbrin_render_fuzz." + std::to_string(getpid()) + ".XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (!made) Fail("cannot make the output folder");
    dir = fs::absolute(made).string();
    if (dir.size() >= sizeof workDir) Fail("the output folder's path is too long");
    std::memcpy(workDir, dir.c_str(), dir.size() + 1);
    __sanitizer_set_death_callback(RemoveWorkDir);
    memfd = memfd_create("render_fuzz_input", MFD_CLOEXEC);
    if (memfd < 0) Fail("memfd_create failed");
    input = "/proc/self/fd/" + std::to_string(memfd);
    const std::string known = KnownTypes();
    for (size_t at = 0; at <= known.size();) {
      size_t end = known.find(", ", at);
      if (end == std::string::npos) end = known.size();
      if (end > at) types.push_back(known.substr(at, end - at));
      at = end + 2;
    }
  }
  ~Place() { RemoveWorkDir(); }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      names.insert(e.path().filename().string());
    return names;
  }
  void Clear() const {
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) fs::remove(e.path());
  }
};

Place& ThePlace() {
  static Place place;
  return place;
}

struct Count {
  bool opened = false;
  int channels = 0;
  int64_t frames = 0;
  bool overBudget = false;
  AudioFormat format;
};

// The frames libsndfile reads from a file, to the end or past `limit`. A
// raw file needs its format, channels and rate given.
Count CountFrames(const std::string& path, int64_t limit, const SF_INFO& raw = {}) {
  Count c;
  SF_INFO info = raw;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return c;
  c.opened = true;
  c.channels = info.channels;
  c.format = {info.format, info.channels, info.samplerate, 0};
  if (info.channels >= 1 && info.channels <= 64) {
    std::vector<float> buffer(size_t(4096) * size_t(info.channels));
    for (;;) {
      const sf_count_t got = sf_readf_float(f, buffer.data(), 4096);
      if (got <= 0) break;
      c.frames += got;
      if (c.frames > limit) {
        c.overBudget = true;
        break;
      }
    }
  }
  sf_close(f);
  return c;
}

std::string Names(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += " " + n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 12;
  uint8_t h[kHeader] = {};
  std::memcpy(h, data, std::min(size, kHeader));
  const uint8_t* file = size > kHeader ? data + kHeader : data + size;
  const size_t fileSize = size > kHeader ? size - kHeader : 0;

  Place& place = ThePlace();
  if (ftruncate(place.memfd, 0) != 0 ||
      (fileSize > 0 && pwrite(place.memfd, file, fileSize, 0) != ssize_t(fileSize)))
    Fail("cannot write the input into the memfd");

  RenderJob job;
  job.input = place.input;  // names it in messages
  job.inputDescriptor = place.memfd;
  job.align = (h[0] & 1) == 0;
  const bool pictures = (h[0] & 8) != 0;
  job.noOutput = (h[0] & 16) != 0;
  job.format.asFloat = (h[0] & 32) != 0;
  if (h[1] & 128) {
    constexpr int kWidths[8] = {0, 8, 16, 24, 32, 12, 0, 16};
    job.format.bits = kWidths[((h[0] >> 6) & 3) | ((h[1] >> 4) & 4)];
  }
  const size_t typePick = h[1] & 63;
  std::string extension;
  if (typePick < place.types.size()) extension = "." + place.types[typePick];
  const std::string outputName = "out" + extension;
  if (!job.noOutput) job.output = place.dir + "/" + outputName;
  job.block = int((h[2] | (h[3] << 8)) % 8194);
  job.pictureWidth = h[4] == 0 ? 0 : 15 + h[4];
  std::set<std::string> expected;
  if (!job.noOutput) expected.insert(outputName);
  if (pictures && (h[0] & 2)) {
    job.analyzerPicture = place.dir + "/analyzer.png";
    expected.insert("analyzer.png");
  }
  if (pictures && (h[0] & 4)) {
    job.reportPicture = place.dir + "/report.png";
    expected.insert("report.png");
  }
  for (int k = 0; k < (h[5] & 3); ++k) {
    const int index = h[6 + 2 * k] % kelbrin::kParameterCount;
    const kelbrin::ParameterInfo& p = kelbrin::kParameters[index];
    const int span = p.maxValue - p.minValue + 1;
    job.settings.emplace_back(index, p.minValue + h[7 + 2 * k] % span);
  }

  // Small blocks cost a call each; keep one input's time bounded.
  const int64_t weight = job.block >= 64 ? 1 : 64 / std::max(job.block, 1);
  const Count in = CountFrames(place.input, kMaxFrames / weight);
  if (in.overBudget) return 0;
  int outputFormat = 0;
  if (in.opened && !job.noOutput) {
    try {
      outputFormat = ChooseOutputFormat(job.output, in.format, job.format);
    } catch (const ToolError&) {
      // Render refuses it too.
    }
  }
  if (Lossy(outputFormat) && in.frames * weight * 8 > kMaxFrames) return 0;

  if (lseek(place.memfd, 0, SEEK_SET) != 0) Fail("cannot rewind the memfd");
  bool rendered = false;
  RenderSummary summary;
  try {
    summary = Render(job);
    rendered = true;
  } catch (const ToolError&) {
  } catch (const std::exception& e) {
    Fail(std::string("Render threw something other than a ToolError: ") + e.what());
  }

  const std::set<std::string> left = place.Entries();
  if (!rendered) {
    if (!left.empty()) Fail("a failed render left files behind:" + Names(left));
    return 0;
  }
  if (left != expected)
    Fail("a render left" + Names(left) + " where" + Names(expected) + " belong");
  if (!in.opened) Fail("rendered an input that libsndfile does not open");
  const bool sds = (in.format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SDS;
  const bool knownSds = kKnownSdsReadSizes && sds && std::llabs(summary.frames - in.frames) < 120;
  if (summary.frames != in.frames && !knownSds)
    Fail("rendered " + std::to_string(summary.frames) + " frames of an input of " +
         std::to_string(in.frames));
  if (!job.noOutput) {
    SF_INFO raw{};
    if ((summary.outputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
      raw = {0, in.format.sampleRate, in.channels, summary.outputFormat, 0, 0};
    const Count out = CountFrames(job.output, in.frames + (int64_t(1) << 20), raw);
    if (!out.opened) Fail("the output " + outputName + " does not open");
    if (out.channels != in.channels)
      Fail("the output " + outputName + " has " + std::to_string(out.channels) + " channels");
    const int64_t made = summary.frames;
    const bool sdsOut = (summary.outputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_SDS;
    if (out.frames != made &&
        !(kKnownPaddedOutputs &&
          KnownPadding(summary.outputFormat, in.format.sampleRate, made, out.frames)) &&
        !(kKnownSdsReadSizes && sdsOut && std::llabs(out.frames - made) < 120))
      Fail("the output " + outputName + " reads back " + std::to_string(out.frames) +
           " frames of " + std::to_string(made));
  }
  place.Clear();
  return 0;
}
