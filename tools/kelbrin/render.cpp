#include "tools/kelbrin/render.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tools/kelbrin/audio_file.h"
#include "tools/kelbrin/error.h"
#include "tools/kelbrin/output_file.h"
#include "tools/kelbrin/picture.h"
#include "tools/kelbrin/progress.h"

namespace kelbrin::tool {
namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

constexpr int kIoFrames = 8192;

// The same file, whether both exist (same inode) or not (same path once
// made absolute and normalised).
bool SamePlace(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  std::error_code ea;
  std::error_code eb;
  const auto pa = std::filesystem::weakly_canonical(a, ea);
  const auto pb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

void CheckPaths(const RenderJob& job) {
  if (SamePlace(job.input, job.output))
    throw UsageError("output " + Quoted(job.output) +
                     " is the input file; kelbrin never overwrites its input, choose another name");
  if (job.picture.empty()) return;
  if (SamePlace(job.picture, job.input))
    throw UsageError("picture " + Quoted(job.picture) +
                     " is the input file; kelbrin never overwrites its input, choose another name");
  if (SamePlace(job.picture, job.output))
    throw UsageError("picture " + Quoted(job.picture) +
                     " and output are the same file; choose another name");
}

}  // namespace

void CheckBlockSize(int block) {
  if (block < kMinBlock || block > kMaxBlock)
    throw UsageError("block size " + std::to_string(block) + " is out of range " +
                     std::to_string(kMinBlock) + ".." + std::to_string(kMaxBlock));
}

RenderSummary Render(const RenderJob& job) {
  CheckBlockSize(job.block);
  CheckPaths(job);

  AudioReader reader(job.input);
  const AudioFormat& in = reader.Format();
  AudioFormat out = in;
  if (job.asFloat) out.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

  PendingOutput audioFile(job.output);
  AudioWriter writer(audioFile.Descriptor(), job.output, out);
  std::unique_ptr<PendingOutput> pictureFile;
  std::unique_ptr<AnalyzerPicture> picture;
  if (!job.picture.empty()) {
    pictureFile = std::make_unique<PendingOutput>(job.picture, "picture");
    picture = std::make_unique<AnalyzerPicture>();
  }

  OfflineHost host(in.sampleRate, job.settings);
  // The picture comes from a second machine that sees the input's frames
  // only, not the silence that flushes the look-ahead. The machine records
  // analyzer snapshots only in stereo, so a mono file goes to it on both
  // channels: with the envelopes linked by the larger value, its envelopes
  // and ratios are those of the mono path.
  std::unique_ptr<OfflineHost> pictureHost;
  std::vector<float> pictureBlock;
  if (picture) {
    pictureHost = std::make_unique<OfflineHost>(in.sampleRate, job.settings);
    pictureBlock.resize(size_t(job.block) * 2);
  }

  // The file is read and written in pieces of whole host blocks, at least
  // 8192 frames, so that small blocks do not mean small reads and writes.
  const int blocksPerPiece = (kIoFrames + job.block - 1) / job.block;
  const int pieceFrames = blocksPerPiece * job.block;
  const int channels = in.channels;
  std::vector<float> buffer(size_t(pieceFrames) * size_t(channels));
  Progress progress(stderr, job.showProgress, "kelbrin: rendering " + job.input, in.frames);

  // Aligned, the first `latency` frames out of the machine are the delay's
  // silence and are dropped; after the input, as many frames of silence
  // push its last frames out. Input and silence make one stream, cut into
  // blocks as a host would, whatever the sizes of the reads.
  const int latency = host.Latency(channels);
  int64_t toSkip = job.align ? latency : 0;
  int64_t flushLeft = job.align ? latency : 0;
  bool inputEnded = false;
  int64_t done = 0;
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

    for (int at = 0; at < frames; at += job.block) {
      const int n = std::min(job.block, frames - at);
      float* block = buffer.data() + size_t(at) * size_t(channels);
      // The picture shows the input's frames only, not the flush.
      const int shown = std::clamp(inputFrames - at, 0, n);
      if (pictureHost && shown > 0) {
        for (int i = 0; i < shown; ++i) {
          pictureBlock[2 * i] = block[i * channels];
          pictureBlock[2 * i + 1] = block[i * channels + channels - 1];
        }
        pictureHost->Process(pictureBlock.data(), shown, 2);
        // A paint per host block: a block of at most 8192 frames records at
        // most 64 snapshots, so the ring of 1024 is never lapped between paints.
        picture->Paint(pictureHost->Machine().state);
      }
      host.Process(block, n, channels);
    }
    const int skip = static_cast<int>(std::min<int64_t>(toSkip, frames));
    toSkip -= skip;
    if (frames > skip) writer.Write(buffer.data() + size_t(skip) * size_t(channels), frames - skip);
    done += inputFrames;
    progress.Update(done);
  }
  writer.Close();
  if (picture) {
    const RasterCanvas& canvas = picture->Canvas();
    WritePng(pictureFile->Descriptor(), job.picture, canvas.Width(), canvas.Height(),
             canvas.Rgb8());
  }
  audioFile.Commit();
  if (pictureFile) pictureFile->Commit();
  progress.Finish();

  RenderSummary summary{in.channels, in.sampleRate, done, out.format, latency, {}};
  if (const std::string note = ExtensionNote(job.output, out.format); !note.empty())
    summary.notes.push_back(note);
  return summary;
}

}  // namespace kelbrin::tool
