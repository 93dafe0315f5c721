// The renderer's library parts, each on its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "machine/info.h"
#include "support.h"
#include "tools/kelbrin/audio_file.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/formats.h"
#include "tools/kelbrin/offline_host.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/parameters.h"
#include "tools/kelbrin/progress.h"

namespace kelbrin::tool {
namespace {

using kelbrin::testing::ScratchDir;

// The distance counts single-character insertions, removals and substitutions, and ignores case,
// as "attack" / "ATTACK" at 0 shows. "flaw" to "lawn" is 2: drop the f, append an n. "kitten" to
// "sitting" is 3: k to s, e to i, append a g. Against an empty string the distance is the other
// one's length.
TEST(EditDistance, Table) {
  const struct {
    const char* a;
    const char* b;
    int distance;
  } cases[] = {
      {"", "", 0},           {"abc", "", 3},        {"", "Delay", 5},   {"kitten", "sitting", 3},
      {"Atack", "Attack", 1}, {"attack", "ATTACK", 0}, {"flaw", "lawn", 2}, {"Ra", "Rr", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The swapped call pins the symmetry: an insertion seen from one side is a removal seen from
    // the other, so both orders must cost the same.
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

// Edit distance alone does not explain each row: "gain" is 3 edits from "Ra" but 6 from
// "MasterGain", so a name that contains the typed text has to win over a shorter one. "TC2" is one
// edit from both "TC2a" and "TC2r", and the tie goes to the first of them.
TEST(NearestParameterName, Table) {
  const struct {
    const char* typed;
    const char* nearest;
  } cases[] = {
      {"Atack", "Attack"}, {"sustian", "Sustain"},     {"tc1A", "TC1a"},   {"gain", "MasterGain"},
      {"Dealy", "Delay"},  {"RR", "Rr"},               {"bypas", "Bypass"}, {"Envfollow", "EnvFollower"},
      {"TC2", "TC2a"},     {"Master-Gain", "MasterGain"},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestParameterName(c.typed), c.nearest) << c.typed;
}

TEST(ParseSetting, AcceptsEveryNameAtTheEndsOfItsRange) {
  const struct {
    const char* name;
    int max;
  } params[] = {{"MasterGain", 128}, {"Bypass", 1}, {"Attack", 128}, {"Sustain", 128},
                {"EnvFollower", 1},  {"TC1a", 128}, {"TC1r", 128},   {"TC2a", 128},
                {"TC2r", 128},       {"Ra", 128},   {"Rr", 128},     {"Delay", 128}};
  // The loop counter is also the expected parameter index, so the rows above must stay in the
  // machine's parameter order. Each row checks both ends of its range and that one past the
  // maximum throws: 128 is accepted and 129 refused, or 1 and 2 for the switches.
  for (int i = 0; i < 12; ++i) {
    for (int v : {0, params[i].max}) {
      const ParameterSetting s = ParseSetting(std::string(params[i].name) + "=" + std::to_string(v));
      EXPECT_EQ(s.index, i) << params[i].name;
      EXPECT_EQ(s.value, v) << params[i].name;
    }
    EXPECT_THROW(ParseSetting(std::string(params[i].name) + "=" + std::to_string(params[i].max + 1)),
                 ToolError);
  }
  // A leading zero does not make the number octal: 0110 is 110, not 72.
  EXPECT_EQ(ParseSetting("Attack=0110").value, 110);
}

// Values in the parameters' units go to the nearest byte by the laws:
// (v - 64) x 0.375 dB, distance v - 64, 1000^(v/128) Hz, 0.1 x 100^(v/128)
// Hz, 10 x 1000^(v/128) samples at 44.1 kHz, 4v + 1 samples at 44.1 kHz.
TEST(ParseSetting, ValuesInUnitsGoToTheNearestByte) {
  // Each row inverts its law and rounds. 1 dB / 0.375 is 2.67, so byte 64 + 3 = 67; 3.3 ms is
  // 145.5 samples, and (145.5 - 1) / 4 = 36.1 gives 36; 120 Hz gives 1 + 99 x ln 6 / ln 25 = 56.1,
  // so 56. For Attack and Sustain the sign alone marks a value in units: +46 means 64 + 46, while
  // a plain 110 is the byte itself. Below the high-pass's 20 Hz floor, 12 Hz goes up to byte 1 and
  // 8 Hz down to off.
  const struct {
    const char* text;
    int index;
    int value;
  } cases[] = {
      {"MasterGain=+6dB", kMasterGain, 80},  {"MasterGain=-24dB", kMasterGain, 0},
      {"MasterGain=0dB", kMasterGain, 64},   {"MasterGain=+1dB", kMasterGain, 67},  // 1.125 dB
      {"MasterGain=-3.5 dB", kMasterGain, 55}, {"Attack=+46", kAttack, 110},
      {"Attack=-64", kAttack, 0},            {"Sustain=-44", kSustain, 20},
      {"Sustain=+0", kSustain, 64},          {"EnvFollower=peak", kEnvFollower, 0},
      {"EnvFollower=Hilbert", kEnvFollower, 1}, {"Bypass=on", kBypass, 1},
      {"Bypass=OFF", kBypass, 0},            {"TC1a=16.5Hz", kTC1a, 52},
      {"TC1r=1kHz", kTC1r, 128},             {"TC2a=10Hz", kTC2a, 128},
      {"TC2r=2.5hz", kTC2r, 89},             {"Ra=22ms", kRa, 85},
      {"Rr=0.1s", kRr, 113},                 {"Delay=3.3ms", kDelay, 36},
      {"Delay=1ms", kDelay, 11},             {" Attack = 110 ", kAttack, 110},
      // The extras: Mix in percent (the byte is the percentage), the
      // detector's high-pass 20 x 25^((v - 1) / 99) Hz or off.
      {"Mix=50%", kMix, 50},                 {"Mix=50", kMix, 50},
      {"Mix=0 %", kMix, 0},                  {"Mix=33.4%", kMix, 33},
      {"DetectorHP=120Hz", kDetectorHP, 56}, {"DetectorHP=off", kDetectorHP, 0},
      {"DetectorHP=OFF", kDetectorHP, 0},    {"DetectorHP=0Hz", kDetectorHP, 0},
      {"DetectorHP=0.5kHz", kDetectorHP, 100}, {"DetectorHP=20Hz", kDetectorHP, 1},
      {"DetectorHP=12Hz", kDetectorHP, 1},   {"DetectorHP=8Hz", kDetectorHP, 0},
  };
  for (const auto& c : cases) {
    const ParameterSetting s = ParseSetting(c.text);
    EXPECT_EQ(s.index, c.index) << c.text;
    EXPECT_EQ(s.value, c.value) << c.text;
  }
}

// The text has up to three parts: the setting as typed, an arrow with the byte it became, and the
// meaning of that byte in parentheses. The last part is worked out from the byte and not from the
// typed value, so the rounding shows: 16.5 Hz was asked for, byte 52 gives 16.55 Hz.
TEST(SettingText, EchoesWhatWasTypedAndTheMachinesText) {
  EXPECT_EQ(SettingText(ParseSetting("Attack=+46")), "Attack=+46 -> 110 (+46)");
  // A setting typed as a plain byte has no arrow, since nothing was converted.
  EXPECT_EQ(SettingText(ParseSetting("Attack=110")), "Attack=110 (+46)");
  EXPECT_EQ(SettingText(ParseSetting("MasterGain=+6dB")), "MasterGain=+6dB -> 80 (6.00 dB)");
  EXPECT_EQ(SettingText(ParseSetting("EnvFollower=peak")), "EnvFollower=peak -> 0 (Peak)");
  EXPECT_EQ(SettingText(ParseSetting("TC1a=16.5Hz")), "TC1a=16.5Hz -> 52 (16.55 Hz)");
  EXPECT_EQ(SettingText(ParseSetting("Delay=3.3ms")),
            "Delay=3.3ms -> 36 (145 frames at 44.1 kHz = 3.29 ms)");
  EXPECT_EQ(SettingText(ParseSetting("Ra=22ms")),
            "Ra=22ms -> 85 (982.17 samples at 44.1 kHz = 22.27 ms)");
  EXPECT_EQ(SettingText(ParseSetting("Mix=50%")), "Mix=50% -> 50 (50.00 %)");
  EXPECT_EQ(SettingText(ParseSetting("Mix=50")), "Mix=50 (50.00 %)");
  EXPECT_EQ(SettingText(ParseSetting("DetectorHP=120Hz")), "DetectorHP=120Hz -> 56 (119.58 Hz)");
  EXPECT_EQ(SettingText(ParseSetting("DetectorHP=off")), "DetectorHP=off -> 0 (Off)");
}

// Each phrase pins the reason given, not just the refusal. A signed number without a unit is
// refused where the parameter has one, as in "MasterGain=+6", because it could be read as a byte
// or as decibels. "Attack=+65" would be byte 129. The very long number must get the ordinary range
// message and not overflow. Parameter names are matched with their case, so "attack" is refused,
// but the suggestion ignores case.
TEST(ParseSetting, RefusalsAreUsageErrorsThatSayWhy) {
  const struct {
    const char* text;
    const char* phrase;
  } cases[] = {
      {"Attack", "expected NAME=VALUE"},
      {"Attack=", "expected NAME=VALUE"},
      {"=3", "expected NAME=VALUE"},
      {"Attack=3x", "whole number"},
      {"Attack=1e2", "whole number"},
      {"MasterGain=+25dB", "MasterGain takes 0..128 or -24..+24 dB"},
      {"MasterGain=+6", "needs its unit, dB"},
      {"Delay=-1", "needs its unit, ms"},
      {"Attack=+65", "out of range"},
      {"TC1a=0.5Hz", "1..1000 Hz"},
      {"TC1a=16ms", "such as 16.5Hz"},
      {"Ra=-5ms", "out of range"},
      {"Ra=22dB", "such as 22ms"},
      {"EnvFollower=fast", "peak, hilbert"},
      {"Attack=129", "Attack takes 0..128"},
      {"Attack=99999999999999999999999", "Attack takes 0..128"},
      {"EnvFollower=2", "EnvFollower takes 0..1"},
      {"attack=3", "did you mean \"Attack\""},
      {"Volume=3", "unknown parameter \"Volume\""},
      {"Mix=101", "Mix takes 0..100"},
      {"Mix=120%", "out of range"},
      {"Mix=50dB", "such as 50%"},
      {"Mix=+5", "needs its unit, %"},
      {"DetectorHP=600Hz", "off, 20..500 Hz"},
      {"DetectorHP=on", "such as 120Hz, off"},
      {"mix=5", "did you mean \"Mix\""},
  };
  for (const auto& c : cases) {
    try {
      ParseSetting(c.text);
      // Reached only when ParseSetting returns without throwing. ADD_FAILURE records the failure
      // and lets the loop go on, so one accepted row does not hide the rows after it.
      ADD_FAILURE() << c.text << " accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.ExitCode(), kExitUsage) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
    }
  }
}

TEST(Ticks, DefaultsThenOnlyTheSettingsWithTheLastOneWinning) {
  // The first tick carries the defaults of the records that the host reads.
  const GlobalValues first = DefaultTick();
  // The loops below index twelve parameters, so a different count has to stop the test here before
  // they read the table.
  ASSERT_EQ(kMachineInfo.parameterCount, 12);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(first.values[i], kMachineInfo.parameters[i]->defaultValue) << i;

  // The extras are not the machine's: they leave the tick alone.
  const GlobalValues second =
      SettingsTick({{2, 10}, {kMix, 40}, {11, 0}, {kDetectorHP, 7}, {2, 120}});
  // Index 2 is set twice and keeps the later 120. Index 11 is set to 0, which is a real value and
  // must not be taken for "not set". A parameter that no setting names holds 255, so the second
  // tick does not repeat the defaults from the first.
  for (int i = 0; i < 12; ++i) {
    const int expected = i == 2 ? 120 : i == 11 ? 0 : 255;
    EXPECT_EQ(second.values[i], expected) << i;
  }
}

TEST(OfflineHost, ReconfiguresAtTheFilesRateThenAppliesDefaultsAndSettings) {
  // Only three parameters are set, so the other values checked below can come only from the
  // defaults. Attack at 128 gives the exponent 1.0, and the default 64 of Sustain gives 0.0.
  OfflineHost host(48000, {{kAttack, 128}, {kDelay, 36}, {kTC1a, 0}});
  const ShaperState& s = host.Machine().state;
  EXPECT_EQ(s.attackExponent, 1.0);
  EXPECT_EQ(s.sustainExponent, 0.0);  // default 64
  EXPECT_EQ(s.masterGain, 1.0);
  EXPECT_EQ(s.tc1aHz, 1.0);
  // TC2a's default byte is 108, so the rate is 0.1 x 100^0.84375, about 4.87 Hz.
  EXPECT_DOUBLE_EQ(s.tc2aHz, 0.1 * std::pow(100.0, 108.0 / 128));  // default, through the first tick
  // Delay 36 at 48 kHz: trunc(48000 * 36 * 4 / 44100) + 1, mono and stereo
  // alike, since Reconfigure came before the first tick.
  EXPECT_EQ(s.stereoDelay.length, 157);
  EXPECT_EQ(s.monoDelay.length, 157);
  EXPECT_EQ(s.attackFastSmoother.sampleRate, 48000.0);
  // The coefficient is exp(-2 pi f / rate), and f drops out because TC1a at byte 0 is 1 Hz. The
  // constant must keep these digits: a more exact 2 pi would move the result by about 1.7e-14, far
  // more than the 4 units in the last place that EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(s.attackFastSmoother.coef, std::exp(-6.283185308 / 48000.0));
}

// The picture of a mono render comes from a stereo machine fed the signal on
// both channels; that machine's detector must follow the mono path's.
TEST(OfflineHost, DualMonoStereoDetectorFollowsTheMonoPath) {
  // Both envelope followers are tried, peak (0) and Hilbert (1), as each has to give the same
  // result in mono and in stereo.
  for (int envFollower : {0, 1}) {
    SCOPED_TRACE(envFollower);
    const std::vector<ParameterSetting> settings = {{kEnvFollower, envFollower}, {kTC1a, 90}};
    OfflineHost mono(44100, settings);
    OfflineHost stereo(44100, settings);
    const std::vector<int32_t> signal = kelbrin::testing::TestSignal16(4000, 1, 44100);
    std::vector<float> m(signal.begin(), signal.end());
    std::vector<float> st;
    for (float v : m) st.insert(st.end(), {v, v});
    // The signal's 4000 frames divide evenly into blocks of 100, so no block reads past the end.
    // The stereo buffer is interleaved, so its frame `at` starts at sample 2 * at.
    for (size_t at = 0; at < m.size(); at += 100) {
      mono.Process(m.data() + at, 100, 1);
      stereo.Process(st.data() + 2 * at, 100, 2);
      const ShaperState& a = mono.Machine().state;
      const ShaperState& b = stereo.Machine().state;
      // The comparisons are exact, with no tolerance. These states feed back into themselves, so a
      // tiny difference would carry over into later blocks. ASSERT stops at the first block that
      // differs, and `at` names its first frame.
      ASSERT_EQ(a.attackFollowerL.level, b.attackFollowerL.level) << at;
      ASSERT_EQ(a.sustainFollowerL.level, b.sustainFollowerL.level) << at;
      ASSERT_EQ(a.attackFastSmoother.state, b.attackFastSmoother.state) << at;
      ASSERT_EQ(a.attackSlowSmoother.state, b.attackSlowSmoother.state) << at;
      ASSERT_EQ(a.sustainFastSmoother.state, b.sustainFastSmoother.state) << at;
      ASSERT_EQ(a.sustainSlowSmoother.state, b.sustainSlowSmoother.state) << at;
    }
    EXPECT_GT(mono.Machine().state.attackSlowSmoother.state, 100.0);  // a real signal went through
  }
}

TEST(QuantizeSample, NearestStepOfTheStoredWidthHeldAtTheLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A sample is scaled by 2^(bits - 16), rounded to the nearest step with ties to the even one,
  // then held within the width's range. 2.5 at 16 bits gives 2 and 1.5 gives 2 as well; 1/512 at
  // 24 bits is exactly 0.5 and gives 0; 384 at 8 bits is 1.5 and gives 2. Holding comes after
  // rounding: 32767.6 rounds to 32768 and is held at 32767. NaN becomes 0, and the infinities
  // become the limits.
  const struct {
    float sample;  // units of 32768 full scale
    int bits;
    int64_t stored;
  } cases[] = {
      {0.0f, 16, 0},          {1.4f, 16, 1},           {1.5f, 16, 2},          {2.5f, 16, 2},
      {-1.5f, 16, -2},        {32767.4f, 16, 32767},   {32767.6f, 16, 32767},  {40000.0f, 16, 32767},
      {-32768.0f, 16, -32768}, {-40000.0f, 16, -32768}, {nan, 16, 0},           {inf, 16, 32767},
      {-inf, 16, -32768},     {1.0f, 24, 256},         {0.001953125f, 24, 0},  {-0.5f, 24, -128},
      {32768.0f, 24, 8388607}, {384.0f, 8, 2},         {32768.0f, 8, 127},     {-32768.0f, 8, -128},
      {1.0f, 32, 65536},      {32768.0f, 32, 2147483647}, {-32768.0f, 32, -2147483647 - 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuantizeSample(c.sample, c.bits), c.stored) << c.sample << " at " << c.bits << " bits";
}

// The sample format alone decides and the container plays no part. 0 means "not integer PCM", and
// it covers u-law too, although that takes 8 bits a sample.
TEST(IntegerBits, IntegerPcmOnly) {
  EXPECT_EQ(IntegerBits(SF_FORMAT_WAV | SF_FORMAT_PCM_U8), 8);
  EXPECT_EQ(IntegerBits(SF_FORMAT_FLAC | SF_FORMAT_PCM_S8), 8);
  EXPECT_EQ(IntegerBits(SF_FORMAT_WAV | SF_FORMAT_PCM_16), 16);
  EXPECT_EQ(IntegerBits(SF_FORMAT_AIFF | SF_FORMAT_PCM_24), 24);
  EXPECT_EQ(IntegerBits(SF_FORMAT_WAV | SF_FORMAT_PCM_32), 32);
  EXPECT_EQ(IntegerBits(SF_FORMAT_WAV | SF_FORMAT_FLOAT), 0);
  EXPECT_EQ(IntegerBits(SF_FORMAT_WAV | SF_FORMAT_ULAW), 0);
  EXPECT_EQ(IntegerBits(SF_FORMAT_OGG | SF_FORMAT_VORBIS), 0);
}

// The container follows the name or -t; the sample format the input's
// where the container holds it, else the nearest it does.
TEST(ChooseOutputFormat, ContainerFromTheNameSampleFormatFromTheInput) {
  const AudioFormat wav16{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000};
  const AudioFormat wavFloat{SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 1000};
  const AudioFormat vorbis{SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 1000};
  const AudioFormat wav8{SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100, 1000};
  const AudioFormat wavex24{SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 44100, 1000};
  // A request holds the -t type, the bit depth (0 for none) and the float flag. Where the input's
  // sample format does not fit, the nearest is taken: float or Vorbis input gives 24-bit PCM in
  // FLAC and WAV respectively. Eight bits are unsigned in WAV but signed in AIFF, so the same
  // request gives PCM_U8 or PCM_S8. The dot in "dir.flac/out" belongs to the folder and is not an
  // extension. A WAVEX input stays WAVEX under a .wav name.
  const struct {
    const char* output;
    AudioFormat input;
    FormatRequest request;
    int format;
  } cases[] = {
      {"out.wav", wav16, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"out.flac", wav16, {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"OUT.FLAC", wavFloat, {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"out.aif", wavFloat, {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"out.caf", wav16, {}, SF_FORMAT_CAF | SF_FORMAT_PCM_16},
      {"out.w64", wav16, {}, SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"out.rf64", wav16, {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"out.au", wav16, {}, SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"out.ogg", wav16, {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"out.wav", vorbis, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"dir.flac/out", wav16, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},  // no extension: the input's
      {"/dev/null", vorbis, {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"-", wav16, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"-", wav16, {"flac", 0, false}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"out.wav", wav16, {"au", 0, false}, SF_FORMAT_AU | SF_FORMAT_PCM_16},  // -t wins
      {"out.wav", wav16, {"", 24, false}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"out.wav", wav16, {"", 8, false}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
      {"out.aiff", wav16, {"", 8, false}, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
      {"out.flac", wavFloat, {"", 16, false}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"out.wav", wav16, {"", 0, true}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      // AIFC by its name: integers little-endian ('sowt'); 8 bits stay AIFF.
      {"out.aifc", wav16, {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
      {"out.aifc", wav16, {"", 24, false}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE},
      {"out.aifc", wavFloat, {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"out.aifc", wav8, {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
      {"out.aiff", wav8, {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},  // AIFF's own 8 bits
      {"out.wav", wav8, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
      {"out.wav", wavex24, {}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
      {"out.wav", wavex24, {"", 0, true}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
      {"out.flac", wavex24, {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseOutputFormat(c.output, c.input, c.request), c.format)
        << c.output << " " << c.request.type << " " << c.request.bits;
}

TEST(ChooseOutputFormat, RefusesWhatCannotBeWritten) {
  const AudioFormat wav16{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000};
  // The rows cover an unknown extension, an unknown -t type, a sample format the container lacks,
  // a bit depth that does not exist, and a bit depth given together with float, where neither
  // request may quietly win.
  const struct {
    const char* output;
    FormatRequest request;
    const char* phrase;
  } cases[] = {
      {"out.xyz", {}, "unknown extension \".xyz\"; known types: "},
      {"out.wav", {"mp4", 0, false}, "unknown type \"mp4\""},
      {"out.flac", {"", 0, true}, "cannot hold 32-bit float"},
      {"out.wav", {"", 12, false}, "8, 16, 24 and 32"},
      {"out.wav", {"", 16, true}, "give one of them"},
  };
  for (const auto& c : cases) {
    try {
      ChooseOutputFormat(c.output, wav16, c.request);
      ADD_FAILURE() << c.output << " accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.ExitCode(), kExitUsage);
      EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
    }
  }
  // The list of known types names the usual ones.
  const std::string known = KnownTypes();
  for (const char* t : {"aif", "aiff", "au", "caf", "flac", "ogg", "opus", "rf64", "w64", "wav"})
    EXPECT_NE(known.find(t), std::string::npos) << t;
  // SD2 keeps its header in a resource fork: never written here.
  EXPECT_EQ(known.find("sd2"), std::string::npos) << known;
  // 0 is the answer for a type that cannot be chosen.
  EXPECT_EQ(ContainerForType("sd2"), 0);
}

// 4 GiB of 16-bit mono is 2^31 frames. A WAV below stays WAV; at and past
// it, RF64 (the 2^31 + 1000 frames of a long render among them); AIFF and
// AU, which cannot count so far, are refused, naming the size and the
// containers that can; FLAC, W64 and CAF hold it.
TEST(FitLength, WavPast4GiBBecomesRf64AndTooSmallContainersAreRefused) {
  // The limit is in bytes, so the frame count that reaches it depends on the frame size: 2^31
  // frames at 2 bytes, but 2^31 / 3 at the 6 bytes of 24-bit stereo, where one frame more is 2
  // bytes past 4 GiB. The rows 8192 frames below leave at least 16 KiB for headers. u-law takes 1
  // byte a frame, so AU still holds 2^31 + 1000 frames of it and is refused only past 2^32.
  const int64_t fourGiBMono16 = int64_t(1) << 31;
  const struct {
    int format;
    int channels;
    int64_t frames;
    bool known;
    int expected;  // 0: refused
  } cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, true, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, fourGiBMono16 - 8192, true,
       SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, fourGiBMono16, true, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, fourGiBMono16 + 1000, true,
       SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, fourGiBMono16 / 3 + 1, true,
       SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, fourGiBMono16 / 3 - 8192, true,
       SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, fourGiBMono16 / 2, true,
       SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, fourGiBMono16, true,
       SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      // The length not known ahead: RF64 that libsndfile keeps plain WAV
      // below 4 GiB.
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0, false, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, fourGiBMono16 - 8192, true,
       SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, fourGiBMono16 + 1000, true, 0},
      {SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, fourGiBMono16 + 1000, true, 0},
      {SF_FORMAT_AU | SF_FORMAT_ULAW, 1, fourGiBMono16 + 1000, true, SF_FORMAT_AU | SF_FORMAT_ULAW},
      {SF_FORMAT_AU | SF_FORMAT_ULAW, 1, 2 * fourGiBMono16 + 1000, true, 0},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, fourGiBMono16 * 4, true,
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, int64_t(1) << 36, true, 0},  // 36 bits of samples
      {SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, fourGiBMono16 * 4, true,
       SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, fourGiBMono16 * 4, true,
       SF_FORMAT_CAF | SF_FORMAT_PCM_24},
      {SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, 1, fourGiBMono16 / 2 + 1000, true, 0},  // 31 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format) + ", " + std::to_string(c.channels) + " channel(s), " +
                 std::to_string(c.frames) + " frames");
    if (c.expected != 0) {
      // With `known` false the frame count of 0 means nothing, so the WAV row expects RF64
      // although no length calls for it.
      EXPECT_EQ(FitLength("out", c.format, c.channels, c.frames, c.known), c.expected);
      continue;
    }
    try {
      // The name serves only the message: "long.aiff" is passed for AU, FLAC and IRCAM rows too,
      // and the format argument decides the outcome.
      FitLength("long.aiff", c.format, c.channels, c.frames, c.known);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.ExitCode(), kExitUsage);
      const std::string m = e.what();
      EXPECT_NE(m.find("output \"long.aiff\" would hold " + std::to_string(c.frames) + " frames"),
                std::string::npos)
          << m;
      EXPECT_NE(m.find("W64, CAF, RF64 or FLAC"), std::string::npos) << m;
    }
  }
}

// A container that stores a sample period or one rate is refused at rates
// it would change, and kept where it keeps them.
TEST(CheckRateKept, RefusesContainersThatWouldChangeTheRate) {
  // The period is cut to whole units, and the rate read back from it is what the message must
  // name. For HTK, 10^7 / 44100 is 226.8, stored as 226, which reads back as 44247 Hz. For SDS at
  // 40000 Hz the period is exactly 25000 ns, so the rate survives.
  const struct {
    int format;
    int rate;
    const char* stored;  // nullptr: kept
  } cases[] = {
      {SF_FORMAT_HTK | SF_FORMAT_PCM_16, 44100, "44247 Hz"},  // 10^7 / 226
      {SF_FORMAT_HTK | SF_FORMAT_PCM_16, 16000, nullptr},     // a period of 625 x 100 ns
      {SF_FORMAT_SDS | SF_FORMAT_PCM_16, 44100, "44101 Hz"},  // 10^9 / 22675 ns
      {SF_FORMAT_SDS | SF_FORMAT_PCM_16, 40000, nullptr},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, nullptr},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, nullptr},
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 7999, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format) + " at " + std::to_string(c.rate));
    if (!c.stored) {
      EXPECT_NO_THROW(CheckRateKept("out", c.format, 1, c.rate));
      continue;
    }
    try {
      CheckRateKept("out", c.format, 1, c.rate);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.ExitCode(), kExitUsage);
      EXPECT_NE(std::string(e.what()).find(c.stored), std::string::npos) << e.what();
    }
  }
}

// What goes to a stream as it is made, and what through a temporary file.
TEST(StreamsAsMade, HeadersOfUnknownLengthOrNoneOnly) {
  // A pipe cannot be rewound to fill in sizes once the length is known, so a format streams only
  // if its header can leave the length open or it has no such header. The sample format counts as
  // well as the container: WAV streams as PCM or float but not as IMA ADPCM, and AU does not
  // stream as G.721.
  const struct {
    int format;
    bool streamed;
  } cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},    {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},     {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, false},
      {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, false}, {SF_FORMAT_AU | SF_FORMAT_PCM_24, true},
      {SF_FORMAT_AU | SF_FORMAT_ULAW, true},       {SF_FORMAT_AU | SF_FORMAT_G721_32, false},
      {SF_FORMAT_RAW | SF_FORMAT_PCM_16, true},    {SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},  {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
      {SF_FORMAT_CAF | SF_FORMAT_PCM_16, false},   {SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamsAsMade(c.format), c.streamed) << FormatName(c.format);
}

// Descriptors this process has open.
int OpenDescriptors() {
  // Walking the folder opens a descriptor of its own, which is counted too. It adds the same one
  // to each call, so only the difference between two calls means anything.
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return int(std::distance(begin(fds), end(fds)));
}

// An input refused after libsndfile opened it (too many channels) leaves no
// descriptor open, by name or by descriptor: a batch of many refused files
// must not run out of them.
TEST(AudioReader, ARefusedInputLeavesNothingOpen) {
  ScratchDir dir;
  for (int channels : {3, 8}) {
    const std::string path = dir / ("c" + std::to_string(channels) + ".wav");
    kelbrin::testing::WriteInts(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, 44100,
                                std::vector<int32_t>(size_t(64) * size_t(channels), 0));
    // The baseline is taken after the file is written, so that only what the readers leave open
    // can change the count.
    const int before = OpenDescriptors();
    for (int round = 0; round < 4; ++round)
      EXPECT_THROW(AudioReader reader(path), ToolError) << channels << " channels";
    EXPECT_EQ(OpenDescriptors(), before) << channels << " channels, by name";
    // This descriptor belongs to the test and is closed before the count below, so anything above
    // the baseline was left by a reader.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 4; ++round)
      EXPECT_THROW(AudioReader reader(fd, path), ToolError) << channels << " channels";
    close(fd);
    EXPECT_EQ(OpenDescriptors(), before) << channels << " channels, by descriptor";
  }
}

TEST(AudioWriter, RefusesAFormatLibsndfileCannotWrite) {
  ScratchDir dir;
  PendingOutput file(dir / "out.wav");
  try {
    // The data would go to the descriptor; the name "out.wav" is there for the error message. WAV
    // and Vorbis are each known to libsndfile, but not as a pair. `file` is not committed, so no
    // output appears.
    AudioWriter writer(file.Descriptor(), "out.wav", {SF_FORMAT_WAV | SF_FORMAT_VORBIS, 2, 44100, 0});
    ADD_FAILURE() << "accepted";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write output \"out.wav\" as WAV"), std::string::npos)
        << e.what();
  }
}

TEST(PendingOutput, AppearsUnderItsNameOnlyOnCommit) {
  ScratchDir dir;
  const std::string target = dir / "out.bin";
  kelbrin::testing::WriteBytes(target, "old");
  {
    // The inner scope ends the object's life before the last checks, so they also show that its
    // destructor leaves a committed file in place.
    PendingOutput out(target);
    ASSERT_EQ(write(out.Descriptor(), "new", 3), 3);
    EXPECT_EQ(kelbrin::testing::ReadBytes(target), "old");
    // The data go to an unnamed file in the folder: nothing beside the
    // target, so that nothing can be left behind.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(out.TemporaryPath(), "");
    out.Commit();
  }
  EXPECT_EQ(kelbrin::testing::ReadBytes(target), "new");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out.bin"});
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once. A file created
  // between the two calls would get too wide a mode.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // not the temporary file's private mode
}

TEST(PendingOutput, TakesANameAsLongAsTheSystemAllows) {
  ScratchDir dir;
  // A temporary name made by adding anything to this one would be over the limit of 255 bytes for
  // a file name, and creating it would fail.
  const std::string target = dir / (std::string(251, 'n') + ".bin");  // 255 bytes
  PendingOutput out(target);
  ASSERT_EQ(write(out.Descriptor(), "new", 3), 3);
  out.Commit();
  EXPECT_EQ(kelbrin::testing::ReadBytes(target), "new");
  EXPECT_EQ(dir.List().size(), 1u);
}

// A private file stays private, a shared one shared; a new one gets the
// usual mode.
TEST(PendingOutput, AReplacedFileKeepsItsPermissions) {
  ScratchDir dir;
  const mode_t mask = umask(0);
  umask(mask);
  const struct {
    const char* name;
    // Signed, unlike mode_t, so that -1 can mark the row without a file.
    int before;  // -1: no file before
    mode_t after;
  } cases[] = {{"private.bin", 0600, 0600}, {"shared.bin", 0664, 0664}, {"new.bin", -1, 0666 & ~mask}};
  for (const auto& c : cases) {
    const std::string target = dir / c.name;
    if (c.before >= 0) {
      kelbrin::testing::WriteBytes(target, "old");
      // chmod sets the mode exactly, whereas a mode given when a file is created is cut by the
      // umask. Under a umask of 022 a created 0664 would become 0644, and the shared row would no
      // longer test what it says.
      ASSERT_EQ(chmod(target.c_str(), mode_t(c.before)), 0);
    }
    PendingOutput out(target);
    ASSERT_EQ(write(out.Descriptor(), "new", 3), 3);
    out.Commit();
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
  }
}

TEST(PendingOutput, LeavesNothingWhenAbandoned) {
  ScratchDir dir;
  kelbrin::testing::WriteBytes(dir / "kept.bin", "old");
  {
    // One target is new and one exists. Both objects are destroyed without Commit, so the first
    // must not appear and the second must keep its old bytes, even though data had been written
    // for both.
    PendingOutput fresh(dir / "fresh.bin");
    PendingOutput kept(dir / "kept.bin");
    ASSERT_EQ(write(fresh.Descriptor(), "partial", 7), 7);
    ASSERT_EQ(write(kept.Descriptor(), "partial", 7), 7);
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"kept.bin"});
  EXPECT_EQ(kelbrin::testing::ReadBytes(dir / "kept.bin"), "old");
}

TEST(PlaceKey, ByInodeOrByNormalisedPath) {
  ScratchDir dir;
  kelbrin::testing::WriteBytes(dir / "a", "x");
  // Same contents as "a", so the inequality below shows that the key is about which file it is and
  // not what it holds.
  kelbrin::testing::WriteBytes(dir / "b", "x");
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "soft").c_str()), 0);
  EXPECT_EQ(PlaceKey(dir / "a"), PlaceKey(dir / "a"));
  EXPECT_EQ(PlaceKey(dir / "a"), PlaceKey(dir / "hard"));
  // A symbolic link is followed, so its key is that of the file it points to, not of the link's
  // own inode.
  EXPECT_EQ(PlaceKey(dir / "soft"), PlaceKey(dir / "a"));
  EXPECT_NE(PlaceKey(dir / "a"), PlaceKey(dir / "b"));
  EXPECT_NE(PlaceKey(dir / "a"), PlaceKey(dir / "missing"));
  // A file that does not exist has no inode, so the path stands in for it. The folder "x" does not
  // exist either, so ".." has to be resolved in the text of the path; looking it up on disk would
  // fail.
  EXPECT_EQ(PlaceKey(dir / "missing"), PlaceKey(dir / "./x/../missing"));
  EXPECT_NE(PlaceKey(dir / "missing"), PlaceKey(dir / "other"));
}

// Progress against a clock the test moves.
struct FakeClock {
  // Starts away from zero, so that Progress has to measure from its own start and cannot take the
  // clock's reading as the time elapsed.
  double now = 100.0;
};

// Runs a Progress over a temporary file and returns all it wrote. `times` are seconds since the
// start and pair up with `done` by index, so `done` must be at least as long.
std::string ProgressText(bool enabled, int64_t total, const std::vector<double>& times,
                         const std::vector<int64_t>& done) {
  std::FILE* out = std::tmpfile();
  FakeClock clock;
  // The clock is captured by reference, so each change to `now` below is seen at the next update.
  Progress p(out, enabled, "rendering x.wav", total, [&] { return clock.now; });
  for (size_t i = 0; i < times.size(); ++i) {
    clock.now = 100.0 + times[i];
    p.Update(done[i]);
  }
  p.Finish();
  // C requires a repositioning or a flush between writing a stream and reading it back; rewind
  // does that and returns to the start.
  std::rewind(out);
  std::string text;
  // `c` is an int so that EOF stays distinct from every character that can be read.
  for (int c; (c = std::fgetc(out)) != EOF;) text += char(c);
  std::fclose(out);
  return text;
}

TEST(Progress, QuietWhenDisabledOrQuick) {
  EXPECT_EQ(ProgressText(false, 1000, {0.1, 2.0, 5.0}, {100, 500, 1000}), "");
  // Enabled, but done after 0.4 s, within the first half second. Finish must then write nothing
  // either, not even the end of a line.
  EXPECT_EQ(ProgressText(true, 1000, {0.1, 0.2, 0.4}, {100, 500, 1000}), "");
}

TEST(Progress, ShowsPercentOnceSlowAndEndsTheLine) {
  // Of the four updates, 10% comes too early, 25% at 0.6 s is the first shown, 30% follows it by
  // only 0.05 s and is skipped, and 50% comes 0.2 s after the last line and is shown. The 100% is
  // written by Finish, as the last update stands at 500 of 1000.
  const std::string text = ProgressText(true, 1000, {0.1, 0.6, 0.65, 0.8}, {100, 250, 300, 500});
  EXPECT_EQ(text.find(" 10%"), std::string::npos);  // before half a second
  EXPECT_NE(text.find("rendering x.wav  25%"), std::string::npos) << text;
  EXPECT_EQ(text.find(" 30%"), std::string::npos);  // within a tenth of a second of the last line
  EXPECT_NE(text.find(" 50%"), std::string::npos) << text;
  EXPECT_NE(text.find("100%"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace kelbrin::tool
