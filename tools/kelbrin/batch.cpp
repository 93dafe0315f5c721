#include "tools/kelbrin/batch.h"

#include <filesystem>
#include <map>

#include "tools/kelbrin/error.h"
#include "tools/kelbrin/output_file.h"

namespace kelbrin::tool {
namespace fs = std::filesystem;
namespace {

// Renders run one after another, so one whose output is another's input or
// output would replace a file that the other reads or has written. Each
// render checks its own files against each other.
void CheckNoRenderWritesAnothersFiles(const std::vector<RenderJob>& jobs) {
  std::map<std::string, size_t> readBy;
  for (size_t i = 0; i < jobs.size(); ++i) readBy.emplace(PlaceKey(jobs[i].input), i);
  std::map<std::string, size_t> writtenBy;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const RenderJob& job = jobs[i];
    for (const std::string* place : {&job.output, &job.analyzerPicture, &job.reportPicture}) {
      if (place->empty()) continue;
      const std::string key = PlaceKey(*place);
      if (const auto r = readBy.find(key); r != readBy.end() && r->second != i)
        throw UsageError("the render of " + Quoted(job.input) + " would write " + Quoted(*place) +
                         ", which is the input " + Quoted(jobs[r->second].input) +
                         "; kelbrin never overwrites an input, choose another folder");
      const auto [w, fresh] = writtenBy.emplace(key, i);
      if (!fresh && w->second != i)
        throw UsageError(Quoted(jobs[w->second].input) + " and " + Quoted(job.input) +
                         " would both be written to " + Quoted(*place) +
                         "; render them into different folders");
    }
  }
}

}  // namespace

std::vector<RenderJob> PlanBatch(const BatchOptions& o) {
  if (o.files.empty()) throw UsageError("no input given");
  const bool several = !o.dir.empty() || o.files.size() > 2 || (o.job.noOutput && o.files.size() > 1);
  std::vector<RenderJob> jobs;
  if (!several) {
    RenderJob job = o.job;
    job.input = o.files[0];
    if (o.job.noOutput) {
      if (o.files.size() != 1) throw UsageError("-n writes no audio: give the inputs only");
    } else {
      if (o.files.size() != 2)
        throw UsageError("render needs IN and OUT (or -n to write no audio, -d DIR for several inputs)");
      job.output = o.files[1];
    }
    job.analyzerPicture = o.analyzerPicture;
    job.reportPicture = o.reportPicture;
    return {job};
  }
  if (!o.dir.empty() && o.job.noOutput) throw UsageError("-d and -n: choose a folder for the outputs or none");
  if (o.files.size() > 2 && o.dir.empty() && !o.job.noOutput)
    throw UsageError("several inputs go into a folder: add -d DIR (or -n to write no audio)");
  const fs::path dir = o.dir;
  for (const std::string& input : o.files) {
    if (input == "-") throw UsageError("stdin (\"-\") is one input only: render it as IN OUT");
    RenderJob job = o.job;
    job.input = input;
    fs::path name = fs::path(input).filename();
    const fs::path stem = name.stem();
    if (!o.job.format.type.empty()) name.replace_extension(o.job.format.type);
    const fs::path place = o.dir.empty() ? fs::path(input).parent_path() : dir;
    if (!o.job.noOutput) job.output = (dir / name).string();
    const auto picture = [&](const std::string& given) {
      if (given.empty()) return std::string();
      if (given == "-") throw UsageError("with several inputs a picture cannot go to stdout");
      const fs::path p = given;
      const fs::path where = o.dir.empty() ? p.parent_path() : place;
      return (where / (stem.string() + "-" + p.filename().string())).string();
    };
    job.analyzerPicture = picture(o.analyzerPicture);
    job.reportPicture = picture(o.reportPicture);
    jobs.push_back(job);
  }
  CheckNoRenderWritesAnothersFiles(jobs);
  if (!o.dir.empty()) {
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    if (ec || !fs::is_directory(o.dir))
      throw FileError("cannot make the output folder \"" + o.dir + "\": " +
                      (ec ? ec.message() : std::string("a file has that name")));
  }
  return jobs;
}

int RunBatch(const BatchOptions& options, std::FILE* err) {
  std::vector<RenderJob> jobs;
  try {
    jobs = PlanBatch(options);
  } catch (const ToolError& e) {
    std::fprintf(err, "kelbrin: error: %s\n", e.what());
    return e.ExitCode();
  }
  int status = 0;
  for (const RenderJob& job : jobs) {
    try {
      const RenderSummary summary = Render(job);
      for (const std::string& w : summary.warnings) std::fprintf(err, "kelbrin: warning: %s\n", w.c_str());
      if (!options.quiet) std::fputs(ReportText(summary).c_str(), err);
    } catch (const ToolError& e) {
      std::fprintf(err, "kelbrin: error: %s\n", e.what());
      status = e.ExitCode();
    }
    std::fflush(err);
  }
  return status;
}

}  // namespace kelbrin::tool
