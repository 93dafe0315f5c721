// kelbrin's manual page (troff, for man) and its bash completion, written
// from the command line's own definitions: the same descriptions, option
// names and value names as --help, so that the three cannot drift apart.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kelbrin::tool {

// man(7) source: name, synopsis, description, each subcommand with its
// options and arguments, the examples of the footers.
std::string ManualPage(const CLI::App& app);

// A bash script that completes kelbrin's subcommands, their options, the
// parameter names after --set, the containers after --type, folders and
// files where those go.
std::string BashCompletion(const CLI::App& app);

}  // namespace kelbrin::tool
