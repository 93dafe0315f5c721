// kelbrin: the ov kelbrin2 attack/sustain shaper on audio files, without
// the host. The work is done by the kelbrin_tool library; this file only
// reads the command line. The manual page and the shell completion are
// written from the same definitions as --help, by hidden options that the
// build runs.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/kelbrin/batch.h"
#include "tools/kelbrin/demo.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/manual.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/parameters.h"
#include "tools/kelbrin/picture.h"
#include "tools/kelbrin/progress.h"
#include "kelbrin_version.h"
#include "tools/kelbrin/render.h"

namespace {

using namespace kelbrin::tool;

// The project's version, and the host's name of the release it belongs to.
const std::string kVersionText =
    std::string("kelbrin ") + kelbrin::kVersion + " (ov kelbrin2 v2.00 beta 3)";

// Hands the code back after printing, so that a caller can end with "return Fail(...)" and keep
// message and exit status together.
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kelbrin: error: %s\n", message.c_str());
  return code;
}

// What the command line asks for.
struct Command {
  // AddRender binds options straight to fields in here, so parsing fills the batch without a
  // copying step. The settings, quiet and noAlign stay apart because Execute still has to convert
  // them.
  BatchOptions batch;
  std::vector<std::string> settings;
  bool quiet = false;
  bool noAlign = false;
  bool json = false;
  // The value set here is also the default that --help and the manual page show:
  // capture_default_str reads it when the option is added.
  std::string demoDir = "kelbrin-demo";
  std::vector<std::string> afterDashes;  // the words after "--", never options
  // The App owns the subcommands; these only point at them. Tested as a bool after parsing,
  // *render tells whether that subcommand was given, which is how Execute picks the work.
  CLI::App* render = nullptr;
  CLI::App* params = nullptr;
  CLI::App* demo = nullptr;
};

void AddRender(CLI::App& app, Command& c) {
  RenderJob& job = c.batch.job;
  CLI::App* render = c.render = app.add_subcommand(
      "render", "Process IN into OUT with the machine (mono or stereo, any format libsndfile reads)");
  render->set_version_flag("-V,--version", kVersionText);
  // Not marked as required, because the parser does not see the words after "--": "render --
  // -a.wav b.wav" reaches it without a file, and TakeWordsAfterDashes adds both later.
  render->add_option("FILES", c.batch.files,
                     "IN OUT; or IN... with -d DIR or -n. '-' is stdin for IN, stdout for OUT;\n"
                     "after '--' every word is a file, even one that starts with '-'");
  // A vector option would otherwise take the plain words that follow as more values, so "--set
  // Attack=110 in.wav out.wav" would swallow both files; allow_extra_args(false) holds it to one
  // word per --set. The delimiter then splits that word: "Sustain=-40,Delay=1ms" gives two
  // settings.
  render
      ->add_option("-s,--set", c.settings,
                   "Parameter by its host name and a raw byte or a value in its unit, e.g.\n"
                   "Attack=110, Attack=+46, MasterGain=-3dB, TC1a=16.5Hz, Ra=22ms, Delay=3.3ms,\n"
                   "EnvFollower=peak, and the LV2 plugin's extras Mix=50%, DetectorHP=120Hz;\n"
                   "repeat the option or separate settings by commas\n"
                   "(kelbrin params lists names, units, ranges and laws)")
      ->type_name("NAME=VALUE")
      ->delimiter(',')
      ->allow_extra_args(false);
  render->add_option("--block", job.block, "Frames per host block, 1..8192")
      ->type_name("N")
      ->capture_default_str();
  render->add_option("-d,--dir", c.batch.dir,
                     "Render every FILE into this folder (made if missing), under its own name")
      ->type_name("DIR");
  render->add_flag("-n,--null", job.noOutput, "Write no audio: only the report and the pictures");
  render
      ->add_option("-j,--jobs", c.batch.jobs,
                   "Render up to N of several inputs at once, each in its own machine (default:\n"
                   "one per processor available); the reports come in the order of the inputs")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxParallelRenders));
  // The value name TYPE is more than help text: BashCompletion compares it, like NAME=VALUE, DIR
  // and BITS, to decide what to offer. Renaming it here alone loses the completion.
  render
      ->add_option("-t,--type", job.format.type,
                   "Container of the output, as an extension (wav, flac, ogg, aiff, au, caf,\n"
                   "w64, rf64, ...); by default the output's extension says, and a name\n"
                   "without one (stdout, a device) gets the input's")
      ->type_name("TYPE");
  render
      ->add_option("-b,--bits", job.format.bits,
                   "Integer sample width of the output: 8, 16, 24 or 32 (default: the input's,\n"
                   "where the container holds it)")
      ->type_name("BITS");
  render->add_flag("-f,--float", job.format.asFloat, "Write 32-bit float samples (never clipped)");
  // The dot in PICTURE.png is what makes BashCompletion offer file names after this option.
  render
      ->add_option("-a,--analyzer", c.batch.analyzerPicture,
                   "Also draw the analyzer's sweep of the whole render into a PNG, with a\n"
                   "legend of its eight traces and a time axis (one column per 128 frames,\n"
                   "longer renders squeezed to 2048 columns or --width)")
      ->type_name("PICTURE.png");
  render
      ->add_option("-r,--report", c.batch.reportPicture,
                   "Also draw what the shaper did into a PNG: input and output envelopes\n"
                   "and the gain in dB over time")
      ->type_name("PICTURE.png");
  // Both ends are allowed: 16 and 16384 pass, 15 and 16385 end as usage errors.
  render
      ->add_option("-w,--width", job.pictureWidth,
                   "Columns of the pictures' plots (default: 1024 for the report, one per\n"
                   "128 frames for the analyzer)")
      ->type_name("N")
      ->check(CLI::Range(16, 16384));
  render->add_flag("-q,--quiet", c.quiet,
                   "Print nothing but warnings and errors (no report, no progress line)");
  render->add_flag("--no-align", c.noAlign,
                   "Write the machine's output as a host hears it, delayed by the look-ahead\n"
                   "(by default the look-ahead is trimmed and the tail flushed, so that OUT\n"
                   "lines up with IN and is exactly as long)");
  render->footer(
      "Examples:\n"
      "  kelbrin render drums.wav punchy.wav --set Attack=+46 --report punchy.png\n"
      "  kelbrin render loop.flac tight.flac --set \"Sustain=20, Ra=22ms\"\n"
      "  kelbrin render take.aiff take.wav --float --set MasterGain=+6dB\n"
      "  kelbrin render a.wav b.flac -d shaped/ --set Attack=110\n"
      "  kelbrin render kit/*.wav -d shaped/ -j 4 --set Sustain=30\n"
      "  kelbrin render drums.wav -n --analyzer sweep.png\n"
      "  sox in.wav -t wav - | kelbrin render - - -t flac --quiet > out.flac\n"
      "After each render a report on stderr gives the frames, the look-ahead, the peaks\n"
      "and any clipped samples (--quiet leaves it out).\n"
      "Parameter names, units, ranges and defaults: kelbrin params");
}

void AddParamsAndDemo(CLI::App& app, Command& c) {
  c.params = app.add_subcommand(
      "params", "List the twelve parameters and the two extras: ranges, defaults, units, laws and\n"
                "value texts");
  c.params->set_version_flag("-V,--version", kVersionText);
  c.params->add_flag("--json", c.json, "The same as JSON, for scripts");

  c.demo = app.add_subcommand(
      "demo", "Render a built-in drum-like signal with the attack boosted and the sustain cut");
  c.demo->set_version_flag("-V,--version", kVersionText);
  // TakeWordsAfterDashes looks this argument up by the name "DIR", so the two have to change
  // together.
  c.demo->add_option("DIR", c.demoDir, "Folder for the files (made if missing)")->capture_default_str();
}

// The whole command line as --help shows it; the hidden options print the
// manual page and the completion from it and end the program.
void Describe(CLI::App& app, Command& c) {
  app.set_version_flag("-V,--version", kVersionText);
  app.require_subcommand(1);
  // app.exit calls this for errors with a non-zero code, not for --help or --version. Without a
  // filter get_subcommands returns those found on the command line, so a bad option after "render"
  // points to "kelbrin render --help", and one before any subcommand to "kelbrin --help".
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    const auto chosen = failed->get_subcommands();
    const std::string help =
        chosen.empty() ? "kelbrin --help" : "kelbrin " + chosen.front()->get_name() + " --help";
    return "kelbrin: error: " + std::string(e.what()) + "\nRun '" + help + "' for the usage.\n";
  });
  AddRender(app, c);
  AddParamsAndDemo(app, c);
  // Set after the subcommands, which would otherwise inherit it.
  app.footer(
      "Examples:\n"
      "  kelbrin demo\n"
      "  kelbrin params\n"
      "  kelbrin render drums.wav punchy.wav --set Attack=+46 --report punchy.png\n"
      "  kelbrin render loop.flac tight.flac --set Sustain=-40,Delay=1ms\n"
      "Run 'kelbrin SUBCOMMAND --help' for the options of each.");
  // Makes the callback for a hidden flag. Throwing Success leaves the parser at once, and Run's
  // catch turns it into exit status 0. The callback holds a reference to app, which is fine while
  // it runs inside app.parse.
  const auto printing = [&app](std::string (*write)(const CLI::App&)) {
    return [&app, write](int64_t) {
      std::cout << write(app);
      throw CLI::Success();
    };
  };
  // The empty group hides the flag from --help and, through Shown, from the page and the script it
  // prints. trigger_on_parse runs it as soon as it is read, before a missing subcommand is
  // complained of.
  app.add_flag_function("--manual-page", printing(ManualPage))->group("")->trigger_on_parse();
  app.add_flag_function("--bash-completion", printing(BashCompletion))->group("")->trigger_on_parse();
}

// A first word that is not an option must be a subcommand: a mistyped one
// gets the nearest.
int RefuseUnknownCommand(int argc, char** argv) {
  // 0 means "not refused". No words at all, or an option first, is left to the parser, which has
  // its own answers for them.
  if (argc <= 1 || argv[1][0] == '-') return 0;
  const std::string word = argv[1];
  // A new subcommand has to be added here, in the loop below and in the message, or it is refused
  // before the parser sees it.
  if (word == "render" || word == "params" || word == "demo") return 0;
  std::string nearest = "render";
  int best = EditDistance(word, "render");
  // Only a strictly smaller distance replaces the best so far, so a tie keeps the earlier name, in
  // the order render, params, demo.
  for (const char* name : {"params", "demo"})
    if (const int d = EditDistance(word, name); d < best) {
      best = d;
      nearest = name;
    }
  return Fail("unknown command \"" + word + "\"; did you mean \"" + nearest +
                  "\"? (commands: render, params, demo; kelbrin --help)",
              kExitUsage);
}

// "--" ends the options: the words after it are taken aside before parsing
// (so that none is read as an option) and given to the subcommand after.
int SplitAtDashes(int argc, char** argv, Command& c) {
  // For "kelbrin render -- -a.wav b.wav", argc is 5 and the dashes are at i = 2: two words are set
  // aside and 2 is returned, so the parser sees just "kelbrin render". Only the first "--" counts;
  // a later one is an ordinary word among those set aside.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--") {
      c.afterDashes.assign(argv + i + 1, argv + argc);
      return i;
    }
  return argc;
}

// Runs after parsing, since it needs to know which subcommand was given and what the parser
// already stored.
void TakeWordsAfterDashes(Command& c) {
  if (c.afterDashes.empty()) return;
  if (*c.render) {
    // Appended, so the order typed is kept: "render a.wav -- -b.wav" gives a.wav, then -b.wav, and
    // OUT stays last.
    c.batch.files.insert(c.batch.files.end(), c.afterDashes.begin(), c.afterDashes.end());
  } else if (*c.demo && c.afterDashes.size() == 1 && c.demo->count("DIR") == 0) {
    // One word may stand for DIR, provided DIR was not also given before the dashes; two words, or
    // any word after "params --", fall through to the error.
    c.demoDir = c.afterDashes.front();
  } else {
    throw UsageError("unexpected " + Quoted(c.afterDashes.front()) + " after \"--\"");
  }
}

// Settles the words after "--" first, because they complete the file list or the demo folder that
// the branches below read.
int Execute(Command& c, const char* program) {
  TakeWordsAfterDashes(c);
  if (*c.render) {
    RenderJob& job = c.batch.job;
    // Settings keep their order on the command line, which matters when a name is repeated: for
    // the extras, OfflineHost lets the last one win.
    for (const std::string& s : c.settings) job.settings.push_back(ParseSetting(s));
    c.batch.showProgress = !c.quiet && Progress::StderrIsTerminal();
    job.align = !c.noAlign;
    c.batch.quiet = c.quiet;
    // The report goes to stderr because stdout may be carrying the audio, when OUT is "-".
    return RunBatch(c.batch, stderr);
  }
  if (*c.params) {
    std::cout << (c.json ? ParameterJson() : ParameterTable());
  } else if (*c.demo) {
    const std::vector<DemoFile> files = RunDemo(c.demoDir);
    std::cout << DemoReport(c.demoDir, files, program);
  }
  return 0;
}

}  // namespace

int Run(int argc, char** argv);

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  // Comes after Run has returned, so its locals are gone by then, and is reached on its error
  // returns as well; the status is kept aside meanwhile.
  ReleasePictureCaches();
  return status;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "kelbrin - runs the ov kelbrin2 attack/sustain shaper on audio files, as the host would,\n"
      "and draws what it did.",
      "kelbrin"};
  // The options hold references into this object, so it must exist before Describe and last until
  // Execute is done.
  Command command;
  Describe(app, command);
  // Ahead of the parser, so that a mistyped subcommand gets the suggestion instead of the
  // library's own message.
  if (const int refused = RefuseUnknownCommand(argc, argv)) return refused;

  const int parsed = SplitAtDashes(argc, argv, command);
  try {
    app.parse(parsed, argv);
  } catch (const CLI::ParseError& e) {
    // --help, --version and the hidden flags also arrive here, as exceptions with code 0; app.exit
    // prints what belongs to them. The library's various error codes are folded into the one usage
    // status.
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  // Set up once the command line is known to be good, and before Execute can start on an output.
  RemovePendingOutputsOnSignal();
  try {
    return Execute(command, argv[0]);
  } catch (const ToolError& e) {
    // Handlers are tried in order, so the one whose error brings its own exit status stands before
    // the general one.
    return Fail(e.what(), e.ExitCode());
  } catch (const std::exception& e) {
    return Fail(e.what(), kExitFailure);
  }
}
