// Output that appears under its name only when complete: the data go to a
// temporary file beside the target, which is renamed over the target on
// Commit and removed if the object goes away uncommitted. A file replaced
// so keeps its permissions.
#pragma once

#include <memory>
#include <string>

namespace kelbrin::tool {

class PendingOutput {
 public:
  // Creates the temporary file; throws a file error naming `target` when the
  // place cannot be written (missing directory, a directory by that name).
  // `kind` names the file in messages ("output", "picture").
  explicit PendingOutput(std::string target, std::string kind = "output");
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // The open descriptor of the temporary file; it stays owned here, so a
  // writer on it must not close it (a FILE* gets a dup of it).
  int Descriptor() const { return fd_; }
  const std::string& TemporaryPath() const { return temporary_; }
  const std::string& Target() const { return target_; }

  // Flushes the file to disk, closes it and renames it over the target.
  void Commit();

 private:
  std::string target_;
  std::string kind_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// Where one output of a render goes, chosen so that nothing but the target's
// contents is ever replaced:
//   "-"                          stdout, written in order;
//   an existing file that is not a regular one (a character device such as
//   /dev/null, a FIFO)           opened and written in order, in place;
//   a symbolic link              followed: the file it leads to is written
//                                as a new file would be, the link stays;
//   anything else                a PendingOutput, renamed over the target
//                                when complete.
class OutputFile {
 public:
  // Throws a file error naming `target` when it cannot be written.
  OutputFile(const std::string& target, const std::string& kind);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int Descriptor() const;
  // Completes the output: renames a pending file into place; closes a
  // device or FIFO that was opened here (stdout stays open).
  void Commit();

 private:
  std::string target_;
  std::string kind_;
  std::unique_ptr<PendingOutput> pending_;
  int fd_ = -1;
  bool ownsFd_ = false;
};

// The path a chain of symbolic links leads to (the path itself when it is
// none); the last one may not exist. Gives up after 40 links, like the system.
std::string FollowLinks(const std::string& path);

// What every name of one file has in common, so that two names are the same
// file when their keys are equal: its device and inode when it exists (so
// also through links), else its absolute, normalised path.
std::string PlaceKey(const std::string& path);

// Removes pending temporary files if the process is interrupted (SIGINT,
// SIGTERM, SIGHUP) or its stdout's reader goes away (SIGPIPE), then ends
// it as the signal would. A signal ignored when the program started stays
// ignored.
void RemovePendingOutputsOnSignal();

// For a thread that renders beside the main one: those signals go to the
// main thread, whose handler waits while a temporary file is being made
// and remembered here (a write to a pipe without a reader fails instead).
void LeaveCleaningSignalsToOtherThreads();

}  // namespace kelbrin::tool
