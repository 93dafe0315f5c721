// Output that appears under its name only when complete: the data go to an
// unnamed file in the target's folder (O_TMPFILE), which gets a name and is
// renamed over the target on Commit; a process that ends in any way before
// that, a crash or SIGKILL included, leaves nothing. Where the folder cannot
// hold unnamed files, a hidden named one is used and removed on the
// cleaning signals. A file replaced so keeps its permissions, and its owner
// and group where the user may set them; a file with several hard links is
// rewritten in place on Commit, so that every name keeps showing it.
// Unnamed temporary files for streams (TMPDIR) come from here too.
#pragma once

#include <cstddef>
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

  // The open descriptor of the temporary file (readable and writable); it
  // stays owned here, so a writer on it must not close it.
  int Descriptor() const { return fd_; }
  // The hidden file's path while it has one; "" for an unnamed file.
  const std::string& TemporaryPath() const { return temporary_; }
  const std::string& Target() const { return target_; }

  // Flushes the file to disk and puts it in place: renamed over the target,
  // or copied into a target that has other hard links.
  void Commit();

 private:
  void CommitByName();
  void CommitInPlace();

  std::string target_;
  std::string kind_;
  std::string temporary_;   // the named fallback's path, "" when unnamed
  std::string dir_;         // the target's folder, ending in '/' ("" for the current one)
  std::string hiddenName_;  // the temporary name's pattern (".name.kelbrin-XXXXXX")
  int fd_ = -1;
  bool inPlace_ = false;  // a regular file with other hard links
  bool committed_ = false;
};

// Writes all of `size` bytes to `fd`, again where a signal interrupted
// it; false with errno set when it cannot.
bool WriteAll(int fd, const char* data, size_t size);

// The folder for temporary files of streams: $TMPDIR when set, else /tmp.
std::string TemporaryFolder();

// An unnamed temporary file in TemporaryFolder(), open for reading and
// writing; `purpose` says in a message what it was for ("spool the input
// (stdin)"). Throws a file error naming the folder.
int OpenTemporaryFile(const std::string& purpose);

// The reason a write into the temporary folder failed, naming the folder:
// "the temporary folder /tmp (TMPDIR) is full" for ENOSPC, else the
// system's text.
std::string TemporaryFolderProblem(int error);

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
