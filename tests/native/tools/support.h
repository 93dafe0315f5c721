// Fixtures for the renderer's tests: scratch folders, small audio files made
// with libsndfile, the program run as a child process, PNGs read back.
#pragma once

#include <sndfile.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace kelbrin::testing {

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, hidden ones included, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

struct ToolRun {
  int exitCode = -1;
  bool interrupted = false;  // the signal of RunLimits was sent
  std::string out;
  std::string err;
};

struct RunLimits {
  // Largest file the program may write, in bytes (RLIMIT_FSIZE, with
  // SIGXFSZ ignored so that a write beyond it fails); 0 for no limit.
  long maxFileBytes = 0;
  // The signal that interruptWhenWriting sends.
  int interruptSignal = SIGINT;
  // Signals the program starts with ignored, as nohup leaves SIGHUP.
  std::vector<int> ignoredSignals;
  // Runs as the unprivileged user 65534 when the tests run as root, whom
  // file permissions do not stop.
  bool unprivileged = false;
  // Sends `interruptSignal` as soon as the program has a file in the work
  // folder open for writing (an output, named or not yet); false for none.
  bool interruptWhenWriting = false;
  // The file the program reads as stdin; /dev/null when empty.
  std::string stdinPath;
  // A shell command (run in the work folder) whose output is the program's
  // stdin through a pipe; empty for none.
  std::string stdinCommand;
  // The file the program's stdout is appended to; empty for the capture.
  std::string stdoutPath;
  // NAME=VALUE pairs added to the program's environment.
  std::vector<std::string> environment;
  // Stdout is a pipe that the test reads (not a file, which can seek).
  bool stdoutPipe = false;
  // Stdout is a pipe whose reader has gone, as after "| head -c 0", with
  // SIGPIPE at its default action as a shell leaves it.
  bool stdoutReaderGone = false;
};

// Runs the built kelbrin program with these arguments in `workDir`, stdout
// and stderr captured (so neither is a terminal). A program ended by a
// signal gets exit code 128 + the signal's number.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& workDir,
                const RunLimits& limits = {});

struct Audio {
  int format = 0;  // libsndfile format word
  int channels = 0;
  int sampleRate = 0;
  std::vector<int32_t> ints;   // samples through sf_read_int (integer top-aligned in 32 bits)
  std::vector<float> floats;   // samples through sf_read_float (normalised)
  int64_t Frames() const { return channels ? int64_t(floats.size()) / channels : 0; }
};

// Writes interleaved 32-bit integers (top-aligned, as sf_write_int takes them).
void WriteInts(const std::string& path, int format, int channels, int rate,
               const std::vector<int32_t>& samples);
// Writes interleaved normalised floats.
void WriteFloats(const std::string& path, int format, int channels, int rate,
                 const std::vector<float>& samples);
Audio ReadAudio(const std::string& path);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom
};
// Reads a PNG as 8-bit RGB; width and height stay 0 when it is not a valid PNG.
Picture ReadPng(const std::string& path);

// Deterministic test signal in 16-bit sample steps: decaying bursts of a
// tone and noise over a quiet tone, channel c a little different from 0.
std::vector<int32_t> TestSignal16(int frames, int channels, int rate);

}  // namespace kelbrin::testing
