// The program's commands and its refusals, run as a user runs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace kelbrin {
namespace {

using testing::RunTool;
using testing::ScratchDir;

// Runs the command-line program in a fresh scratch folder for each test and judges it from
// outside: by exit code, by the text on stdout and stderr, and by the files left behind. A table
// of refused `render` commands drives one parameterised test, while single tests cover failing
// writes, permissions and signals, where `RunLimits` sets the conditions of the run. The tests of
// `params`, `--version`, `--help` and `demo` read the printed text or the files made. Fixtures
// have to be in place before `RunTool`, since the checks compare the folder afterwards with what
// was put there. Tests that depend on timing or on privileges skip themselves when the condition
// could not be brought about.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// " word ": a whole column of a table line.
std::string Column(const std::string& word) {
  // The spaces on both sides keep a short word from matching inside a longer one: " 0 " is not
  // found in " 0.00 " or in " 10 ". A word that ends its line without a trailing space is not
  // found either.
  std::string padded(1, ' ');
  padded += word;
  padded += ' ';
  return padded;
}

// The line of `text` whose first word is `first`, or "".
std::string LineStartingWith(const std::string& text, const std::string& first) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline. Setting `end` to the size makes `start` pass the size
    // and ends the loop; left at npos, `end + 1` would wrap to 0 and the search would start over
    // for ever.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The space after the name makes it a whole first word, so a search for "Ra" passes over a
    // line that starts with "Rate". The size test comes first so that the index stays within the
    // line; a line holding the name alone does not count.
    if (line.rfind(first, 0) == 0 && line.size() > first.size() && line[first.size()] == ' ')
      return line;
    start = end + 1;
  }
  return "";
}

// One refused command line and what it must answer. In the table below, exit code 1 goes with
// files that cannot be opened, read or written, and 2 with arguments refused for what they say,
// among them an output that is the input.
struct BadRender {
  const char* name;
  std::vector<std::string> args;  // after "render"
  int exitCode;
  const char* phrase;  // a key part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `BadRender`. Failures then show the case's name in place of the bytes of the struct.
void PrintTo(const BadRender& c, std::ostream* os) { *os << c.name; }

// Each runs in a folder holding in.wav (stereo 16-bit), mono.flac, six.wav
// (three channels), text.wav (not audio), old.wav (an earlier output),
// same.wav (a hard link to in.wav) and the folder sub/.
class RenderRefuses : public ::testing::TestWithParam<BadRender> {};

// Builds the same folder for every case, runs the one command and compares the folder with its
// state before. A new case may rely on the files made here; a new file made here must come before
// `before` is taken.
TEST_P(RenderRefuses, WithMessageAndNoFilesLeft) {
  const BadRender& c = GetParam();
  ScratchDir dir;
  std::vector<int32_t> stereo;
  // Multiplying by 65536 moves a 16-bit value into the top half of an int32_t: 1 becomes 65536 and
  // -32768 becomes -2147483648, which still fits.
  for (int32_t s : testing::TestSignal16(3000, 2, 44100)) stereo.push_back(s * 65536);
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, stereo);
  testing::WriteInts(dir / "six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100,
                     std::vector<int32_t>(3 * 100, 1 << 20));
  testing::WriteBytes(dir / "text.wav", "this is not a sound file\n");
  testing::WriteBytes(dir / "old.wav", "an earlier render");
  // A second name for the same inode: comparing paths, even resolved ones, cannot tell that
  // same.wav is in.wav, so the case that writes to it needs the files' identity compared.
  ASSERT_EQ(link((dir / "in.wav").c_str(), (dir / "same.wav").c_str()), 0);
  std::filesystem::create_directory(dir / "sub");
  // Taken after the last fixture and before the run, so that any name more or less afterwards is
  // the program's doing. The listing holds names, which is why the contents of in.wav and old.wav
  // are compared separately.
  const std::vector<std::string> before = dir.List();
  const std::string input = testing::ReadBytes(dir / "in.wav");

  std::vector<std::string> args = {"render"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const testing::ToolRun run = RunTool(args, dir.Path());
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_TRUE(Contains(run.err, c.phrase)) << run.err;
  EXPECT_TRUE(Contains(run.err, "kelbrin: error: ")) << run.err;
  // A refusal speaks on stderr alone; stdout stays empty because `render` can also send audio
  // there.
  EXPECT_EQ(run.out, "");
  // Nothing new (no output, no temporary file), nothing changed.
  EXPECT_EQ(dir.List(), before);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
  EXPECT_EQ(testing::ReadBytes(dir / "in.wav"), input);
  EXPECT_EQ(testing::ReadBytes(dir / "old.wav"), "an earlier render");
}

// Each phrase is matched as a substring, so it needs only the part that tells this refusal from
// others. The block sizes 0 and 8193 lie one step outside 1..8192, and SecondBad puts a good
// setting before the bad one to show that the whole list is checked. PictureInMissingFolder writes
// to old.wav, so it also proves that a failing picture leaves an earlier output alone. Names
// become part of the test names through the lambda at the end: they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Errors, RenderRefuses,
    ::testing::Values(
        BadRender{"MissingInput", {"missing.wav", "out.wav"}, 1, "cannot open input \"missing.wav\": No such file"},
        BadRender{"InputIsFolder", {"sub", "out.wav"}, 1, "\"sub\": it is a directory"},
        BadRender{"NotAudio", {"text.wav", "out.wav"}, 1, "unsupported format: input \"text.wav\""},
        BadRender{"ThreeChannels", {"six.wav", "out.wav"}, 1, "has 3 channels; kelbrin renders mono or stereo"},
        BadRender{"UnknownName", {"in.wav", "out.wav", "--set", "Atack=100"}, 2, "unknown parameter \"Atack\"; did you mean \"Attack\"?"},
        BadRender{"UnknownCase", {"in.wav", "out.wav", "--set", "tc1A=100"}, 2, "did you mean \"TC1a\"?"},
        BadRender{"AboveRange", {"in.wav", "out.wav", "--set", "Attack=129"}, 2, "out of range: Attack takes 0..128"},
        BadRender{"BelowRange", {"in.wav", "out.wav", "--set", "Delay=-1"}, 2, "a signed value of Delay needs its unit, ms"},
        BadRender{"SwitchRange", {"in.wav", "out.wav", "--set", "Bypass=2"}, 2, "Bypass takes 0..1"},
        BadRender{"NoValue", {"in.wav", "out.wav", "--set", "Attack"}, 2, "malformed setting \"Attack\": expected NAME=VALUE"},
        BadRender{"NoName", {"in.wav", "out.wav", "--set", "=4"}, 2, "malformed setting \"=4\""},
        BadRender{"NotANumber", {"in.wav", "out.wav", "--set", "Sustain=1.5"}, 2, "whole number in 0..128"},
        BadRender{"SecondBad", {"in.wav", "out.wav", "--set", "Sustain=3,Ra=x"}, 2, "malformed setting \"Ra=x\""},
        BadRender{"BlockZero", {"in.wav", "out.wav", "--block", "0"}, 2, "block size 0 is out of range 1..8192"},
        BadRender{"BlockTooLarge", {"in.wav", "out.wav", "--block", "8193"}, 2, "block size 8193 is out of range 1..8192"},
        BadRender{"BlockNotNumber", {"in.wav", "out.wav", "--block", "many"}, 2, "--block"},
        BadRender{"OutputInMissingFolder", {"in.wav", "nowhere/out.wav"}, 1, "cannot write output \"nowhere/out.wav\": No such file"},
        BadRender{"OutputIsFolder", {"in.wav", "sub"}, 1, "cannot write output \"sub\": it is a directory"},
        BadRender{"PictureInMissingFolder", {"in.wav", "old.wav", "--analyzer", "nowhere/p.png"}, 1, "cannot write picture \"nowhere/p.png\""},
        BadRender{"PictureIsFolder", {"in.wav", "out.wav", "--analyzer", "sub"}, 1, "cannot write picture \"sub\": it is a directory"},
        BadRender{"OutputIsInput", {"in.wav", "in.wav"}, 2, "output \"in.wav\" is the input file"},
        BadRender{"OutputIsInputSpeltOtherwise", {"in.wav", "sub/../in.wav"}, 2, "is the input file"},
        BadRender{"OutputIsHardLinkToInput", {"in.wav", "same.wav"}, 2, "is the input file"},
        BadRender{"PictureIsInput", {"in.wav", "out.wav", "--analyzer", "./in.wav"}, 2, "picture \"./in.wav\" is the input file"},
        BadRender{"PictureIsOutput", {"in.wav", "out.wav", "--analyzer", "out.wav"}, 2, "same file"},
        BadRender{"MissingOutputArgument", {"in.wav"}, 2, "render needs IN and OUT"},
        BadRender{"UnknownExtension", {"in.wav", "out.xyz"}, 2, "unknown extension \".xyz\"; known types: aif, aifc, aiff, au"},
        BadRender{"UnknownType", {"in.wav", "out.wav", "-t", "mp4"}, 2, "unknown type \"mp4\""},
        BadRender{"FloatInFlac", {"in.wav", "out.flac", "--float"}, 2, "FLAC (Free Lossless Audio Codec) cannot hold 32-bit float"},
        BadRender{"PictureNotPng", {"in.wav", "out.wav", "--analyzer", "a.jpg"}, 2, "kelbrin draws PNG pictures"},
        BadRender{"ThreeFilesWithoutFolder", {"in.wav", "old.wav", "out.wav"}, 2, "add -d DIR"},
        BadRender{"PicturesTheSame", {"in.wav", "-n", "--analyzer", "p.png", "--report", "p.png"}, 2, "same file"}),
    [](const auto& p) { return std::string(p.param.name); });

// A stereo 16-bit file of `seconds` in `dir`/in.wav.
void MakeInput(const ScratchDir& dir, int seconds) {
  std::vector<int32_t> top;
  // The length is in frames: two seconds are 88200 frames, 176400 samples in stereo, and 352800
  // bytes of audio at 16 bits.
  for (int32_t s : testing::TestSignal16(44100 * seconds, 2, 44100)) top.push_back(s * 65536);
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, top);
}

TEST(Render, AFailingWriteLeavesNeitherTargetNorTemporaryFile) {
  ScratchDir dir;
  MakeInput(dir, 2);  // 353 kB
  // An output that already exists is the harder case: the failed render has to leave the old
  // bytes, not merely remove what it wrote.
  testing::WriteBytes(dir / "old.wav", "an earlier render");
  testing::RunLimits limits;
  // Well below the 352800 bytes of audio, so the write fails part way through and not at the
  // opening of the file. The limit goes to the run alone; the input was written before it.
  limits.maxFileBytes = 100000;
  const auto run = RunTool({"render", "in.wav", "old.wav"}, dir.Path(), limits);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err, "kelbrin: error: cannot write output \"old.wav\"")) << run.err;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.wav", "old.wav"}));
  EXPECT_EQ(testing::ReadBytes(dir / "old.wav"), "an earlier render");
}

TEST(Render, RefusesWhatPermissionsForbid) {
  ScratchDir dir;
  MakeInput(dir, 1);
  testing::WriteInts(dir / "secret.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                     std::vector<int32_t>(100, 0));
  std::filesystem::create_directory(dir / "locked");
  using std::filesystem::perms;
  // Opens the scratch folder to every user, so that the unprivileged run can enter it and create
  // files there. The refusals below then come from secret.wav and locked, not from the folder
  // around them.
  std::filesystem::permissions(dir.Path(), perms::all);
  std::filesystem::permissions(dir / "in.wav", perms::owner_read | perms::owner_write |
                                                   perms::group_read | perms::others_read);
  std::filesystem::permissions(dir / "secret.wav", perms::none);
  // Read and execute without write: the folder can be entered and listed, but no file can be made
  // in it, neither the output nor a temporary one.
  std::filesystem::permissions(dir / "locked", perms::owner_read | perms::owner_exec |
                                                   perms::group_read | perms::group_exec |
                                                   perms::others_read | perms::others_exec);
  testing::RunLimits limits;
  // Root passes over permission bits, so a test run as root would see both renders succeed without
  // this.
  limits.unprivileged = true;
  const auto unreadable = RunTool({"render", "secret.wav", "out.wav"}, dir.Path(), limits);
  // Codes from 125 up are taken as a failure to start the program, as its own errors here are 1 or
  // 2. This check has to come before the expectations, or such a machine would report a failure.
  if (unreadable.exitCode >= 125) GTEST_SKIP() << "the program cannot be run unprivileged here";
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_TRUE(Contains(unreadable.err, "cannot open input \"secret.wav\": Permission denied"))
      << unreadable.err;
  const auto unwritable = RunTool({"render", "in.wav", "locked/out.wav"}, dir.Path(), limits);
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_TRUE(Contains(unwritable.err, "cannot write output \"locked/out.wav\": Permission denied"))
      << unwritable.err;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.wav", "locked", "secret.wav"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "locked"));
}

TEST(Render, AnInterruptedRenderLeavesNoTemporaryFile) {
  ScratchDir dir;
  // Twenty seconds are 882000 frames, and as many blocks at one frame each.
  MakeInput(dir, 20);
  testing::RunLimits limits;
  limits.interruptWhenWriting = true;
  // One frame per block keeps the render going long enough to be caught.
  const auto run = RunTool({"render", "in.wav", "out.wav", "--block", "1"}, dir.Path(), limits);
  // The signal races with the end of the render; a run that finished first proves nothing about
  // the clean-up, so it is skipped.
  if (!run.interrupted) GTEST_SKIP() << "the render ended before it could be interrupted";
  // The shell's convention for a death by signal: 128 + 2 = 130 for SIGINT.
  EXPECT_EQ(run.exitCode, 128 + SIGINT);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
}

// Several renders at once, each with its output and two pictures pending:
// none of their temporary files stays after an interruption.
TEST(Render, InterruptedParallelRendersLeaveNoTemporaryFile) {
  ScratchDir dir;
  MakeInput(dir, 10);
  std::filesystem::create_directory(dir / "in");
  // The outputs go to the scratch folder itself while the inputs lie in in/, so a.wav can be
  // written without being its own input. Four jobs for four files let all of them be under way
  // when the signal comes.
  std::vector<std::string> args = {"render", "-d", ".", "-j", "4", "--block", "1", "--report",
                                   "r.png", "--analyzer", "a.png"};
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    std::filesystem::copy_file(dir / "in.wav", dir / ("in/" + std::string(name)));
    args.push_back("in/" + std::string(name));
  }
  std::filesystem::remove(dir / "in.wav");
  testing::RunLimits limits;
  limits.interruptWhenWriting = true;
  const auto run = RunTool(args, dir.Path(), limits);
  if (!run.interrupted) GTEST_SKIP() << "the renders ended before they could be interrupted";
  EXPECT_EQ(run.exitCode, 128 + SIGINT);
  // Only names with a leading dot count as left over. A render may have finished before the
  // signal, so its output or pictures may rightly be here, and an exact listing would fail at
  // random.
  for (const std::string& name : dir.List()) EXPECT_NE(name[0], '.') << name;
}

// Started with SIGHUP ignored (nohup), a render outlives the hangup.
TEST(Render, AHangupIgnoredAtTheStartStaysIgnored) {
  ScratchDir dir;
  MakeInput(dir, 5);
  testing::RunLimits limits;
  limits.ignoredSignals = {SIGHUP};
  // Here `interrupted` says that the signal was sent during the render, not that the render ended
  // by it: the expected exit code is 0, and the output must be complete enough to stand under its
  // own name.
  limits.interruptWhenWriting = true;
  limits.interruptSignal = SIGHUP;
  const auto run = RunTool({"render", "in.wav", "out.wav", "--block", "1", "-q"}, dir.Path(), limits);
  if (!run.interrupted) GTEST_SKIP() << "the render ended before the hangup could be sent";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST(Params, ListsTheTwelveWithTheirTextsAtTheDefaults) {
  ScratchDir dir;
  const auto run = RunTool({"params"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  char buffer[32];
  // Every call writes into the same buffer, so the text is returned as a string of its own before
  // the next row overwrites it.
  const auto fixed = [&](double v) {
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return std::string(buffer);
  };
  // Name, default, and the value text at the default by the parameter laws.
  const struct {
    const char* name;
    int defaultValue;
    std::string text;
  } rows[] = {
      {"MasterGain", 64, "0.00 dB"},
      {"Bypass", 0, "Off"},
      {"Attack", 64, "0"},
      {"Sustain", 64, "0"},
      {"EnvFollower", 1, "Hilbert"},
      {"TC1a", 52, fixed(std::pow(1000.0, 52.0 / 128))},  // 16.55 Hz
      {"TC1r", 29, fixed(std::pow(1000.0, 29.0 / 128))},
      {"TC2a", 108, fixed(0.1 * std::pow(100.0, 108.0 / 128))},
      {"TC2r", 76, fixed(0.1 * std::pow(100.0, 76.0 / 128))},
      {"Ra", 85, fixed(10 * std::pow(1000.0, 85.0 / 128))},
      {"Rr", 88, fixed(10 * std::pow(1000.0, 88.0 / 128))},
      {"Delay", 36, "145"},
  };
  // Holds the test's own formula to a number worked out by hand: 1000^(52/128) = 1000^0.40625,
  // about 16.55. The index 5 is the row of TC1a and has to follow if rows are inserted before it.
  EXPECT_EQ(rows[5].text, "16.55");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string line = LineStartingWith(run.out, row.name);
    // Stops at a missing row, since an empty line would only add two more failures that say less.
    ASSERT_NE(line, "") << run.out;
    EXPECT_TRUE(Contains(line, Column(std::to_string(row.defaultValue)))) << line;
    EXPECT_TRUE(Contains(line, Column(row.text))) << line;
  }
  // The ends of a range are shown too.
  EXPECT_TRUE(Contains(run.out, "-24.00 dB")) << run.out;
  EXPECT_TRUE(Contains(run.out, "24.00 dB")) << run.out;
  EXPECT_TRUE(Contains(run.out, "513")) << run.out;
}

// The project's version, with the host's name of the release beside it.
TEST(Version, IsTheProjectsAndNamesTheMachinesRelease) {
  ScratchDir dir;
  const auto run = RunTool({"--version"}, dir.Path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Compared whole, final newline included, so that anything extra on stdout shows up.
  EXPECT_EQ(run.out, std::string("kelbrin ") + KELBRIN_VERSION + " (ov kelbrin2 v2.00 beta 3)\n");
}

TEST(Help, NamesTheCommandsAndOptions) {
  ScratchDir dir;
  const auto top = RunTool({"--help"}, dir.Path());
  EXPECT_EQ(top.exitCode, 0);
  for (const char* word : {"render", "params", "demo"}) EXPECT_TRUE(Contains(top.out, word));
  const auto render = RunTool({"render", "--help"}, dir.Path());
  EXPECT_EQ(render.exitCode, 0);
  for (const char* word : {"--set", "--block", "--analyzer", "--float", "1..8192", "--report",
                           "--no-align", "--null", "--type", "--bits", "--dir", "--quiet"})
    EXPECT_TRUE(Contains(render.out, word)) << word;
  // No command at all is a usage error: code 2 and a message on stderr, whereas help that was
  // asked for goes to stdout with 0.
  const auto none = RunTool({}, dir.Path());
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(Contains(none.err, "subcommand")) << none.err;
}

// Gain of every sample that is not near silence: output over input, the
// renders being aligned with the input.
std::vector<double> Gains(const std::vector<float>& in, const std::vector<float>& out) {
  std::vector<double> gains;
  // Indexes both lists by `out`, so `in` must be at least as long. The threshold keeps the
  // division away from zero and from samples so small that rounding would swamp the ratio.
  for (size_t i = 0; i < out.size(); ++i)
    if (std::fabs(in[i]) > 1e-3f) gains.push_back(double(out[i]) / double(in[i]));
  // Sorting makes the first entry the smallest gain, the last the largest and the middle one the
  // median. The link to a sample's position is lost.
  std::sort(gains.begin(), gains.end());
  return gains;
}

TEST(Demo, WritesTheSignalTwoRendersAndTheirPictures) {
  ScratchDir dir;
  const auto run = RunTool({"demo", "out/demo"}, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Resolves symbolic links, as the path is looked for in the printed text in that form. It throws
  // if the folder does not exist, hence the ASSERT on the exit code before it.
  const std::string where = std::filesystem::canonical(dir / "out/demo").string();
  EXPECT_TRUE(Contains(run.out, where)) << run.out;

  const std::vector<std::string> expected = {
      "attack-boost-analyzer.png", "attack-boost-report.png", "attack-boost.wav", "input.wav",
      "sustain-cut-analyzer.png",  "sustain-cut-report.png",  "sustain-cut.wav"};
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(where))
    names.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order. `expected` is written in byte order, where
  // '-' comes before '.', so attack-boost-report.png stands ahead of attack-boost.wav.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  for (const std::string& name : expected) EXPECT_TRUE(Contains(run.out, name)) << name;

  const testing::Audio input = testing::ReadAudio(where + "/input.wav");
  EXPECT_EQ(input.channels, 2);
  EXPECT_EQ(input.sampleRate, 44100);
  // Between 88200 and 131072 frames, which is about 2 to 2.97 seconds at 44100 Hz.
  EXPECT_GE(input.Frames(), 2 * 44100);
  EXPECT_LE(input.Frames(), 1024 * 128);  // one sweep holds the whole render
  for (const char* name : {"attack-boost", "sustain-cut"}) {
    SCOPED_TRACE(name);
    const testing::Audio out = testing::ReadAudio(where + "/" + name + ".wav");
    EXPECT_EQ(out.format, input.format);
    EXPECT_EQ(out.Frames(), input.Frames());
    for (const char* kind : {"-report.png", "-analyzer.png"}) {
      const testing::Picture picture = testing::ReadPng(where + "/" + name + kind);
      EXPECT_GT(picture.width, 1024) << kind;
      EXPECT_GT(picture.height, 512) << kind;
      // A picture with every byte at 255 would be blank white, so at least one byte has to differ.
      EXPECT_NE(std::count(picture.rgb.begin(), picture.rgb.end(), uint8_t(255)),
                std::ptrdiff_t(picture.rgb.size()));
    }
  }
  // A positive attack exponent only ever raises the gain, a negative sustain
  // exponent only ever lowers it.
  const testing::Audio boosted = testing::ReadAudio(where + "/attack-boost.wav");
  const testing::Audio cut = testing::ReadAudio(where + "/sustain-cut.wav");
  const std::vector<double> up = Gains(input.floats, boosted.floats);
  const std::vector<double> down = Gains(input.floats, cut.floats);
  // More than half of all samples must be loud enough to count; otherwise the bounds below could
  // hold on a handful of them. The equal sizes follow from both renders being filtered by the same
  // input.
  ASSERT_GT(up.size(), input.floats.size() / 2);
  ASSERT_EQ(up.size(), down.size());
  // The 1e-6 leaves room for float rounding in samples whose gain is 1.
  EXPECT_GT(up.front(), 1.0 - 1e-6);
  EXPECT_GT(up.back(), 2.0);  // onsets well boosted
  EXPECT_LT(down.back(), 1.0 + 1e-6);
  EXPECT_LT(down[down.size() / 2], 0.6);  // most of the signal is decay, and cut

  // The same files every time.
  const auto again = RunTool({"demo", "again"}, dir.Path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // Compared with == inside EXPECT_TRUE, so a mismatch prints the file's name and not the bytes of
  // both files.
  for (const std::string& name : expected)
    EXPECT_TRUE(testing::ReadBytes(where + "/" + name) == testing::ReadBytes(dir / ("again/" + name)))
        << name;
}

TEST(Demo, RefusesAFolderThatIsAFile) {
  ScratchDir dir;
  testing::WriteBytes(dir / "taken", "a file");
  const auto run = RunTool({"demo", "taken"}, dir.Path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err, "cannot make the demo folder \"taken\"")) << run.err;
  // The refusal must not clear the way by removing or overwriting the file that holds the name.
  EXPECT_EQ(testing::ReadBytes(dir / "taken"), "a file");
}

}  // namespace
}  // namespace kelbrin
