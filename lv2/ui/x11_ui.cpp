// The plugin's UI as an ui:X11UI: an Xlib window (a child of the host's
// ui:parent, or a top-level window without one) drawn with Cairo, with no
// toolkit. The UI has an X connection of its own and does everything in
// the host's idle calls (ui:idleInterface): it takes the window's events,
// follows its size (ConfigureNotify; ui:resize tells the host the size it
// starts with), and repaints when something shown has changed, at most
// once per idle call. ui:showInterface maps and unmaps the window; a
// top-level window that the user closes ends the UI (idle returns 1).
//
// The host's scale factor (ui:scaleFactor among the options) scales the
// layout; the sample rate there turns the latency into milliseconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "lv2/ports.h"
#include "lv2/ui/editor.h"

namespace kelbrin::lv2::ui {
namespace {

class Window {
 public:
  static Window* Create(const char* pluginUri, LV2UI_Write_Function write,
                        LV2UI_Controller controller, LV2UI_Widget* widget,
                        const LV2_Feature* const* features);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    if (editor_->PortEvent(port, size, format, buffer)) dirty_ = true;
  }
  int Idle();
  int Show() {
    if (gone_) return 1;
    XMapRaised(display_, window_);
    XFlush(display_);
    return 0;
  }
  int Hide() {
    if (gone_) return 1;
    XUnmapWindow(display_, window_);
    XFlush(display_);
    return 0;
  }

 private:
  Window() = default;
  void Paint();
  void Handle(XEvent& e);

  Display* display_ = nullptr;
  ::Window window_ = 0;
  bool topLevel_ = false;
  bool closed_ = false;
  bool gone_ = false;  // the window was destroyed (with its parent)
  Atom deleteWindow_ = 0;
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0, height_ = 0;  // device pixels
  double scale_ = 1.0;
  bool dirty_ = true;
  std::unique_ptr<Editor> editor_;
};

Window* Window::Create(const char* pluginUri, LV2UI_Write_Function write,
                       LV2UI_Controller controller, LV2UI_Widget* widget,
                       const LV2_Feature* const* features) {
  const LV2_URID_Map* map = nullptr;
  const LV2UI_Resize* resize = nullptr;
  const LV2_Options_Option* options = nullptr;
  void* parent = nullptr;
  bool hasParent = false;
  for (; features && *features; ++features) {
    const char* uri = (*features)->URI;
    void* data = (*features)->data;
    if (!uri) continue;
    if (std::strcmp(uri, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(data);
    if (std::strcmp(uri, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>(data);
    if (std::strcmp(uri, LV2_OPTIONS__options) == 0)
      options = static_cast<const LV2_Options_Option*>(data);
    if (std::strcmp(uri, LV2_UI__parent) == 0) {
      parent = data;
      hasParent = true;
    }
  }
  MessageUrids urids;
  if (!map || !map->map || !MapMessageUrids(*map, urids)) return nullptr;
  int channels = 0;
  if (pluginUri && std::strcmp(pluginUri, kStereoUri) == 0) channels = 2;
  if (pluginUri && std::strcmp(pluginUri, kMonoUri) == 0) channels = 1;
  if (channels == 0) return nullptr;

  double scale = 1.0, rate = 0.0;
  const LV2_URID scaleKey = map->map(map->handle, LV2_UI__scaleFactor);
  const LV2_URID rateKey = map->map(map->handle, LV2_PARAMETERS__sampleRate);
  const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
  for (const LV2_Options_Option* o = options; o && o->key; ++o) {
    if (o->type != floatType || o->size != sizeof(float) || !o->value) continue;
    float v;
    std::memcpy(&v, o->value, sizeof v);
    if (o->key == scaleKey && v >= 0.5f && v <= 8.0f) scale = double(v);
    if (o->key == rateKey && v > 0.0f && std::isfinite(v)) rate = double(v);
  }

  std::unique_ptr<Window> w(new (std::nothrow) Window);
  if (!w) return nullptr;
  w->display_ = XOpenDisplay(nullptr);
  if (!w->display_) return nullptr;
  w->scale_ = scale;
  w->editor_ = std::make_unique<Editor>(
      channels, urids,
      [write, controller](uint32_t port, float value) {
        if (write) write(controller, port, sizeof value, 0, &value);
      },
      rate);

  Display* d = w->display_;
  const int screen = DefaultScreen(d);
  w->width_ = int(std::lround(kDefaultWidth * scale));
  w->height_ = int(std::lround(kDefaultHeight * scale));
  const ::Window parentWindow =
      hasParent && parent ? ::Window(reinterpret_cast<uintptr_t>(parent)) : RootWindow(d, screen);
  w->topLevel_ = !(hasParent && parent);
  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask |
                          ButtonReleaseMask | PointerMotionMask;
  attributes.background_pixel = BlackPixel(d, screen);
  w->window_ = XCreateWindow(d, parentWindow, 0, 0, unsigned(w->width_), unsigned(w->height_), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel,
                             &attributes);
  XSizeHints hints{};
  hints.flags = PMinSize | PBaseSize;
  hints.min_width = int(kMinWidth * scale);
  hints.min_height = int(kMinHeight * scale);
  hints.base_width = w->width_;
  hints.base_height = w->height_;
  XSetWMNormalHints(d, w->window_, &hints);
  if (w->topLevel_) {
    XStoreName(d, w->window_, channels == 2 ? "ov kelbrin2 (stereo)" : "ov kelbrin2 (mono)");
    w->deleteWindow_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w->window_, &w->deleteWindow_, 1);
  } else {
    XMapRaised(d, w->window_);
  }
  w->surface_ =
      cairo_xlib_surface_create(d, w->window_, DefaultVisual(d, screen), w->width_, w->height_);
  if (resize && resize->ui_resize) resize->ui_resize(resize->handle, w->width_, w->height_);
  XFlush(d);
  *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(w->window_));
  return w.release();
}

// The host may have destroyed its parent window, and ours with it, before
// this cleanup: what Cairo and we then free on the server fails, and Xlib's
// default handler would end the host over it. So errors are passed over
// until the connection is closed (this thread is the host's UI thread; the
// host's handler comes back at once).
Window::~Window() {
  editor_.reset();
  const XErrorHandler hosts = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  if (surface_) {
    // The Xlib device holds what Cairo keeps for this connection (its
    // glyphs and pictures): finished before the connection closes.
    cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(surface_));
    cairo_surface_destroy(surface_);
    if (device) {
      cairo_device_finish(device);
      cairo_device_destroy(device);
    }
  }
  if (display_) {
    if (window_ && !gone_) XDestroyWindow(display_, window_);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  XSetErrorHandler(hosts);
}

void Window::Handle(XEvent& e) {
  const double s = scale_;
  switch (e.type) {
    case Expose:
      if (e.xexpose.count == 0) dirty_ = true;
      break;
    case ConfigureNotify:
      if (e.xconfigure.width != width_ || e.xconfigure.height != height_) {
        width_ = e.xconfigure.width;
        height_ = e.xconfigure.height;
        cairo_xlib_surface_set_size(surface_, width_, height_);
        dirty_ = true;
      }
      break;
    case KeyPress: {
      char text[8] = {};
      KeySym sym = 0;
      if (XLookupString(&e.xkey, text, sizeof text - 1, &sym, nullptr) == 1 &&
          editor_->Key(text[0]))
        dirty_ = true;
      break;
    }
    case ButtonPress:
      // The keys reach the window once it has been clicked.
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      if (editor_->Press(e.xbutton.x / s, e.xbutton.y / s, int(e.xbutton.button))) dirty_ = true;
      break;
    case MotionNotify:
      if (editor_->Motion(e.xmotion.x / s, e.xmotion.y / s)) dirty_ = true;
      break;
    case ButtonRelease:
      if (editor_->Release()) dirty_ = true;
      break;
    case DestroyNotify:
      // Gone with the host's window: nothing more is drawn into it.
      if (e.xdestroywindow.window == window_) gone_ = true;
      break;
    case ClientMessage:
      if (topLevel_ && Atom(e.xclient.data.l[0]) == deleteWindow_) closed_ = true;
      break;
    default:
      break;
  }
}

void Window::Paint() {
  // Drawn off screen and shown at once, so that nothing flickers.
  cairo_t* cr = cairo_create(surface_);
  cairo_push_group(cr);
  editor_->Draw(cr, width_, height_, scale_);
  cairo_pop_group_to_source(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
  XFlush(display_);
}

int Window::Idle() {
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    Handle(e);
  }
  if (closed_ || gone_) return 1;
  if (dirty_) {
    dirty_ = false;
    Paint();
  }
  return 0;
}

Window* Of(LV2UI_Handle h) { return static_cast<Window*>(h); }

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  if (!widget) return nullptr;
  return Window::Create(pluginUri, write, controller, widget, features);
}
void Cleanup(LV2UI_Handle h) { delete Of(h); }
void PortEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  Of(h)->PortEvent(port, size, format, buffer);
}
int Idle(LV2UI_Handle h) { return Of(h)->Idle(); }
int Show(LV2UI_Handle h) { return Of(h)->Show(); }
int Hide(LV2UI_Handle h) { return Of(h)->Hide(); }

const LV2UI_Idle_Interface kIdle = {Idle};
const LV2UI_Show_Interface kShow = {Show, Hide};

const void* ExtensionData(const char* uri) {
  if (!uri) return nullptr;
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &kShow;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kUiUri, Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace
}  // namespace kelbrin::lv2::ui

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kelbrin::lv2::ui::kDescriptor : nullptr;
}
