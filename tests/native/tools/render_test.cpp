// The program's renders against the machine driven directly, the way the
// host drives it, on files made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "analyzer/raster_canvas.h"
#include "analyzer/views.h"
#include "dsp/parameter_table.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "support.h"

namespace kelbrin {
namespace {

using testing::Audio;
using testing::ReadAudio;
using testing::RunTool;
using testing::ScratchDir;

// Parameter order and defaults of the machine's records.
const char* const kNames[12] = {"MasterGain", "Bypass", "Attack", "Sustain", "EnvFollower", "TC1a",
                                "TC1r",       "TC2a",   "TC2r",   "Ra",      "Rr",          "Delay"};
const uint8_t (&kDefaults)[12] = kDefaultValues.values;

int IndexOf(const std::string& name) {
  for (int i = 0; i < 12; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

// A host of its own, in the order such hosts use: Reconfigure at the rate,
// defaults on the first tick, the settings on the second, then blocks with
// mode 3. `paint`, when given, is painted after every block. Samples are in
// units of full scale 32768.
std::vector<float> DriveMachine(std::vector<float> samples, int channels, int rate, int block,
                                const std::map<std::string, int>& settings,
                                RasterCanvas* paint = nullptr) {
  ShaperMachine* m = CreateMachine();
  HostAudioInfo info{0, 0, rate};
  m->audioInfo = &info;
  m->Reconfigure(0);
  std::memcpy(m->globalValues, kDefaults, 12);
  m->ApplyParameters();
  if (!settings.empty()) {
    std::memset(m->globalValues, 255, 12);
    for (const auto& [name, value] : settings) m->globalValues[IndexOf(name)] = uint8_t(value);
    m->ApplyParameters();
  }
  const int frames = int(samples.size()) / channels;
  for (int done = 0; done < frames; done += block) {
    const int n = std::min(block, frames - done);
    float* p = samples.data() + size_t(done) * channels;
    if (channels == 1)
      m->ProcessMono(p, n, 3);
    else
      m->ProcessStereo(p, n, 3);
    if (paint) PaintAnalyzer(*paint, m->state);
  }
  m->Destroy(1);
  return samples;
}

// The look-ahead by the Delay law: trunc(rate v 4 / 44100) + 1 frames, for
// mono and stereo alike; none while bypassed.
int Latency(int rate, const std::map<std::string, int>& settings) {
  if (settings.count("Bypass") && settings.at("Bypass") == 1) return 0;
  const int v = settings.count("Delay") ? settings.at("Delay") : 36;
  return int(int64_t(rate) * v * 4 / 44100) + 1;
}

// What an aligned render holds: the machine's output of the input followed
// by `latency` frames of silence, without its first `latency` frames.
std::vector<float> DriveAligned(std::vector<float> samples, int channels, int rate, int block,
                                const std::map<std::string, int>& settings) {
  const size_t shift = size_t(Latency(rate, settings)) * channels;
  samples.resize(samples.size() + shift, 0.0f);
  std::vector<float> out = DriveMachine(std::move(samples), channels, rate, block, settings);
  out.erase(out.begin(), out.begin() + ptrdiff_t(shift));
  return out;
}

std::vector<std::string> SetArgs(const std::map<std::string, int>& settings) {
  std::vector<std::string> args;
  for (const auto& [name, value] : settings) {
    args.push_back("--set");
    args.push_back(name + "=" + std::to_string(value));
  }
  return args;
}

// Nearest integer step of `bits` width for a sample in units of 32768,
// held at the limits.
int64_t Quantize(double y, int bits) {
  const double steps = y * std::pow(2.0, bits - 16);
  const double top = std::pow(2.0, bits - 1);
  return int64_t(std::clamp(std::nearbyint(steps), -top, top - 1.0));
}

struct MachineCase {
  int channels;
  int rate;
  int block;
  std::map<std::string, int> settings;
};

void PrintTo(const MachineCase& c, std::ostream* os) {
  *os << c.channels << " ch, " << c.rate << " Hz, block " << c.block;
  for (const auto& [name, value] : c.settings) *os << ", " << name << "=" << value;
}

class RenderEqualsMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(RenderEqualsMachine, SixteenBitSamplesAreTheMachinesRounded) {
  const MachineCase& c = GetParam();
  ScratchDir dir;
  const int frames = 9000;
  std::vector<int32_t> in16 = testing::TestSignal16(frames, c.channels, c.rate);
  std::vector<int32_t> top;
  std::vector<float> units;
  for (int32_t s : in16) {
    top.push_back(s * 65536);
    units.push_back(float(s));  // 16-bit steps are the machine's units
  }
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, c.rate, top);

  std::vector<std::string> args = {"render", "in.wav", "out.wav"};
  if (c.block != 256) args.insert(args.end(), {"--block", std::to_string(c.block)});
  for (const std::string& a : SetArgs(c.settings)) args.push_back(a);
  const testing::ToolRun run = RunTool(args, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");

  const std::vector<float> expected =
      DriveAligned(units, c.channels, c.rate, c.block, c.settings);
  const Audio out = ReadAudio(dir / "out.wav");
  ASSERT_EQ(out.channels, c.channels);
  ASSERT_EQ(out.sampleRate, c.rate);
  ASSERT_EQ(out.ints.size(), expected.size());
  int mismatches = 0;
  double loudest = 0.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    loudest = std::max(loudest, std::fabs(double(expected[i])));
    if (out.ints[i] / 65536 != Quantize(double(expected[i]), 16) && ++mismatches < 5)
      ADD_FAILURE() << "sample " << i << ": " << out.ints[i] / 65536 << " vs " << expected[i];
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(loudest, 1000.0);  // the comparison saw a real signal
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderEqualsMachine,
    ::testing::Values(MachineCase{1, 44100, 256, {}},
                      MachineCase{2, 44100, 256, {}},
                      MachineCase{2, 44100, 1, {{"Attack", 128}, {"Sustain", 0}}},
                      MachineCase{1, 48000, 37, {{"Attack", 110}, {"EnvFollower", 0}, {"Delay", 90}}},
                      MachineCase{2, 96000, 8192, {{"Sustain", 120}, {"TC1a", 100}, {"Ra", 10}, {"Delay", 128}}},
                      MachineCase{2, 22050, 100, {{"MasterGain", 128}, {"Attack", 128}}},
                      MachineCase{2, 44100, 300, {{"Bypass", 1}, {"Attack", 0}}}));

// An impulse through the program: aligned it stays at its frame; with
// --no-align it comes out the look-ahead later, which for mono follows the
// Delay byte just as for stereo.
struct ImpulseCase {
  int channels;
  int rate;
  const char* setting;  // "" for none
  int latency;          // frames
};

void PrintTo(const ImpulseCase& c, std::ostream* os) {
  *os << c.channels << " ch, " << c.rate << " Hz, " << c.setting;
}

class RenderImpulse : public ::testing::TestWithParam<ImpulseCase> {};

TEST_P(RenderImpulse, AlignedStaysNoAlignMovesByTheLookAhead) {
  const ImpulseCase& c = GetParam();
  ScratchDir dir;
  const int frames = 3000;
  const int at = 1000;
  std::vector<float> in(size_t(frames) * c.channels, 0.0f);
  for (int ch = 0; ch < c.channels; ++ch) in[size_t(at) * c.channels + ch] = 0.5f;
  testing::WriteFloats(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.channels, c.rate, in);
  for (bool align : {true, false}) {
    SCOPED_TRACE(align ? "aligned" : "--no-align");
    std::vector<std::string> args = {"render", "in.wav", "out.wav", "--quiet"};
    if (*c.setting) args.insert(args.end(), {"--set", c.setting});
    if (!align) args.push_back("--no-align");
    const auto run = RunTool(args, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio out = ReadAudio(dir / "out.wav");
    ASSERT_EQ(out.Frames(), frames);
    std::vector<int> nonzero;
    for (size_t i = 0; i < out.floats.size(); ++i)
      if (out.floats[i] != 0.0f) nonzero.push_back(int(i / size_t(c.channels)));
    const int expected = align ? at : at + c.latency;
    ASSERT_EQ(nonzero.size(), size_t(c.channels));
    for (int f : nonzero) EXPECT_EQ(f, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderImpulse,
    ::testing::Values(ImpulseCase{1, 44100, "Delay=10", 41}, ImpulseCase{2, 44100, "Delay=10", 41},
                      ImpulseCase{1, 96000, "Delay=10", 88}, ImpulseCase{2, 96000, "Delay=10", 88},
                      ImpulseCase{1, 44100, "", 145}, ImpulseCase{2, 96000, "", 314},
                      ImpulseCase{2, 44100, "Bypass=1", 0}));

// Every format keeps its container and sample format; samples are the
// machine's output at the stored width.
struct FormatCase {
  const char* file;
  int format;
  int bits;  // integer width, 0 for float
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file << " " << c.bits; }

class RenderKeepsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RenderKeepsFormat, FormatAndSamples) {
  const FormatCase& c = GetParam();
  ScratchDir dir;
  const int frames = 5000;
  const std::vector<int32_t> in16 = testing::TestSignal16(frames, 2, 44100);
  std::vector<float> units;
  const std::string in = dir / (std::string("in.") + c.file);
  const std::string outName = std::string("out.") + c.file;
  if (c.bits == 0) {
    std::vector<float> normalised;
    for (int32_t s : in16) {
      normalised.push_back(float(s) / 40000.0f);  // off the 16-bit grid
      units.push_back(normalised.back() * 32768.0f);
    }
    testing::WriteFloats(in, c.format, 2, 44100, normalised);
  } else {
    std::vector<int32_t> top;
    for (int32_t s : in16) {
      // 16-bit test values spread over the width: s * 2^(bits - 16) steps.
      const int64_t steps = c.bits >= 16 ? int64_t(s) << (c.bits - 16) : int64_t(s) >> (16 - c.bits);
      top.push_back(int32_t(steps << (32 - c.bits)));
      units.push_back(float(double(steps) * std::pow(2.0, 16 - c.bits)));
    }
    testing::WriteInts(in, c.format, 2, 44100, top);
  }
  const std::map<std::string, int> settings = {{"Attack", 120}, {"MasterGain", 90}};
  std::vector<std::string> args = {"render", in, outName};
  for (const std::string& a : SetArgs(settings)) args.push_back(a);
  const testing::ToolRun run = RunTool(args, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const std::vector<float> expected = DriveAligned(units, 2, 44100, 256, settings);
  const Audio out = ReadAudio(dir / outName);
  EXPECT_EQ(out.format, c.format);
  ASSERT_EQ(out.ints.size(), expected.size());
  int mismatches = 0;
  bool clipped = false;
  for (size_t i = 0; i < expected.size(); ++i) {
    bool same;
    if (c.bits == 0) {
      same = out.floats[i] == float(double(expected[i]) / 32768.0);
    } else {
      const int64_t q = Quantize(double(expected[i]), c.bits);
      clipped = clipped || q == (int64_t(1) << (c.bits - 1)) - 1;
      same = int64_t(out.ints[i] >> (32 - c.bits)) == q;
    }
    if (!same && ++mismatches < 5) ADD_FAILURE() << "sample " << i << " differs";
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(c.bits == 0 || clipped) << "the boost should reach the top of the range";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderKeepsFormat,
    ::testing::Values(FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
                      FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
                      FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
                      FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
                      FormatCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
                      FormatCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
                      FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0}),
    [](const auto& p) {
      return std::string(p.param.file) + std::to_string(p.param.bits) + "_" +
             std::to_string(p.index);
    });

// The container follows the output's name: FLAC data in a .flac, WAV in a
// .wav, whatever the input was; the samples are the same in both.
TEST(Render, OutputContainerFollowsTheName) {
  ScratchDir dir;
  std::vector<int32_t> top;
  for (int32_t s16 : testing::TestSignal16(6000, 2, 44100)) top.push_back(s16 * 65536);
  testing::WriteInts(dir / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, top);
  for (const char* name : {"out.wav", "out.flac", "out.aiff", "out.au"}) {
    const auto run = RunTool({"render", "in.flac", name, "--quiet", "--set", "Attack=+30"}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  const Audio wav = ReadAudio(dir / "out.wav");
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(ReadAudio(dir / "out.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(ReadAudio(dir / "out.aiff").format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
  EXPECT_EQ(ReadAudio(dir / "out.au").format, SF_FORMAT_AU | SF_FORMAT_PCM_16);
  for (const char* name : {"out.flac", "out.aiff", "out.au"}) {
    EXPECT_TRUE(ReadAudio(dir / name).ints == wav.ints) << name;
  }
  EXPECT_EQ(testing::ReadBytes(dir / "out.flac").substr(0, 4), "fLaC");
}

TEST(Render, FloatOptionWritesFloatWavOfTheMachinesSamples) {
  ScratchDir dir;
  const std::vector<int32_t> in16 = testing::TestSignal16(4000, 1, 44100);
  std::vector<int32_t> top;
  std::vector<float> units;
  for (int32_t s : in16) {
    top.push_back(s * 65536);  // 16-bit values on the 24-bit grid
    units.push_back(float(s));
  }
  // A 24-bit AIFF in, a float WAV out: boosted past full scale, unclipped.
  testing::WriteInts(dir / "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 44100, top);
  const auto run = RunTool({"render", "in.aiff", "out.wav", "--float", "--set", "MasterGain=128"},
                           dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Audio out = ReadAudio(dir / "out.wav");
  EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const std::vector<float> expected = DriveAligned(units, 1, 44100, 256, {{"MasterGain", 128}});
  ASSERT_EQ(out.floats.size(), expected.size());
  float peak = 0.0f;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(out.floats[i], float(double(expected[i]) / 32768.0)) << "sample " << i;
    peak = std::max(peak, std::fabs(out.floats[i]));
  }
  EXPECT_GT(peak, 1.0f);
}

// The front ends' extras in a render: the mix of the shaped signal with the
// input (delayed by the look-ahead, and so in time with it after the trim),
// computed here from the machine's own output; a detector high-pass changes
// the gain but never passes anything the input did not have at 0 % wet; at
// their defaults, given or not, every sample is the machine's.
TEST(Render, ExtrasMixTheShapedWithTheInputAndFilterOnlyTheDetection) {
  ScratchDir dir;
  const int frames = 6000;
  const std::vector<int32_t> in16 = testing::TestSignal16(frames, 2, 44100);
  std::vector<int32_t> top;
  std::vector<float> units;
  for (int32_t s : in16) {
    top.push_back(s * 65536);
    units.push_back(float(s));
  }
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, top);
  const std::vector<float> wet = DriveAligned(units, 2, 44100, 256, {{"Attack", 120}});
  const struct {
    const char* settings;
    double wetFraction;  // NaN: not a mix of the two; the output differs from both
  } cases[] = {
      {"Attack=120", 1.0},
      {"Attack=120,Mix=100%,DetectorHP=off", 1.0},
      {"Attack=120,Mix=0%", 0.0},
      {"Attack=120,Mix=0%,DetectorHP=300Hz", 0.0},
      {"Attack=120,Mix=25", 0.25},
      {"Attack=120,Mix=50%", 0.5},
      {"Attack=120,DetectorHP=120Hz", NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const auto run =
        RunTool({"render", "in.wav", "out.wav", "--float", "--set", c.settings}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio out = ReadAudio(dir / "out.wav");
    ASSERT_EQ(out.floats.size(), wet.size());
    size_t differs = 0;
    for (size_t i = 0; i < wet.size(); ++i) {
      const double w = double(wet[i]) / 32768.0;
      const double d = double(units[i]) / 32768.0;
      if (std::isnan(c.wetFraction)) {
        differs += out.floats[i] != float(w);
        continue;
      }
      const double expected = w * c.wetFraction + d * (1.0 - c.wetFraction);
      ASSERT_NEAR(out.floats[i], expected, 1e-7) << "sample " << i;
      if (c.wetFraction == 1.0 || c.wetFraction == 0.0) {
        ASSERT_EQ(out.floats[i], float(expected)) << "sample " << i;
      }
    }
    if (std::isnan(c.wetFraction)) {
      EXPECT_GT(differs, wet.size() / 10);
    }
    if (std::string(c.settings).find("Mix=50%") != std::string::npos) {
      EXPECT_NE(run.err.find("set Mix=50% -> 50 (50.00 %)"), std::string::npos) << run.err;
    }
  }
}

// The analyzer's sweep without wrapping: snapshot i in column i, joined to
// the one before as the window joins them, the first to an all-zero entry.
RasterCanvas UnwrappedSweep(const std::vector<AnalyzerSnapshot>& entries, int width) {
  RasterCanvas canvas(width, 512);
  AnalyzerSnapshot previous{};
  for (size_t i = 0; i < entries.size(); ++i) {
    for (const TraceStyle& t : kTraces) {
      const auto y = [&](const AnalyzerSnapshot& e) {
        return t.scale == TraceScale::kLevel ? LevelY(e.*t.field, 512) : RatioY(e.*t.field, 512);
      };
      canvas.SelectPen(t.colour);
      canvas.MoveTo(int(i) - 1, y(previous));
      canvas.LineTo(int(i), y(entries[i]));
    }
    previous = entries[i];
  }
  return canvas;
}

// Every snapshot a stereo machine records over `units`, in order.
std::vector<AnalyzerSnapshot> Snapshots(std::vector<float> units, int block,
                                        const std::map<std::string, int>& settings) {
  ShaperMachine* m = CreateMachine();
  HostAudioInfo info{0, 0, 44100};
  m->audioInfo = &info;
  m->Reconfigure(0);
  std::memcpy(m->globalValues, kDefaults, 12);
  m->ApplyParameters();
  std::memset(m->globalValues, 255, 12);
  for (const auto& [name, value] : settings) m->globalValues[IndexOf(name)] = uint8_t(value);
  m->ApplyParameters();
  std::vector<AnalyzerSnapshot> entries;
  int read = 0;
  const int frames = int(units.size()) / 2;
  for (int done = 0; done < frames; done += block) {
    m->ProcessStereo(units.data() + size_t(done) * 2, std::min(block, frames - done), 3);
    for (; read != m->state.snapshotWriteIndex.load(); read = (read + 1) % 1024)
      entries.push_back(m->state.snapshots[read]);
  }
  m->Destroy(1);
  return entries;
}

// The plot's top left pixel: inside the first row that holds a run of at
// least `width` pixels of the frame's grey.
std::pair<int, int> PlotOrigin(const testing::Picture& p, int width) {
  for (int y = 0; y < p.height; ++y) {
    int run = 0;
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgb[(size_t(y) * p.width + x) * 3];
      run = px[0] == 96 && px[1] == 96 && px[2] == 96 ? run + 1 : 0;
      if (run >= width) return {x - run + 2, y + 1};
    }
  }
  return {-1, -1};
}

size_t CountColour(const testing::Picture& p, Colour c, int fromY) {
  size_t n = 0;
  for (int y = fromY; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgb[(size_t(y) * p.width + x) * 3];
      n += px[0] == (c & 0xff) && px[1] == ((c >> 8) & 0xff) && px[2] == ((c >> 16) & 0xff);
    }
  return n;
}

// The picture holds the window's sweep of the whole file, one column per
// 128 frames, mono through both channels, with a legend of the eight traces
// beneath. A file of 5 s (more than the window's 1024 columns) does not wrap.
TEST(Render, AnalyzerPictureIsTheWindowsSweepOfTheWholeFile) {
  const struct {
    int channels;
    int frames;
  } cases[] = {{2, 60000}, {1, 60000}, {2, 5 * 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " ch, " + std::to_string(c.frames) + " frames");
    ScratchDir dir;
    const std::vector<int32_t> in16 = testing::TestSignal16(c.frames, c.channels, 44100);
    std::vector<int32_t> top;
    std::vector<float> stereoUnits;
    for (size_t i = 0; i < in16.size(); ++i) {
      top.push_back(in16[i] * 65536);
      stereoUnits.push_back(float(in16[i]));
      if (c.channels == 1) stereoUnits.push_back(float(in16[i]));  // the mono path, seen in stereo
    }
    testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, 44100, top);
    const auto run = RunTool({"render", "in.wav", "out.wav", "--block", "8192", "--analyzer",
                              "view.png", "--set", "TC2a=60"},
                             dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::vector<AnalyzerSnapshot> entries = Snapshots(stereoUnits, 8192, {{"TC2a", 60}});
    ASSERT_EQ(entries.size(), size_t((c.frames + 127) / 128));  // the first at frame 0
    const int columns = std::max<int>(1024, int(entries.size()));
    const RasterCanvas expected = UnwrappedSweep(entries, columns);
    const testing::Picture picture = testing::ReadPng(dir / "view.png");
    ASSERT_GT(picture.width, columns);
    const auto [x0, y0] = PlotOrigin(picture, columns);
    ASSERT_GE(x0, 0);
    int differing = 0;
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < columns; ++x)
        for (int k = 0; k < 3; ++k)
          differing += picture.rgb[(size_t(y0 + y) * picture.width + size_t(x0 + x)) * 3 + k] !=
                       expected.Rgb8()[(size_t(y) * columns + x) * 3 + k];
    EXPECT_EQ(differing, 0);
    // The first 469 columns are what the window itself paints.
    if (c.frames == 60000) {
      RasterCanvas window(1024, 512);
      DriveMachine(stereoUnits, 2, 44100, 8192, {{"TC2a", 60}}, &window);
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < int(entries.size()); ++x)
          ASSERT_EQ(window.Pixel(x, y), expected.Pixel(x, y)) << x << ", " << y;
    }
    // Drawn near the end of the file too, and a swatch of every colour below.
    bool lastColumnDrawn = false;
    for (int y = 0; y < 512; ++y) lastColumnDrawn |= expected.Pixel(int(entries.size()) - 2, y) != kWhite;
    EXPECT_TRUE(lastColumnDrawn);
    for (const TraceStyle& t : kTraces) EXPECT_GE(CountColour(picture, t.colour, y0 + 513), 200u);
  }
}

// The report draws what the shaper did, so a boost and a cut give different
// pictures, each the same bytes every time.
TEST(Render, ReportPictureShowsTheSettingAndIsTheSameEveryTime) {
  ScratchDir dir;
  std::vector<int32_t> top;
  for (int32_t s16 : testing::TestSignal16(44100, 2, 44100)) top.push_back(s16 * 65536);
  testing::WriteInts(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, top);
  for (const char* name : {"attack", "sustain", "attack2"}) {
    const std::string setting = name[0] == 'a' ? "Attack=110" : "Sustain=0";
    const auto run = RunTool({"render", "in.wav", "-n", "-q", "--set", setting, "--report",
                              std::string(name) + ".png", "--analyzer", std::string(name) + "-sweep.png"},
                             dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  const std::string attack = testing::ReadBytes(dir / "attack.png");
  EXPECT_EQ(attack, testing::ReadBytes(dir / "attack2.png"));
  EXPECT_EQ(testing::ReadBytes(dir / "attack-sweep.png"), testing::ReadBytes(dir / "attack2-sweep.png"));
  const testing::Picture a = testing::ReadPng(dir / "attack.png");
  const testing::Picture b = testing::ReadPng(dir / "sustain.png");
  ASSERT_GT(a.width, 1024);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  // Rows that differ: the gain curve and the output's envelope, not just a title.
  int rowsDiffering = 0;
  for (int y = 0; y < a.height; ++y)
    rowsDiffering += !std::equal(a.rgb.begin() + ptrdiff_t(y) * a.width * 3,
                                 a.rgb.begin() + ptrdiff_t(y + 1) * a.width * 3,
                                 b.rgb.begin() + ptrdiff_t(y) * b.width * 3);
  EXPECT_GT(rowsDiffering, 100);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"attack-sweep.png", "attack.png", "attack2-sweep.png",
                                                  "attack2.png", "in.wav", "sustain-sweep.png",
                                                  "sustain.png"}));
}

}  // namespace
}  // namespace kelbrin
