// Writes the bundle's manifest.ttl, kelbrin2.ttl and presets.ttl into the folder given.
#include <cstdio>
#include <fstream>
#include <string>

#include "lv2/ttl.h"

namespace {
// Binary mode keeps the line ends as "\n" on every platform.
bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test makes a failed final flush count as an error too.
  out.close();
  if (out) return true;
  std::fprintf(stderr, "kelbrin2_ttl: cannot write %s\n", path.c_str());
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelbrin2_ttl BUNDLE_DIR VERSION\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The first failure stops the chain and leaves the later files unwritten. The exit code is 1
  // then, and 2 for wrong arguments.
  const bool ok = Write(dir + "/manifest.ttl", kelbrin::lv2::ManifestTtl()) &&
                  Write(dir + "/kelbrin2.ttl", kelbrin::lv2::PluginsTtl(argv[2])) &&
                  Write(dir + "/presets.ttl", kelbrin::lv2::PresetsTtl());
  return ok ? 0 : 1;
}
