/*
 * Turns the command line's files and settings into a list of render jobs, runs them and prints
 * what each has to say. RunBatch has PlanBatch build and check the whole list before the first
 * render starts, so an impossible request stops everything early. The jobs then run one after
 * another in the calling thread, or in RunParallel's workers. Both ways go through RenderOne,
 * which turns exceptions into text and an exit status, so one failed file leaves the others
 * running. In parallel, the workers fill shared slots under one mutex and the calling thread
 * prints them in input order.
 */
#include "tools/kelbrin/batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "tools/kelbrin/error.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/progress.h"

namespace kelbrin::tool {
namespace fs = std::filesystem;
namespace {

// A render whose output is another's input or output would replace a file
// that the other reads or writes, whatever order they run in. Each render
// checks its own files against each other.
void CheckNoRenderWritesAnothersFiles(const std::vector<RenderJob>& jobs) {
  // All inputs are gathered before any output is looked at, so an early job's output is also
  // tested against the inputs of later jobs.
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
      // emplace looks up and claims the place in one step. With -d out, a/x.wav and b/x.wav both
      // give out/x.wav: job 0 claims it, job 1 gets fresh == false and an owner of 0, and throws.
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
  // Two files alone mean IN OUT, but with -n they are two inputs. With -d even a single file takes
  // the folder path, so its output is named after it.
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
    // With -d out and -t wav, in/song.flac gives out/song.wav; without -t it keeps its extension
    // and gives out/song.flac.
    if (!o.job.format.type.empty()) name.replace_extension(o.job.format.type);
    if (!o.job.noOutput) job.output = (dir / name).string();
    const auto picture = [&](const std::string& given) {
      if (given.empty()) return std::string();
      if (given == "-") throw UsageError("with several inputs a picture cannot go to stdout");
      const fs::path p = given;
      // With -d the picture's own folder is dropped; without it (-n) that folder is kept. For
      // song.flac, pics/rep.png becomes out/song-rep.png with -d out and pics/song-rep.png with
      // -n.
      const fs::path where = o.dir.empty() ? p.parent_path() : dir;
      return (where / (stem.string() + "-" + p.filename().string())).string();
    };
    job.analyzerPicture = picture(o.analyzerPicture);
    job.reportPicture = picture(o.reportPicture);
    jobs.push_back(job);
  }
  // This comes before the folder is made, so a refused batch leaves no new folder behind.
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

namespace {

// What one render has to say, printed whole.
struct Outcome {
  std::string text;
  int status = 0;
};

// ToolError is caught first because it is a std::exception too, and its own exit code would be
// lost in the general handler. Nothing derived from std::exception may get out: in a worker thread
// it would end the whole process. Quiet drops the report but keeps the warnings.
Outcome RenderOne(const RenderJob& job, bool quiet) {
  Outcome o;
  try {
    const RenderSummary summary = Render(job);
    for (const std::string& w : summary.warnings) o.text += "kelbrin: warning: " + w + "\n";
    if (!quiet) o.text += ReportText(summary);
  } catch (const ToolError& e) {
    o.text += "kelbrin: error: " + std::string(e.what()) + "\n";
    o.status = e.ExitCode();
  } catch (const std::exception& e) {
    o.text += "kelbrin: error: " + std::string(e.what()) + "\n";
    o.status = kExitFailure;
  }
  return o;
}

// Renders in `workers` threads, taking the jobs in order; the calling thread
// prints each outcome as soon as it and those before it are done, with a
// line of the files done meanwhile.
int RunParallel(const std::vector<RenderJob>& jobs, int workers, const BatchOptions& options,
                std::FILE* err) {
  std::vector<Outcome> outcomes(jobs.size());
  std::vector<bool> done(jobs.size(), false);
  size_t finished = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    LeaveCleaningSignalsToOtherThreads();
    // fetch_add hands each index to one worker, and a worker ends at its first index past the end.
    // With 3 jobs and 2 workers, `next` finishes at 5.
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      RenderJob job = jobs[i];
      job.showProgress = false;
      Outcome o = RenderOne(job, options.quiet);
      // The lock is taken only once the render is over, so workers do not wait for each other's
      // renders. It covers `done` as well because vector<bool> packs its flags: two workers
      // setting different elements could still write the same word.
      const std::lock_guard<std::mutex> hold(lock);
      outcomes[i] = std::move(o);
      done[i] = true;
      ++finished;
      changed.notify_all();
    }
  };
  // Declared after everything the workers use, so the threads are destroyed, and thereby joined,
  // before that data goes, also when an exception leaves this function.
  std::vector<std::jthread> threads;
  for (int t = 0; t < workers; ++t) threads.emplace_back(work);

  Progress progress(err, options.showProgress,
                    "kelbrin: rendering " + std::to_string(jobs.size()) + " files",
                    int64_t(jobs.size()));
  int status = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Outcome o;
    {
      std::unique_lock<std::mutex> hold(lock);
      while (!done[i]) {
        // The count is copied so that the lock can be released while the progress line is drawn. A
        // job that finishes in that gap is not missed: the wait's condition compares `finished`
        // with this copy and returns at once.
        const size_t seen = finished;
        hold.unlock();
        progress.Update(int64_t(seen));
        hold.lock();
        changed.wait(hold, [&] { return done[i] || finished != seen; });
      }
      o = std::move(outcomes[i]);
    }
    progress.Clear();
    std::fputs(o.text.c_str(), err);
    std::fflush(err);
    if (o.status != 0) status = o.status;
  }
  progress.Finish();
  return status;
}

}  // namespace

// The affinity mask counts the processors this process may use, which can be fewer than the
// machine has. hardware_concurrency may return 0 when it does not know, hence the floor of 1.
int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int RunBatch(const BatchOptions& options, std::FILE* err) {
  std::vector<RenderJob> jobs;
  try {
    jobs = PlanBatch(options);
  } catch (const ToolError& e) {
    std::fprintf(err, "kelbrin: error: %s\n", e.what());
    return e.ExitCode();
  }
  const int asked = options.jobs > 0 ? options.jobs : AvailableProcessors();
  // PlanBatch returns at least one job, so this is at least 1. Eight processors and 3 files give 3
  // workers; a single file gives 1 and runs in the loop below, where the render may show its own
  // progress.
  const int workers = std::min({asked, kMaxParallelRenders, static_cast<int>(jobs.size())});
  if (workers > 1) return RunParallel(jobs, workers, options, err);
  int status = 0;
  for (RenderJob& job : jobs) {
    job.showProgress = options.showProgress;
    const Outcome o = RenderOne(job, options.quiet);
    std::fputs(o.text.c_str(), err);
    std::fflush(err);
    if (o.status != 0) status = o.status;
  }
  return status;
}

}  // namespace kelbrin::tool
