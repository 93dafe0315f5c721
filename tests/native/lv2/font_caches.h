// For a test program that draws text with Cairo: Cairo and fontconfig keep
// their caches for the process's life; this frees them when the tests are
// done, so that the leak checker sees only real leaks. Include it in one
// source file of the program.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace kelbrin::test {

class ReleaseFontCaches : public ::testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
inline const ::testing::Environment* const kReleaseFontCaches =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontCaches);

}  // namespace kelbrin::test
