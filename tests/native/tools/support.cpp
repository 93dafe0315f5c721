/*
 * Prepares what a test needs on disk, runs the built program as a child process, and reads back
 * what it left. RunTool is the centre: it sets up files or pipes for the three standard streams,
 * forks, applies the RunLimits in the child before the exec, then waits and gathers the result.
 * The audio helpers go through libsndfile and the picture reader through libpng, so output is
 * judged by other code than the program's own. Failed reads give empty results instead of
 * throwing, so a test has to check sizes or contents.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace kelbrin::testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "kelbrin-test-XXXXXX").string();
  // mkdtemp writes the real name over the X's, so the string must be writable and holds the
  // folder's path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failures instead of throwing, which would end the whole
  // test process from a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& workDir,
                const RunLimits& limits) {
  const std::string outPath = (fs::temp_directory_path() / "kelbrin-run-XXXXXX").string();
  std::string outName = outPath;
  std::string errName = outPath;
  const int outFd = mkstemp(outName.data());
  const int errFd = mkstemp(errName.data());
  std::vector<std::string> argv = {KELBRIN_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers reach into the strings of `argv`, which must not change from here to the exec.
  std::vector<char*> cargs;
  for (std::string& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if ((limits.stdoutPipe || limits.stdoutReaderGone) && pipe(pipeFds) != 0)
    throw std::runtime_error("pipe failed");
  if (limits.stdoutReaderGone) {
    // Closed before the fork, so the child inherits no read end either and its first write to the
    // pipe meets a broken pipe.
    close(pipeFds[0]);
    pipeFds[0] = -1;
  }
  std::FILE* feeder = nullptr;
  if (!limits.stdinCommand.empty()) {
    feeder = popen(("cd '" + workDir + "' && " + limits.stdinCommand).c_str(), "r");
    if (!feeder) throw std::runtime_error("popen failed");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : limits.environment) putenv(const_cast<char*>(e.c_str()));
    if (limits.stdoutPipe || limits.stdoutReaderGone) {
      // The pipe takes over the number outFd in the child only, so the shared dup2 to stdout
      // further down needs no special case. A stdoutPath is put in place the same way, and later,
      // so it wins over a pipe.
      dup2(pipeFds[1], outFd);
      if (pipeFds[0] >= 0) close(pipeFds[0]);
      close(pipeFds[1]);
    }
    if (limits.stdoutReaderGone) signal(SIGPIPE, SIG_DFL);
    for (int ignored : limits.ignoredSignals) signal(ignored, SIG_IGN);
    // Opened before the chdir, so a relative stdinPath or stdoutPath counts from the tests' own
    // working folder, not from `workDir`.
    const int in =
        feeder ? fileno(feeder)
               : open(limits.stdinPath.empty() ? "/dev/null" : limits.stdinPath.c_str(), O_RDONLY);
    dup2(in, 0);
    if (!limits.stdoutPath.empty()) {
      const int appended = open(limits.stdoutPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      dup2(appended, outFd);
    }
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // Groups go first, since after setuid the process may no longer change them. The chdir comes
    // earlier still, because mkdtemp makes a folder that only its owner can enter.
    if (limits.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    }
    if (limits.maxFileBytes > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{rlim_t(limits.maxFileBytes), rlim_t(limits.maxFileBytes)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(cargs[0], cargs.data());
    // Reached only when the exec failed. _exit skips the stdio buffers copied from the test
    // process, which exit would flush a second time.
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  std::string piped;
  if (limits.stdoutPipe) {
    // While the parent holds a write end, read would never report the end of the stream. Draining
    // comes before waitpid, as a program that fills the pipe would otherwise block forever.
    close(pipeFds[1]);
    char chunk[65536];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      piped.append(chunk, size_t(got));
    }
    close(pipeFds[0]);
  }
  if (limits.stdoutReaderGone) close(pipeFds[1]);
  // The condition on which the program is sent its signal, polled until it
  // holds or the program has ended.
  std::function<bool()> trigger;
  if (limits.interruptWhenWriting) {
    // A descriptor open for writing on a file in the work folder.
    trigger = [proc = "/proc/" + std::to_string(pid), prefix = workDir + "/"] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
        // A descriptor closed in the meantime gives an empty path, which lacks the prefix and is
        // passed over.
        if (fs::read_symlink(e.path(), ec).string().rfind(prefix, 0) != 0) continue;
        std::ifstream info(proc + "/fdinfo/" + e.path().filename().string());
        for (std::string key, octal; info >> key;) {
          if (key != "flags:" || !(info >> octal)) continue;
          // The low two bits are the access mode: 0100001 gives 1 (write only) and counts, 0100000
          // gives 0 (read only) and does not.
          if ((std::stoul(octal, nullptr, 8) & 3) != 0) return true;  // O_WRONLY or O_RDWR
          break;
        }
      }
      return false;
    };
  }
  if (trigger) {
    // A program that ends before the condition holds leaves the loop with `status` filled in and
    // `interrupted` still false.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (trigger()) {
        kill(pid, limits.interruptSignal);
        run.interrupted = true;
        waitpid(pid, &status, 0);
        break;
      }
      usleep(500);
    }
  } else {
    waitpid(pid, &status, 0);
  }
  if (feeder) pclose(feeder);
  close(outFd);
  close(errFd);
  // A program ended by SIGPIPE (13) gives 141.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = limits.stdoutPipe ? piped : ReadBytes(outName);
  run.err = ReadBytes(errName);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return run;
}

namespace {
SNDFILE* OpenForWrite(const std::string& path, int format, int channels, int rate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  return f;
}
}  // namespace

void WriteInts(const std::string& path, int format, int channels, int rate,
               const std::vector<int32_t>& samples) {
  SNDFILE* f = OpenForWrite(path, format, channels, rate);
  // The count is in samples, not frames, so it must be a multiple of `channels`.
  sf_write_int(f, samples.data(), sf_count_t(samples.size()));
  sf_close(f);
}

void WriteFloats(const std::string& path, int format, int channels, int rate,
                 const std::vector<float>& samples) {
  SNDFILE* f = OpenForWrite(path, format, channels, rate);
  sf_write_float(f, samples.data(), sf_count_t(samples.size()));
  sf_close(f);
}

Audio ReadAudio(const std::string& path) {
  Audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.format = info.format;
  a.channels = info.channels;
  a.sampleRate = info.samplerate;
  const size_t count = size_t(info.frames) * size_t(info.channels);
  a.ints.resize(count);
  a.floats.resize(count);
  sf_read_int(f, a.ints.data(), sf_count_t(count));
  // The first read stopped at the end; without the seek the floats would stay zero.
  sf_seek(f, 0, SEEK_SET);
  sf_read_float(f, a.floats.data(), sf_count_t(count));
  sf_close(f);
  return a;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so a program started next sees all
  // the bytes.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so a dangling link exists too.
  return fs::exists(fs::symlink_status(path, ec));
}

Picture ReadPng(const std::string& path) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  // The size follows from the format, which must be set first: RGB takes 3 bytes a pixel.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return p;
  }
  p.width = int(image.width);
  p.height = int(image.height);
  p.rgb = std::move(rgb);
  return p;
}

std::vector<int32_t> TestSignal16(int frames, int channels, int rate) {
  std::vector<int32_t> s(size_t(frames) * size_t(channels));
  uint32_t noise = 0x2468aceu;
  const double twoPi = 6.283185307179586;
  for (int n = 0; n < frames; ++n) {
    const double t = double(n) / rate;
    const double age = std::fmod(t, 0.1);  // a burst every 100 ms
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits map to -1 up to just under 1. Noise advances once a frame, so the channels
    // share it.
    const double w = double(noise >> 8) / 8388608.0 - 1.0;
    for (int c = 0; c < channels; ++c) {
      // Tone and burst together stay within 1500 + 20000 = 21500, so no sample leaves the 16-bit
      // range.
      const double tone = 1500.0 * std::sin(twoPi * (220.0 + 30.0 * c) * t);
      const double burst = 20000.0 * std::exp(-age / (0.01 + 0.01 * c)) *
                           (0.6 * std::sin(twoPi * 900.0 * age) + 0.4 * w);
      s[size_t(n) * channels + c] = int32_t(std::lround(tone + burst));
    }
  }
  return s;
}

}  // namespace kelbrin::testing
