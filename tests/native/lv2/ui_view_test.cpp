// The UI's drawing as pixels: fed a recorded stream of the plugin's
// messages, the UI drawn into a Cairo image shows the sweep exactly as the
// machine's window paints the same entries (the views on the raster
// canvas, from the machine's own ring), in both trace toggles and in the
// all-pass test view; and every trace sits on the row its law gives.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "analyzer/raster_canvas.h"
#include "analyzer/views.h"
#include "lv2/ui/editor.h"
#include "font_caches.h"
#include "ui_stream.h"

namespace kelbrin::test {
namespace {


using lv2::ui::Editor;

struct Image {
  explicit Image(int w, int h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)), cr(cairo_create(surface)) {}
  ~Image() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Colour Pixel(int x, int y) {
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) +
                      size_t(y) * size_t(cairo_image_surface_get_stride(surface));
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    return Rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

// The machine's window over the same entries: a fresh machine's ring holding
// them, painted once on the raster canvas.
RasterCanvas WindowPicture(const std::vector<AnalyzerSnapshot>& entries, int32_t flags, int h) {
  auto s = std::make_unique<ShaperState>();
  for (size_t i = 0; i < entries.size(); ++i) {
    float fields[kSnapshotFields];
    for (int k = 0; k < kSnapshotFields; ++k) fields[k] = entries[i].*kSnapshotField[k];
    StoreSnapshot(s->snapshots[i % kSnapshotRingSize], fields);
  }
  s->snapshotWriteIndex.store(int32_t(entries.size() % kSnapshotRingSize));
  s->displayFlags = flags;
  RasterCanvas canvas(kSnapshotRingSize, h);
  PaintAnalyzer(canvas, *s);
  return canvas;
}

void Feed(Editor& editor, const Recording& r, const lv2::MessageUrids& urids) {
  for (const std::vector<uint8_t>& m : r.messages)
    ASSERT_TRUE(editor.PortEvent(lv2::NotifyPort(2), uint32_t(m.size()), urids.atomEventTransfer,
                                 m.data()));
}

TEST(Lv2UiView, TheSweepIsTheWindowsPictureOfTheStreamInEveryToggle) {
  const Recording r = Record(2, 50, 1024);  // 400 entries
  ASSERT_EQ(r.entries.size(), 400u);
  InProcessPlugin p(2, 48000, 16, 16384);
  const struct {
    const char* keys;  // pressed before the first paint
    int32_t flags;
  } cases[] = {{"", 3}, {"a", 2}, {"r", 1}, {"ar", 0}, {"z", 7}, {"za", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Editor editor(2, p.Urids(), nullptr, 48000);
    Feed(editor, r, p.Urids());
    for (const char* k = c.keys; *k; ++k) ASSERT_TRUE(editor.Key(*k));
    ASSERT_EQ(editor.DisplayFlags(), c.flags);
    Image ui{int(lv2::ui::kDefaultWidth), int(lv2::ui::kDefaultHeight)};
    editor.Draw(ui.cr, int(lv2::ui::kDefaultWidth), int(lv2::ui::kDefaultHeight), 1.0);
    const lv2::ui::Rect sweep = editor.CurrentLayout().sweep;
    ASSERT_EQ(sweep.w, 1024.0);  // one pixel per column at the default size
    const int h = int(sweep.h), x0 = int(sweep.x), y0 = int(sweep.y);
    const RasterCanvas expected = WindowPicture(r.entries, c.flags, h);
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 1024; ++x) differing += ui.Pixel(x0 + x, y0 + y) != expected.Pixel(x, y);
    EXPECT_EQ(differing, 0);
    if (c.flags != 3) continue;
    // Independently of the views: the last trace drawn in each column, the
    // sustain ratio (orange), starts on the row its law gives, h - (v - 1) h / 2.
    int onRow = 0, visible = 0;
    for (int x = 1; x + 1 < 400; ++x) {
      const int y =
          int(std::trunc(h - (double(r.entries[size_t(x)].sustainRatio) - 1.0) * h * 0.5));
      if (y < 0 || y >= h) continue;
      ++visible;
      onRow += ui.Pixel(x0 + x, y0 + y) == Rgb(255, 128, 0);
    }
    EXPECT_GT(visible, 100);
    EXPECT_EQ(onRow, visible);
  }
}

// Drawn again after more messages, the sweep goes on where it stopped, as the
// window's does from paint to paint; at another size or scale the sweep is
// drawn afresh at its new height and the traces are still there.
TEST(Lv2UiView, TheSweepContinuesAcrossPaintsAndFollowsSizeAndScale) {
  const Recording r = Record(2, 60, 1024);  // 480 entries
  InProcessPlugin p(2, 48000, 16, 16384);
  Editor editor(2, p.Urids(), nullptr, 48000);
  Recording first = r, second = r;
  first.messages.resize(30);
  second.messages.erase(second.messages.begin(), second.messages.begin() + 30);
  Image ui{int(lv2::ui::kDefaultWidth), int(lv2::ui::kDefaultHeight)};
  Feed(editor, first, p.Urids());
  editor.Draw(ui.cr, int(lv2::ui::kDefaultWidth), int(lv2::ui::kDefaultHeight), 1.0);
  Feed(editor, second, p.Urids());
  editor.Draw(ui.cr, int(lv2::ui::kDefaultWidth), int(lv2::ui::kDefaultHeight), 1.0);
  const lv2::ui::Rect sweep = editor.CurrentLayout().sweep;
  const RasterCanvas expected = WindowPicture(r.entries, 3, int(sweep.h));
  int differing = 0;
  for (int y = 0; y < int(sweep.h); ++y)
    for (int x = 0; x < 1024; ++x)
      differing += ui.Pixel(int(sweep.x) + x, int(sweep.y) + y) != expected.Pixel(x, y);
  EXPECT_EQ(differing, 0);

  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    const int w = int(900 * scale), hh = int(640 * scale);
    Image big(w, hh);
    editor.Draw(big.cr, w, hh, scale);
    const lv2::ui::Rect s = editor.CurrentLayout().sweep;
    EXPECT_EQ(cairo_image_surface_get_height(editor.SweepImage()), int(std::lround(s.h * scale)));
    int navy = 0;
    for (int y = int(s.y * scale); y < int((s.y + s.h) * scale); ++y)
      for (int x = int(s.x * scale); x < int((s.x + s.w) * scale); ++x) {
        const Colour c = big.Pixel(x, y);
        // Stretched sideways the columns blend; a trace keeps its hue.
        navy += (c & 0xFF) < 60 && ((c >> 8) & 0xFF) < 60 && ((c >> 16) & 0xFF) > 90;
      }
    EXPECT_GT(navy, 200);
  }
}

// Controls go to the host's write function as the port's values of the
// machine's steps; values from the host show as their texts.
TEST(Lv2UiView, ControlsAreWrittenOnlyThroughTheHostsWriteFunction) {
  InProcessPlugin p(2, 48000, 16, 16384);
  std::vector<std::pair<uint32_t, float>> written;
  Editor editor(
      2, p.Urids(), [&](uint32_t port, float v) { written.emplace_back(port, v); }, 48000);
  Image ui{int(lv2::ui::kDefaultWidth), int(lv2::ui::kDefaultHeight)};
  editor.Draw(ui.cr, int(lv2::ui::kDefaultWidth), int(lv2::ui::kDefaultHeight), 1.0);
  const lv2::ui::Layout& l = editor.CurrentLayout();
  // The wheel over Attack (port 2C + 1): one step up from its centre.
  const lv2::ui::Rect a = l.knobs[1];
  editor.Press(a.x + a.w / 2, a.y + a.h / 2, 4);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].first, lv2::FirstControlPort(2) + 1);
  EXPECT_EQ(written[0].second, 1.0f);
  // A click on the follower's switch: Hilbert (1) to Peak (0).
  const lv2::ui::Rect f = l.knobs[3];
  editor.Press(f.x + f.w / 2, f.y + f.h / 2, 1);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], std::make_pair(lv2::FirstControlPort(2) + 3, 0.0f));
  // A drag up Master gain by 50 pixels: a quarter of its 128 steps, 32 x 0.375 dB.
  const lv2::ui::Rect g = l.knobs[0];
  editor.Press(g.x + g.w / 2, g.y + 60, 1);
  editor.Motion(g.x + g.w / 2, g.y + 10);
  editor.Release();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), std::make_pair(lv2::FirstControlPort(2), 12.0f));
  // The toggles: clicks as the keys.
  editor.Press(l.toggles[2].x + 5, l.toggles[2].y + 5, 1);
  EXPECT_EQ(editor.DisplayFlags(), 7);
  // The extras' knobs do nothing until the host reports their ports.
  const size_t before = written.size();
  const lv2::ui::Rect m = l.knobs[lv2::ui::kMixKnob];
  editor.Press(m.x + m.w / 2, m.y + m.h / 2, 4);
  EXPECT_EQ(written.size(), before);
}

}  // namespace
}  // namespace kelbrin::test
