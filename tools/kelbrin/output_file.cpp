#include "tools/kelbrin/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <utility>

#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

// Paths of the temporary files now open, for the signal handler. Only
// async-signal-safe calls and lock-free atomics touch them there. Renders
// in parallel claim slots of their own, three each at most.
constexpr int kMaxPending = 4 * 64;
constexpr size_t kMaxPath = 4096;
char pendingPaths[kMaxPending][kMaxPath];
std::atomic<int> pendingUsed[kMaxPending];
// Temporary files being made and not yet remembered; the handler waits for
// them. A thread making one holds the signals back itself, so the handler
// that waits runs in another thread.
std::atomic<int> pendingMaking{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The signals that end the process with temporary files removed: an
// interruption, and a reader of stdout that went away (| head).
constexpr int kCleaningSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t CleaningSignals() {
  sigset_t cleaning;
  sigemptyset(&cleaning);
  for (int s : kCleaningSignals) sigaddset(&cleaning, s);
  return cleaning;
}

int RememberPending(const std::string& path) {
  if (path.size() >= kMaxPath) return -1;
  for (int i = 0; i < kMaxPending; ++i) {
    int expected = 0;
    if (pendingUsed[i].load(std::memory_order_relaxed) == 0 &&
        pendingUsed[i].compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
      std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
      pendingUsed[i].store(1, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void ForgetPending(const std::string& path) {
  for (int i = 0; i < kMaxPending; ++i)
    if (pendingUsed[i].load(std::memory_order_acquire) == 1 && path == pendingPaths[i])
      pendingUsed[i].store(0, std::memory_order_release);
}

extern "C" void RemovePendingAndExit(int signal) {
  while (pendingMaking.load(std::memory_order_acquire) > 0) {
  }
  for (int i = 0; i < kMaxPending; ++i)
    if (pendingUsed[i].load(std::memory_order_acquire) == 1) unlink(pendingPaths[i]);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

PendingOutput::PendingOutput(std::string target, std::string kind)
    : target_(std::move(target)), kind_(std::move(kind)) {
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": it is a directory");

  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // The temporary name is the target's, shortened if need be so that it
  // fits in a name as long as the system allows.
  const std::string suffix = ".kelbrin-XXXXXX";
  std::string pattern = dir + "." + name.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
  // The file is made and remembered with the cleaning signals held back, so
  // that a signal in between cannot leave it behind.
  const sigset_t cleaning = CleaningSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &cleaning, &previous);
  pendingMaking.fetch_add(1, std::memory_order_acq_rel);
  fd_ = mkstemp(pattern.data());
  const int error = errno;
  if (fd_ >= 0) RememberPending(pattern);
  pendingMaking.fetch_sub(1, std::memory_order_acq_rel);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0)
    throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " + std::strerror(error));
  temporary_ = pattern;
  // mkstemp makes the file private; the finished file gets the permissions
  // of the file it replaces, else the usual mode.
  if (exists && S_ISREG(st.st_mode)) {
    fchmod(fd_, st.st_mode & 0777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
}

PendingOutput::~PendingOutput() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temporary_.empty()) {
    unlink(temporary_.c_str());
    ForgetPending(temporary_);
  }
}

void PendingOutput::Commit() {
  const bool written = fsync(fd_) == 0;
  const int error = errno;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!written || !closed)
    throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " +
                    std::strerror(written ? errno : error));
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " + std::strerror(errno));
  committed_ = true;
  ForgetPending(temporary_);
}

std::string FollowLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p.string();
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return p.string();
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  throw FileError("cannot follow \"" + path + "\": too many levels of symbolic links");
}

OutputFile::OutputFile(const std::string& target, const std::string& kind)
    : target_(target), kind_(kind) {
  if (target_ == "-") {
    if (isatty(STDOUT_FILENO))
      throw UsageError(std::string("stdout is a terminal: kelbrin writes no ") +
                       (kind_ == "output" ? "audio" : "picture") +
                       " to it; redirect it (> file, | program) or name a file");
    fd_ = STDOUT_FILENO;
    return;
  }
  const std::string place = FollowLinks(target_);
  struct stat st {};
  if (stat(place.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: renaming a file over it would replace it, so it
    // is written as it is, in order.
    fd_ = open(place.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
      throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " + std::strerror(errno));
    ownsFd_ = true;
    return;
  }
  try {
    pending_ = std::make_unique<PendingOutput>(place, kind_);
  } catch (const ToolError& e) {
    if (place == target_) throw;
    // The same refusal, under the name the user gave.
    std::string message = e.what();
    const size_t at = message.find(Quoted(place));
    if (at != std::string::npos)
      message.replace(at, Quoted(place).size(), Quoted(target_) + " (a link to " + Quoted(place) + ")");
    throw ToolError(e.ExitCode(), message);
  }
}

OutputFile::~OutputFile() {
  if (ownsFd_ && fd_ >= 0) close(fd_);
}

int OutputFile::Descriptor() const { return pending_ ? pending_->Descriptor() : fd_; }

void OutputFile::Commit() {
  if (pending_) {
    pending_->Commit();
    return;
  }
  if (ownsFd_) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0)
      throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " + std::strerror(errno));
  }
}

std::string PlaceKey(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0)
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return "path " + (ec ? path : canonical.string());
}

void RemovePendingOutputsOnSignal() {
  // A signal ignored from the start (nohup's SIGHUP) stays ignored.
  for (int s : kCleaningSignals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      std::signal(s, RemovePendingAndExit);
  }
}

void LeaveCleaningSignalsToOtherThreads() {
  const sigset_t cleaning = CleaningSignals();
  pthread_sigmask(SIG_BLOCK, &cleaning, nullptr);
}

}  // namespace kelbrin::tool
