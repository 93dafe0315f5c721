// What the renderer reads and writes: inputs through pipes, FIFOs and stdin
// read as from disk; outputs streamed or spooled; damaged files refused;
// every encoding held at full scale; containers that cannot keep the rate,
// the length or the owner; empty inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tools/kelbrin/render.h"

namespace kelbrin {
namespace {

using testing::Audio;
using testing::ReadAudio;
using testing::RunLimits;
using testing::RunTool;
using testing::ScratchDir;

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The drum-like test signal as 16-bit samples in the top bits of 32.
std::vector<int32_t> Signal(int frames, int channels, int rate) {
  std::vector<int32_t> top;
  for (int32_t s : testing::TestSignal16(frames, channels, rate)) top.push_back(s * 65536);
  return top;
}

bool HaveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// Renders `input` into a float WAV `output` in `dir` with the defaults;
// the samples the machine made, exactly.
Audio RenderToFloat(const ScratchDir &dir, const std::string &input, const std::string &output,
                    const RunLimits &limits = {}) {
  const auto run = RunTool({"render", input, output, "-q", "--float"}, dir.Path(), limits);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return ReadAudio(dir / output);
}

// One file in each container that sox writes and libsndfile reads, made by
// sox from the same WAV; through a pipe (sox's own stream and `cat` of the
// file), a FIFO and stdin, each renders as the file does from disk.
TEST(Inputs, EveryContainerReadsThroughAPipeAsFromDisk) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  ScratchDir dir;
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                     Signal(30000, 2, 44100));
  const Audio fromWav = RenderToFloat(dir, "in.wav", "wav.wav");
  ASSERT_EQ(fromWav.Frames(), 30000);
  // Containers whose stream sox writes whole and as 16 bits (sox finishes
  // CAF and W64 streams wrong: they read so from disk too, and are compared
  // so; 8SVX holds 8 bits). No dither (-D), so that two conversions agree.
  const struct {
    const char *type;
    bool soxStreamWhole;
  } containers[] = {{"wav", true},   {"aiff", true}, {"aifc", true}, {"au", true},
                    {"caf", false},  {"w64", false}, {"flac", true}, {"ogg", true},
                    {"ircam", true}, {"nist", true}, {"paf", true},  {"8svx", false}};
  for (const auto &c : containers) {
    SCOPED_TRACE(c.type);
    const std::string t = c.type;
    ASSERT_EQ(
        std::system(("sox -D '" + (dir / "in.wav") + "' '" + (dir / ("c." + t)) + "'").c_str()), 0);
    const Audio disk = RenderToFloat(dir, "c." + t, "disk.wav");
    ASSERT_GT(disk.Frames(), 0);
    RunLimits piped;
    piped.stdinCommand = "cat c." + t;
    EXPECT_TRUE(RenderToFloat(dir, "-", "cat.wav", piped).floats == disk.floats);
    // The real thing: sox writing into the pipe as it converts.
    ASSERT_EQ(std::system(("sox -D '" + (dir / "in.wav") + "' -t " + t + " - | cat > '" +
                           (dir / ("stream." + t)) + "'")
                              .c_str()),
              0);
    piped.stdinCommand = "sox -D in.wav -t " + t + " -";
    const Audio stream = RenderToFloat(dir, "-", "stream.wav", piped);
    EXPECT_TRUE(stream.floats == RenderToFloat(dir, "stream." + t, "stream-disk.wav").floats);
    if (c.soxStreamWhole && t != "ogg") {
      EXPECT_TRUE(stream.floats == fromWav.floats);
    }
    if (c.soxStreamWhole || t == "8svx") {
      EXPECT_EQ(stream.Frames(), 30000);
    }
    std::filesystem::remove(dir / ("stream." + t));
  }
  // A FIFO and stdin of a FLAC, which libsndfile cannot read from a stream.
  const Audio flacDisk = RenderToFloat(dir, "c.flac", "flac.wav");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  std::thread writer([&] {
    const int fd = open((dir / "fifo").c_str(), O_WRONLY);
    const std::string bytes = testing::ReadBytes(dir / "c.flac");
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += size_t(put);
    }
    close(fd);
  });
  const Audio fifo = RenderToFloat(dir, "fifo", "fifo.wav");
  writer.join();
  EXPECT_TRUE(fifo.floats == flacDisk.floats);
  RunLimits fromFile;
  fromFile.stdinPath = dir / "c.flac";
  EXPECT_TRUE(RenderToFloat(dir, "-", "stdin.wav", fromFile).floats == flacDisk.floats);
}

// A stream is copied into TMPDIR as it arrives; a folder too small for it
// is named in the error, and nothing is written.
class SmallFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "small");
    if (geteuid() != 0 || mount("tmpfs", (dir_ / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "mounting a small folder needs root";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount((dir_ / "small").c_str());
  }
  ScratchDir dir_;
  bool mounted_ = false;
};

TEST_F(SmallFolder, AFullTemporaryFolderIsNamed) {
  testing::WriteInts(dir_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                     Signal(44100, 2, 44100));
  RunLimits limits;
  limits.environment = {"TMPDIR=" + (dir_ / "small")};
  limits.stdinCommand = "cat in.wav";
  const auto input = RunTool({"render", "-", "out.wav"}, dir_.Path(), limits);
  EXPECT_EQ(input.exitCode, 1);
  EXPECT_TRUE(
      Contains(input.err, "the temporary folder \"" + (dir_ / "small") + "\" (TMPDIR) is full"))
      << input.err;
  EXPECT_FALSE(testing::Exists(dir_ / "out.wav"));
  limits.stdinCommand.clear();
  limits.stdoutPipe = true;  // FLAC's header is finished last: spooled
  const auto output = RunTool({"render", "in.wav", "-", "-t", "flac"}, dir_.Path(), limits);
  EXPECT_EQ(output.exitCode, 1);
  EXPECT_TRUE(
      Contains(output.err, "the temporary folder \"" + (dir_ / "small") + "\" (TMPDIR) is full"))
      << output.err;
  EXPECT_EQ(output.out, "");
}

// A full disk under an encoder that libsndfile reports as "Unspecified
// internal error" (Ogg), or not at all (MP3), is the full disk.
TEST_F(SmallFolder, AFullDiskIsSaidSoForEveryEncoder) {
  testing::WriteInts(dir_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                     Signal(48000 * 20, 2, 48000));
  for (const char *name :
       {"small/out.ogg", "small/out.opus", "small/out.mp3", "small/out.flac", "small/out.wav"}) {
    SCOPED_TRACE(name);
    const auto run = RunTool({"render", "in.wav", name}, dir_.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
    EXPECT_FALSE(Contains(run.err, "Unspecified internal error")) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "small"));
  }
}

// Stdin that is the output file, and stdout that is the input file, are
// refused like names of the input.
TEST(Inputs, StdinOrStdoutThatIsTheOtherFileIsRefused) {
  ScratchDir dir;
  testing::WriteInts(dir / "same.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                     Signal(2000, 1, 44100));
  const std::string before = testing::ReadBytes(dir / "same.wav");
  RunLimits in;
  in.stdinPath = dir / "same.wav";
  const auto stdinRun = RunTool({"render", "-", "same.wav"}, dir.Path(), in);
  EXPECT_EQ(stdinRun.exitCode, 2);
  EXPECT_TRUE(Contains(stdinRun.err, "output \"same.wav\" is the input file (stdin)"))
      << stdinRun.err;
  RunLimits out;
  out.stdoutPath = dir / "same.wav";
  const auto stdoutRun = RunTool({"render", "same.wav", "-"}, dir.Path(), out);
  EXPECT_EQ(stdoutRun.exitCode, 2);
  EXPECT_TRUE(Contains(stdoutRun.err, "stdout is the input file \"same.wav\"")) << stdoutRun.err;
  EXPECT_TRUE(testing::ReadBytes(dir / "same.wav") == before);
}

// The 32-bit big-endian word at `at`.
uint32_t Big32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}

// Into a pipe, WAV and AU come with a header of unknown length, raw and
// Ogg as made: each has the samples of the same render into a file. The
// report says which way the output went.
TEST(Outputs, APipeGetsWhatStreamsAsItRenders) {
  ScratchDir dir;
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                     Signal(20000, 2, 44100));
  const struct {
    const char *type;
    const char *route;
    bool sameBytes;
  } cases[] = {{"wav", "streamed", false}, {"au", "streamed", false}, {"ogg", "streamed", false},
               {"raw", "streamed", true},  {"flac", "spooled", true}, {"caf", "spooled", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    const std::string t = c.type;
    RunLimits intoPipe;
    intoPipe.stdoutPipe = true;
    const auto piped = RunTool({"render", "in.wav", "-", "-t", t}, dir.Path(), intoPipe);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(Contains(piped.err, std::string("output ") + c.route)) << piped.err;
    const auto file = RunTool({"render", "in.wav", "file." + t, "-q"}, dir.Path());
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const std::string fileBytes = testing::ReadBytes(dir / ("file." + t));
    if (c.sameBytes) {
      EXPECT_TRUE(piped.out == fileBytes) << piped.out.size() << " vs " << fileBytes.size();
      continue;
    }
    if (t == "au") {  // the data size: unknown
      EXPECT_EQ(Big32(piped.out, 8), 0xffffffffu);
    }
    testing::WriteBytes(dir / ("piped." + t), piped.out);
    const Audio got = ReadAudio(dir / ("piped." + t));
    EXPECT_EQ(got.Frames(), 20000);
    EXPECT_TRUE(got.floats == ReadAudio(dir / ("file." + t)).floats);
  }
}

// A FLAC, Ogg Vorbis or Opus file with 2000 bytes overwritten in its middle
// stops the render with an error naming the file and the frame, and
// leaves an existing output as it was; the same file cut short there
// renders what it holds, with a warning.
TEST(Inputs, DamageIsAnErrorAndTruncationAWarning) {
  ScratchDir dir;
  const struct {
    const char *name;
    int format;
    int rate;
  } cases[] = {{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
               {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
               {"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    testing::WriteInts(dir / name, c.format, 2, c.rate, Signal(c.rate * 4, 2, c.rate));
    std::string bytes = testing::ReadBytes(dir / name);
    const size_t middle = bytes.size() / 2;
    std::string damaged = bytes;
    for (size_t i = 0; i < 2000; ++i) damaged[middle + i] = char((i * 37 + 11) & 0xff);
    testing::WriteBytes(dir / ("damaged-" + name), damaged);
    testing::WriteBytes(dir / "old.wav", "an earlier render");
    const auto run = RunTool({"render", "damaged-" + name, "old.wav"}, dir.Path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "\"damaged-" + name + "\"")) << run.err;
    EXPECT_TRUE(Contains(run.err, "damaged") || Contains(run.err, "malformed")) << run.err;
    EXPECT_EQ(testing::ReadBytes(dir / "old.wav"), "an earlier render");
    if (name == "in.flac") {
      EXPECT_TRUE(Contains(run.err, "is damaged: reading stopped at frame ")) << run.err;
      testing::WriteBytes(dir / "cut.flac", bytes.substr(0, middle));
      const auto cut = RunTool({"render", "cut.flac", "cut.wav"}, dir.Path());
      EXPECT_EQ(cut.exitCode, 0) << cut.err;
      EXPECT_TRUE(Contains(cut.err, "warning: input \"cut.flac\" is truncated")) << cut.err;
      const int64_t frames = ReadAudio(dir / "cut.wav").Frames();
      EXPECT_GT(frames, 44100 * 4 / 4);
      EXPECT_LT(frames, 44100 * 4);
    }
  }
}

// The width of an integer PCM encoding, 0 for the others.
int IntegerPcmBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
  }
}

// Every encoding libsndfile writes, with the signal 24 dB too loud: the
// output equals the machine's float render held at full scale and written
// in that encoding (as integer PCM is clipped), and nothing crashes.
TEST(Outputs, EveryEncodingIsHeldAtFullScale) {
  const struct {
    const char *name;
    int format;
  } encodings[] = {
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
      {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
      {"16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW},
      {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW},
      {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
      {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM},
      {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610},
      {"g721.wav", SF_FORMAT_WAV | SF_FORMAT_G721_32},
      {"g723-24.au", SF_FORMAT_AU | SF_FORMAT_G723_24},
      {"g723-40.au", SF_FORMAT_AU | SF_FORMAT_G723_40},
      {"nms16.wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_16},
      {"nms24.wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_24},
      {"nms32.wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_32},
      {"dwvw16.aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16},
      {"dwvw24.aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_24},
      {"dpcm8.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_8},
      {"dpcm16.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16},
      {"alac16.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16},
      {"alac20.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_20},
      {"alac24.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_24},
      {"alac32.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_32},
      {"16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  ScratchDir dir;
  // The table holds every encoding that some container writes, but VOX,
  // which only raw files hold (and kelbrin does not read raw), and DWVW 12,
  // which libsndfile reads back as no frames at all.
  int subtypes = 0;
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
  int majors = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
  for (int i = 0; i < subtypes; ++i) {
    SF_FORMAT_INFO sub{};
    sub.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &sub, sizeof sub);
    if (sub.format == SF_FORMAT_FLOAT || sub.format == SF_FORMAT_DOUBLE ||
        sub.format == SF_FORMAT_VOX_ADPCM || sub.format == SF_FORMAT_DWVW_12)
      continue;
    bool writable = false;
    for (int m = 0; m < majors && !writable; ++m) {
      SF_FORMAT_INFO major{};
      major.format = m;
      sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
      SF_INFO info{};
      info.format = major.format | sub.format;
      info.channels = 1;
      info.samplerate = 8000;
      if (major.format == SF_FORMAT_RAW || major.format == SF_FORMAT_SD2 || !sf_format_check(&info))
        continue;
      // Some pass the check and still cannot be written (MPEG layers I and II).
      const std::string probe = dir / (std::string("probe.") + major.extension);
      SNDFILE *f = sf_open(probe.c_str(), SFM_WRITE, &info);
      writable = f != nullptr;
      if (f) sf_close(f);
      std::filesystem::remove(probe);
    }
    const bool listed = std::any_of(std::begin(encodings), std::end(encodings), [&](const auto &e) {
      return (e.format & SF_FORMAT_SUBMASK) == sub.format;
    });
    EXPECT_TRUE(!writable || listed) << sub.name;
  }

  const int rate = 8000;
  std::vector<float> sine(4000);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = float(0.5 * std::sin(6.283185307179586 * 440.0 * double(i) / rate));
  for (const auto &e : encodings) {
    SCOPED_TRACE(e.name);
    const std::string name = e.name;
    testing::WriteFloats(dir / ("in-" + name), e.format, 1, rate, sine);
    const auto loud = RunTool(
        {"render", "in-" + name, "out-" + name, "-q", "--set", "MasterGain=+24dB"}, dir.Path());
    ASSERT_EQ(loud.exitCode, 0) << loud.err;
    const auto exact =
        RunTool({"render", "in-" + name, "exact.wav", "-q", "--float", "--set", "MasterGain=+24dB"},
                dir.Path());
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    std::vector<float> clipped = ReadAudio(dir / "exact.wav").floats;
    for (float &v : clipped) v = std::clamp(v, -1.0f, 1.0f);
    ASSERT_GT(std::count(clipped.begin(), clipped.end(), 1.0f), 100);
    // The clipped samples through the same encoder, by libsndfile directly.
    {
      SF_INFO info{};
      info.format = e.format;
      info.channels = 1;
      info.samplerate = rate;
      SNDFILE *f = sf_open((dir / ("expected-" + name)).c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
      sf_write_float(f, clipped.data(), sf_count_t(clipped.size()));
      sf_close(f);
    }
    const Audio got = ReadAudio(dir / ("out-" + name));
    EXPECT_EQ(got.format & SF_FORMAT_SUBMASK, e.format & SF_FORMAT_SUBMASK);
    size_t wrong = 0;
    const int bits = IntegerPcmBits(e.format);
    if (bits > 0) {
      // Integer PCM: the nearest step of its width, held at the ends.
      ASSERT_EQ(got.ints.size(), clipped.size());
      const double top = std::ldexp(1.0, bits - 1);
      for (size_t i = 0; i < clipped.size(); ++i) {
        const double step = std::clamp(std::nearbyint(double(clipped[i]) * top), -top, top - 1.0);
        wrong += double(got.ints[i] >> (32 - bits)) != step;
      }
    } else {
      const Audio expected = ReadAudio(dir / ("expected-" + name));
      ASSERT_EQ(got.floats.size(), expected.floats.size());
      for (size_t i = 0; i < got.floats.size(); ++i) wrong += got.floats[i] != expected.floats[i];
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The reproduction of a crash inside libsndfile's u-law encoder: a 98-byte
// u-law WAV of a square wave with MasterGain and Attack at their tops.
TEST(Outputs, LargeOversIntoULawNeitherCrashNorLeaveFiles) {
  ScratchDir dir;
  static const unsigned char kSquare[98] = {
      'R',  'I',  'F',  'F',  0x5a, 0,    0,    0,    'W',  'A',  'V',  'E',  'f',  'm',
      't',  ' ',  0x12, 0,    0,    0,    7,    0,    1,    0,    0x40, 0x1f, 0,    0,
      0x40, 0x1f, 0,    0,    1,    0,    8,    0,    0,    0,    'f',  'a',  'c',  't',
      4,    0,    0,    0,    0x28, 0,    0,    0,    'd',  'a',  't',  'a',  0x28, 0,
      0,    0,    0x95, 0x87, 0x8a, 0x88, 0x8a, 0x88, 0x8a, 0x87, 0x8b, 0x85, 0x32, 0x05,
      0x0b, 0x07, 0x0a, 0x07, 0x0a, 0x07, 0x0b, 0x05, 0xb0, 0x85, 0x8b, 0x87, 0x8a, 0x87,
      0x8a, 0x87, 0x8b, 0x85, 0x2f, 0x05, 0x0b, 0x07, 0x0a, 0x08, 0x0a, 0x08, 0x0a, 0x07};
  testing::WriteBytes(dir / "square.wav",
                      std::string(reinterpret_cast<const char *>(kSquare), sizeof kSquare));
  ASSERT_EQ(ReadAudio(dir / "square.wav").Frames(), 40);
  for (int run = 0; run < 3; ++run) {
    const auto r = RunTool(
        {"render", "square.wav", "out.wav", "--set", "MasterGain=128,Attack=128"}, dir.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio out = ReadAudio(dir / "out.wav");
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_ULAW);
    EXPECT_EQ(out.Frames(), 40);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"out.wav", "square.wav"}));
  }
}

// However the process ends while it writes, SIGKILL included, no temporary
// file is left beside the output.
TEST(Outputs, AKilledRenderLeavesNothing) {
  ScratchDir dir;
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                     Signal(44100 * 10, 2, 44100));
  RunLimits limits;
  limits.interruptWhenWriting = true;
  limits.interruptSignal = SIGKILL;
  const auto run = RunTool({"render", "in.wav", "out.wav", "--block", "1", "--report", "r.png"},
                           dir.Path(), limits);
  if (!run.interrupted) GTEST_SKIP() << "the render ended before it could be killed";
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
}

// An empty input gives a valid empty file where the container can be
// empty (FLAC too, which libsndfile alone leaves as 0 bytes), and a clear
// error for MP3.
TEST(Outputs, AnEmptyInputGivesAnEmptyFileOrAnError) {
  ScratchDir dir;
  testing::WriteInts(dir / "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, {});
  for (const char *name : {"e.flac", "e.wav", "e.ogg", "e.caf", "e.w64", "e.au"}) {
    SCOPED_TRACE(name);
    const auto run = RunTool({"render", "empty.wav", name, "-q"}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SF_INFO info{};
    SNDFILE *f = sf_open((dir / name).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    float frame[2];
    EXPECT_EQ(sf_readf_float(f, frame, 1), 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    sf_close(f);
  }
  if (HaveSox()) {
    EXPECT_EQ(std::system(("soxi '" + (dir / "e.flac") + "' >/dev/null 2>&1").c_str()), 0);
  }
  const auto mp3 = RunTool({"render", "empty.wav", "e.mp3"}, dir.Path());
  EXPECT_EQ(mp3.exitCode, 1);
  EXPECT_TRUE(Contains(mp3.err, "cannot write output \"e.mp3\" as MP3: the input is empty"))
      << mp3.err;
  EXPECT_FALSE(testing::Exists(dir / "e.mp3"));
}

// Float and double AIFF of a few frames keep their length (libsndfile
// leaves the end of a header with a PEAK chunk behind otherwise).
TEST(Outputs, ShortFloatAiffKeepsItsLength) {
  ScratchDir dir;
  for (const int channels : {1, 2}) {
    for (const int frames : {1, 2, 5}) {
      for (const int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
        std::vector<float> samples(size_t(frames * channels));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.125f * float(i + 1);
        testing::WriteFloats(dir / "in.wav", SF_FORMAT_WAV | subtype, channels, 44100, samples);
        const auto run =
            RunTool({"render", "in.wav", "out.aiff", "-q", "--set", "Bypass=on"}, dir.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Audio out = ReadAudio(dir / "out.aiff");
        EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, subtype);
        EXPECT_EQ(out.Frames(), frames);
      }
    }
  }
}

// AIFF of an odd number of data bytes (one-byte and 24-bit samples, odd
// frames in mono) keeps its length: libsndfile counted the pad byte that
// evens the chunk as a frame (5 frames of 8-bit mono read back as 6).
TEST(Outputs, OddLengthAiffKeepsItsLength) {
  ScratchDir dir;
  const struct {
    int input;  // the input's format, whose encoding the output keeps
    int subtype;
    const char* output;
  } cases[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8, "out.aiff"},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_PCM_24, "out.aiff"},
               {SF_FORMAT_WAV | SF_FORMAT_ALAW, SF_FORMAT_ALAW, "out.aifc"},
               {SF_FORMAT_WAV | SF_FORMAT_ULAW, SF_FORMAT_ULAW, "out.aiff"},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, "out.aifc"}};
  for (const auto& c : cases) {
    for (const int frames : {1, 5, 6, 1001}) {
      SCOPED_TRACE(std::to_string(c.subtype) + " " + c.output + ", " + std::to_string(frames));
      std::vector<float> samples(static_cast<size_t>(frames));
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * float(i % 3) - 0.25f;
      testing::WriteFloats(dir / "in", c.input, 1, 8000, samples);
      const auto run = RunTool({"render", "in", c.output, "-q"}, dir.Path());
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const Audio out = ReadAudio(dir / c.output);
      EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, c.subtype);
      EXPECT_EQ(out.Frames(), frames);
      // The sound chunk holds the data alone; the pad byte follows it.
      const std::string bytes = testing::ReadBytes(dir / c.output);
      const size_t ssnd = bytes.find("SSND");
      ASSERT_NE(ssnd, std::string::npos);
      const auto byte = [&](size_t k) { return uint32_t(uint8_t(bytes[k])); };
      const uint32_t size =
          byte(ssnd + 4) << 24 | byte(ssnd + 5) << 16 | byte(ssnd + 6) << 8 | byte(ssnd + 7);
      const int sampleBytes =
          c.subtype == SF_FORMAT_PCM_24 ? 3 : c.subtype == SF_FORMAT_PCM_16 ? 2 : 1;
      EXPECT_EQ(size, uint32_t(8 + frames * sampleBytes));
    }
  }
}

// The containers: .aifc is AIFC, 8-bit WAV into AIFF signed (which sox
// reads), an extensible WAV stays extensible, and containers that would
// change the rate are refused.
TEST(Outputs, ContainersKeepWhatTheyAreAskedFor) {
  ScratchDir dir;
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                     Signal(3000, 1, 44100));
  ASSERT_EQ(RunTool({"render", "in.wav", "out.aifc", "-q"}, dir.Path()).exitCode, 0);
  EXPECT_EQ(testing::ReadBytes(dir / "out.aifc").substr(8, 4), "AIFC");
  EXPECT_TRUE(ReadAudio(dir / "out.aifc").ints == ReadAudio(dir / "in.wav").ints);

  testing::WriteInts(dir / "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100,
                     Signal(3000, 1, 44100));
  ASSERT_EQ(RunTool({"render", "u8.wav", "u8.aiff", "-q"}, dir.Path()).exitCode, 0);
  EXPECT_EQ(ReadAudio(dir / "u8.aiff").format, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8);
  EXPECT_EQ(testing::ReadBytes(dir / "u8.aiff").substr(8, 4), "AIFF");
  if (HaveSox()) {
    EXPECT_EQ(std::system(("sox '" + (dir / "u8.aiff") + "' -n 2>/dev/null").c_str()), 0);
  }

  testing::WriteInts(dir / "x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 44100,
                     Signal(3000, 2, 44100));
  ASSERT_EQ(RunTool({"render", "x.wav", "x-out.wav", "-q"}, dir.Path()).exitCode, 0);
  EXPECT_EQ(ReadAudio(dir / "x-out.wav").format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);

  const struct {
    const char *name;
    const char *stored;
  } periods[] = {{"out.htk", "44247 Hz"}, {"out.sds", "44101 Hz"}};
  for (const auto &p : periods) {
    const auto run = RunTool({"render", "in.wav", p.name}, dir.Path());
    EXPECT_EQ(run.exitCode, 2) << p.name;
    EXPECT_TRUE(Contains(run.err, "cannot keep 44100 Hz")) << run.err;
    EXPECT_TRUE(Contains(run.err, p.stored)) << run.err;
    EXPECT_FALSE(testing::Exists(dir / p.name));
  }
  const auto sd2 = RunTool({"render", "in.wav", "out.sd2"}, dir.Path());
  EXPECT_EQ(sd2.exitCode, 2);
  EXPECT_TRUE(Contains(sd2.err, "unknown extension \".sd2\"")) << sd2.err;
  EXPECT_FALSE(Contains(sd2.err, "sd2,")) << sd2.err;
}

// A replaced file keeps its owner and group (as root, who may give them);
// a file with another hard link is rewritten in place, so both names show
// the render, and a failed render leaves both as they were.
TEST(Outputs, AReplacedFileKeepsItsOwnerAndItsLinks) {
  ScratchDir dir;
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                     Signal(3000, 1, 44100));
  testing::WriteBytes(dir / "take.wav", "an earlier render");
  ASSERT_EQ(link((dir / "take.wav").c_str(), (dir / "alias.wav").c_str()), 0);
  testing::WriteBytes(dir / "bad.flac", "fLaC and then nothing a decoder can use");
  const auto failed = RunTool({"render", "bad.flac", "take.wav"}, dir.Path());
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(testing::ReadBytes(dir / "alias.wav"), "an earlier render");
  const auto run = RunTool({"render", "in.wav", "take.wav", "-q"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadAudio(dir / "alias.wav").Frames(), 3000);
  struct stat take {
  }, alias{};
  ASSERT_EQ(stat((dir / "take.wav").c_str(), &take), 0);
  ASSERT_EQ(stat((dir / "alias.wav").c_str(), &alias), 0);
  EXPECT_EQ(take.st_ino, alias.st_ino);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"alias.wav", "bad.flac", "in.wav", "take.wav"}));

  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  testing::WriteBytes(dir / "theirs.wav", "their render");
  ASSERT_EQ(chown((dir / "theirs.wav").c_str(), 4321, 4322), 0);
  const auto theirs = RunTool({"render", "in.wav", "theirs.wav", "-q"}, dir.Path());
  ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
  struct stat st {};
  ASSERT_EQ(stat((dir / "theirs.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(ReadAudio(dir / "theirs.wav").Frames(), 3000);
}

// The render function reads an open descriptor, as a fuzzer gives it a
// file in memory: the same output as from the file's name, and no other file.
TEST(Render, ReadsAFileInMemory) {
  ScratchDir dir;
  testing::WriteInts(dir / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                     Signal(5000, 2, 44100));
  const std::string bytes = testing::ReadBytes(dir / "in.flac");
  const int fd = memfd_create("input", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  tool::RenderJob job;
  job.input = "(memory)";
  job.inputDescriptor = fd;
  job.output = dir / "memory.wav";
  const tool::RenderSummary summary = tool::Render(job);
  close(fd);
  EXPECT_EQ(summary.input, "(memory)");
  EXPECT_EQ(summary.frames, 5000);
  const auto named = RunTool({"render", "in.flac", "named.wav", "-q"}, dir.Path());
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_TRUE(testing::ReadBytes(dir / "memory.wav") == testing::ReadBytes(dir / "named.wav"));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.flac", "memory.wav", "named.wav"}));
}

}  // namespace
}  // namespace kelbrin
