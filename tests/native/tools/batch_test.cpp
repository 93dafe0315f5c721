// Several inputs of one command rendered in parallel, in process (so that
// the thread sanitizer sees every thread): the same outputs, pictures and
// printed text as one after another, in the order of the inputs, a failed
// file among them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"
#include "tools/kelbrin/batch.h"
#include "tools/kelbrin/parameters.h"

namespace kelbrin::tool {
namespace {

using kelbrin::testing::ScratchDir;

// Everything `RunBatch` printed, and its status.
struct Printed {
  int status = -1;
  std::string text;
};

Printed RunWithJobs(const BatchOptions& options, int jobs) {
  BatchOptions o = options;
  o.jobs = jobs;
  std::FILE* err = std::tmpfile();
  Printed p;
  p.status = RunBatch(o, err);
  std::rewind(err);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;) p.text.append(buffer, n);
  std::fclose(err);
  return p;
}

TEST(Batch, InParallelAsOneAfterAnotherInTheOrderOfTheInputs) {
  ScratchDir in;
  const struct {
    const char* name;
    int frames;
    int channels;
  } files[] = {{"a.wav", 30000, 2}, {"b.wav", 500, 1}, {"c.wav", 70000, 2},
               {"d.wav", 1, 1},     {"e.wav", 20000, 1}, {"f.wav", 9000, 2}};
  BatchOptions options;
  for (const auto& f : files) {
    std::vector<int32_t> top;
    for (int32_t v : testing::TestSignal16(f.frames, f.channels, 44100)) top.push_back(v * 65536);
    testing::WriteInts(in / f.name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, f.channels, 44100, top);
    options.files.push_back(in / f.name);
    // Two that fail, beside each other.
    if (options.files.size() == 3)
      for (const char* broken : {"broken.wav", "broken2.wav"}) {
        testing::WriteBytes(in / broken, "RIFF, but no audio at all");
        options.files.push_back(in / broken);
      }
  }
  options.reportPicture = "r.png";
  options.job.settings = {ParseSetting("Attack=110"), ParseSetting("MasterGain=-3dB")};

  std::vector<std::string> outputs;
  std::string first;
  for (int jobs : {1, 3, 7}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    ScratchDir out;
    options.dir = out.Path();
    const Printed p = RunWithJobs(options, jobs);
    EXPECT_EQ(p.status, 1);
    // Each input's report in order, whole; the broken file's error in its place.
    size_t at = 0;
    for (const std::string& input : options.files) {
      const bool broken = input.find("broken") != std::string::npos;
      const size_t found = p.text.find(broken ? "kelbrin: error: unsupported format: input \"" + input
                                              : "kelbrin: " + input + " -> ",
                                       at);
      ASSERT_NE(found, std::string::npos) << input << "\n" << p.text;
      EXPECT_EQ(found, at) << input << "\n" << p.text;
      at = p.text.find(broken ? "\n" : "clipped ", found);
      at = p.text.find('\n', at) + 1;
    }
    EXPECT_EQ(at, p.text.size()) << p.text;
    // The folder differs from run to run; nothing else does.
    std::string text = p.text;
    for (size_t k; (k = text.find(out.Path())) != std::string::npos;) text.replace(k, out.Path().size(), "OUT");
    if (jobs == 1)
      first = text;
    else
      EXPECT_EQ(text, first);
    std::string bytes;
    for (const auto& f : files)
      bytes += testing::ReadBytes(out / f.name) + testing::ReadBytes(out / (std::string(f.name).substr(0, 1) + "-r.png"));
    outputs.push_back(bytes);
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
}

}  // namespace
}  // namespace kelbrin::tool
