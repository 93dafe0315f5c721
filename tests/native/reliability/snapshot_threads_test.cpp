// The snapshot ring between two threads, through the machine: the audio
// thread calls ProcessStereo while a reader loads snapshotWriteIndex with
// acquire ordering and reads the entries before it with LoadSnapshot, as an
// analyzer window does. Run under ThreadSanitizer by scripts/reliability.sh,
// where any unsynchronised access is a finding.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/native/reliability/machine_fixture.h"

namespace kelbrin::reliability {
namespace {

TEST(SnapshotThreads, ReaderSeesOnlyCompleteSaneEntriesWhileTheAudioThreadWrites) {
  Host host(44100);
  host.Start(kMaximum);
  ShaperState& state = host.machine().state;
  std::atomic<bool> writing{true};
  std::atomic<long> entriesRead{0};
  std::atomic<long> insane{0};

  std::thread reader([&] {
    int32_t cursor = 0;
    while (writing.load(std::memory_order_relaxed)) {
      const int32_t end = state.snapshotWriteIndex.load(std::memory_order_acquire);
      for (; cursor != end; cursor = (cursor + 1) & (kSnapshotRingSize - 1)) {
        const AnalyzerSnapshot e = LoadSnapshot(state.snapshots[cursor]);
        // Envelopes are levels (>= 0), smoothed ones carry the 1e-6 floor,
        // ratios are held at 1 or above; a torn or unpublished entry of
        // zeros breaks the last two.
        const bool sane = e.attackEnv >= 0.0f && e.sustainEnv >= 0.0f && e.attackFast > 0.0f &&
                          e.attackSlow > 0.0f && e.sustainFast > 0.0f && e.sustainSlow > 0.0f &&
                          e.attackRatio >= 1.0f && e.sustainRatio >= 1.0f;
        if (!sane) insane.fetch_add(1, std::memory_order_relaxed);
        entriesRead.fetch_add(1, std::memory_order_relaxed);
      }
      std::this_thread::yield();
    }
  });

  Lcg noise{3};
  std::vector<float> block(2 * 256);
  for (int call = 0; call < 4000; ++call) {  // 1 024 000 frames, 8000 snapshots
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = (call / 20) % 2 ? 20000.0f * noise.Uniform() : 0.0f;  // bursts and gaps
    ASSERT_TRUE(host.Process(block.data(), 256, 2));
  }
  writing.store(false, std::memory_order_relaxed);
  reader.join();
  EXPECT_EQ(insane.load(), 0);
  EXPECT_GT(entriesRead.load(), 0);
}

}  // namespace
}  // namespace kelbrin::reliability
