// The one way the tool reports a problem: a message for the user and the
// exit status to end with. Nothing on the audio path throws; these come from
// the command line, the files and the checks around them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelbrin::tool {

inline constexpr int kExitFailure = 1;  // a file could not be read or written
inline constexpr int kExitUsage = 2;    // the command line asks for something impossible

class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// A file name or a typed value as messages show it: "in.wav".
inline std::string Quoted(std::string_view s) {
  std::string out(1, '"');
  out.append(s);
  out.push_back('"');
  return out;
}

inline ToolError UsageError(const std::string& message) { return {kExitUsage, message}; }
inline ToolError FileError(const std::string& message) { return {kExitFailure, message}; }

}  // namespace kelbrin::tool
