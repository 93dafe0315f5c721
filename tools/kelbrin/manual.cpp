/*
 * Turns the live CLI11 definitions into two texts: troff source for man and a bash completion
 * script. Both walk the subcommands and their shown options through the same small helpers, append
 * to one string and return it, leaving the App untouched. The page escapes its descriptions and
 * footers on the way, while the script picks what to offer after an option from the name of its
 * value. The wording and value names set in the command line are therefore input here.
 */
#include "tools/kelbrin/manual.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/info.h"
#include "tools/kelbrin/formats.h"

namespace kelbrin::tool {
namespace {

// The filter that accepts everything is needed: without one, CLI11 returns just the subcommands
// already parsed, and these texts are written while parsing, before any is chosen.
std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// Options as --help lists them: those in a named group.
std::vector<const CLI::Option*> Shown(const CLI::App& app) {
  return app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

// Text for a troff line: backslashes and minus signs escaped, a leading
// dot or quote kept from being read as a request.
std::string Roff(const std::string& text) {
  // "-V" becomes "\-V" and ".wav" becomes "\&.wav". Only the very first character is checked for a
  // request, so text with line breaks has to be joined or split by the caller, as Paragraph and
  // Verbatim do.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A description's lines, which --help breaks for the terminal, as one
// paragraph that man fills itself.
std::string Paragraph(const std::string& text) {
  std::string joined = text;
  // Joined before escaping, so that a dot opening a later line ends up inside the paragraph, where
  // it is harmless.
  for (char& c : joined)
    if (c == '\n') c = ' ';
  return Roff(joined) + "\n";
}

// "-s, --set NAME=VALUE" in bold names and an italic value.
std::string OptionHead(const CLI::Option& o) {
  std::string head;
  if (!o.nonpositional()) return "\\fI" + Roff(o.get_name(true)) + "\\fR";
  // "-s,--set" with the value name NAME=VALUE becomes "\fB\-s\fR, \fB\-\-set\fR \fINAME=VALUE\fR".
  for (const std::string& name : CLI::detail::split(o.get_name(false, true), ',')) {
    if (!head.empty()) head += ", ";
    head += "\\fB" + Roff(name) + "\\fR";
  }
  // A flag expects at least 0 values, so it gets no value name even if it has one.
  if (!o.get_type_name().empty() && o.get_expected_min() > 0)
    head += " \\fI" + Roff(o.get_type_name()) + "\\fR";
  return head;
}

void Options(std::string& out, const CLI::App& app) {
  for (const CLI::Option* o : Shown(app)) {
    // .TP takes the next line as the tag and what follows as its indented text, so OptionHead must
    // stay on a single line.
    out += ".TP\n" + OptionHead(*o) + "\n" + Paragraph(o->get_description());
    if (!o->get_default_str().empty()) out += "(default: " + Roff(o->get_default_str()) + ")\n";
  }
}

// A footer's lines as they are, in a block that man does not fill.
void Verbatim(std::string& out, const std::string& text) {
  if (text.empty()) return;
  out += ".PP\n.nf\n";
  size_t at = 0;
  // With "a\nb" the starts are 0 and 2, and the last step sets 4, past the size of 3. The "<="
  // also keeps the empty line after a closing line break; the min above npos ends the last line at
  // the text's end.
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    out += Roff(text.substr(at, end - at)) + "\n";
    at = end + 1;
  }
  out += ".fi\n";
}

// Words for a list in a shell script.
template <typename Names>
std::string Words(const Names& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// Patterns of a shell case: "-s|--set".
std::string Alternatives(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

std::vector<std::string> Names(const CLI::Option& o) {
  return CLI::detail::split(o.get_name(false, true), ',');
}

}  // namespace

std::string ManualPage(const CLI::App& app) {
  std::string out = ".TH KELBRIN 1 \"\" \"ov kelbrin2\" \"User Commands\"\n";
  // The description reads "kelbrin - what it does".
  const std::string description = app.get_description();
  // Cuts after the first " - ", three characters long, since the NAME line writes its own "kelbrin
  // \-" in front; a description without one is used whole.
  const size_t dash = description.find(" - ");
  const std::string what = dash == std::string::npos ? description : description.substr(dash + 3);
  out += ".SH NAME\nkelbrin \\- " + Paragraph(what);
  out += ".SH SYNOPSIS\n";
  for (const CLI::App* sub : Subcommands(app)) {
    out += ".B kelbrin " + sub->get_name() + "\n";
    out += "[\\fIOPTIONS\\fR]";
    for (const CLI::Option* o : Shown(*sub))
      if (!o->nonpositional()) out += " \\fI" + Roff(o->get_name(true)) + "\\fR";
    out += "\n.br\n";
  }
  out += ".B kelbrin\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
  out += ".SH DESCRIPTION\n.B kelbrin\n" + Paragraph(what);
  out += ".SH OPTIONS\n";
  Options(out, app);
  for (const CLI::App* sub : Subcommands(app)) {
    out += ".SH \"kelbrin " + sub->get_name() + "\"\n" + Paragraph(sub->get_description());
    Options(out, *sub);
    Verbatim(out, sub->get_footer());
  }
  out += ".SH EXAMPLES\n";
  Verbatim(out, app.get_footer());
  return out;
}

std::string BashCompletion(const CLI::App& app) {
  std::vector<std::string> parameters;
  // The "=" is part of the completed word, and the script's nospace keeps the cursor right behind
  // it for the value.
  for (const ParameterInfo& p : kParameters) parameters.push_back(std::string(p.name) + "=");
  std::string types = KnownTypes();
  for (char& c : types)
    if (c == ',') c = ' ';
  std::vector<std::string> commands;
  for (const CLI::App* sub : Subcommands(app)) commands.push_back(sub->get_name());
  std::vector<std::string> top;
  for (const CLI::Option* o : Shown(app))
    for (const std::string& n : Names(*o)) top.push_back(n);

  // The script looks for the first subcommand before the cursor. Until there is one, it offers the
  // subcommands and the top-level options.
  std::string out =
      "# bash completion for kelbrin, written by kelbrin --bash-completion\n"
      "_kelbrin() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  local sub=\"\" i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case \"${COMP_WORDS[i]}\" in\n"
      "      " + Alternatives(commands) + ") sub=\"${COMP_WORDS[i]}\"; break ;;\n"
      "    esac\n"
      "  done\n"
      "  local words\n"
      "  case \"$sub\" in\n"
      "    \"\") words=\"" + Words(commands) + " " + Words(top) + "\" ;;\n";
  for (const CLI::App* sub : Subcommands(app)) {
    std::string options;
    std::string values;
    bool takesFiles = false;
    for (const CLI::Option* o : Shown(*sub)) {
      // A positional has no name to type, so it is left out of the options and only switches on
      // file names for words without a leading "-".
      if (!o->nonpositional()) {
        takesFiles = true;
        continue;
      }
      const std::vector<std::string> names = Names(*o);
      options += (options.empty() ? "" : " ") + Words(names);
      // The word after a flag is not its value, so a flag gets no case on $prev and the general
      // completion applies.
      if (o->get_expected_min() == 0) continue;
      // What follows an option, by the name of its value.
      const std::string type = o->get_type_name();
      // These names must match the type_name calls of the command line. One that matches none,
      // such as N, offers nothing rather than something misleading.
      std::string reply;
      if (type == "NAME=VALUE")
        reply = "compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -W \"" + Words(parameters) + "\" -- \"$cur\"))";
      else if (type == "TYPE")
        reply = "COMPREPLY=($(compgen -W \"" + types + "\" -- \"$cur\"))";
      else if (type == "DIR")
        reply = "COMPREPLY=($(compgen -d -- \"$cur\"))";
      else if (type == "BITS")
        reply = "COMPREPLY=($(compgen -W \"8 16 24 32\" -- \"$cur\"))";
      else if (type.find('.') != std::string::npos)
        reply = "COMPREPLY=($(compgen -f -- \"$cur\"))";
      else
        reply = "COMPREPLY=()";
      // The return keeps the general word list at the script's end from replacing the reply.
      values += "        " + Alternatives(names) + ") " + reply + "; return ;;\n";
    }
    out += "    " + sub->get_name() + ")\n      case \"$prev\" in\n" + values + "      esac\n";
    out += "      words=\"" + options + "\"\n";
    if (takesFiles)
      out += "      if [[ \"$cur\" != -* ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n";
    out += "      ;;\n";
  }
  out +=
      "  esac\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "complete -o filenames -F _kelbrin kelbrin\n";
  return out;
}

}  // namespace kelbrin::tool
