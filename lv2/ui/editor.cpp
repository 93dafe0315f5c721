/*
 * Keeps the state of the plugin's window and paints it with cairo. Host events enter through
 * PortEvent, which stores control values, latency and meter readings, or decodes analyzer updates
 * that Apply places in a ring shared by the sweep and the gain curve. Draw computes the layout
 * from the window's size and paints from that state. Press and Motion test against the layout of
 * the last Draw, so their coordinates must be in its unscaled units, and they turn gestures into
 * steps that SetStep sends to the host.
 */
#include "lv2/ui/editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "analyzer/views.h"
#include "lv2/ports.h"

namespace kelbrin::lv2::ui {
namespace {

constexpr const char* kFont = "DejaVu Sans";
constexpr double kMargin = 14;
constexpr double kHeaderH = 40;
constexpr double kMeterW = 134;  // leaves the sweep 1024 pixels wide at the default size
constexpr double kGainH = 104;
constexpr double kKnobRowH = 150;

struct Shade {
  double r, g, b;
};
constexpr Shade kBackground = {0.165, 0.173, 0.188};
constexpr Shade kPanel = {0.118, 0.122, 0.133};
constexpr Shade kText = {0.90, 0.91, 0.93};
constexpr Shade kDim = {0.58, 0.60, 0.64};
constexpr Shade kAccent = {0.98, 0.60, 0.16};
constexpr Shade kTrack = {0.30, 0.31, 0.34};

void Set(cairo_t* cr, Shade s, double alpha = 1.0) {
  cairo_set_source_rgba(cr, s.r, s.g, s.b, alpha);
}
// Red sits in the lowest byte: 0xFF8000 gives red 0, green 128/255 and blue 1.
void SetColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                       ((c >> 16) & 0xFF) / 255.0);
}

// y is the baseline, not the top. alignX is the share of the text's width to the left of x: 0
// starts there, 0.5 centres and 1 ends there.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size,
          double alignX = 0.0, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e{};
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - alignX * e.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

void RoundedRect(cairo_t* cr, const Rect& r, double radius) {
  const double x = r.x, y = r.y, w = r.w, h = r.h;
  // Limits the radius to half the shorter side, so that opposite corners cannot overlap: a box 10
  // high gets at most 5.
  radius = std::min({radius, w / 2, h / 2});
  // Starts without a current point; otherwise the first arc would be joined by a line to wherever
  // the last drawing ended.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + radius, y + radius, radius, std::numbers::pi, 1.5 * std::numbers::pi);
  cairo_close_path(cr);
}

std::string Fixed(double v, int decimals, const char* unit = "") {
  char s[64];
  std::snprintf(s, sizeof s, "%.*f%s", decimals, v, unit);
  return s;
}

// The knobs' names and groups, in the order of kControls, then the extras.
// Within a group, the group's name says whose smoother or release a knob is.
constexpr const char* kKnobNames[kKnobCount] = {
    "Master gain", "Attack",  "Sustain", "Follower",   "Fast", "Fast",     "Slow",
    "Slow",        "Release", "Release", "Look-ahead", "Mix",  "High-pass"};
// Drawing order of the knobs in the row, by group: attack, sustain, detector, output.
constexpr int kRowOrder[kKnobCount] = {1, 4, 6, 8, 2, 5, 7, 9, 3, 12, 10, 11, 0};
constexpr const char* kGroupNames[4] = {"ATTACK", "SUSTAIN", "DETECTOR", "OUTPUT"};
// The sizes cut kRowOrder into consecutive runs and must add up to kKnobCount. The first four
// slots, knobs 1, 4, 6 and 8, are thus the ATTACK group. LayOut and Draw both walk the runs in
// this way.
constexpr int kGroupSizes[4] = {4, 4, 3, 2};

}  // namespace

// A window below the minimum gets the minimum layout, which then runs past its edges instead of
// being squeezed further.
Layout LayOut(double width, double height) {
  Layout l;
  width = std::max(width, kMinWidth);
  height = std::max(height, kMinHeight);
  l.header = {0, 0, width, kHeaderH};
  // Narrower buttons in a narrow window (their labels shorten to fit).
  const double toggleW = std::clamp((width - 2 * kMargin - 200) / 3 - 8, 120.0, 178.0);
  // Places the buttons from the right: the last one ends at the margin, and each is 8 units from
  // the next.
  for (int i = 0; i < 3; ++i)
    l.toggles[i] = {width - kMargin - (3 - i) * (toggleW + 8) + 8, 7, toggleW, kHeaderH - 14};
  // Three margins: left of the plots, between plots and meters, and at the right edge. At a width
  // of 1200 this leaves 1200 - 42 - 134 = 1024.
  const double plotW = width - 3 * kMargin - kMeterW;
  const double top = kHeaderH + 6;
  // The sweep takes up all the height that the fixed rows leave, so resizing the window vertically
  // changes only the sweep and the meters beside it.
  const double sweepH = std::max(120.0, height - top - kGainH - kKnobRowH - 3 * kMargin);
  l.sweep = {kMargin, top, plotW, sweepH};
  l.gain = {kMargin, top + sweepH + kMargin, plotW, kGainH};
  const double meterTop = top, meterH = sweepH + kMargin + kGainH;
  const double mx = kMargin * 2 + plotW;
  for (int i = 0; i < 3; ++i)
    l.meters[i] = {mx + i * (kMeterW / 3), meterTop, kMeterW / 3 - 6, meterH};
  const double rowTop = l.gain.y + kGainH + kMargin;
  // Three gaps of 14 separate the four groups; the loop below also adds one after the last group,
  // where it has no effect.
  const double gaps = 3 * 14;
  const double knobW = (width - 2 * kMargin - gaps) / kKnobCount;
  double x = kMargin;
  int slot = 0;
  for (int g = 0; g < 4; ++g) {
    for (int i = 0; i < kGroupSizes[g]; ++i, ++slot) {
      // Rectangles are stored by knob number and not by place in the row, so drawing and hit tests
      // need no translation.
      l.knobs[kRowOrder[slot]] = {x, rowTop, knobW, kKnobRowH};
      x += knobW;
    }
    x += 14;
  }
  return l;
}

// Until the host reports its values, the knobs show the defaults. An empty write callback is
// allowed and leaves the editor without output.
Editor::Editor(int channels, const MessageUrids& urids, Write write, double sampleRate)
    : channels_(channels), urids_(urids), write_(std::move(write)), sampleRate_(sampleRate) {
  for (int k = 0; k < kControlCount; ++k) {
    maps_[k] = StepMap(kControls[k]);
    values_[k] = float(maps_[k].Value(kControls[k].defaultStep));
    present_[k] = true;
  }
  for (int e = 0; e < kExtraCount; ++e) {
    maps_[kControlCount + e] = StepMap(kExtraControls[e]);
    values_[kControlCount + e] =
        float(maps_[kControlCount + e].Value(kExtraControls[e].defaultStep));
    // The extras count as absent until PortEvent brings a value for their port. Until then they
    // are dimmed, show "-" and ignore the mouse.
    present_[kControlCount + e] = false;
  }
  // Gives Press a usable layout even before the first Draw.
  layout_ = LayOut(kDefaultWidth, kDefaultHeight);
}

Editor::~Editor() {
  // The canvas was built on sweepCr_, so it has to go before the context and the image.
  canvas_.reset();
  if (sweepCr_) cairo_destroy(sweepCr_);
  if (sweepImage_) cairo_surface_destroy(sweepImage_);
}

// The machine's controls occupy consecutive ports in knob order, while the extras have ports of
// their own.
uint32_t Editor::PortOf(int knob) const {
  if (knob < kControlCount) return FirstControlPort(channels_) + uint32_t(knob);
  return knob == kMixKnob ? MixPort(channels_) : DetectorHighPassPort(channels_);
}

// Searches through PortOf rather than inverting it, so the two cannot disagree. Ports without a
// knob, such as audio and meters, give -1.
int Editor::KnobOfPort(uint32_t port) const {
  for (int k = 0; k < kKnobCount; ++k)
    if (PortOf(k) == port) return k;
  return -1;
}

// Returns true when the event was taken in and the picture may have changed; anything unknown or
// malformed leaves the state as it was.
bool Editor::PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  if (!buffer) return false;
  // Format 0 is LV2's plain protocol for control ports: exactly one float.
  if (format == 0) {
    if (size != sizeof(float)) return false;
    float v;
    // Copied bytewise, since nothing guarantees the buffer's alignment.
    std::memcpy(&v, buffer, sizeof v);
    if (port == LatencyPort(channels_)) {
      latencyFrames_ = v;
      return true;
    }
    if (port == InputPeakPort(channels_)) meters_.inputPeakDb = v;
    if (port == OutputPeakPort(channels_)) meters_.outputPeakDb = v;
    if (port == GainPort(channels_)) meters_.gainDb = v;
    const int knob = KnobOfPort(port);
    // A port without a knob still counts when it is a meter. The range test relies on the output
    // peak's port lying between those of the input peak and the gain.
    if (knob < 0) return port >= InputPeakPort(channels_) && port <= GainPort(channels_);
    // Stored as received, without rounding to a step and without calling write_, so a host's
    // change is not echoed back to it.
    values_[knob] = v;
    present_[knob] = true;
    return true;
  }
  if (format == urids_.atomEventTransfer && port == NotifyPort(channels_)) {
    const std::optional<Update> update = DecodeUpdate(urids_, buffer, size);
    if (!update) return false;
    Apply(*update);
    return true;
  }
  return false;
}

void Editor::Apply(const Update& update) {
  // Meters are taken over even when the update carries no entries.
  meters_ = update.meters;
  if (update.entries.empty()) return;
  // Masking wraps the index only if the ring's size is a power of two.
  constexpr int kMask = kSnapshotRingSize - 1;
  int32_t at = writeIndex_.load(std::memory_order_relaxed);
  if (!entriesSeen_) {
    // The first entries: the sweep starts where they are.
    at = update.ringIndex;
    // Moves the drawing cursor along as well, so that painting starts at the first real entry and
    // not in the unfilled part of the ring.
    drawCursor_ = at;
    entriesSeen_ = true;
  }
  // Entries the host did not deliver: the last one known is held over them.
  const AnalyzerSnapshot held = entries_[(at - 1) & kMask];
  // Walks from the expected position to where the update begins, and does nothing when they match.
  // In a ring of 1024, an expected 1022 and an update at 1 fill 1022, 1023 and 0. The update's
  // index must lie within the ring for the loop to end.
  for (; at != update.ringIndex; at = (at + 1) & kMask) {
    entries_[at] = held;
    // Marks the column as filled in, which breaks the gain curve there; the sweep still has the
    // held entry to draw.
    valid_[at] = false;
  }
  for (const UpdateEntry& e : update.entries) {
    entries_[at] = e.snapshot;
    gains_[at] = e.gainDb;
    valid_[at] = true;
    at = (at + 1) & kMask;
  }
  // Stored last and with release order, so that a reader who loads the index with acquire order
  // also sees the entries before it.
  writeIndex_.store(at, std::memory_order_release);
}

int Editor::Step(int knob) const { return maps_[knob].Nearest(values_[knob]); }

// Takes any step and limits it to the range, so callers can add to the current step without
// checking.
void Editor::SetStep(int knob, int step) {
  step = std::clamp(step, 0, maps_[knob].MaxStep());
  const float v = float(maps_[knob].Value(step));
  // Nothing is sent when the value stays the same, as when the wheel turns on at the end of the
  // range. A host value lying between two steps differs from both, so choosing its nearest step is
  // still sent.
  if (v == values_[knob]) return;
  // Updated at once, so the knob moves without waiting for the host to report the value back.
  values_[knob] = v;
  if (write_) write_(PortOf(knob), v);
}

std::string Editor::ValueText(int knob) const {
  if (!present_[knob]) return "-";
  const int step = Step(knob);
  // The mix's steps are whole percents, so the step itself is the text.
  if (knob == kMixKnob) return Fixed(step, 0, " %");
  if (knob == kDetectorKnob) return step == 0 ? "Off" : Fixed(maps_[knob].Value(step), 1, " Hz");
  const ControlInfo& c = kControls[knob];
  switch (c.parameter) {
    case kTC1a:
    case kTC1r:
    case kTC2a:
    case kTC2r:
      return std::string(FormatValue(c.parameter, step)) + " Hz";
    case kRa:
    case kRr:
      return Fixed(maps_[knob].Value(step), 2, " ms");
    case kDelay: {
      // Shows the delay really in use once the latency is known: 480 frames at 48000 Hz read
      // "10.00 ms". A negative latency counts as unknown, and then the control's own value is
      // shown.
      const double ms = latencyFrames_ >= 0 && sampleRate_ > 0
                            ? 1000.0 * double(latencyFrames_) / sampleRate_
                            : maps_[knob].Value(step);
      return Fixed(ms, 2, " ms");
    }
    default:
      return FormatValue(c.parameter, step);  // dB, signed steps, Peak/Hilbert
  }
}

void Editor::DrawHeader(cairo_t* cr) {
  Set(cr, kPanel);
  cairo_rectangle(cr, 0, 0, layout_.header.w, layout_.header.h);
  cairo_fill(cr);
  Set(cr, kText);
  Text(cr, kMargin, 26, "ov kelbrin2", 17, 0.0, true);
  // The subtitle where the buttons leave room for it.
  Set(cr, kDim);
  // The title and subtitle need about 330 units, so the subtitle is dropped when the first button
  // starts closer than that.
  if (layout_.toggles[0].x > kMargin + 330)
    Text(cr, kMargin + 118, 26,
         channels_ == 2 ? "attack/sustain shaper, stereo" : "attack/sustain shaper, mono", 12);
  // Serves below as the row index into kLabels: 0 picks the short labels and 1 the long ones.
  const bool wide = layout_.toggles[0].w >= 170;
  static const char* const kLabels[2][3] = {
      {"A  attack", "R  sustain", "Z  test"},
      {"A  attack traces", "R  sustain traces", "Z  all-pass test"}};
  static const int32_t kBits[3] = {kShowAttackTraces, kShowSustainTraces, kShowAllpassTest};
  for (int i = 0; i < 3; ++i) {
    const Rect& r = layout_.toggles[i];
    const bool on = (flags_ & kBits[i]) != 0;
    RoundedRect(cr, r, 6);
    Set(cr, on ? kAccent : kTrack, on ? 0.9 : 1.0);
    cairo_fill(cr);
    Set(cr, on ? kPanel : kText);
    Text(cr, r.x + 10, r.y + r.h / 2 + 4.5, kLabels[wide][i], 12, 0.0, true);
    // The colours of the group's traces.
    if (i < 2) {
      // Counts the swatches already drawn. They stand 9 apart from 44 units before the right edge,
      // so a fourth one ends 10 units before it.
      int n = 0;
      for (const TraceStyle& t : kTraces) {
        if (t.bit != kBits[i]) continue;
        SetColour(cr, t.colour);
        cairo_rectangle(cr, r.x + r.w - 44 + 9 * n++, r.y + 8, 7, r.h - 16);
        cairo_fill(cr);
      }
    }
  }
}

// Works in device pixels and so expects a context without the layout's scale, unlike the other
// drawing methods.
void Editor::DrawSweep(cairo_t* cr, double scale) {
  const Rect& s = layout_.sweep;
  const int deviceW = std::max(1, int(std::lround(s.w * scale)));
  const int deviceH = std::max(1, int(std::lround(s.h * scale)));
  // The image has one column per ring entry whatever the window's width, so only a new height in
  // pixels calls for a rebuild; a new width just changes the stretch below.
  if (!sweepImage_ || cairo_image_surface_get_height(sweepImage_) != deviceH) {
    // Released in the destructor's order: canvas, context, image.
    canvas_.reset();
    if (sweepCr_) cairo_destroy(sweepCr_);
    if (sweepImage_) cairo_surface_destroy(sweepImage_);
    sweepImage_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSnapshotRingSize, deviceH);
    sweepCr_ = cairo_create(sweepImage_);
    cairo_set_source_rgb(sweepCr_, 1, 1, 1);
    cairo_paint(sweepCr_);
    canvas_ = std::make_unique<CairoCanvas>(sweepCr_, kSnapshotRingSize, deviceH);
    // A fresh picture: the whole ring once more, at the new height.
    drawCursor_ = (writeIndex_.load(std::memory_order_relaxed) + 1) & (kSnapshotRingSize - 1);
  }
  const SnapshotRingView ring{entries_, &writeIndex_, &drawCursor_, flags_};
  PaintAnalyzer(*canvas_, ring);
  cairo_surface_flush(sweepImage_);

  // Starting on a whole device pixel keeps the columns sharp when the image is copied one to one.
  const double x = std::round(s.x * scale), y = std::round(s.y * scale);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rectangle(cr, 0, 0, deviceW, deviceH);
  cairo_clip(cr);
  // Only the width is scaled, because the image already has the target's height.
  cairo_scale(cr, double(deviceW) / kSnapshotRingSize, 1.0);
  cairo_set_source_surface(cr, sweepImage_, 0, 0);
  // The filter belongs to the current source, so it has to be set after the source is. At equal
  // width nearest keeps the columns exact; otherwise they are smoothed.
  cairo_pattern_set_filter(cairo_get_source(cr),
                           deviceW == kSnapshotRingSize ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);

  cairo_save(cr);
  // The message and the frame use layout units again.
  cairo_scale(cr, scale, scale);
  if (!entriesSeen_) {
    Set(cr, kDim);
    Text(cr, s.x + s.w / 2, s.y + s.h / 2,
         "The sweep starts with the plugin's first analyzer entries.", 14, 0.5);
  }
  Set(cr, kTrack);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, s.x - 0.5, s.y - 0.5, s.w + 1, s.h + 1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Editor::DrawGain(cairo_t* cr) {
  const Rect& g = layout_.gain;
  Set(cr, kPanel);
  cairo_rectangle(cr, g.x, g.y, g.w, g.h);
  cairo_fill(cr);
  constexpr double kRange = 24.0;  // dB each way
  const auto y = [&](double db) {
    // Puts 0 dB in the middle and stops 4 units short of the edges. With a height of 104, 24 dB
    // span 48 units, so each 6 dB takes 12; larger gains stay at the limit.
    return g.y + g.h / 2 - std::clamp(db, -kRange, kRange) / kRange * (g.h / 2 - 4);
  };
  cairo_set_line_width(cr, 1.0);
  for (double db = -18; db <= 18; db += 6) {
    Set(cr, db == 0 ? kDim : kTrack, db == 0 ? 0.8 : 0.6);
    cairo_move_to(cr, g.x, std::floor(y(db)) + 0.5);
    cairo_line_to(cr, g.x + g.w, std::floor(y(db)) + 0.5);
    cairo_stroke(cr);
  }
  // The gain per column, as the sweep places its entries; broken where
  // entries are missing and at the cursor, where the newest meets the oldest.
  Set(cr, kAccent);
  cairo_set_line_width(cr, 1.5);
  const int32_t written = writeIndex_.load(std::memory_order_relaxed);
  bool drawing = false;
  for (int i = 0; i < kSnapshotRingSize; ++i) {
    // The write index points to the column that is filled next, which holds the oldest entry once
    // the ring has wrapped.
    const bool ok = valid_[i] && std::isfinite(gains_[i]) && i != written;
    const double px = g.x + (i + 0.5) * g.w / kSnapshotRingSize;
    if (!ok) {
      // The next usable column starts a new piece with a move, so a gap is never bridged by a
      // line.
      drawing = false;
      continue;
    }
    if (drawing)
      cairo_line_to(cr, px, y(double(gains_[i])));
    else
      cairo_move_to(cr, px, y(double(gains_[i])));
    drawing = true;
  }
  cairo_stroke(cr);
  Set(cr, kDim);
  Text(cr, g.x + 8, g.y + 15, "gain applied (dB)", 11);
  // The upper label hangs below its level and the lower one stands above it, so that both stay
  // inside the panel.
  for (double db : {-24.0, 0.0, 24.0})
    Text(cr, g.x + g.w - 6, y(db) + (db > 0 ? 10 : db < 0 ? -3 : 4), Fixed(db, 0), 10, 1.0);
  Set(cr, kTrack);
  cairo_rectangle(cr, g.x - 0.5, g.y - 0.5, g.w + 1, g.h + 1);
  cairo_stroke(cr);
}

void Editor::DrawMeters(cairo_t* cr) {
  static const char* const kNames[3] = {"IN", "OUT", "GAIN"};
  const float values[3] = {meters_.inputPeakDb, meters_.outputPeakDb, meters_.gainDb};
  for (int i = 0; i < 3; ++i) {
    const Rect& m = layout_.meters[i];
    // Leaves 36 units below the bar for the name and the reading.
    const Rect bar = {m.x + 4, m.y + 4, m.w - 8, m.h - 40};
    Set(cr, kPanel);
    RoundedRect(cr, m, 4);
    cairo_fill(cr);
    const bool gain = i == 2;
    const double lo = gain ? -24.0 : -60.0, hi = gain ? 24.0 : 6.0;
    const auto y = [&](double db) {
      // The upper limit is at the top of the bar. On a peak meter -27 dB falls halfway: (6 + 27) /
      // 66 = 0.5.
      return bar.y + bar.h * (hi - std::clamp(db, lo, hi)) / (hi - lo);
    };
    const double v = std::isfinite(values[i]) ? double(values[i]) : lo;
    // A peak bar grows from the bottom, while the gain bar grows from the 0 dB line, up for a
    // boost and down for a cut.
    const double from = gain ? y(0.0) : bar.y + bar.h;
    if (gain)
      Set(cr, kAccent);
    else
      cairo_set_source_rgb(cr, v > 0 ? 0.92 : 0.35, v > 0 ? 0.25 : 0.78, v > 0 ? 0.2 : 0.45);
    // The minimum and the absolute difference give a proper rectangle in both directions.
    cairo_rectangle(cr, bar.x, std::min(from, y(v)), bar.w, std::fabs(from - y(v)));
    cairo_fill(cr);
    // The scale every 12 dB, written inside the bar: dark over the reading.
    const double top = std::min(from, y(v)), bottom = std::max(from, y(v));
    cairo_set_line_width(cr, 1.0);
    // The gain's marks run from 24 to -24 and the peaks' from 0 to -60.
    for (double db = gain ? 24.0 : 0.0; db >= lo; db -= 12) {
      // Keeps the outermost marks far enough inside for their labels to fit within the bar.
      const double ty = std::clamp(std::floor(y(db)) + 0.5, bar.y + 6, bar.y + bar.h - 3);
      Set(cr, ty >= top && ty <= bottom ? kPanel : kDim, 0.85);
      cairo_move_to(cr, bar.x, ty);
      cairo_line_to(cr, bar.x + 4, ty);
      cairo_stroke(cr);
      char label[16];
      std::snprintf(label, sizeof label, db > 0 ? "%+.0f" : "%.0f", db);
      Text(cr, bar.x + 7, ty + 3, label, 8.5);
    }
    Set(cr, kText);
    Text(cr, m.x + m.w / 2, m.y + m.h - 22, kNames[i], 11, 0.5, true);
    Set(cr, kDim);
    Text(cr, m.x + m.w / 2, m.y + m.h - 8,
         std::isfinite(values[i]) ? Fixed(double(values[i]), 1) : "-inf", 10, 0.5);
  }
}

void Editor::DrawKnob(cairo_t* cr, int knob) {
  const Rect& r = layout_.knobs[knob];
  const double cx = r.x + r.w / 2, cy = r.y + 62;
  // The ring shrinks with its slot: a width of 60 gives a radius of 22.
  const double radius = std::min(26.0, r.w / 2 - 8);
  Set(cr, present_[knob] ? kText : kDim);
  // Texts shrink with the knobs' room in a narrow window.
  const double fit = std::clamp(r.w / 88.0, 0.75, 1.0);
  Text(cr, cx, r.y + 22, kKnobNames[knob], 11 * fit, 0.5, true);
  const int top = maps_[knob].MaxStep();
  const int step = Step(knob);
  // The knob number is checked first because the extras have no entry in kControls. The same order
  // of tests recurs below and in Press.
  if (knob < kControlCount && kControls[knob].enumeration) {
    // A two-way switch with the machine's names for its positions.
    for (int i = 0; i < 2; ++i) {
      const Rect box = {cx - 36, cy - 26 + 28 * i, 72, 24};
      RoundedRect(cr, box, 5);
      Set(cr, step == i ? kAccent : kTrack);
      cairo_fill(cr);
      Set(cr, step == i ? kPanel : kText);
      Text(cr, cx, box.y + 16, Parameter(kControls[knob].parameter).words[i], 11, 0.5, true);
    }
  } else {
    // Cairo's angles grow clockwise on the screen from the right. The scale starts at the lower
    // left, passes the top and ends at the lower right, 270 degrees in all.
    constexpr double kStart = 0.75 * std::numbers::pi, kSweep = 1.5 * std::numbers::pi;
    const double f = top > 0 ? double(step) / top : 0.0;
    cairo_set_line_width(cr, 5.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    Set(cr, kTrack);
    // The text above leaves a current point, and without a new path the arc would be joined to it
    // by a line.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, kStart, kStart + kSweep);
    cairo_stroke(cr);
    // Signed controls light up from their centre.
    const bool centred = knob < kControlCount && (kControls[knob].parameter == kMasterGain ||
                                                  kControls[knob].parameter == kAttack ||
                                                  kControls[knob].parameter == kSustain);
    // The centre of the scale points straight up. Step 64 of 128 gives f = 0.5, so both angles
    // agree there.
    const double a0 = centred ? kStart + kSweep / 2 : kStart, a1 = kStart + kSweep * f;
    if (present_[knob]) {
      Set(cr, kAccent);
      cairo_new_path(cr);
      // At the starting point the arc would have no length; the tiny extra with round caps leaves
      // a visible dot. Below the centre the ends are swapped, since cairo_arc runs on for nearly a
      // full turn when the end is smaller than the start.
      if (a1 >= a0)
        cairo_arc(cr, cx, cy, radius, a0, std::max(a1, a0 + 0.001));
      else
        cairo_arc(cr, cx, cy, radius, a1, a0);
      cairo_stroke(cr);
    }
    Set(cr, kPanel);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius - 7, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    Set(cr, present_[knob] ? kText : kDim);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, cx + std::cos(a1) * (radius - 16), cy + std::sin(a1) * (radius - 16));
    cairo_line_to(cr, cx + std::cos(a1) * (radius - 8), cy + std::sin(a1) * (radius - 8));
    cairo_stroke(cr);
    // Back to flat ends, so that lines drawn afterwards on this context are not lengthened by
    // round caps.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  }
  Set(cr, kText);
  // A switch already shows its names in the boxes and needs no value text.
  if (knob >= kControlCount || !kControls[knob].enumeration)
    Text(cr, cx, r.y + 112, ValueText(knob), 12 * fit, 0.5);
  if (knob < kControlCount && kControls[knob].parameter == kDelay && latencyFrames_ >= 0) {
    Set(cr, kDim);
    Text(cr, cx, r.y + 128, Fixed(double(latencyFrames_), 0, " frames"), 11 * fit, 0.5);
  }
}

// Width and height are device pixels, and scale is the number of those per layout unit: 2400
// pixels at scale 2 are laid out as 1200.
void Editor::Draw(cairo_t* cr, int width, int height, double scale) {
  // Written as a negated comparison so that NaN is caught too.
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
  layout_ = LayOut(width / scale, height / scale);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_scale(cr, scale, scale);
  Set(cr, kBackground);
  cairo_paint(cr);
  DrawHeader(cr);
  DrawGain(cr);
  DrawMeters(cr);
  // The groups' names above their knobs.
  int slot = 0;
  for (int g = 0; g < 4; ++g) {
    const Rect& first = layout_.knobs[kRowOrder[slot]];
    const Rect& last = layout_.knobs[kRowOrder[slot + kGroupSizes[g] - 1]];
    // The panel spans from the group's first knob to its last, which works because a group's slots
    // lie side by side.
    RoundedRect(cr, {first.x, first.y, last.x + last.w - first.x, first.h}, 8);
    Set(cr, kPanel);
    cairo_fill(cr);
    Set(cr, kDim);
    Text(cr, (first.x + last.x + last.w) / 2, first.y + first.h - 6, kGroupNames[g], 10, 0.5, true);
    slot += kGroupSizes[g];
  }
  // Only after the panels, which would otherwise cover the knobs.
  for (int k = 0; k < kKnobCount; ++k) DrawKnob(cr, k);
  cairo_restore(cr);
  // After the restore, because the sweep applies the scale itself.
  DrawSweep(cr, scale);
}

// Returns whether the key was used. The flags changed here drive both the buttons' look and the
// sweep.
bool Editor::Key(char key) {
  switch (key) {
    case 'a':
    case 'A':
      flags_ = ToggleBit(flags_, kShowAttackTraces);
      return true;
    case 'r':
    case 'R':
      flags_ = ToggleBit(flags_, kShowSustainTraces);
      return true;
    case 'z':
    case 'Z':
      flags_ = ToggleBit(flags_, kShowAllpassTest);
      return true;
    default:
      return false;
  }
}

// Returns true when the picture changed. Starting a drag returns false, since nothing moves until
// Motion.
bool Editor::Press(double x, double y, int button) {
  static const char kKeys[3] = {'a', 'r', 'z'};
  // The buttons go through Key, so a click and its key do exactly the same.
  if (button == 1)
    for (int i = 0; i < 3; ++i)
      if (layout_.toggles[i].Contains(x, y)) return Key(kKeys[i]);
  for (int k = 0; k < kKnobCount; ++k) {
    if (!layout_.knobs[k].Contains(x, y) || !present_[k]) continue;
    // X11 reports the wheel as buttons 4 (up) and 5 (down).
    if (button == 4 || button == 5) {  // the wheel: a step at a time
      SetStep(k, Step(k) + (button == 4 ? 1 : -1));
      return true;
    }
    if (button != 1) return false;
    if (k < kControlCount && kControls[k].enumeration) {
      // A click anywhere in the switch's slot flips it, not just one on the other name.
      SetStep(k, 1 - Step(k));
      return true;
    }
    // Remembers where the drag began; Motion works from this start until Release clears the knob.
    dragKnob_ = k;
    dragY_ = y;
    dragStep_ = Step(k);
    return false;
  }
  return false;
}

bool Editor::Motion(double, double y) {
  if (dragKnob_ < 0) return false;
  // Each move is measured from the start of the drag, so rounding does not add up. With 128 steps,
  // moving up 50 pixels adds 32; overshooting the end and coming back retraces the same steps.
  const int top = maps_[dragKnob_].MaxStep();
  // The whole range over 200 pixels of travel.
  const int step = dragStep_ + int(std::lround((dragY_ - y) * top / 200.0));
  // Small movements can round to the same step, and then no redraw is asked for.
  const float before = values_[dragKnob_];
  SetStep(dragKnob_, step);
  return values_[dragKnob_] != before;
}

bool Editor::Release() {
  // Any negative number means that no drag is going on.
  dragKnob_ = -1;
  return false;
}

}  // namespace kelbrin::lv2::ui
