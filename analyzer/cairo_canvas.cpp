/*
 * Draws the canvas calls as filled Cairo rectangles. LineTo and Rectangle take clipped pixel runs
 * from the templates in raster_canvas.h, and a short-lived Blocks collects them as one path that
 * it fills on destruction. Pen and current position live in the canvas rather than in the context,
 * so they survive a Retarget.
 */
#include "analyzer/cairo_canvas.h"

#include <algorithm>

#include "analyzer/raster_canvas.h"

namespace kelbrin {

namespace {

void SetSource(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                       ((c >> 16) & 0xFF) / 255.0);
}

// Whole pixels, without antialiasing, in one fill per call.
class Blocks {
 public:
  // The saved state does not include the path, so any path the caller had begun is lost.
  Blocks(cairo_t* cr, Colour colour) : cr_(cr) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    // The sides of a frame overlap at its corners; the even-odd rule would leave those pixels
    // unpainted.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    SetSource(cr_, colour);
  }
  ~Blocks() {
    cairo_fill(cr_);
    cairo_restore(cr_);
  }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  void operator()(const PixelRun& r) const {
    cairo_rectangle(cr_, double(r.x), double(r.y), double(r.w), double(r.h));
  }

 private:
  cairo_t* cr_;
};

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* cr, int width, int height)
    : cr_(cr), width_(std::max(width, 0)), height_(std::max(height, 0)) {}

void CairoCanvas::Retarget(cairo_t* cr, int width, int height) {
  cr_ = cr;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

void CairoCanvas::MoveTo(int x, int y) {
  x_ = x;
  y_ = y;
}

void CairoCanvas::LineTo(int x, int y) {
  {
    const Blocks blocks(cr_, pen_);
    ForEachLineRun(x_, y_, x, y, width_, height_, [&](const PixelRun& r) { blocks(r); });
  }
  x_ = x;
  y_ = y;
}

void CairoCanvas::Rectangle(int left, int top, int right, int bottom) {
  // The interior first, then the frame over it, as two fills.
  PixelRun runs[5];
  int count = 0;
  // Any side that survives clipping lies within the interior, which is emitted first, so runs[0]
  // is the interior whenever count is above zero.
  const auto keep = [&](const PixelRun& r) { runs[count++] = r; };
  RectangleRuns(left, top, right, bottom, width_, height_, keep, keep);
  if (count == 0) return;
  {
    const Blocks white(cr_, Rgb(255, 255, 255));
    white(runs[0]);
  }
  // The white scope must have closed by now: both share the context's path, and starting a new one
  // discards unfilled rectangles.
  const Blocks frame(cr_, pen_);
  for (int i = 1; i < count; ++i) frame(runs[i]);
}

void SetCairoColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                       ((c >> 16) & 0xFF) / 255.0);
}

void CairoText(cairo_t* cr, double x, double y, const std::string& text, double size,
               double alignX, bool bold) {
  cairo_select_font_face(cr, kCairoFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e{};
  cairo_text_extents(cr, text.c_str(), &e);
  // With an advance of 40, alignX 0.5 and x 100 start the text at 80.
  cairo_move_to(cr, x - alignX * e.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace kelbrin
