// The bundle in Debian's own LV2 tools: sord_validate checks its Turtle
// against the LV2 schemas, and lv2apply renders a file through the plugins
// exactly as the kelbrin renderer renders it through the machine.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace kelbrin::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;  // the exit status, or -1 when the command did not exit
  std::string output;
};

// Runs a shell command with its output (both streams) captured in a file.
Result RunCommand(const std::string& command, const fs::path& log) {
  const int raw = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / ("kelbrin-lv2-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// What a bundle's manifest declares, as sordi parses it (N-Triples out, so
// that every name is a full URI whatever prefixes the manifest chose).
struct Declarations {
  bool parsed = false;
  bool schema = false;  // an LV2 vocabulary or an ontology
  bool plugin = false;
};

Declarations ReadManifest(const fs::path& bundle, const fs::path& log) {
  const fs::path manifest = bundle / "manifest.ttl";
  Declarations d;
  if (!fs::exists(manifest)) return d;
  const Result r = RunCommand("sordi -i turtle -o ntriples '" + manifest.string() + "' 'file://" +
                                  manifest.string() + "'",
                              log);
  if (r.status != 0) return d;
  d.parsed = true;
  const std::string type = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>";
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string subject, predicate, object;
    if (!(words >> subject >> predicate >> object) || predicate != type) continue;
    d.schema |= object == "<http://lv2plug.in/ns/lv2core#Specification>" ||
                object == "<http://www.w3.org/2002/07/owl#Ontology>";
    d.plugin |= object == "<http://lv2plug.in/ns/lv2core#Plugin>";
  }
  return d;
}

TEST(Lv2Hosts, SordValidateFindsNothingAgainstTheLv2Schemas) {
  // Debian's lv2-dev installs the schemas as bundles of their own, beside
  // whatever plugin bundles the machine has (Calf, MDA, swh, x42, LSP): a
  // bundle is a schema when its manifest declares an LV2 vocabulary
  // or an ontology, and no plugin.
  const fs::path dir = Scratch("validate");
  std::string command = "sord_validate";
  int schemas = 0;
  bool core = false;
  for (const fs::directory_entry& bundle : fs::directory_iterator("/usr/lib/lv2")) {
    const Declarations d = ReadManifest(bundle.path(), dir / "sordi.log");
    if (!d.parsed || !d.schema || d.plugin) continue;
    for (const fs::directory_entry& f : fs::directory_iterator(bundle.path()))
      if (f.path().extension() == ".ttl") command += " '" + f.path().string() + "'";
    ++schemas;
    core |= bundle.path().filename() == "core.lv2";
  }
  EXPECT_TRUE(core) << "the LV2 core schema bundle core.lv2 (Debian lv2-dev) is not under /usr/lib/lv2";
  ASSERT_GT(schemas, 5) << "the LV2 schemas (Debian lv2-dev) are not under /usr/lib/lv2";
  for (const char* file : {"manifest.ttl", "kelbrin2.ttl", "presets.ttl"})
    command += " '" + (fs::path(KELBRIN_LV2_BUNDLE_DIR) / file).string() + "'";
  const Result r = RunCommand(command, dir / "sord_validate.log");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("error:"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("warning:"), std::string::npos) << r.output;
}

// The plugin library needs nothing beyond the C library (libc, libm and the
// loader): the C++ runtime and libgcc are linked in, so that a host built
// against another C++ runtime cannot clash with ours.
TEST(Lv2Hosts, TheBinaryNeedsOnlyTheCLibrary) {
  const fs::path so = fs::path(KELBRIN_LV2_BUNDLE_DIR) / "kelbrin2.so";
  const Result r = RunCommand("readelf -d '" + so.string() + "'", Scratch("needed") / "readelf.log");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> needed;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const size_t open = line.find('['), close = line.find(']');
    ASSERT_TRUE(open != std::string::npos && close > open) << line;
    needed.push_back(line.substr(open + 1, close - open - 1));
  }
  ASSERT_FALSE(needed.empty()) << r.output;
  for (const std::string& lib : needed)
    EXPECT_TRUE(lib == "libc.so.6" || lib == "libm.so.6" || lib.rfind("ld-linux", 0) == 0) << lib;
}

void WriteFloatWav(const fs::path& path, int rate, const std::vector<std::vector<float>>& channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = int(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> frames(channels[0].size() * channels.size());
  for (size_t n = 0; n < channels[0].size(); ++n)
    for (size_t ch = 0; ch < channels.size(); ++ch) frames[n * channels.size() + ch] = channels[ch][n];
  sf_writef_float(f, frames.data(), sf_count_t(channels[0].size()));
  sf_close(f);
}

std::vector<float> ReadFloats(const fs::path& path, SF_INFO& info) {
  info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> x(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(f, x.data(), info.frames);
  sf_close(f);
  return x;
}

// lv2apply runs the plugin one frame per run() call, so the machine's side
// renders in host blocks of one frame as well: the chunks fall alike, and
// every sample must be the same. The renderer's output is the host's stream,
// delayed by the look-ahead (no alignment).
TEST(Lv2Hosts, Lv2ApplyRendersAsTheKelbrinRenderer) {
  const std::string tool = KELBRIN_TOOL_PATH;
  const fs::path dir = Scratch("apply");
  struct Case {
    const char* uri;
    int channels;
    int rate;
  } cases[] = {{"urn:ov-kelbrin2:stereo", 2, 44100},
               {"urn:ov-kelbrin2:stereo", 2, 48000},
               {"urn:ov-kelbrin2:mono", 1, 44100}};
  for (const Case& c : cases) {
    const int rate = c.rate;
    SCOPED_TRACE(std::string(c.uri) + " at " + std::to_string(rate));
    const fs::path in = dir / ("in-" + std::to_string(rate) + ".wav");
    const fs::path viaLv2 = dir / "lv2apply.wav";
    const fs::path viaMachine = dir / "kelbrin.wav";
    WriteFloatWav(in, rate, Bursts(2 * rate, c.channels, false));
    const std::string lv2Path = fs::path(KELBRIN_LV2_BUNDLE_DIR).parent_path().string();
    Result r = RunCommand("LV2_PATH='" + lv2Path + "' lv2apply -i '" + in.string() + "' -o '" +
                              viaLv2.string() + "' -c attack 46 -c sustain -44 " + c.uri,
                          dir / "lv2apply.log");
    ASSERT_EQ(r.status, 0) << r.output;
    r = RunCommand("'" + tool + "' render '" + in.string() + "' '" + viaMachine.string() +
                       "' --no-align --block 1 --set Attack=110,Sustain=20",
                   dir / "kelbrin.log");
    ASSERT_EQ(r.status, 0) << r.output;

    SF_INFO a;
    SF_INFO b;
    const std::vector<float> x = ReadFloats(viaLv2, a);
    const std::vector<float> y = ReadFloats(viaMachine, b);
    ASSERT_EQ(a.frames, 2 * rate);
    ASSERT_EQ(b.frames, a.frames);
    ASSERT_EQ(a.channels, c.channels);
    ASSERT_EQ(b.channels, c.channels);
    int differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < x.size(); ++i)
      if (!SameSample(x[i], y[i]) && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0) << "first at frame " << first / size_t(c.channels) << ": lv2apply "
                            << x[first] << ", kelbrin " << y[first];
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelbrin::test
