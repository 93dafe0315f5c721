// Output that appears under its name only when complete: the data go to a
// temporary file beside the target, which is renamed over the target on
// Commit and removed if the object goes away uncommitted.
#pragma once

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

// True when both paths name the same existing file (same device and inode,
// so also through links).
bool SameFile(const std::string& a, const std::string& b);

// Removes pending temporary files if the process is interrupted (SIGINT,
// SIGTERM, SIGHUP), then ends it as the signal would.
void RemovePendingOutputsOnSignal();

}  // namespace kelbrin::tool
