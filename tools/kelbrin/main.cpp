// kelbrin: the ov kelbrin2 attack/sustain shaper on audio files, without
// the host. The work is done by the kelbrin_tool library; this file only
// reads the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/kelbrin/batch.h"
#include "tools/kelbrin/demo.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/parameters.h"
#include "tools/kelbrin/picture.h"
#include "tools/kelbrin/progress.h"
#include "tools/kelbrin/render.h"
#include "kelbrin_version.h"

namespace {

using namespace kelbrin::tool;

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kelbrin: error: %s\n", message.c_str());
  return code;
}

}  // namespace

int Run(int argc, char** argv);

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  ReleasePictureCaches();
  return status;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "kelbrin - runs the ov kelbrin2 attack/sustain shaper on audio files, as the host would,\n"
      "and draws what it did.",
      "kelbrin"};
  app.set_version_flag("--version", std::string("kelbrin ") + kelbrin::kVersion +
                                        " (ov kelbrin2 v2.00 beta 3)");
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    const auto chosen = failed->get_subcommands();
    const std::string help =
        chosen.empty() ? "kelbrin --help" : "kelbrin " + chosen.front()->get_name() + " --help";
    return "kelbrin: error: " + std::string(e.what()) + "\nRun '" + help + "' for the usage.\n";
  });

  BatchOptions batch;
  RenderJob& job = batch.job;
  std::vector<std::string> settings;
  CLI::App* render = app.add_subcommand(
      "render", "Process IN into OUT with the machine (mono or stereo, any format libsndfile reads)");
  render->add_option("FILES", batch.files,
                     "IN OUT; or IN... with -d DIR or -n. '-' is stdin for IN, stdout for OUT")
      ->required();
  render
      ->add_option("-s,--set", settings,
                   "Parameter by its host name and a raw byte or a value in its unit, e.g.\n"
                   "Attack=110, Attack=+46, MasterGain=-3dB, TC1a=16.5Hz, Ra=22ms, Delay=3.3ms,\n"
                   "EnvFollower=peak; repeat the option or separate settings by commas\n"
                   "(kelbrin params lists names, units, ranges and laws)")
      ->type_name("NAME=VALUE")
      ->delimiter(',')
      ->allow_extra_args(false);
  render->add_option("--block", job.block, "Frames per host block, 1..8192")
      ->type_name("N")
      ->capture_default_str();
  render->add_option("-d,--dir", batch.dir,
                     "Render every FILE into this folder (made if missing), under its own name")
      ->type_name("DIR");
  render->add_flag("-n,--null", job.noOutput,
                   "Write no audio: only the report and the pictures");
  render->add_option("-t,--type", job.format.type,
                     "Container of the output, as an extension (wav, flac, ogg, aiff, au, caf,\n"
                     "w64, rf64, ...); by default the output's extension says, and a name\n"
                     "without one (stdout, a device) gets the input's")
      ->type_name("TYPE");
  render->add_option("-b,--bits", job.format.bits,
                     "Integer sample width of the output: 8, 16, 24 or 32 (default: the input's,\n"
                     "where the container holds it)")
      ->type_name("BITS");
  render->add_flag("-f,--float", job.format.asFloat, "Write 32-bit float samples (never clipped)");
  render->add_option("-a,--analyzer", batch.analyzerPicture,
                     "Also draw the analyzer's sweep of the whole render into a PNG, with a\n"
                     "legend of its eight traces and a time axis (one column per 128 frames,\n"
                     "longer renders squeezed to 2048 columns or --width)")
      ->type_name("PICTURE.png");
  render->add_option("-r,--report", batch.reportPicture,
                     "Also draw what the shaper did into a PNG: input and output envelopes\n"
                     "and the gain in dB over time")
      ->type_name("PICTURE.png");
  render->add_option("-w,--width", job.pictureWidth,
                     "Columns of the pictures' plots (default: 1024 for the report, one per\n"
                     "128 frames for the analyzer)")
      ->type_name("N")
      ->check(CLI::Range(16, 16384));
  bool quiet = false;
  render->add_flag("-q,--quiet", quiet, "Print nothing but warnings and errors (no report)");
  bool noAlign = false;
  render->add_flag("--no-align", noAlign,
                   "Write the machine's output as a host hears it, delayed by the look-ahead\n"
                   "(by default the look-ahead is trimmed and the tail flushed, so that OUT\n"
                   "lines up with IN and is exactly as long)");

  CLI::App* params = app.add_subcommand(
      "params", "List the twelve parameters: ranges, defaults, units, laws and value texts");
  bool json = false;
  params->add_flag("--json", json, "The same as JSON, for scripts");

  std::string demoDir = "kelbrin-demo";
  CLI::App* demo = app.add_subcommand(
      "demo", "Render a built-in drum-like signal with the attack boosted and the sustain cut");
  demo->add_option("DIR", demoDir, "Folder for the files (made if missing)")->capture_default_str();

  // Set after the subcommands, which would otherwise inherit it.
  app.footer(
      "Examples:\n"
      "  kelbrin demo\n"
      "  kelbrin params\n"
      "  kelbrin render drums.wav punchy.wav --set Attack=+46 --report punchy.png\n"
      "  kelbrin render loop.flac tight.flac --set Sustain=-40,Delay=1ms\n"
      "Run 'kelbrin SUBCOMMAND --help' for the options of each.");

  render->footer(
      "Examples:\n"
      "  kelbrin render drums.wav punchy.wav --set Attack=+46 --report punchy.png\n"
      "  kelbrin render loop.flac tight.flac --set \"Sustain=20, Ra=22ms\"\n"
      "  kelbrin render take.aiff take.wav --float --set MasterGain=+6dB\n"
      "  kelbrin render a.wav b.flac -d shaped/ --set Attack=110\n"
      "  kelbrin render drums.wav -n --analyzer sweep.png\n"
      "  sox in.wav -t wav - | kelbrin render - - -t flac --quiet > out.flac\n"
      "After each render a report on stderr gives the frames, the look-ahead, the peaks\n"
      "and any clipped samples (--quiet leaves it out).\n"
      "Parameter names, units, ranges and defaults: kelbrin params");

  // A first word that is not an option must be a subcommand.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    if (word != "render" && word != "params" && word != "demo") {
      std::string nearest = "render";
      int best = EditDistance(word, "render");
      for (const char* name : {"params", "demo"})
        if (const int d = EditDistance(word, name); d < best) {
          best = d;
          nearest = name;
        }
      return Fail("unknown command \"" + word + "\"; did you mean \"" + nearest +
                      "\"? (commands: render, params, demo; kelbrin --help)",
                  kExitUsage);
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  RemovePendingOutputsOnSignal();
  try {
    if (*render) {
      for (const std::string& s : settings) job.settings.push_back(ParseSetting(s));
      job.showProgress = Progress::StderrIsTerminal();
      job.align = !noAlign;
      batch.quiet = quiet;
      return RunBatch(batch, stderr);
    }
    if (*params) {
      std::cout << (json ? ParameterJson() : ParameterTable());
    } else if (*demo) {
      const std::vector<DemoFile> files = RunDemo(demoDir);
      std::cout << DemoReport(demoDir, files, argv[0]);
    }
  } catch (const ToolError& e) {
    return Fail(e.what(), e.ExitCode());
  } catch (const std::exception& e) {
    return Fail(e.what(), kExitFailure);
  }
  return 0;
}
