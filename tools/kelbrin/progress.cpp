/*
 * Keeps one terminal line current by returning to its start and overwriting it, without a newline
 * until the end. Update limits the drawing by time, and shown_ tells Finish and Clear whether
 * there is a line to end or erase.
 */
#include "tools/kelbrin/progress.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace kelbrin::tool {
namespace {
constexpr double kQuietSeconds = 0.5;
constexpr double kRedrawSeconds = 0.1;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Progress::Progress(std::FILE* out, bool enabled, std::string label, int64_t total, Clock clock)
    : out_(out),
      enabled_(enabled),
      label_(std::move(label)),
      total_(total),
      clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {
  if (enabled_) start_ = clock_();
}

bool Progress::StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  const double now = clock_();
  if (now - start_ < kQuietSeconds) return;
  // After Clear, shown_ is false, so the next Update redraws without waiting out the interval.
  if (shown_ && now - lastDrawn_ < kRedrawSeconds) return;
  lastDrawn_ = now;
  Draw(done);
}

void Progress::Finish() {
  if (!enabled_ || !shown_) return;
  // Update may have skipped the last frames, so this draws 100%, or "done" through -1 when the
  // total is unknown.
  Draw(total_ > 0 ? total_ : -1);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void Progress::Clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

void Progress::Draw(int64_t done) {
  // Integer division rounds down: 4410 of 48000 frames shows 9%. The closing escape erases
  // leftovers of a longer line.
  if (total_ > 0 && done >= 0)
    std::fprintf(out_, "\r%s %3d%%\033[K", label_.c_str(), static_cast<int>(done * 100 / total_));
  else if (done >= 0)
    std::fprintf(out_, "\r%s %lld frames\033[K", label_.c_str(), static_cast<long long>(done));
  else
    std::fprintf(out_, "\r%s done\033[K", label_.c_str());
  std::fflush(out_);
  shown_ = true;
}

}  // namespace kelbrin::tool
