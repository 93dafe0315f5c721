// Where a render goes and what it says: outputs that are not regular files,
// links, stdin and stdout, no output at all, several inputs, the report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace kelbrin {
namespace {

using testing::ReadAudio;
using testing::RunTool;
using testing::ScratchDir;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A 16-bit stereo file `name` of `frames` frames in `dir`.
void MakeInput(const ScratchDir& dir, const std::string& name, int frames, int channels = 2) {
  std::vector<int32_t> top;
  for (int32_t s : testing::TestSignal16(frames, channels, 44100)) top.push_back(s * 65536);
  testing::WriteInts(dir / name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, 44100, top);
}

mode_t Kind(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// The same render into a regular file, for comparison.
std::string Reference(const ScratchDir& dir, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"render", "in.wav", "reference.wav", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto run = RunTool(args, dir.Path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return testing::ReadBytes(dir / "reference.wav");
}

TEST(Outputs, ACharacterDeviceIsWrittenNotReplaced) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 20000);
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "making a device needs root";
  const auto run = RunTool({"render", "in.wav", "null"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Kind(dir / "null"), mode_t(S_IFCHR));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.wav", "null"}));
  EXPECT_TRUE(Contains(run.err, "20000 frames")) << run.err;
}

// The samples of a file's bytes, read back by libsndfile.
testing::Audio AudioOfBytes(const ScratchDir& dir, const std::string& bytes,
                            const std::string& name) {
  testing::WriteBytes(dir / name, bytes);
  return ReadAudio(dir / name);
}

// The 32-bit size of a WAV stream's data chunk (at byte 40 of the plain
// header), which a stream cannot go back to fill in.
uint32_t WavDataSize(const std::string& bytes) {
  if (bytes.size() < 44 || bytes.compare(36, 4, "data") != 0) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(bytes[size_t(40 + i)]);
  return v;
}

// A FIFO gets a WAV as it renders, with the header of unknown length that
// sox writes to a pipe, and a FLAC (whose stream information is finished
// last) as the same bytes a regular file gets.
TEST(Outputs, AFifoIsWrittenInOrderToItsReader) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 30000);
  for (const char* name : {"pipe.wav", "pipe.flac"}) {
    SCOPED_TRACE(name);
    const std::string extension = std::string(name).substr(4);
    const auto plain = RunTool({"render", "in.wav", "plain" + extension, "-q"}, dir.Path());
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string reference = testing::ReadBytes(dir / ("plain" + extension));
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0666), 0);
    std::string received;
    std::thread reader([&] {
      const int fd = open((dir / name).c_str(), O_RDONLY);
      char chunk[4096];
      for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) received.append(chunk, size_t(got));
      close(fd);
    });
    const auto run = RunTool({"render", "in.wav", name, "-q"}, dir.Path());
    reader.join();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Kind(dir / name), mode_t(S_IFIFO));
    if (extension == ".wav") {
      EXPECT_EQ(WavDataSize(received), 0x7ffff000u);
      const auto got = AudioOfBytes(dir, received, "received.wav");
      EXPECT_EQ(got.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      EXPECT_EQ(got.Frames(), 30000);
      EXPECT_TRUE(got.ints == ReadAudio(dir / "plain.wav").ints);
    } else {
      EXPECT_TRUE(received == reference) << received.size() << " bytes vs " << reference.size();
    }
  }
}

TEST(Outputs, ALinkIsFollowedAndStays) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 10000);
  const std::string reference = Reference(dir);
  std::filesystem::create_directory(dir / "takes");
  testing::WriteBytes(dir / "takes/target.wav", "an earlier render");
  ASSERT_EQ(symlink("takes/target.wav", (dir / "out.wav").c_str()), 0);
  ASSERT_EQ(symlink("takes/new.wav", (dir / "dangling.wav").c_str()), 0);
  for (const char* link : {"out.wav", "dangling.wav"}) {
    const auto run = RunTool({"render", "in.wav", link, "-q"}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Kind(dir / link), mode_t(S_IFLNK)) << link;
  }
  EXPECT_TRUE(testing::ReadBytes(dir / "takes/target.wav") == reference);
  EXPECT_TRUE(testing::ReadBytes(dir / "takes/new.wav") == reference);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"dangling.wav", "in.wav", "out.wav", "reference.wav", "takes"}));
  // A link to the input is the input.
  ASSERT_EQ(symlink("in.wav", (dir / "alias.wav").c_str()), 0);
  const auto refused = RunTool({"render", "in.wav", "alias.wav"}, dir.Path());
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(Contains(refused.err, "is the input file")) << refused.err;
}

// Stdout into a file gets the file's bytes; into a pipe, a WAV streamed as
// it renders and a FLAC spooled (its header is finished last); stdin from a
// file.
TEST(Outputs, DashIsStdoutAndStdin) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 25000);
  const std::string reference = Reference(dir, {"--set", "Sustain=-30"});
  const auto wav = RunTool({"render", "in.wav", "-", "-q", "--set", "Sustain=-30"}, dir.Path());
  ASSERT_EQ(wav.exitCode, 0) << wav.err;
  EXPECT_TRUE(wav.out == reference);

  // Into a pipe, a WAV has the file's samples behind a header of unknown
  // length, and a FLAC is the bytes a file of that name gets; the report
  // says which way each went.
  testing::RunLimits intoPipe;
  intoPipe.stdoutPipe = true;
  const auto pipedWav =
      RunTool({"render", "in.wav", "-", "--set", "Sustain=-30"}, dir.Path(), intoPipe);
  ASSERT_EQ(pipedWav.exitCode, 0) << pipedWav.err;
  EXPECT_EQ(WavDataSize(pipedWav.out), 0x7ffff000u);
  EXPECT_TRUE(AudioOfBytes(dir, pipedWav.out, "piped-out.wav").ints ==
              ReadAudio(dir / "reference.wav").ints);
  EXPECT_TRUE(Contains(pipedWav.err, "output streamed to (stdout) as it was rendered"))
      << pipedWav.err;
  const auto flac = RunTool({"render", "in.wav", "-", "-t", "flac", "--set", "Sustain=-30"}, dir.Path(), intoPipe);
  ASSERT_EQ(flac.exitCode, 0) << flac.err;
  EXPECT_TRUE(Contains(flac.err, "(stdout)")) << flac.err;  // the report still goes to stderr
  EXPECT_TRUE(Contains(flac.err, "output spooled in")) << flac.err;
  const auto flacFile = RunTool({"render", "in.wav", "ref.flac", "-q", "--set", "Sustain=-30"}, dir.Path());
  ASSERT_EQ(flacFile.exitCode, 0) << flacFile.err;
  EXPECT_TRUE(flac.out == testing::ReadBytes(dir / "ref.flac"));
  testing::WriteBytes(dir / "got.flac", flac.out);
  EXPECT_TRUE(ReadAudio(dir / "got.flac").ints == ReadAudio(dir / "reference.wav").ints);

  testing::RunLimits fromStdin;
  fromStdin.stdinPath = dir / "in.wav";
  const auto piped = RunTool({"render", "-", "piped.wav", "-q", "--set", "Sustain=-30"}, dir.Path(), fromStdin);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(testing::ReadBytes(dir / "piped.wav") == reference);
}

// A reader that goes away ends the render as the signal does, and leaves
// none of the pictures it was making behind.
TEST(Outputs, AReaderThatGoesAwayLeavesNoTemporaryFile) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 25000);
  testing::RunLimits readerGone;
  readerGone.stdoutReaderGone = true;
  const auto run = RunTool({"render", "in.wav", "-", "-q", "--report", "r.png", "--analyzer", "a.png"},
                           dir.Path(), readerGone);
  EXPECT_EQ(run.exitCode, 128 + SIGPIPE) << run.err;
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
}

TEST(Outputs, NullWritesOnlyThePictures) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 20000);
  const auto run = RunTool({"render", "in.wav", "-n", "--report", "r.png"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.wav", "r.png"}));
  EXPECT_TRUE(Contains(run.err, "(no audio written)")) << run.err;
  EXPECT_GT(testing::ReadPng(dir / "r.png").width, 0);
}

TEST(Outputs, SeveralInputsIntoAFolderEachWithItsReport) {
  ScratchDir dir;
  MakeInput(dir, "a.wav", 5000);
  MakeInput(dir, "b.wav", 7000, 1);
  const auto run = RunTool({"render", "a.wav", "b.wav", "-d", "out", "-t", "flac", "--report", "r.png"},
                           dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadAudio(dir / "out/a.flac").Frames(), 5000);
  EXPECT_EQ(ReadAudio(dir / "out/b.flac").Frames(), 7000);
  EXPECT_EQ(ReadAudio(dir / "out/b.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_GT(testing::ReadPng(dir / "out/a-r.png").width, 0);
  EXPECT_GT(testing::ReadPng(dir / "out/b-r.png").width, 0);
  EXPECT_TRUE(Contains(run.err, "kelbrin: a.wav -> out/a.flac")) << run.err;
  EXPECT_TRUE(Contains(run.err, "kelbrin: b.wav -> out/b.flac")) << run.err;
  // One bad input does not stop the others, and sets the exit status.
  const auto partly = RunTool({"render", "missing.wav", "a.wav", "-d", "again", "-q"}, dir.Path());
  EXPECT_EQ(partly.exitCode, 1);
  EXPECT_TRUE(Contains(partly.err, "cannot open input \"missing.wav\"")) << partly.err;
  EXPECT_EQ(ReadAudio(dir / "again/a.wav").Frames(), 5000);
}

// The report: frames, rate, look-ahead, peaks and the clipped samples,
// counted as the 16-bit output holds them; the exit status stays 0.
// Renders one after another must not write over each other's files: two
// inputs of one name into a folder, an input in the folder that another
// input's output would replace, pictures of the same name.
TEST(Outputs, SeveralInputsRefuseToWriteEachOthersFiles) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  MakeInput(dir, "a/kick.wav", 3000);
  MakeInput(dir, "b/kick.wav", 4000);
  MakeInput(dir, "kick.wav", 5000);
  const std::string before = testing::ReadBytes(dir / "a/kick.wav");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"a/kick.wav", "b/kick.wav", "-d", "out"}, "would both be written to \"out/kick.wav\""},
      {{"kick.wav", "a/kick.wav", "-d", "a"}, "which is the input \"a/kick.wav\""},
      {{"a/kick.wav", "kick.wav", "-d", "a"}, "which is the input \"a/kick.wav\""},
      {{"a/kick.wav", "b/kick.wav", "-n", "--report", "r.png"}, "would both be written to \"kick-r.png\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunTool(args, dir.Path());
    EXPECT_EQ(run.exitCode, 2) << c.says;
    EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a", "b", "kick.wav"})) << c.says;
    EXPECT_EQ(testing::ReadBytes(dir / "a/kick.wav"), before) << c.says;
  }
}

TEST(Report, CountsClippedSamplesAndGivesAHint) {
  ScratchDir dir;
  const int frames = 20000;
  std::vector<float> in(size_t(frames) * 2);
  for (int n = 0; n < frames; ++n)
    in[2 * size_t(n)] = in[2 * size_t(n) + 1] = float(0.5 * std::sin(n * 0.05));
  testing::WriteFloats(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, in);
  // +12 dB on a sine of half full scale: everything above a quarter of a
  // period's worth of full scale clips; the float render says by how much.
  const auto floatRun = RunTool({"render", "in.wav", "f.wav", "--float", "--set", "MasterGain=+12dB"}, dir.Path());
  ASSERT_EQ(floatRun.exitCode, 0) << floatRun.err;
  EXPECT_TRUE(Contains(floatRun.err, "clipped 0 samples")) << floatRun.err;
  const testing::Audio f = ReadAudio(dir / "f.wav");
  int64_t over = 0;
  for (float v : f.floats) over += std::nearbyint(double(v) * 32768.0) > 32767.0 || std::nearbyint(double(v) * 32768.0) < -32768.0;
  ASSERT_GT(over, 1000);

  const auto run = RunTool({"render", "in.wav", "out.wav", "--set", "MasterGain=+12dB"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "kelbrin:   clipped " + std::to_string(over) + " samples to full scale; use --float"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "MasterGain=")) << run.err;
  EXPECT_TRUE(Contains(run.err, "20000 frames, 0.454 s, 44100 Hz, stereo")) << run.err;
  EXPECT_TRUE(Contains(run.err, "look-ahead 145 frames (3.29 ms), trimmed")) << run.err;
  EXPECT_TRUE(Contains(run.err, "peak in -6.02 dBFS")) << run.err;
  EXPECT_TRUE(Contains(run.err, "set MasterGain=+12dB -> 96 (12.00 dB)")) << run.err;

  const auto quiet = RunTool({"render", "in.wav", "q.wav", "--quiet", "--set", "MasterGain=+12dB"}, dir.Path());
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  const auto noAlign = RunTool({"render", "in.wav", "n.wav", "--no-align"}, dir.Path());
  EXPECT_TRUE(Contains(noAlign.err, "kept (--no-align)")) << noAlign.err;
}

// The clipped count at the edges of 16-bit rounding: a sample clips when its
// nearest 16-bit step (ties to even) lies outside -32768..32767. Each value
// comes in a float file, bypassed through the machine into a 16-bit one, a
// known number of times among quiet samples; whether it clips is written
// here by hand.
TEST(Report, ClippedCountAtTheEdgesOfSixteenBitRounding) {
  struct Edge {
    double units;  // sample units, full scale 32768
    bool clips;
  };
  const Edge edges[] = {
      {32768.0, true},     // +1.0
      {32767.5, true},     // rounds (to even) to 32768
      {32767.4, false},    // rounds to 32767
      {32767.0, false},    // the top step itself
      {-32768.0, false},   // -1.0 is the bottom step
      {-32768.4, false},   // rounds to -32768
      {-32768.5, false},   // rounds (to even) to -32768
      {-32768.6, true},    // rounds to -32769
      {40000.0, true},     {-40000.0, true},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(::testing::Message() << e.units << " / 32768");
    ScratchDir dir;
    const int frames = 4000, times = 7;
    std::vector<float> in(size_t(frames) * 2, 0.001f);
    for (int k = 0; k < times; ++k)
      in[size_t(401 * k + 100) * 2 + size_t(k % 2)] = float(e.units / 32768.0);
    testing::WriteFloats(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, in);
    const auto run =
        RunTool({"render", "in.wav", "out.wav", "--bits", "16", "--set", "Bypass=1"}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const int expected = e.clips ? times : 0;
    EXPECT_TRUE(Contains(run.err, "kelbrin:   clipped " + std::to_string(expected) + " samples"))
        << run.err;
  }
}

TEST(Report, NamesLongPathsWhole) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 3000);
  const std::string folder(250, 'f');  // a name of at most 255 bytes
  std::filesystem::create_directories(dir / (folder + "/" + folder));
  const std::string output = folder + "/" + folder + "/out.wav";
  const auto run = RunTool({"render", "in.wav", output}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "kelbrin: in.wav -> " + output + " (WAV (Microsoft), Signed 16 bit PCM)\n"))
      << run.err;
}

TEST(Report, WarnsOfATruncatedFile) {
  ScratchDir dir;
  MakeInput(dir, "whole.wav", 10000);
  const std::string bytes = testing::ReadBytes(dir / "whole.wav");
  testing::WriteBytes(dir / "cut.wav", bytes.substr(0, 44 + 4 * 6000));  // 6000 of 10000 frames
  for (bool quiet : {false, true}) {
    std::vector<std::string> args = {"render", "cut.wav", "out.wav"};
    if (quiet) args.push_back("-q");
    const auto run = RunTool(args, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "kelbrin: warning: input \"cut.wav\" is truncated")) << run.err;
    EXPECT_TRUE(Contains(run.err, "6000 frames")) << run.err;
    EXPECT_EQ(ReadAudio(dir / "out.wav").Frames(), 6000);
  }
  testing::RunLimits fromStdin;
  fromStdin.stdinPath = dir / "cut.wav";
  const auto piped = RunTool({"render", "-", "p.wav", "-q"}, dir.Path(), fromStdin);
  EXPECT_TRUE(Contains(piped.err, "input \"(stdin)\" is truncated")) << piped.err;
  EXPECT_TRUE(Contains(piped.err, "6000 frames")) << piped.err;
}

TEST(Commands, MistypedSubcommandGetsASuggestion) {
  ScratchDir dir;
  const struct {
    const char* typed;
    const char* nearest;
  } cases[] = {{"rendr", "render"}, {"parms", "params"}, {"dem", "demo"}, {"Render", "render"}};
  for (const auto& c : cases) {
    const auto run = RunTool({c.typed, "in.wav"}, dir.Path());
    EXPECT_EQ(run.exitCode, 2) << c.typed;
    EXPECT_TRUE(Contains(run.err, std::string("did you mean \"") + c.nearest + "\"")) << run.err;
  }
}

TEST(Commands, SettingsAcceptASpaceAfterTheComma) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 3000);
  const auto run = RunTool({"render", "in.wav", "out.wav", "--set", "Attack=110, Sustain=20"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "set Attack=110 (+46)")) << run.err;
  EXPECT_TRUE(Contains(run.err, "set Sustain=20 (-44)")) << run.err;
}

TEST(Params, JsonHasEveryParameterWithUnitRangeAndLaw) {
  ScratchDir dir;
  const auto run = RunTool({"params", "--json"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.front(), '[');
  for (const char* name : {"MasterGain", "Bypass", "Attack", "Sustain", "EnvFollower", "TC1a", "TC1r",
                           "TC2a", "TC2r", "Ra", "Rr", "Delay"})
    EXPECT_TRUE(Contains(run.out, std::string("\"name\": \"") + name + "\"")) << name;
  EXPECT_TRUE(Contains(run.out, "\"unit\": \"dB\", \"range\": \"-24..+24 dB\"")) << run.out;
  EXPECT_TRUE(Contains(run.out, "\"default\": \"145\"")) << run.out;
  const auto table = RunTool({"params"}, dir.Path());
  EXPECT_TRUE(Contains(table.out, "a time in ms means the same")) << table.out;
}

}  // namespace
}  // namespace kelbrin

namespace kelbrin {
namespace {

TEST(Commands, EveryCommandPrintsTheVersion) {
  ScratchDir dir;
  const std::vector<std::vector<std::string>> forms = {
      {"--version"}, {"-V"}, {"render", "--version"}, {"render", "-V"}, {"params", "-V"}, {"demo", "--version"}};
  for (const auto& args : forms) {
    const auto run = RunTool(args, dir.Path());
    EXPECT_EQ(run.exitCode, 0) << args.back() << ": " << run.err;
    EXPECT_EQ(run.out, "kelbrin " KELBRIN_VERSION " (ov kelbrin2 v2.00 beta 3)\n") << args.back();
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

// After "--" every word is a file, one that starts with '-' too.
TEST(Commands, DoubleDashEndsTheOptions) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> made;
  } cases[] = {
      {{"render", "in.wav", "--", "-w.wav"}, {"-w.wav"}},
      {{"render", "-q", "--", "in.wav", "-n"}, {"-n"}},
      {{"render", "--", "in.wav", "-d", "-n"}, {}},  // three files without a folder: refused
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeInput(dir, "in.wav", 3000);
    const auto run = RunTool(c.args, dir.Path());
    EXPECT_EQ(run.exitCode, c.made.empty() ? 2 : 0) << run.err;
    for (const std::string& name : c.made) EXPECT_EQ(ReadAudio(dir / name).Frames(), 3000) << name;
    std::vector<std::string> listed = {"in.wav"};
    listed.insert(listed.begin(), c.made.begin(), c.made.end());
    EXPECT_EQ(dir.List(), listed);
  }
}

}  // namespace
}  // namespace kelbrin

namespace kelbrin {
namespace {

// The progress line on a terminal (script(1) gives the program one) while a
// render writes into a FIFO that is read for longer than the line's quiet
// half second (a pipe takes WAV as it renders, so the render keeps pace
// with its reader): shown, and hidden with -q.
TEST(Progress, QuietHidesTheLineOnATerminalToo) {
  ScratchDir dir;
  MakeInput(dir, "in.wav", 441000);
  ASSERT_EQ(mkfifo((dir / "out.fifo").c_str(), 0600), 0);
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "without -q");
    const std::string command = std::string("exec '") + KELBRIN_TOOL_PATH +
                                "' render in.wav - -t wav" + (quiet ? " -q" : "") + " > out.fifo";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // What script echoes stays out of the test's output; tty.log has it.
      const int null = open("/dev/null", O_WRONLY);
      if (chdir(dir.Path().c_str()) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
      execlp("script", "script", "-q", "-e", "-c", command.c_str(), "tty.log", nullptr);
      _exit(127);
    }
    const int fifo = open((dir / "out.fifo").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    const auto start = std::chrono::steady_clock::now();
    std::string bytes;
    char chunk[16384];
    for (;;) {
      const ssize_t got = read(fifo, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, size_t(got));
      // Slowly until well past the quiet half second, then the rest at once.
      if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fifo);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::ReadBytes(dir / "tty.log");
    const std::string shown = testing::ReadBytes(dir / "tty.log");
    EXPECT_EQ(Contains(shown, "kelbrin: rendering in.wav"), !quiet) << shown;
    EXPECT_EQ(Contains(shown, "441000 frames"), !quiet) << shown;
    // The stream's header and 441000 stereo frames of 16 bits.
    EXPECT_GE(bytes.size(), size_t(441000) * 4);
    EXPECT_LT(bytes.size(), size_t(441000) * 4 + 1024);
  }
}

}  // namespace
}  // namespace kelbrin
