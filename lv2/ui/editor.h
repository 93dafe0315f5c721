// The plugin's own UI without its window: what it knows of the plugin (the
// control values, the latency, the meters, a ring of the analyzer's entries
// filled from the plugin's messages), how it lays itself out, how it draws
// with Cairo, and what clicks, drags and keys do. The X11 window
// (x11_ui.cpp) feeds it events and gives it a surface; the tests draw it
// into an image.
//
// The sweep is the machine window's own view (analyzer/views.h) drawn on a
// CairoCanvas into an image of kSnapshotRingSize columns that persists
// between paints, as the window's device context does: each paint draws
// only the entries that came since the last one, and the image is copied to
// the sweep's place (stretched sideways when the place is not 1024 pixels
// wide). A new height starts the image afresh and draws the ring again.
//
// All of it runs on the UI thread; the plugin is reached only through the
// host's write function.
#pragma once

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analyzer/cairo_canvas.h"
#include "dsp/shaper.h"
#include "lv2/controls.h"
#include "lv2/ui_messages.h"

namespace kelbrin::lv2::ui {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool Contains(double px, double py) const {
    return px >= x && px < x + w && py >= y && py < y + h;
  }
};

// Where everything goes, in logical pixels (device pixels / scale).
struct Layout {
  Rect header;
  Rect toggles[3];  // A, R, Z
  Rect sweep;
  Rect gain;
  Rect meters[3];                           // input, output, gain
  Rect knobs[kControlCount + kExtraCount];  // the eleven controls, then mix and high-pass
};

inline constexpr double kDefaultWidth = 1200;
inline constexpr double kDefaultHeight = 720;
inline constexpr double kMinWidth = 900;
inline constexpr double kMinHeight = 520;

Layout LayOut(double width, double height);

// The controls the UI shows: the eleven of kControls, then the two extras.
inline constexpr int kKnobCount = kControlCount + kExtraCount;
inline constexpr int kMixKnob = kControlCount;
inline constexpr int kDetectorKnob = kControlCount + 1;

class Editor {
 public:
  // write(port, value): the host's write function for a control port.
  using Write = std::function<void(uint32_t port, float value)>;

  Editor(int channels, const MessageUrids& urids, Write write, double sampleRate = 0.0);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The host's port_event. Returns true when something shown changed.
  bool PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
  // An update decoded from the plugin's message.
  void Apply(const Update& update);

  // Draws the whole UI into cr, whose user space is device pixels, of
  // width x height device pixels at `scale` device pixels per logical one.
  void Draw(cairo_t* cr, int width, int height, double scale);

  // Input, in logical pixels of the last drawn size. Each returns true when
  // the picture changed.
  bool Key(char key);  // 'a', 'r', 'z' (either case)
  bool Press(double x, double y, int button);
  bool Motion(double x, double y);
  bool Release();

  int32_t DisplayFlags() const { return flags_; }
  float ControlValue(int knob) const { return values_[knob]; }
  bool HasEntries() const { return entriesSeen_; }
  const Layout& CurrentLayout() const { return layout_; }
  // The sweep's image (kSnapshotRingSize x the sweep's device height), for tests.
  cairo_surface_t* SweepImage() const { return sweepImage_; }

 private:
  uint32_t PortOf(int knob) const;
  int KnobOfPort(uint32_t port) const;
  std::string ValueText(int knob) const;
  int Step(int knob) const;
  void SetStep(int knob, int step);
  void DrawHeader(cairo_t* cr);
  void DrawSweep(cairo_t* cr, double scale);
  void DrawGain(cairo_t* cr);
  void DrawMeters(cairo_t* cr);
  void DrawKnob(cairo_t* cr, int knob);

  const int channels_;
  const MessageUrids urids_;
  const Write write_;
  const double sampleRate_;
  StepMap maps_[kKnobCount];

  float values_[kKnobCount];
  bool present_[kKnobCount];  // the extras appear once the host reports their port
  float latencyFrames_ = -1.0f;
  Meters meters_;

  // The ring as the plugin's messages fill it, drawn by the machine's view.
  AnalyzerSnapshot entries_[kSnapshotRingSize] = {};
  float gains_[kSnapshotRingSize] = {};
  bool valid_[kSnapshotRingSize] = {};
  std::atomic<int32_t> writeIndex_{0};
  int32_t drawCursor_ = 0;
  int32_t flags_ = kShowAttackTraces | kShowSustainTraces;
  bool entriesSeen_ = false;

  cairo_surface_t* sweepImage_ = nullptr;
  cairo_t* sweepCr_ = nullptr;
  std::unique_ptr<CairoCanvas> canvas_;

  Layout layout_;
  int dragKnob_ = -1;
  double dragY_ = 0;
  int dragStep_ = 0;
};

}  // namespace kelbrin::lv2::ui
