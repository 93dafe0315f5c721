#include "tools/kelbrin/picture.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "analyzer/cairo_canvas.h"
#include "analyzer/views.h"
#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

constexpr int kLeft = 72;  // room for the value axes and their labels
constexpr int kRight = 72;
constexpr int kTop = 56;   // title and subtitle

// What each trace of the window shows, in the order of the window's table.
constexpr const char* kTraceMeanings[kSnapshotFields] = {
    "attack envelope (peak follower, release Ra)",
    "sustain envelope (peak follower, release Rr)",
    "attack envelope, fast smoother (TC1a)",
    "attack envelope, slow smoother (TC2a)",
    "sustain envelope, fast smoother (TC1r)",
    "sustain envelope, slow smoother (TC2r)",
    "attack ratio, fast / slow (right axis)",
    "sustain ratio, slow / fast (right axis)",
};

// Text centred on (x, y), turned by a quarter: upwards on the left of a
// plot, downwards on its right.
void VerticalText(cairo_t* cr, double x, double y, const std::string& text, bool upwards) {
  cairo_save(cr);
  SetCairoColour(cr, kBlack);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, upwards ? -std::numbers::pi / 2 : std::numbers::pi / 2);
  CairoText(cr, 0, 0, text, 12, 0.5);
  cairo_restore(cr);
}

// The grey frame around a plot, on the pixels just outside it.
void Frame(cairo_t* cr, double x, double y, double w, double h) {
  cairo_set_line_width(cr, 1.0);
  SetCairoColour(cr, Rgb(96, 96, 96));
  cairo_rectangle(cr, x - 0.5, y - 0.5, w + 1, h + 1);
  cairo_stroke(cr);
}

std::string Fixed(double v, int decimals) {
  char s[48];
  std::snprintf(s, sizeof s, "%.*f", decimals, v);
  return s;
}

// A step of 1, 2 or 5 times a power of ten that gives about `wanted` ticks.
double NiceStep(double span, int wanted) {
  const double raw = span / std::max(1, wanted);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10.0 * power;
}

// Time ticks under a plot from x0 to x0 + width that spans `seconds`.
void TimeAxis(cairo_t* cr, double x0, double y, double width, double seconds) {
  cairo_set_line_width(cr, 1.0);
  const double step = seconds > 0.0 ? NiceStep(seconds, 10) : 1.0;
  const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
  for (int i = 0;; ++i) {
    const double t = i * step;
    if (t > seconds + 1e-9) break;
    const double x = std::floor(x0 + t / seconds * width) + 0.5;
    SetCairoColour(cr, kBlack);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x, y + 5);
    cairo_stroke(cr);
    CairoText(cr, x, y + 18, Fixed(t, decimals), 11, 0.5);
  }
  CairoText(cr, x0 + width / 2, y + 34, "time (s)", 12, 0.5);
}

struct Surface {
  cairo_surface_t* surface;
  cairo_t* cr;
  Surface(int w, int h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)), cr(cairo_create(surface)) {
    // Cairo hands back an inert surface without pixels when it cannot make
    // one (out of memory): stop here rather than draw into no pixels.
    const cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      throw FileError(std::string("cannot draw picture: ") + cairo_status_to_string(status));
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Grey text without colour fringes, so that the bytes do not depend on
    // the display's settings.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
  }
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
};

struct Sink {
  int fd;
  int error = 0;
};

cairo_status_t WriteAll(void* closure, const unsigned char* data, unsigned int length) {
  Sink& sink = *static_cast<Sink*>(closure);
  while (length > 0) {
    const ssize_t put = write(sink.fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      sink.error = put < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += put;
    length -= static_cast<unsigned int>(put);
  }
  return CAIRO_STATUS_SUCCESS;
}

void WritePng(Surface& s, int fd, const std::string& name) {
  cairo_surface_flush(s.surface);
  Sink sink{fd};
  const cairo_status_t status = cairo_surface_write_to_png_stream(s.surface, WriteAll, &sink);
  if (status != CAIRO_STATUS_SUCCESS)
    throw FileError("cannot write picture \"" + name + "\": " +
                    (sink.error ? std::strerror(sink.error) : cairo_status_to_string(status)));
}

void Titles(cairo_t* cr, const PictureText& text, const std::string& what) {
  SetCairoColour(cr, kBlack);
  CairoText(cr, kLeft, 22, what + ": " + text.title, 15, 0.0, true);
  CairoText(cr, kLeft, 42, text.subtitle, 12);
}

}  // namespace

SweepDrawer::SweepDrawer(Canvas& canvas, int64_t count, int32_t displayFlags)
    : canvas_(&canvas), count_(count), displayFlags_(displayFlags) {}

// One column per entry while they fit, as in the window; squeezed or spread
// evenly otherwise.
int SweepDrawer::Column(int64_t i) const {
  const int64_t w = canvas_->Width();
  return static_cast<int>(count_ <= w ? i : i * w / count_);
}

void SweepDrawer::Draw(const AnalyzerSnapshot& current) {
  if (next_ >= count_) return;
  const int64_t i = next_++;
  const int x = Column(i);
  const int px = i > 0 ? Column(i - 1) : x - 1;
  // A segment within one column still marks its end point.
  DrawTraceSegments(*canvas_, displayFlags_, previous_, px, current, x == px ? x + 1 : x);
  previous_ = current;
}

void DrawSweep(Canvas& canvas, const std::vector<AnalyzerSnapshot>& entries, int32_t displayFlags) {
  SweepDrawer drawer(canvas, int64_t(entries.size()), displayFlags);
  for (const AnalyzerSnapshot& e : entries) drawer.Draw(e);
}

int SweepColumns(int64_t count, int chosenWidth) {
  if (chosenWidth > 0) return chosenWidth;
  return static_cast<int>(std::clamp<int64_t>(count, kPictureWidth, kMaxSweepColumns));
}

namespace {
// Lengths beyond this are taken for unknown (a header's nonsense), which
// also keeps index * columns within 64 bits.
constexpr int64_t kMostFrames = int64_t(1) << 44;

int64_t StepsOf(int64_t frames) {
  return frames > 0 && frames <= kMostFrames ? (frames + kFramesPerSnapshot - 1) / kFramesPerSnapshot
                                             : 0;
}
}  // namespace

SnapshotLog::SnapshotLog(int64_t expectedFrames, int chosenWidth)
    : chosenWidth_(chosenWidth),
      expected_(StepsOf(expectedFrames)),
      plot_(0, 0),
      drawer_(plot_, expected_, kPictureTraces) {}

void SnapshotLog::Collect(const ShaperState& state) {
  const int32_t written = state.snapshotWriteIndex.load(std::memory_order_acquire);
  while (read_ != written) {
    Add(LoadSnapshot(state.snapshots[read_]));
    read_ = (read_ + 1) & (kSnapshotRingSize - 1);
  }
}

void SnapshotLog::Add(const AnalyzerSnapshot& entry) {
  // The plot's pixels only once there is something to draw.
  if (count_ == 0 && expected_ > 0)
    plot_ = RasterCanvas(SweepColumns(expected_, chosenWidth_), kPictureHeight);
  ++count_;
  drawer_.Draw(entry);
  kept_.Push(entry);
}

void SnapshotLog::MergeLarger(AnalyzerSnapshot& into, const AnalyzerSnapshot& next) {
  for (const TraceStyle& t : kTraces) into.*t.field = std::max(into.*t.field, next.*t.field);
}

RasterCanvas SnapshotLog::TakePlot() {
  if (expected_ > 0 && count_ == expected_) return std::move(plot_);
  RasterCanvas plot(SweepColumns(count_, chosenWidth_), kPictureHeight);
  DrawSweep(plot, kept_.Items(), kPictureTraces);
  return plot;
}

void WriteAnalyzerPicture(int fd, const std::string& name, SnapshotLog& snapshots, int sampleRate,
                          int chosenWidth, const PictureText& text) {
  const int64_t count = snapshots.Count();
  const int columns = SweepColumns(count, chosenWidth);
  const int plotH = kPictureHeight;
  const int legendRows = 4;
  const int bottom = 48 + legendRows * 18 + 12;
  const int width = kLeft + columns + kRight;
  const int height = kTop + plotH + bottom;

  // The sweep itself, pixel for pixel as the window draws it.
  const RasterCanvas sweep = snapshots.TakePlot();

  Surface s(width, height);
  cairo_t* cr = s.cr;
  {
    cairo_surface_flush(s.surface);
    unsigned char* data = cairo_image_surface_get_data(s.surface);
    const int stride = cairo_image_surface_get_stride(s.surface);
    const std::vector<uint8_t>& rgb = sweep.Rgb8();
    for (int y = 0; y < plotH; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + size_t(kTop + y) * size_t(stride)) + kLeft;
      for (int x = 0; x < columns; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * size_t(columns) + size_t(x)) * 3];
        row[x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
      }
    }
    cairo_surface_mark_dirty(s.surface);
  }

  Titles(cr, text, "kelbrin analyzer");
  // Frame and value axes: levels on the left (full scale at the top, as in
  // the window), ratios on the right (1 at the bottom, 3 at the top).
  Frame(cr, kLeft, kTop, columns, plotH);
  for (int i = 0; i <= 4; ++i) {
    const double y = std::floor(kTop + plotH - i * plotH / 4.0) + 0.5;
    SetCairoColour(cr, kBlack);
    cairo_move_to(cr, kLeft - 5, y);
    cairo_line_to(cr, kLeft, y);
    cairo_move_to(cr, kLeft + columns, y);
    cairo_line_to(cr, kLeft + columns + 5, y);
    cairo_stroke(cr);
    CairoText(cr, kLeft - 8, y + 4, i == 0 ? "0" : Fixed(i / 4.0, 2), 11, 1.0);
    CairoText(cr, kLeft + columns + 8, y + 4, Fixed(1.0 + i * 0.5, 1), 11, 0.0);
  }
  VerticalText(cr, 16, kTop + plotH / 2.0, "level (full scale = 1)", true);
  VerticalText(cr, width - 14, kTop + plotH / 2.0, "ratio", false);

  // Time: one snapshot per 128 frames; the plot spans `columns` columns.
  const double perColumn = count > columns ? double(count) / columns : 1.0;
  const double seconds = double(columns) * perColumn * kFramesPerSnapshot / sampleRate;
  TimeAxis(cr, kLeft, kTop + plotH, columns, seconds);

  // Legend: two columns of four.
  const double legendY = kTop + plotH + 56;
  for (int i = 0; i < kSnapshotFields; ++i) {
    const double x = kLeft + (i % 2) * 420.0;
    const double y = legendY + (i / 2) * 18.0;
    SetCairoColour(cr, kTraces[i].colour);
    cairo_rectangle(cr, x, y - 9, 22, 10);
    cairo_fill(cr);
    SetCairoColour(cr, kBlack);
    CairoText(cr, x + 28, y, std::string(kTraces[i].name) + ": " + kTraceMeanings[i], 11);
  }
  const std::string scale = perColumn > 1.0 ? "one column per " + Fixed(perColumn * 128, 0) + " frames"
                                            : "one column per 128 frames, as in the window";
  CairoText(cr, kLeft + columns, kTop - 6, scale, 10, 1.0);
  WritePng(s, fd, name);
}

Timeline::Timeline(int64_t expectedFrames, int chosenWidth)
    : columns_(chosenWidth > 0 ? chosenWidth : kPictureWidth), expected_(StepsOf(expectedFrames)) {}

void Timeline::MergeBuckets(Bucket& into, const Bucket& next) {
  into.inPeak = std::max(into.inPeak, next.inPeak);
  into.outPeak = std::max(into.outPeak, next.outPeak);
  into.inEnergy += next.inEnergy;
  into.outEnergy += next.outEnergy;
  into.inSamples += next.inSamples;
}

// Stretches complete once both the input and the output have passed them;
// the output lags the input by at most the look-ahead and a read, so few
// are pending. Frames of a stretch already reduced (which the order of the
// calls rules out) are dropped.
Timeline::Bucket* Timeline::At(int64_t frame) {
  const int64_t index = frame / kBucketFrames;
  if (index < base_) return nullptr;
  seen_ = std::max(seen_, index + 1);
  const size_t offset = size_t(index - base_);
  if (offset >= pending_.size()) pending_.resize(offset + 1);
  return &pending_[offset];
}

void Timeline::AddInput(const float* samples, int frames, int channels, int64_t first) {
  for (int i = 0; i < frames; ++i) {
    Bucket* b = At(first + i);
    if (b == nullptr) continue;
    for (int c = 0; c < channels; ++c) {
      const float v = samples[size_t(i) * size_t(channels) + size_t(c)];
      b->inPeak = std::max(b->inPeak, std::fabs(v));
      b->inEnergy += double(v) * double(v);
    }
    b->inSamples += channels;
  }
  inputEnd_ = std::max(inputEnd_, first + frames);
  Retire(std::min(inputEnd_, outputEnd_) / kBucketFrames);
}

void Timeline::AddOutput(const float* samples, int frames, int channels, int64_t first) {
  for (int i = 0; i < frames; ++i) {
    if (first + i < 0) continue;
    Bucket* b = At(first + i);
    if (b == nullptr) continue;
    for (int c = 0; c < channels; ++c) {
      const float v = samples[size_t(i) * size_t(channels) + size_t(c)];
      if (!std::isfinite(v)) continue;
      b->outPeak = std::max(b->outPeak, std::fabs(v));
      b->outEnergy += double(v) * double(v);
    }
  }
  outputEnd_ = std::max(outputEnd_, first + frames);
  Retire(std::min(inputEnd_, outputEnd_) / kBucketFrames);
}

void Timeline::MergeInto(std::vector<Column>& columns, const Bucket& b, int64_t first,
                         int64_t last, int64_t count) const {
  const int64_t w = columns_;
  const int64_t x = first * w / count;
  // Stretched out when there are fewer stretches than columns.
  const int64_t xEnd = std::max(x + 1, last * w / count);
  for (int64_t c = x; c < xEnd && c < w; ++c) {
    MergeBuckets(columns[size_t(c)].levels, b);
    columns[size_t(c)].filled = true;
  }
}

void Timeline::Retire(int64_t end) {
  // A bound on what waits, should the output fall far behind.
  end = std::max(end, base_ + int64_t(pending_.size()) - int64_t(kKeptSteps));
  const int64_t n = std::min(end - base_, int64_t(pending_.size()));
  if (n <= 0) return;
  if (expected_ > 0 && streamed_.empty()) streamed_.resize(static_cast<size_t>(columns_));
  for (int64_t i = 0; i < n; ++i) {
    const Bucket& b = pending_[size_t(i)];
    if (base_ + i < expected_) MergeInto(streamed_, b, base_ + i, base_ + i + 1, expected_);
    kept_.Push(b);
  }
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(n));
  base_ += n;
}

std::vector<Timeline::Column> Timeline::Columns(int64_t frames) {
  const int64_t used = std::min(seen_, (frames + kBucketFrames - 1) / kBucketFrames);
  Retire(used);
  pending_.clear();
  if (expected_ > 0 && used == expected_ && !streamed_.empty()) return std::move(streamed_);
  std::vector<Column> columns(static_cast<size_t>(columns_));
  const std::vector<Bucket> kept = kept_.Items();
  const int64_t stride = kept_.Stride();
  for (size_t j = 0; j < kept.size() && int64_t(j) * stride < used; ++j)
    MergeInto(columns, kept[j], int64_t(j) * stride, std::min(int64_t(j + 1) * stride, used), used);
  return columns;
}

namespace {

constexpr int kWaveHeight = 300;
constexpr int kPanelGap = 36;
constexpr int kGainHeight = 200;

// Input and output envelopes, peak per column, full scale at the panel's
// edges, with their legend.
void WavePanel(cairo_t* cr, const std::vector<Timeline::Column>& col) {
  const int columns = static_cast<int>(col.size());
  const double waveTop = kTop;
  const double mid = waveTop + kWaveHeight / 2.0;
  const auto waveY = [&](double v) {
    return mid - std::clamp(v / 32768.0, -1.0, 1.0) * (kWaveHeight / 2.0);
  };
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0)
      cairo_set_source_rgb(cr, 0.70, 0.70, 0.70);
    else
      cairo_set_source_rgba(cr, 0.05, 0.30, 0.85, 0.55);
    for (int x = 0; x < columns; ++x) {
      if (!col[size_t(x)].filled) continue;
      const Timeline::Bucket& b = col[size_t(x)].levels;
      const double peak = double(pass == 0 ? b.inPeak : b.outPeak);
      const double y0 = waveY(peak);
      const double y1 = waveY(-peak);
      cairo_rectangle(cr, kLeft + x, y0, 1, std::max(1.0, y1 - y0));
    }
    cairo_fill(cr);
  }
  Frame(cr, kLeft, waveTop, columns, kWaveHeight);
  for (double v : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
    const double y = std::floor(waveY(v * 32768.0)) + 0.5;
    SetCairoColour(cr, kBlack);
    cairo_move_to(cr, kLeft - 5, y);
    cairo_line_to(cr, kLeft, y);
    cairo_stroke(cr);
    CairoText(cr, kLeft - 8, y + 4, v == 0.0 ? "0" : Fixed(v, 1), 11, 1.0);
  }
  VerticalText(cr, 16, mid, "amplitude (full scale = 1)", true);
  cairo_set_source_rgb(cr, 0.70, 0.70, 0.70);
  cairo_rectangle(cr, kLeft + 8, waveTop + 8, 22, 10);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.05, 0.30, 0.85, 0.55);
  cairo_rectangle(cr, kLeft + 8, waveTop + 26, 22, 10);
  cairo_fill(cr);
  SetCairoColour(cr, kBlack);
  CairoText(cr, kLeft + 36, waveTop + 17, "input, peak per column", 11);
  CairoText(cr, kLeft + 36, waveTop + 35, "output, peak per column (aligned with the input)", 11);
}

// Output over input energy per column in dB; NaN where no stretch falls or
// the input is near silence: its mean square over the column's samples (of
// every channel) at or below -80 dBFS.
std::vector<double> GainsDb(const std::vector<Timeline::Column>& col) {
  constexpr double kSilence = 1e-8 * 32768.0 * 32768.0;
  std::vector<double> gain(col.size(), std::nan(""));
  for (size_t x = 0; x < col.size(); ++x) {
    const Timeline::Bucket& b = col[x].levels;
    if (!col[x].filled || b.inEnergy <= kSilence * double(b.inSamples)) continue;
    gain[x] = b.outEnergy > 0.0 ? 10.0 * std::log10(b.outEnergy / b.inEnergy) : -120.0;
  }
  return gain;
}

// The gain curve on a dB scale that holds it (within -60..+36 dB), with
// gaps where it is not defined, under the waveform panel.
void GainPanel(cairo_t* cr, const std::vector<double>& gain) {
  const int columns = static_cast<int>(gain.size());
  double lo = 0.0;
  double hi = 0.0;
  for (double db : gain)
    if (!std::isnan(db)) {
      lo = std::min(lo, db);
      hi = std::max(hi, db);
    }
  lo = std::max(-60.0, std::min(-6.0, std::floor(lo / 6.0) * 6.0));
  hi = std::min(36.0, std::max(6.0, std::ceil(hi / 6.0) * 6.0));
  const double gainTop = kTop + kWaveHeight + kPanelGap;
  const auto gainY = [&](double db) {
    return gainTop + (hi - std::clamp(db, lo, hi)) / (hi - lo) * kGainHeight;
  };
  const double step = NiceStep(hi - lo, 6);
  for (double db = std::ceil(lo / step) * step; db <= hi + 1e-9; db += step) {
    const double y = std::floor(gainY(db)) + 0.5;
    const double grey = db == 0.0 ? 0.55 : 0.88;
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_move_to(cr, kLeft, y);
    cairo_line_to(cr, kLeft + columns, y);
    cairo_stroke(cr);
    SetCairoColour(cr, kBlack);
    char label[32];
    std::snprintf(label, sizeof label, db > 0 ? "%+.0f" : "%.0f", db);
    CairoText(cr, kLeft - 8, y + 4, label, 11, 1.0);
  }
  cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
  cairo_set_line_width(cr, 1.5);
  bool drawing = false;
  for (int x = 0; x < columns; ++x) {
    const double db = gain[size_t(x)];
    if (std::isnan(db)) {
      drawing = false;
      continue;
    }
    if (drawing)
      cairo_line_to(cr, kLeft + x + 0.5, gainY(db));
    else
      cairo_move_to(cr, kLeft + x + 0.5, gainY(db));
    drawing = true;
  }
  cairo_stroke(cr);
  Frame(cr, kLeft, gainTop, columns, kGainHeight);
  VerticalText(cr, 16, gainTop + kGainHeight / 2.0, "gain (dB)", true);
  SetCairoColour(cr, kBlack);
  CairoText(cr, kLeft + 8, gainTop + 16,
       "gain applied: output over input energy per column (gaps: input below -80 dBFS)", 11);
}

}  // namespace

void WriteReportPicture(int fd, const std::string& name, Timeline& timeline, int64_t frames,
                        int sampleRate, int chosenWidth, const PictureText& text) {
  const int columns = chosenWidth > 0 ? chosenWidth : kPictureWidth;
  const int bottom = 48 + 30;
  const int width = kLeft + columns + kRight;
  const int height = kTop + kWaveHeight + kPanelGap + kGainHeight + bottom;
  const std::vector<Timeline::Column> col = timeline.Columns(frames);

  Surface s(width, height);
  cairo_t* cr = s.cr;
  Titles(cr, text, "kelbrin report");
  cairo_set_line_width(cr, 1.0);
  WavePanel(cr, col);
  GainPanel(cr, GainsDb(col));
  const double seconds = double(std::max<int64_t>(frames, 1)) / sampleRate;
  TimeAxis(cr, kLeft, kTop + kWaveHeight + kPanelGap + kGainHeight, columns, seconds);
  WritePng(s, fd, name);
}

void ReleasePictureCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace kelbrin::tool
