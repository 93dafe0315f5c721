// How much a transient shaper distorts a steady tone: sustained sines at
// -12 dBFS through the machine (Hilbert and peak detection), the project's
// LV2 plugin and the peers, at a typical and an extreme setting, 55 Hz to
// 1 kHz, at 48 kHz. A steady tone has a steady envelope, so an ideal shaper
// leaves it alone; what it adds is ripple of its gain at the tone's
// frequency and its harmonics, which is distortion.
//
// Each case runs 4 s from a fresh instance; the last 2 s (the steady state)
// are fitted with a sine of the tone's frequency, its cosine and a constant
// (least squares, in double), and
//   THD+N = 10 log10(residual energy / fitted sine's energy)   [dB]
//   level = 20 log10(fitted amplitude / input amplitude)        [dB]
// The fit absorbs any delay, so the look-ahead does not count as error.
//
//   kelbrin_distortion [--plot FILE.png] [--check]
// prints the table; --plot draws THD+N against frequency with Cairo;
// --check runs only the machine's rows and fails unless a steady tone
// stays clean (THD+N below -65 dB with Hilbert detection at the typical
// setting, level within 0.05 dB).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/lv2_runner.h"
#include "dsp/parameter_table.h"
#include "dsp/shaper.h"

namespace {

using namespace kelbrin;

constexpr int32_t kRate = 48000;
constexpr int kBlock = 256;
constexpr double kSeconds = 4.0;
constexpr double kSettleSeconds = 2.0;
constexpr double kLevelDbfs = -12.0;
constexpr double kFrequencies[] = {55.0, 110.0, 220.0, 440.0, 1000.0};
constexpr int kFrequencyCount = int(std::size(kFrequencies));
constexpr double kPi = 3.14159265358979323846;

// A mono signal in, the processed signal out, both at LV2's full scale of 1.
using Processor = std::function<std::optional<std::vector<float>>(const std::vector<float>&)>;

struct Setting {
  const char* name;  // "typical" or "extreme"
  std::vector<std::pair<const char*, float>> controls;
};

struct Contender {
  std::string label;
  const char* setting;
  Processor process;
};

// ---- The machine, driven as its host drives it ----------------------------

struct StateDeleter {
  void operator()(ShaperState* s) const {
    s->~ShaperState();
    ::operator delete(s);
  }
};

// The machine's stereo path with the tone on both channels; the left output.
Processor Machine(uint8_t attack, uint8_t sustain, bool hilbert) {
  return [=](const std::vector<float>& in) -> std::optional<std::vector<float>> {
    std::unique_ptr<ShaperState, StateDeleter> s(new (::operator new(sizeof(ShaperState)))
                                                     ShaperState());
    const int32_t rate = kRate;
    Reconfigure(*s, &rate);
    // The host's first tick carries every parameter: the defaults, with
    // the setting's Attack, Sustain and detector.
    const GlobalValues tick = WithDefaults(
        {{kAttack, attack}, {kSustain, sustain}, {kEnvFollower, uint8_t(hilbert ? 1 : 0)}});
    ApplyParameters(*s, tick, &rate);
    std::vector<float> out(in.size());
    float frames[2 * kBlock];
    for (size_t at = 0; at < in.size(); at += kBlock) {
      const int n = int(std::min<size_t>(kBlock, in.size() - at));
      for (int i = 0; i < n; ++i) frames[2 * i] = frames[2 * i + 1] = in[at + i] * 32768.0f;
      ProcessStereo(*s, frames, n, 3);
      for (int i = 0; i < n; ++i) out[at + i] = frames[2 * i] / 32768.0f;
    }
    return out;
  };
}

// ---- LV2 plugins through the project's host -------------------------------

Processor Plugin(std::string uri, std::string bundle, Setting setting) {
  return [=](const std::vector<float>& in) -> std::optional<std::vector<float>> {
    std::string error;
    auto p = bench::Lv2Plugin::Load(uri, kRate, kBlock, error, bundle);
    if (!p) {
      std::fprintf(stderr, "kelbrin_distortion: %s: %s (skipped)\n", uri.c_str(), error.c_str());
      return std::nullopt;
    }
    for (const auto& [symbol, value] : setting.controls)
      if (!p->SetControl(symbol, value)) {
        std::fprintf(stderr, "kelbrin_distortion: %s has no control %s (skipped)\n", uri.c_str(),
                     symbol);
        return std::nullopt;
      }
    std::vector<float> block(kBlock);
    std::vector<std::vector<float>> outs(size_t(p->AudioOutputs()), std::vector<float>(kBlock));
    for (int ch = 0; ch < p->AudioInputs(); ++ch) p->ConnectInput(ch, block.data());
    for (int ch = 0; ch < p->AudioOutputs(); ++ch) p->ConnectOutput(ch, outs[size_t(ch)].data());
    if (!p->Ready() || p->AudioOutputs() < 1) return std::nullopt;
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += kBlock) {
      const size_t n = std::min<size_t>(kBlock, in.size() - at);
      std::copy(in.begin() + long(at), in.begin() + long(at + n), block.begin());
      p->Run(uint32_t(n));
      std::copy(outs[0].begin(), outs[0].begin() + long(n), out.begin() + long(at));
    }
    return out;
  };
}

// ---- Analysis ---------------------------------------------------------------

std::vector<float> Tone(double hz) {
  const double amplitude = std::pow(10.0, kLevelDbfs / 20.0);
  std::vector<float> x(size_t(kSeconds * kRate));
  for (size_t n = 0; n < x.size(); ++n)
    x[n] = float(amplitude * std::sin(2.0 * kPi * hz * double(n) / kRate));
  return x;
}

struct Measure {
  double thdN;   // dB
  double level;  // dB, output over input
};

// Least squares of y = a sin + b cos + c over the steady part.
Measure Analyse(const std::vector<float>& y, double hz) {
  const size_t first = size_t(kSettleSeconds * kRate);
  double m[3][3] = {};
  double r[3] = {};
  for (size_t n = first; n < y.size(); ++n) {
    const double w = 2.0 * kPi * hz * double(n) / kRate;
    const double basis[3] = {std::sin(w), std::cos(w), 1.0};
    for (int i = 0; i < 3; ++i) {
      r[i] += basis[i] * double(y[n]);
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
    }
  }
  // Gaussian elimination; the matrix is well conditioned over whole seconds.
  for (int i = 0; i < 3; ++i)
    for (int k = i + 1; k < 3; ++k) {
      const double f = m[k][i] / m[i][i];
      for (int j = i; j < 3; ++j) m[k][j] -= f * m[i][j];
      r[k] -= f * r[i];
    }
  double c[3];
  for (int i = 2; i >= 0; --i) {
    double s = r[i];
    for (int j = i + 1; j < 3; ++j) s -= m[i][j] * c[j];
    c[i] = s / m[i][i];
  }
  double residual = 0.0;
  double fitted = 0.0;
  for (size_t n = first; n < y.size(); ++n) {
    const double w = 2.0 * kPi * hz * double(n) / kRate;
    const double sine = c[0] * std::sin(w) + c[1] * std::cos(w);
    const double e = double(y[n]) - sine - c[2];
    residual += e * e;
    fitted += sine * sine;
  }
  const double amplitude = std::hypot(c[0], c[1]);
  const double input = std::pow(10.0, kLevelDbfs / 20.0);
  // A floor well below float rounding, so that a perfect result prints as a number.
  return {10.0 * std::log10((residual + 1e-30) / fitted), 20.0 * std::log10(amplitude / input)};
}

struct Row {
  std::string label;
  const char* setting;
  Measure at[kFrequencyCount];
};

// ---- Plot --------------------------------------------------------------------

void Plot(const std::vector<Row>& rows, const char* path) {
  constexpr int kWidth = 1040, kHeight = 540;
  constexpr double kLeft = 70, kRight = 350, kTop = 40, kBottom = 60;
  constexpr double kMinDb = -120, kMaxDb = 0, kMinHz = 50, kMaxHz = 1100;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto x = [&](double hz) {
    return kLeft + plotW * std::log(hz / kMinHz) / std::log(kMaxHz / kMinHz);
  };
  auto y = [&](double db) { return kTop + plotH * (kMaxDb - db) / (kMaxDb - kMinDb); };
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_set_line_width(cr, 1);
  char text[64];
  for (double db = kMinDb; db <= kMaxDb; db += 20) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, kLeft, y(db) + 0.5);
    cairo_line_to(cr, kLeft + plotW, y(db) + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    std::snprintf(text, sizeof text, "%.0f dB", db);
    cairo_move_to(cr, 12, y(db) + 4);
    cairo_show_text(cr, text);
  }
  for (double hz : kFrequencies) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, x(hz) + 0.5, kTop);
    cairo_line_to(cr, x(hz) + 0.5, kTop + plotH);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    std::snprintf(text, sizeof text, "%.0f Hz", hz);
    cairo_move_to(cr, x(hz) - 18, kTop + plotH + 18);
    cairo_show_text(cr, text);
  }
  cairo_set_font_size(cr, 15);
  cairo_move_to(cr, kLeft, 24);
  cairo_show_text(cr, "THD+N of a steady -12 dBFS sine, 48 kHz (lower is cleaner; "
                      "below -120 dB drawn at the floor)");
  cairo_set_font_size(cr, 12);
  static const double kColours[][3] = {{0.0, 0.3, 0.8}, {0.0, 0.6, 0.7}, {0.4, 0.2, 0.7},
                                       {0.85, 0.2, 0.1}, {0.9, 0.55, 0.0}, {0.3, 0.6, 0.1},
                                       {0.5, 0.5, 0.5}, {0.7, 0.1, 0.5}};
  std::vector<std::string> labels;
  for (const Row& row : rows) {
    size_t k = 0;
    while (k < labels.size() && labels[k] != row.label) ++k;
    if (k == labels.size()) labels.push_back(row.label);
    const double* c = kColours[k % std::size(kColours)];
    const bool typical = std::strcmp(row.setting, "typical") == 0;
    cairo_set_source_rgb(cr, c[0], c[1], c[2]);
    cairo_set_line_width(cr, typical ? 2.5 : 1.5);
    const double dash[] = {6, 4};
    cairo_set_dash(cr, dash, typical ? 0 : 2, 0);
    for (int f = 0; f < kFrequencyCount; ++f) {
      const double db = std::max(kMinDb, std::min(kMaxDb, row.at[f].thdN));
      if (f == 0)
        cairo_move_to(cr, x(kFrequencies[f]), y(db));
      else
        cairo_line_to(cr, x(kFrequencies[f]), y(db));
    }
    cairo_stroke(cr);
    const double ly = kTop + 10 + 20.0 * double(&row - rows.data());
    cairo_move_to(cr, kLeft + plotW + 20, ly);
    cairo_line_to(cr, kLeft + plotW + 50, ly);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    std::snprintf(text, sizeof text, "%s, %s", row.label.c_str(), row.setting);
    cairo_move_to(cr, kLeft + plotW + 58, ly + 4);
    cairo_show_text(cr, text);
  }
  cairo_destroy(cr);
  if (cairo_surface_write_to_png(surface, path) != CAIRO_STATUS_SUCCESS)
    std::fprintf(stderr, "kelbrin_distortion: could not write %s\n", path);
  cairo_surface_destroy(surface);
}

std::vector<Contender> Contenders(bool machineOnly) {
  // Our settings: Attack 110 and Sustain 20 (bytes), +46 and -44 as the
  // plugin's signed steps; extreme: both at the top.
  std::vector<Contender> all = {
      {"machine, Hilbert", "typical", Machine(110, 20, true)},
      {"machine, Hilbert", "extreme", Machine(128, 128, true)},
      {"machine, Peak", "typical", Machine(110, 20, false)},
      {"machine, Peak", "extreme", Machine(128, 128, false)},
  };
  if (machineOnly) return all;
  const std::string ours = KELBRIN_LV2_BUNDLE_DIR;
  const Setting oursTypical{"typical", {{"attack", 46.0f}, {"sustain", -44.0f}}};
  const Setting oursExtreme{"extreme", {{"attack", 64.0f}, {"sustain", 64.0f}}};
  all.push_back({"ov kelbrin2 LV2", "typical", Plugin("urn:ov-kelbrin2:stereo", ours, oursTypical)});
  all.push_back({"ov kelbrin2 LV2", "extreme", Plugin("urn:ov-kelbrin2:stereo", ours, oursExtreme)});
  // The plugin's own extras at the typical setting: half dry, and the
  // detector's high-pass (which only changes what the followers see).
  Setting mixed = oursTypical;
  mixed.controls.push_back({"mix", 50.0f});
  Setting filtered = oursTypical;
  filtered.controls.push_back({"detector_hp", 120.0f});
  all.push_back({"ov kelbrin2 LV2, mix 50 %", "typical", Plugin("urn:ov-kelbrin2:stereo", ours, mixed)});
  all.push_back(
      {"ov kelbrin2 LV2, detector HP 120 Hz", "typical", Plugin("urn:ov-kelbrin2:stereo", ours, filtered)});
  struct Peer {
    const char* label;
    const char* uri;
    Setting typical, extreme;
  };
  const Peer peers[] = {
      {"Calf Transient Designer", "http://calf.sourceforge.net/plugins/TransientDesigner",
       {"typical", {{"attack_boost", 0.5f}, {"release_boost", -0.5f}}},
       {"extreme", {{"attack_boost", 1.0f}, {"release_boost", 1.0f}}}},
      {"MDA Transient", "http://drobilla.net/plugins/mda/Transient",
       {"typical", {{"attack", 0.75f}, {"release", 0.25f}}},
       {"extreme", {{"attack", 1.0f}, {"release", 1.0f}}}},
      {"SWH Transient mangler", "http://plugin.org.uk/swh-plugins/transient",
       {"typical", {{"attack", 0.5f}, {"sustain", -0.5f}}},
       {"extreme", {{"attack", 1.0f}, {"sustain", 1.0f}}}},
  };
  for (const Peer& p : peers) {
    all.push_back({p.label, "typical", Plugin(p.uri, "", p.typical)});
    all.push_back({p.label, "extreme", Plugin(p.uri, "", p.extreme)});
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const char* plot = nullptr;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plot") == 0 && i + 1 < argc) {
      plot = argv[++i];
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      std::fprintf(stderr, "usage: kelbrin_distortion [--plot FILE.png] [--check]\n");
      return 2;
    }
  }
  std::vector<std::vector<float>> tones;
  for (double hz : kFrequencies) tones.push_back(Tone(hz));

  std::vector<Row> rows;
  for (const Contender& c : Contenders(check)) {
    Row row{c.label, c.setting, {}};
    bool ok = true;
    for (int f = 0; f < kFrequencyCount && ok; ++f) {
      const std::optional<std::vector<float>> out = c.process(tones[size_t(f)]);
      if (!out) ok = false;
      else row.at[f] = Analyse(*out, kFrequencies[f]);
    }
    if (ok) rows.push_back(row);
  }

  std::printf("THD+N and level change of a steady %.0f dBFS sine, %d Hz, steady state after %.0f s\n",
              kLevelDbfs, kRate, kSettleSeconds);
  std::printf("%-36s %-8s", "processor", "setting");
  for (double hz : kFrequencies) std::printf(" %9.0f Hz", hz);
  std::printf("   level change at");
  for (double hz : kFrequencies) std::printf(" %5.0f", hz);
  std::printf("\n");
  for (const Row& r : rows) {
    std::printf("%-36s %-8s", r.label.c_str(), r.setting);
    for (const Measure& m : r.at) std::printf(" %9.1f dB", m.thdN);
    std::printf("   %18s", "");
    for (const Measure& m : r.at) std::printf(" %+5.2f", m.level);
    std::printf("\n");
  }
  if (plot) Plot(rows, plot);

  if (!check) return 0;
  int failures = 0;
  for (const Row& r : rows) {
    if (r.label != "machine, Hilbert" || std::strcmp(r.setting, "typical") != 0) continue;
    for (int f = 0; f < kFrequencyCount; ++f) {
      if (!(r.at[f].thdN < -65.0) || !(std::fabs(r.at[f].level) <= 0.05)) {
        std::fprintf(stderr, "kelbrin_distortion: %.0f Hz: THD+N %.1f dB, level %+.2f dB\n",
                     kFrequencies[f], r.at[f].thdN, r.at[f].level);
        ++failures;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
