// kelbrin: the ov kelbrin2 attack/sustain shaper on audio files, without
// the host. The work is done by the kelbrin_tool library; this file only
// reads the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/kelbrin/demo.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/parameters.h"
#include "tools/kelbrin/progress.h"
#include "tools/kelbrin/render.h"

namespace {

using namespace kelbrin::tool;

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kelbrin: error: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kelbrin - runs the ov kelbrin2 attack/sustain shaper on audio files, as the host would,\n"
      "and draws its analyzer view.",
      "kelbrin"};
  app.set_version_flag("--version", "kelbrin (ov kelbrin2 v2.00 beta 3)");
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    const auto chosen = failed->get_subcommands();
    const std::string help =
        chosen.empty() ? "kelbrin --help" : "kelbrin " + chosen.front()->get_name() + " --help";
    return "kelbrin: error: " + std::string(e.what()) + "\nRun '" + help + "' for the usage.\n";
  });

  RenderJob job;
  std::vector<std::string> settings;
  CLI::App* render = app.add_subcommand(
      "render", "Process IN into OUT with the machine (mono or stereo, any format libsndfile reads)");
  render->add_option("IN", job.input, "Input audio file")->required();
  render->add_option("OUT", job.output,
                     "Output file, written in IN's format and sample format (see --float)")
      ->required();
  render
      ->add_option("-s,--set", settings,
                   "Parameter by its host name and raw value, e.g. Attack=110; repeat the option\n"
                   "or separate settings by commas for more "
                   "(kelbrin params lists names, ranges and defaults)")
      ->type_name("NAME=VALUE")
      ->delimiter(',')
      ->allow_extra_args(false);
  render->add_option("-b,--block", job.block, "Frames per host block, 1..8192")
      ->type_name("N")
      ->capture_default_str();
  render->add_option("-a,--analyzer", job.picture,
                     "Also draw the analyzer's sweep view of the render into a 1024x512 PNG\n"
                     "(one column per 128 frames; longer renders wrap as in the window)")
      ->type_name("PICTURE.png");
  render->add_flag("-f,--float", job.asFloat, "Write OUT as a 32-bit float WAV");
  bool quiet = false;
  render->add_flag("-q,--quiet", quiet, "Print nothing but errors and warnings");
  bool noAlign = false;
  render->add_flag("--no-align", noAlign,
                   "Write the machine's output as a host hears it, delayed by the look-ahead\n"
                   "(by default the look-ahead is trimmed and the tail flushed, so that OUT\n"
                   "lines up with IN and is exactly as long)");

  CLI::App* params = app.add_subcommand(
      "params", "List the twelve parameters: ranges, defaults and what their values mean");

  std::string demoDir = "kelbrin-demo";
  CLI::App* demo = app.add_subcommand(
      "demo", "Render a built-in drum-like signal with the attack boosted and the sustain cut");
  demo->add_option("DIR", demoDir, "Folder for the files (made if missing)")->capture_default_str();

  // Set after the subcommands, which would otherwise inherit it.
  app.footer(
      "Examples:\n"
      "  kelbrin demo\n"
      "  kelbrin params\n"
      "  kelbrin render drums.wav punchy.wav --set Attack=110 --analyzer punchy.png\n"
      "  kelbrin render loop.flac dry.flac --set Sustain=20 --set Delay=10\n"
      "Run 'kelbrin SUBCOMMAND --help' for the options of each.");

  render->footer(
      "Examples:\n"
      "  kelbrin render drums.wav punchy.wav --set Attack=110 --analyzer punchy.png\n"
      "  kelbrin render loop.flac dry.flac --set Sustain=20,Delay=10 --block 64\n"
      "  kelbrin render take.aiff take-float.wav --float --set MasterGain=80\n"
      "Parameter names, ranges and defaults: kelbrin params");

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
      const RenderSummary summary = Render(job);
      if (!quiet)
        for (const std::string& note : summary.notes)
          std::fprintf(stderr, "kelbrin: note: %s\n", note.c_str());
    } else if (*params) {
      std::cout << ParameterTable();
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
