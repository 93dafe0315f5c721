// The UI's library as a host loads it, on a real X server (run under
// with_xvfb.sh): found through lv2ui_descriptor, instantiated in a parent
// window of ours (and as a top-level window), fed port events (control
// values, the recorded stream, garbage), idled, shown and hidden, cleaned
// up, many times over; opened before any audio ran and for the mono plugin;
// refused without urid:map. The window it paints holds the UI's pixels.
// GoogleTest first: Xlib's macros (None, Bool, Status) would spoil its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <cairo.h>
#include <dlfcn.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstring>
#include <string>

#include "font_caches.h"
#include "ui_stream.h"

namespace kelbrin::test {
namespace {


class UiLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display: run under with_xvfb.sh";
    library_ = dlopen(KELBRIN_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    const auto entry =
        reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor_ = entry(0);
    ASSERT_NE(descriptor_, nullptr);
    EXPECT_EQ(entry(1), nullptr);
    EXPECT_STREQ(descriptor_->URI, "urn:ov-kelbrin2:ui");
    idle_ = static_cast<const LV2UI_Idle_Interface*>(
        descriptor_->extension_data(LV2_UI__idleInterface));
    show_ = static_cast<const LV2UI_Show_Interface*>(
        descriptor_->extension_data(LV2_UI__showInterface));
    ASSERT_TRUE(idle_ && show_);
    EXPECT_EQ(descriptor_->extension_data("urn:nothing"), nullptr);
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1300, 800, 0, 0, 0);
    XMapWindow(display_, parent_);
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_) {
      if (parent_) XDestroyWindow(display_, parent_);
      XCloseDisplay(display_);
    }
    if (library_) dlclose(library_);
  }

  struct Host {
    UridMap map;
    LV2UI_Resize resize{this, [](LV2UI_Feature_Handle h, int w, int hh) {
                          static_cast<Host*>(h)->size = {w, hh};
                          return 0;
                        }};
    std::pair<int, int> size{0, 0};
    float scale = 1.25f, rate = 48000.0f;
    LV2_Options_Option options[3] = {};
    LV2_Feature parentFeature{LV2_UI__parent, nullptr};
    LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    std::vector<std::pair<uint32_t, float>> written;
    const LV2_Feature* features[6] = {};

    Host(void* parent, bool withMap, bool withParent) {
      const LV2_URID_Map& m = map.Map();
      const LV2_URID floatType = m.map(m.handle, LV2_ATOM__Float);
      options[0] = {LV2_OPTIONS_INSTANCE, 0,         m.map(m.handle, LV2_UI__scaleFactor),
                    sizeof(float),        floatType, &scale};
      options[1] = {LV2_OPTIONS_INSTANCE, 0,         m.map(m.handle, LV2_PARAMETERS__sampleRate),
                    sizeof(float),        floatType, &rate};
      parentFeature.data = parent;
      int n = 0;
      if (withMap) features[n++] = map.Feature();
      if (withParent) features[n++] = &parentFeature;
      features[n++] = &resizeFeature;
      features[n++] = &optionsFeature;
      features[n++] = &idleFeature;
    }
    static void Write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
                      const void* buffer) {
      ASSERT_EQ(size, 4u);
      ASSERT_EQ(format, 0u);
      float v;
      std::memcpy(&v, buffer, 4);
      static_cast<Host*>(c)->written.emplace_back(port, v);
    }
  };

  LV2UI_Handle Open(Host& host, const char* plugin, LV2UI_Widget* widget) {
    return descriptor_->instantiate(descriptor_, plugin, KELBRIN_LV2_BUNDLE_DIR "/", Host::Write,
                                    &host, widget, host.features);
  }
  // Idles until the UI's window has been painted: a pixel of the header's
  // panel colour at its top left.
  bool IdleUntilPainted(LV2UI_Handle ui, Window w) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (idle_->idle(ui) != 0) return false;
      XWindowAttributes a{};
      if (XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable) {
        XImage* image = XGetImage(display_, w, 4, 4, 1, 1, AllPlanes, ZPixmap);
        if (image) {
          const unsigned long p = XGetPixel(image, 0, 0);
          XDestroyImage(image);
          if (p == 0x1e1f22) return true;  // the header, (30, 31, 34)
        }
      }
    }
    return false;
  }

  Display* display_ = nullptr;
  void* library_ = nullptr;
  const LV2UI_Descriptor* descriptor_ = nullptr;
  const LV2UI_Idle_Interface* idle_ = nullptr;
  const LV2UI_Show_Interface* show_ = nullptr;
  Window parent_ = 0;
};

TEST_F(UiLibrary, OpensInTheHostsWindowTakesEventsAndClosesManyTimes) {
  const Recording stream = Record(2, 40, 1024);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Host host(reinterpret_cast<void*>(parent_), true, true);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = Open(host, "urn:ov-kelbrin2:stereo", &widget);
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(widget, nullptr);
    // ui:resize was told the size, scaled by the host's factor.
    EXPECT_EQ(host.size, std::make_pair(1500, 900));
    const Window w = Window(reinterpret_cast<uintptr_t>(widget));
    // Before any audio: control values only.
    for (uint32_t port = 4; port < 4 + 13; ++port) {
      const float v = float(port % 3);
      descriptor_->port_event(ui, port, 4, 0, &v);
    }
    ASSERT_TRUE(IdleUntilPainted(ui, w));
    // The stream, every other round also garbage on every port.
    lv2::MessageUrids urids;
    lv2::MapMessageUrids(host.map.Map(), urids);
    for (size_t i = 0; i < stream.messages.size(); ++i) {
      const std::vector<uint8_t>& m = stream.messages[i];
      if (round % 2) {
        const std::vector<uint8_t> cut(m.begin(), m.begin() + long(m.size() / 2));
        for (uint32_t port = 0; port < 20; ++port) {
          descriptor_->port_event(ui, port, uint32_t(cut.size()), urids.atomEventTransfer,
                                  cut.data());
          descriptor_->port_event(ui, port, 3, 0, cut.data());
          descriptor_->port_event(ui, port, 0, urids.atomEventTransfer, nullptr);
        }
      }
      descriptor_->port_event(ui, lv2::NotifyPort(2), uint32_t(m.size()), urids.atomEventTransfer,
                              m.data());
      ASSERT_EQ(idle_->idle(ui), 0);
    }
    // A resize by the host, and hiding and showing.
    XResizeWindow(display_, w, 900, 600);
    XSync(display_, False);
    EXPECT_EQ(idle_->idle(ui), 0);
    EXPECT_EQ(show_->hide(ui), 0);
    EXPECT_EQ(show_->show(ui), 0);
    EXPECT_EQ(idle_->idle(ui), 0);
    if (round == 5) {
      // A host that destroys its window before it cleans the UI up, and
      // idles it once more meanwhile: the UI says it is closed.
      XDestroyWindow(display_, parent_);
      XSync(display_, False);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (idle_->idle(ui) == 0 && std::chrono::steady_clock::now() < deadline) {
      }
      EXPECT_EQ(idle_->idle(ui), 1);
      parent_ =
          XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1300, 800, 0, 0, 0);
      XMapWindow(display_, parent_);
      XSync(display_, False);
    }
    descriptor_->cleanup(ui);
    EXPECT_TRUE(host.written.empty());  // nothing was touched
  }
}

TEST_F(UiLibrary, OpensForTheMonoPluginAndAsATopLevelWindow) {
  for (const char* plugin : {"urn:ov-kelbrin2:mono", "urn:ov-kelbrin2:stereo"}) {
    SCOPED_TRACE(plugin);
    Host host(nullptr, true, false);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = Open(host, plugin, &widget);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(show_->show(ui), 0);
    EXPECT_TRUE(IdleUntilPainted(ui, Window(reinterpret_cast<uintptr_t>(widget))));
    EXPECT_EQ(show_->hide(ui), 0);
    descriptor_->cleanup(ui);
  }
}

TEST_F(UiLibrary, IsRefusedWithoutAMapOrForAnotherPlugin) {
  Host noMap(reinterpret_cast<void*>(parent_), false, true);
  LV2UI_Widget widget = nullptr;
  EXPECT_EQ(Open(noMap, "urn:ov-kelbrin2:stereo", &widget), nullptr);
  Host host(reinterpret_cast<void*>(parent_), true, true);
  EXPECT_EQ(Open(host, "urn:someone-else:plugin", &widget), nullptr);
  EXPECT_EQ(Open(host, nullptr, &widget), nullptr);
}

}  // namespace
}  // namespace kelbrin::test
