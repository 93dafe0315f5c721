#include "tools/kelbrin/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "tools/kelbrin/audio_file.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/picture.h"
#include "tools/kelbrin/progress.h"

namespace kelbrin::tool {
namespace {

constexpr int kIoFrames = 8192;

// The same file, whether it exists or not. Streams ("-") are never the
// same place.
bool SamePlace(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || a == "-" || b == "-") return false;
  return PlaceKey(a) == PlaceKey(b);
}

void CheckPaths(const RenderJob& job) {
  if (!job.noOutput && job.output.empty()) throw UsageError("no output given (or -n for none)");
  if (SamePlace(job.input, job.output))
    throw UsageError("output " + Quoted(job.output) +
                     " is the input file; kelbrin never overwrites its input, choose another name");
  const std::string* pictures[] = {&job.analyzerPicture, &job.reportPicture};
  for (const std::string* picture : pictures) {
    if (picture->empty()) continue;
    if (SamePlace(*picture, job.input))
      throw UsageError("picture " + Quoted(*picture) +
                       " is the input file; kelbrin never overwrites its input, choose another name");
    if (SamePlace(*picture, job.output) || (*picture == "-" && job.output == "-"))
      throw UsageError("picture " + Quoted(*picture) + " and output are the same file; choose another name");
    if (const std::string e = Extension(*picture); !e.empty() && e != "png")
      throw UsageError("picture " + Quoted(*picture) + ": kelbrin draws PNG pictures; name it ." +
                       "png (or give a name without an extension)");
  }
  if (!job.analyzerPicture.empty() &&
      (SamePlace(job.analyzerPicture, job.reportPicture) ||
       (job.analyzerPicture == "-" && job.reportPicture == "-")))
    throw UsageError("the analyzer picture and the report picture are the same file \"" +
                     job.reportPicture + "\"; choose two names");
}

// Counts the output samples that the output's range cannot hold: beyond
// the largest step of an integer width, beyond full scale for the other
// fixed-range encodings and for no output at all; none for floats.
class ClipCounter {
 public:
  explicit ClipCounter(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    bits_ = IntegerBits(format);
    floats_ = format != 0 && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE);
    if (bits_ > 0) {
      scale_ = std::ldexp(1.0, bits_ - 16);
      top_ = std::ldexp(1.0, bits_ - 1);
    }
  }
  void Count(const float* samples, size_t count) {
    if (floats_) return;
    for (size_t i = 0; i < count; ++i) {
      const double v = double(samples[i]);
      if (bits_ > 0) {
        const double steps = std::nearbyint(v * scale_);
        clipped_ += steps > top_ - 1.0 || steps < -top_;
      } else {
        clipped_ += std::fabs(v) > kFullScale;
      }
    }
  }
  int64_t Clipped() const { return clipped_; }

 private:
  int bits_ = 0;
  bool floats_ = false;
  double scale_ = 1.0;
  double top_ = 32768.0;
  int64_t clipped_ = 0;
};

float Peak(const float* samples, size_t count, float peak) {
  for (size_t i = 0; i < count; ++i)
    if (std::isfinite(samples[i])) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

std::string DisplayName(const std::string& path) { return path == "-" ? "(stdout)" : path; }

PictureText TextFor(const RenderJob& job, const RenderSummary& s) {
  PictureText text;
  text.title = (job.input == "-" ? std::string("(stdin)") : std::filesystem::path(job.input).filename().string());
  if (!s.output.empty()) text.title += " -> " + std::filesystem::path(s.output).filename().string();
  char line[160];
  std::snprintf(line, sizeof line, "%d Hz, %s, look-ahead %d frames%s", s.sampleRate,
                s.channels == 1 ? "mono" : "stereo", s.latency,
                s.aligned ? " (trimmed)" : " (in the output)");
  text.subtitle = line;
  if (s.settings.empty()) text.subtitle += "; every parameter at its default";
  for (const ParameterSetting& p : s.settings) text.subtitle += "; " + SettingText(p);
  return text;
}

}  // namespace

void CheckBlockSize(int block) {
  if (block < kMinBlock || block > kMaxBlock)
    throw UsageError("block size " + std::to_string(block) + " is out of range " +
                     std::to_string(kMinBlock) + ".." + std::to_string(kMaxBlock));
}

std::string Dbfs(double magnitude) {
  if (!(magnitude > 0.0)) return "-inf dBFS";
  char s[32];
  std::snprintf(s, sizeof s, "%+.2f dBFS", 20.0 * std::log10(magnitude / kFullScale));
  return s;
}

namespace {

// The device and inode of the regular file a standard stream is, "" when it
// is none (a pipe, a terminal, /dev/null).
std::string StreamKey(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Stdin and stdout are files too: one that is an output, or the input, is
// refused like a name would be.
void CheckStreams(const RenderJob& job, const AudioReader& reader) {
  const std::string inputKey = reader.PlaceKeyOfInput();
  const std::string outKey = StreamKey(STDOUT_FILENO);
  const std::string* outputs[] = {&job.output, &job.analyzerPicture, &job.reportPicture};
  for (const std::string* place : outputs) {
    if (place->empty()) continue;
    const bool isStdout = *place == "-";
    const std::string key = isStdout ? outKey : PlaceKey(*place);
    if (key.empty() || inputKey.empty()) continue;
    if (job.input == "-" && key == inputKey)
      throw UsageError(std::string(place == &job.output ? "output " : "picture ") +
                       Quoted(DisplayName(*place)) +
                       " is the input file (stdin); kelbrin never overwrites its input, "
                       "choose another name");
    if (isStdout && job.input != "-" && key == inputKey)
      throw UsageError("stdout is the input file " + Quoted(job.input) +
                       "; kelbrin never overwrites its input, choose another name");
  }
}

// The files of one render, opened before it starts. The pictures first:
// opening a FIFO for the audio waits for its reader, which should not then
// be left without data because a picture's folder is missing.
struct Outputs {
  std::unique_ptr<OutputFile> analyzer;
  std::unique_ptr<OutputFile> report;
  std::unique_ptr<OutputFile> audio;
  std::unique_ptr<AudioWriter> writer;
};

Outputs OpenOutputs(const RenderJob& job, const AudioFormat& out) {
  Outputs o;
  if (!job.analyzerPicture.empty())
    o.analyzer = std::make_unique<OutputFile>(job.analyzerPicture, "picture");
  if (!job.reportPicture.empty())
    o.report = std::make_unique<OutputFile>(job.reportPicture, "picture");
  if (!job.noOutput) {
    o.audio = std::make_unique<OutputFile>(job.output, "output");
    o.writer = std::make_unique<AudioWriter>(o.audio->Descriptor(), DisplayName(job.output), out);
  }
  return o;
}

// The analyzer picture comes from a second machine that sees the input's
// frames only, not the silence that flushes the look-ahead. The machine
// records snapshots only in stereo, so a mono file goes to it on both
// channels: with the envelopes linked by the larger value, its envelopes
// and ratios are those of the mono path.
class AnalyzerFeed {
 public:
  AnalyzerFeed(int rate, int64_t frames, const RenderJob& job)
      : host_(rate, job.settings), block_(size_t(job.block) * 2), snapshots_(frames, job.pictureWidth) {}
  void Add(const float* block, int frames, int channels) {
    for (int i = 0; i < frames; ++i) {
      block_[2 * size_t(i)] = block[size_t(i) * size_t(channels)];
      block_[2 * size_t(i) + 1] = block[size_t(i) * size_t(channels) + size_t(channels) - 1];
    }
    host_.Process(block_.data(), frames, 2);
    snapshots_.Collect(host_.Machine().state);
  }
  SnapshotLog& Snapshots() { return snapshots_; }

 private:
  OfflineHost host_;
  std::vector<float> block_;
  SnapshotLog snapshots_;
};

// What one pass of the input through the machine gave.
struct Totals {
  int64_t done = 0;     // input frames read
  int64_t written = 0;  // output frames kept
  float inputPeak = 0.0f;
  float outputPeak = 0.0f;
  int64_t clipped = 0;
};

// Aligned, the first `latency` frames out of the machine are the delay's
// silence and are dropped; after the input, as many frames of silence push
// its last frames out. Input and silence make one stream, cut into blocks
// as a host would, whatever the sizes of the reads. The file is read and
// written in pieces of whole host blocks, at least 8192 frames, so that
// small blocks do not mean small reads and writes.
Totals RunMachine(const RenderJob& job, AudioReader& reader, OfflineHost& host, Outputs& o,
                  AnalyzerFeed* analyzer, Timeline* timeline, int outputFormat) {
  const AudioFormat& in = reader.Format();
  const int channels = in.channels;
  const int blocksPerPiece = (kIoFrames + job.block - 1) / job.block;
  const int pieceFrames = blocksPerPiece * job.block;
  std::vector<float> buffer(size_t(pieceFrames) * size_t(channels));
  Progress progress(stderr, job.showProgress, "kelbrin: rendering " + reader.Name(), in.frames);
  ClipCounter clips(outputFormat);
  const int latency = host.Latency(channels);
  int64_t toSkip = job.align ? latency : 0;
  int64_t flushLeft = job.align ? latency : 0;
  bool inputEnded = false;
  Totals t;
  for (;;) {
    int inputFrames = 0;
    while (!inputEnded && inputFrames < pieceFrames) {
      const int got = reader.Read(buffer.data() + size_t(inputFrames) * size_t(channels),
                                  pieceFrames - inputFrames);
      inputEnded = got == 0;
      inputFrames += got;
    }
    const int silence = static_cast<int>(std::min<int64_t>(flushLeft, pieceFrames - inputFrames));
    std::fill(buffer.begin() + ptrdiff_t(inputFrames) * channels,
              buffer.begin() + ptrdiff_t(inputFrames + silence) * channels, 0.0f);
    flushLeft -= silence;
    const int frames = inputFrames + silence;
    if (frames == 0) break;
    t.inputPeak = Peak(buffer.data(), size_t(inputFrames) * size_t(channels), t.inputPeak);
    if (timeline) timeline->AddInput(buffer.data(), inputFrames, channels, t.done);

    for (int at = 0; at < frames; at += job.block) {
      const int n = std::min(job.block, frames - at);
      float* block = buffer.data() + size_t(at) * size_t(channels);
      const int shown = std::clamp(inputFrames - at, 0, n);
      if (analyzer && shown > 0) analyzer->Add(block, shown, channels);
      host.Process(block, n, channels);
    }

    const int skip = static_cast<int>(std::min<int64_t>(toSkip, frames));
    toSkip -= skip;
    const int kept = frames - skip;
    if (kept > 0) {
      const float* first = buffer.data() + size_t(skip) * size_t(channels);
      const size_t count = size_t(kept) * size_t(channels);
      t.outputPeak = Peak(first, count, t.outputPeak);
      clips.Count(first, count);
      if (timeline)
        timeline->AddOutput(first, kept, channels, job.align ? t.written : t.written - latency);
      if (o.writer) o.writer->Write(first, kept);
      t.written += kept;
    }
    t.done += inputFrames;
    progress.Update(t.done);
  }
  if (o.writer) o.writer->Close();
  progress.Finish();
  t.clipped = clips.Clipped();
  return t;
}

// How the audio reached its place, for the report; "" for a plain file.
std::string RouteNote(const RenderJob& job, const AudioReader& reader, const Outputs& o,
                      int requested, int written) {
  std::string note;
  const auto add = [&](const std::string& line) { note += (note.empty() ? "" : "\n") + line; };
  if (reader.Spooled())
    add("input read from a stream through a copy in " + Quoted(TemporaryFolder()) + " (TMPDIR)");
  const int major = written & SF_FORMAT_TYPEMASK;
  const int asked = requested & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_RF64 && asked != SF_FORMAT_RF64)
    add(reader.Format().framesKnown
            ? "output written as RF64: a WAV cannot count past 4 GiB"
            : "output of a length not known ahead written as RF64, which stays a plain WAV "
              "below 4 GiB");
  if (o.writer && o.writer->Route() == OutputRoute::kStreamed)
    add("output streamed to " + DisplayName(job.output) + " as it was rendered" +
        ((major == SF_FORMAT_WAV || major == SF_FORMAT_AU) ? " (its header gives no length)" : ""));
  if (o.writer && o.writer->Route() == OutputRoute::kSpooled)
    add("output spooled in " + Quoted(TemporaryFolder()) + " (TMPDIR), then copied to " +
        DisplayName(job.output) + ": " + ContainerName(major) + " goes back to its header");
  return note;
}

}  // namespace

RenderSummary Render(const RenderJob& job) {
  CheckBlockSize(job.block);
  CheckPaths(job);

  const std::unique_ptr<AudioReader> reading =
      job.inputDescriptor >= 0 ? std::make_unique<AudioReader>(job.inputDescriptor, job.input)
                               : std::make_unique<AudioReader>(job.input);
  AudioReader& reader = *reading;
  CheckStreams(job, reader);
  const AudioFormat& in = reader.Format();
  OfflineHost host(in.sampleRate, job.settings);
  const int latency = host.Latency(in.channels);
  AudioFormat out = in;
  int requested = 0;
  if (!job.noOutput) {
    requested = ChooseOutputFormat(job.output, in, job.format);
    out.format = FitLength(job.output, requested, in.channels,
                           in.frames + (job.align ? 0 : latency), in.framesKnown);
    CheckRateKept(job.output, out.format, in.channels, in.sampleRate);
  }

  Outputs o = OpenOutputs(job, out);
  std::unique_ptr<AnalyzerFeed> analyzer;
  if (o.analyzer) analyzer = std::make_unique<AnalyzerFeed>(in.sampleRate, in.frames, job);
  Timeline timeline(in.frames, job.pictureWidth);
  const Totals t = RunMachine(job, reader, host, o, analyzer.get(), o.report ? &timeline : nullptr,
                              job.noOutput ? 0 : out.format);

  RenderSummary summary;
  summary.input = reader.Name();
  summary.output = job.noOutput ? "" : DisplayName(job.output);
  summary.channels = in.channels;
  summary.sampleRate = in.sampleRate;
  summary.frames = t.done;
  summary.outputFormat = job.noOutput ? 0 : out.format;
  summary.latency = latency;
  summary.aligned = job.align;
  summary.inputPeak = t.inputPeak;
  summary.outputPeak = t.outputPeak;
  summary.clipped = t.clipped;
  summary.settings = job.settings;
  summary.route = RouteNote(job, reader, o, requested, out.format);
  if (const std::string note = reader.TruncationNote(t.done); !note.empty())
    summary.warnings.push_back(note);

  if (o.analyzer)
    WriteAnalyzerPicture(o.analyzer->Descriptor(), DisplayName(job.analyzerPicture),
                         analyzer->Snapshots(), in.sampleRate, job.pictureWidth,
                         TextFor(job, summary));
  if (o.report)
    WriteReportPicture(o.report->Descriptor(), DisplayName(job.reportPicture), timeline, t.done,
                       in.sampleRate, job.pictureWidth, TextFor(job, summary));
  if (o.audio) o.audio->Commit();
  if (o.analyzer) o.analyzer->Commit();
  if (o.report) o.report->Commit();
  return summary;
}

std::string ReportText(const RenderSummary& s) {
  char line[512];
  std::string out;
  const double seconds = s.sampleRate > 0 ? double(s.frames) / s.sampleRate : 0.0;
  // Names may be longer than any line buffer.
  out += "kelbrin: " + s.input + " -> " +
         (s.output.empty() ? "(no audio written)"
                           : s.output + " (" + FormatName(s.outputFormat) + ")") +
         "\n";
  for (size_t at = 0; at < s.route.size();) {
    const size_t end = std::min(s.route.find('\n', at), s.route.size());
    out += "kelbrin:   " + s.route.substr(at, end - at) + "\n";
    at = end + 1;
  }
  std::snprintf(line, sizeof line, "kelbrin:   %lld frames, %.3f s, %d Hz, %s\n",
                static_cast<long long>(s.frames), seconds, s.sampleRate,
                s.channels == 1 ? "mono" : "stereo");
  out += line;
  if (s.settings.empty()) {
    out += "kelbrin:   settings: every parameter at its default\n";
  } else {
    for (const ParameterSetting& p : s.settings) out += "kelbrin:   set " + SettingText(p) + "\n";
  }
  const double ms = s.sampleRate > 0 ? 1000.0 * s.latency / s.sampleRate : 0.0;
  std::snprintf(line, sizeof line, "kelbrin:   look-ahead %d frames (%.2f ms), %s\n", s.latency, ms,
                s.aligned ? "trimmed: the output lines up with the input"
                          : "kept (--no-align): the output lags the input by it");
  out += line;
  std::snprintf(line, sizeof line, "kelbrin:   peak in %s, out %s%s\n", Dbfs(double(s.inputPeak)).c_str(),
                Dbfs(double(s.outputPeak)).c_str(), s.clipped > 0 ? " before clipping" : "");
  out += line;
  if (s.clipped > 0) {
    // MasterGain scales the output last: lowering it by the overshoot
    // brings the peak to full scale.
    const ParameterRecord& gain = Parameter(kMasterGain);
    int gainByte = gain.defaultValue;
    for (const ParameterSetting& p : s.settings)
      if (p.index == kMasterGain) gainByte = p.value;
    const double step = gain.value(1) - gain.value(0);  // dB per byte
    const double over = 20.0 * std::log10(std::max(double(s.outputPeak), kFullScale) / kFullScale);
    const double suggested =
        std::max(gain.value(0), gain.value(gainByte) - std::ceil(over / step) * step);
    std::snprintf(line, sizeof line,
                  "kelbrin:   clipped %lld samples to full scale; use --float, or a lower "
                  "MasterGain (MasterGain=%+.2fdB brings the peak to full scale)\n",
                  static_cast<long long>(s.clipped), suggested);
    out += line;
  } else {
    out += "kelbrin:   clipped 0 samples\n";
  }
  return out;
}

}  // namespace kelbrin::tool
