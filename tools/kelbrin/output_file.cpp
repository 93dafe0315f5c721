#include "tools/kelbrin/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "tools/kelbrin/error.h"

namespace kelbrin::tool {
namespace {

// Paths of the temporary files now open, for the signal handler. Only
// async-signal-safe calls and lock-free atomics touch them there. Renders
// in parallel (at most 64, kMaxParallelRenders) claim slots of their own,
// three each at most.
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

namespace {

// Cleaning signals held back for the life of the object, so that a
// temporary name cannot be made or given without being remembered.
// The handler, in another thread, waits while one is held.
class HoldCleaningSignals {
 public:
  HoldCleaningSignals() {
    const sigset_t cleaning = CleaningSignals();
    pthread_sigmask(SIG_BLOCK, &cleaning, &previous_);
    pendingMaking.fetch_add(1, std::memory_order_acq_rel);
  }
  ~HoldCleaningSignals() {
    pendingMaking.fetch_sub(1, std::memory_order_acq_rel);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  HoldCleaningSignals(const HoldCleaningSignals&) = delete;
  HoldCleaningSignals& operator=(const HoldCleaningSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    size -= size_t(put);
  }
  return true;
}

PendingOutput::PendingOutput(std::string target, std::string kind)
    : target_(std::move(target)), kind_(std::move(kind)) {
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": it is a directory");

  const size_t slash = target_.rfind('/');
  dir_ = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // The temporary name is the target's, shortened if need be so that it
  // fits in a name as long as the system allows.
  constexpr char kSuffix[] = ".kelbrin-XXXXXX";
  char hidden[NAME_MAX + 1];
  std::snprintf(hidden, sizeof hidden, ".%.*s%s", int(NAME_MAX - sizeof kSuffix), name.c_str(),
                kSuffix);
  hiddenName_ = hidden;

  // An unnamed file first: nothing to clean up whatever ends the process.
  fd_ = open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " + std::strerror(errno));
  if (fd_ < 0) {
    std::string pattern = dir_ + hiddenName_;
    HoldCleaningSignals hold;
    fd_ = mkstemp(pattern.data());
    const int error = errno;
    if (fd_ < 0)
      throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " +
                      std::strerror(error));
    RememberPending(pattern);
    temporary_ = pattern;
  }
  // The finished file gets the permissions of the file it replaces, and its
  // owner and group as far as the user may give them (root: both; others:
  // a group they belong to); a new file the usual mode.
  if (exists && S_ISREG(st.st_mode)) {
    if (fchown(fd_, st.st_uid, st.st_gid) != 0) (void)!fchown(fd_, uid_t(-1), st.st_gid);
    fchmod(fd_, st.st_mode & 0777);
    inPlace_ = st.st_nlink > 1;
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
  if (fsync(fd_) != 0)
    throw FileError("cannot write " + kind_ + " " + Quoted(target_) + ": " + std::strerror(errno));
  if (inPlace_) {
    CommitInPlace();
  } else {
    CommitByName();
  }
  committed_ = true;
}

void PendingOutput::CommitByName() {
  const std::string failed = "cannot write " + kind_ + " " + Quoted(target_) + ": ";
  HoldCleaningSignals hold;
  if (temporary_.empty()) {
    // The unnamed file gets a hidden name beside the target, then the
    // target's name; the signals that would leave the hidden one wait.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      std::string name = dir_ + hiddenName_;
      const int made = mkstemp(name.data());  // a fresh name, then our file under it
      if (made < 0) throw FileError(failed + std::strerror(errno));
      close(made);
      unlink(name.c_str());
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
        temporary_ = name;
        RememberPending(name);
      } else if (errno != EEXIST || attempt > 100) {
        throw FileError(failed + std::strerror(errno));
      }
    }
  }
  const bool closed = close(fd_) == 0;
  const int error = errno;
  fd_ = -1;
  if (!closed) throw FileError(failed + std::strerror(error));
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw FileError(failed + std::strerror(errno));
  ForgetPending(temporary_);
  temporary_.clear();
}

// The target keeps its inode, so that its other names show the new
// contents, as a program writing it directly would leave it; until here it
// was untouched, so a failed render leaves it as it was.
void PendingOutput::CommitInPlace() {
  const std::string failed = "cannot write " + kind_ + " " + Quoted(target_) + ": ";
  const int to = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (to < 0) throw FileError(failed + std::strerror(errno));
  off_t total = 0;
  bool ok = lseek(fd_, 0, SEEK_SET) == 0;
  char chunk[65536];
  while (ok) {
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = WriteAll(to, chunk, size_t(got));
    total += got;
  }
  ok = ok && ftruncate(to, total) == 0 && fsync(to) == 0;
  const int error = errno;
  close(to);
  close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    ForgetPending(temporary_);
    temporary_.clear();
  }
  if (!ok) throw FileError(failed + std::strerror(error));
}

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

int OpenTemporaryFile(const std::string& purpose) {
  const std::string dir = TemporaryFolder();
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string pattern = dir + "/kelbrin-XXXXXX";
    HoldCleaningSignals hold;
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
  }
  if (fd < 0)
    throw FileError("cannot " + purpose + " in the temporary folder " + Quoted(dir) +
                    " (TMPDIR): " + std::strerror(errno));
  return fd;
}

std::string TemporaryFolderProblem(int error) {
  const std::string dir = Quoted(TemporaryFolder());
  if (error == ENOSPC || error == EDQUOT)
    return "the temporary folder " + dir + " (TMPDIR) is full; set TMPDIR to a folder with room";
  return std::string(std::strerror(error)) + " in the temporary folder " + dir + " (TMPDIR)";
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
