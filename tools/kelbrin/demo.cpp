/*
 * Synthesizes a fixed stereo test signal, writes it to disk, renders it once per demo setting and
 * describes the results as text. RunDemo finishes and commits input.wav before the first render,
 * because each render opens that file by its path. The signal depends on nothing but constants, so
 * repeated runs start from the same samples. DemoReport works from the list RunDemo returns and
 * relies on the input being its first entry.
 */
#include "tools/kelbrin/demo.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "tools/kelbrin/audio_file.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/render.h"

namespace kelbrin::tool {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// xorshift32: deterministic white noise in [-1, 1).
struct Noise {
  // Must not start at 0: the shifts and xors map 0 to itself, and Next would then return -1 every
  // time.
  uint32_t state;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The state runs from 1 to 2^32 - 1, so dividing by 2^31 gives a value between 0 and 2, and
    // 0x80000000 comes out as exactly 0.
    return double(state) / 2147483648.0 - 1.0;
  }
};

}  // namespace

std::vector<float> SynthesizeDemoSignal() {
  constexpr double rate = kDemoRate;
  constexpr double hitSpacing = 0.35;  // s
  constexpr double firstHit = 0.1;     // s
  // Peaks near -8 dBFS, so that the boosted render stays below full scale.
  constexpr double kLevel = 0.65;
  // kDemoFrames is 44100 * 28 / 10 = 123480, so this holds 246960 values, left before right.
  std::vector<float> out(size_t(kDemoFrames) * 2);
  Noise noiseL{0x1234567u};
  Noise noiseR{0x7654321u};
  double kickPhase = 0.0;
  // No hit has this number, so hit 0 is also seen as new.
  int lastHit = -1;
  for (int n = 0; n < kDemoFrames; ++n) {
    const double t = n / rate;
    // Sustained tone, about -30 dBFS: A2 and E3, the right channel a little
    // later in phase.
    double left = 0.03 * std::sin(kTwoPi * 110.0 * t) + 0.02 * std::sin(kTwoPi * 164.8 * t);
    double right =
        0.03 * std::sin(kTwoPi * 110.0 * t + 0.3) + 0.02 * std::sin(kTwoPi * 164.8 * t + 0.5);

    const double sinceFirst = t - firstHit;
    // Both generators advance on every frame, even where no noise is used, so the noise at a given
    // frame does not depend on where the hits fall.
    const double wl = noiseL.Next();
    const double wr = noiseR.Next();
    if (sinceFirst >= 0.0) {
      // At t = 0.5 s, 0.4 s have passed since the first hit: hit 1, age 0.05 s, and odd, so a
      // bright one. The signal ends during hit 7. Each hit is cut off where the next begins.
      const int hit = static_cast<int>(sinceFirst / hitSpacing);
      const double age = sinceFirst - hit * hitSpacing;  // s since the hit
      if (hit != lastHit) {
        kickPhase = 0.0;
        lastHit = hit;
      }
      if (hit % 2 == 0) {
        // Low hit: a sine falling from 150 Hz towards 50 Hz, 120 ms decay.
        const double hz = 50.0 + 100.0 * std::exp(-age / 0.04);
        // The phase is summed step by step because the frequency changes: sin(2 pi * hz * age)
        // with a falling hz would give a different pitch curve. At 150 Hz one step is 1/294 of a
        // turn.
        kickPhase += kTwoPi * hz / rate;
        const double v = 0.6 * std::exp(-age / 0.12) * std::sin(kickPhase);
        left += v;
        right += v;
      } else {
        // Bright hit: noise with a 190 Hz body, 60 ms decay, wider in stereo.
        const double envelope = 0.35 * std::exp(-age / 0.06);
        const double body = 0.5 * std::sin(kTwoPi * 190.0 * age);
        left += envelope * (0.8 * wl + body);
        right += envelope * (0.8 * wr + body);
      }
    }
    // The largest case is a low hit over the tone: at most (0.6 + 0.05) * 0.65 = 0.4225 of full
    // scale, about 13844 in sample units.
    out[2 * size_t(n)] = static_cast<float>(left * kLevel * kFullScale);
    out[2 * size_t(n) + 1] = static_cast<float>(right * kLevel * kFullScale);
  }
  return out;
}

std::vector<DemoRender> DemoRenders() {
  return {
      {"attack-boost", "Attack=128", "Attack=128: the onsets boosted (attack exponent 1)"},
      {"sustain-cut", "Sustain=0", "Sustain=0: the decays cut (sustain exponent -4.78)"},
  };
}

std::vector<DemoFile> RunDemo(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw FileError("cannot make the demo folder \"" + dir + "\": " +
                    (ec ? ec.message() : std::string("a file has that name")));
  // A slash is added only where one is missing, so "demo" and "demo/" give the same paths.
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";

  std::vector<DemoFile> files;
  const std::string input = base + "input.wav";
  {
    // The block ends the life of the samples, the writer and the pending file before the renders
    // begin.
    const std::vector<float> signal = SynthesizeDemoSignal();
    PendingOutput file(input);
    AudioWriter writer(file.Descriptor(), input,
                       {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kDemoRate, kDemoFrames});
    writer.Write(signal.data(), kDemoFrames);
    // Close throws if any write failed, so Commit is reached only with a finished file.
    writer.Close();
    file.Commit();
  }
  files.push_back({input, "the test signal: hits over a sustained tone, 2.8 s, stereo"});

  // Both renders read input.wav, not each other's output. An exception from Render ends the demo,
  // and later files are not made.
  for (const DemoRender& r : DemoRenders()) {
    RenderJob job;
    job.input = input;
    job.output = base + r.name + ".wav";
    job.reportPicture = base + r.name + "-report.png";
    job.analyzerPicture = base + r.name + "-analyzer.png";
    job.settings = {ParseSetting(r.setting)};
    Render(job);
    files.push_back({job.output, r.what});
    files.push_back({job.reportPicture, "what the shaper did: envelopes in and out, gain in dB"});
    // The analyzer shows the detector (envelopes, smoothers, ratios), which
    // Attack and Sustain do not touch: they only set the exponents of the gain.
    files.push_back({job.analyzerPicture, "the analyzer's sweep: the detector, the same for both"});
  }
  return files;
}

std::string DemoReport(const std::string& dir, const std::vector<DemoFile>& files,
                       const std::string& program) {
  std::error_code ec;
  const auto where = std::filesystem::absolute(dir, ec);
  std::string out = "kelbrin demo: wrote " + std::to_string(files.size()) + " files to " +
                    (ec ? dir : where.lexically_normal().string()) + "\n";
  // The longest name plus two spaces, so the subtraction below cannot go under zero.
  // attack-boost-analyzer.png has 25 characters and gives 27; input.wav then gets 18 spaces.
  size_t column = 0;
  for (const DemoFile& f : files)
    column = std::max(column, std::filesystem::path(f.path).filename().string().size() + 2);
  for (const DemoFile& f : files) {
    const std::string name = std::filesystem::path(f.path).filename().string();
    out += "  " + name + std::string(column - name.size(), ' ') + f.what + "\n";
  }
  // The example command uses the path as RunDemo built it, not the absolute one shown above.
  const std::string input = files.empty() ? "IN.wav" : files.front().path;
  out += "Try your own setting:\n  " + program + " render " + input +
         " mine.wav --set Attack=+36,Sustain=-24 --report mine.png\n";
  return out;
}

}  // namespace kelbrin::tool
