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
  // The machine records analyzer snapshots only in stereo. For a mono file
  // the picture comes from a second machine fed the same signal on both
  // channels: with the envelopes linked by the larger value, its envelopes
  // and ratios are those of the mono path.
  std::unique_ptr<OfflineHost> pictureHost;
  std::vector<float> dualMono;
  if (picture && in.channels == 1) {
    pictureHost = std::make_unique<OfflineHost>(in.sampleRate, job.settings);
    dualMono.resize(size_t(job.block) * 2);
  }

  // The file is read and written in pieces of whole host blocks, at least
  // 8192 frames, so that small blocks do not mean small reads and writes.
  const int blocksPerPiece = (kIoFrames + job.block - 1) / job.block;
  const int pieceFrames = blocksPerPiece * job.block;
  std::vector<float> buffer(size_t(pieceFrames) * size_t(in.channels));
  Progress progress(stderr, job.showProgress, "kelbrin: rendering " + job.input, in.frames);
  int64_t done = 0;
  for (;;) {
    const int frames = reader.Read(buffer.data(), pieceFrames);
    if (frames == 0) break;
    for (int at = 0; at < frames; at += job.block) {
      const int n = std::min(job.block, frames - at);
      float* block = buffer.data() + size_t(at) * size_t(in.channels);
      if (pictureHost) {
        for (int i = 0; i < n; ++i) dualMono[2 * i] = dualMono[2 * i + 1] = block[i];
        pictureHost->Process(dualMono.data(), n, 2);
      }
      host.Process(block, n, in.channels);
      // A paint per host block: a block of at most 8192 frames records at
      // most 64 snapshots, so the ring of 1024 is never lapped between paints.
      if (picture) picture->Paint(pictureHost ? pictureHost->Machine().state : host.Machine().state);
    }
    writer.Write(buffer.data(), frames);
    done += frames;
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

  RenderSummary summary{in.channels, in.sampleRate, done, out.format, {}};
  if (const std::string note = ExtensionNote(job.output, out.format); !note.empty())
    summary.notes.push_back(note);
  if (in.channels == 1) {
    for (const ParameterSetting& s : job.settings) {
      if (s.index != kDelay) continue;
      // Reconfigure, which follows the parameters, sets the mono look-ahead
      // to its fixed length; only a Delay byte after it would change that.
      summary.notes.push_back("Delay has no effect on a mono file: Reconfigure fixes the mono "
                              "look-ahead at " +
                              std::to_string(host.Machine().state.monoDelay.length) + " frames");
      break;
    }
  }
  return summary;
}

}  // namespace kelbrin::tool
