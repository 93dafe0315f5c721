#include "tools/kelbrin/picture.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "analyzer/views.h"
#include "tools/kelbrin/error.h"

namespace kelbrin::tool {

void AnalyzerPicture::Paint(ShaperState& state) { PaintAnalyzer(canvas_, state); }

void WritePng(int fd, const std::string& name, int width, int height,
              const std::vector<uint8_t>& rgb) {
  const std::string what = "cannot write picture \"" + name + "\": ";
  const int own = dup(fd);
  FILE* file = own >= 0 ? fdopen(own, "wb") : nullptr;
  if (!file) {
    const int error = errno;
    if (own >= 0) close(own);
    throw FileError(what + std::strerror(error));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const int ok = png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr);
  const std::string message = ok ? "" : image.message;
  png_image_free(&image);
  const bool flushed = std::fflush(file) == 0;
  const int error = errno;
  std::fclose(file);
  if (!ok) throw FileError(what + message);
  if (!flushed) throw FileError(what + std::strerror(error));
}

}  // namespace kelbrin::tool
