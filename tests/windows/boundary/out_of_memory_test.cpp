// CreateMachine when the process has no memory left: the host takes every
// block the allocators will give, in decreasing sizes, and then asks for a
// machine. Nothing else may run in this program while memory is exhausted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/host.h"

namespace host {
namespace {

// Every block taken is linked through its own first word, so that holding
// them needs no memory of its own.
struct Hoard {
  void* virtualBlocks = nullptr;
  void* heapBlocks = nullptr;
  void* mallocBlocks = nullptr;
  size_t bytes = 0;

  static void Push(void*& list, void* block) {
    *static_cast<void**>(block) = list;
    list = block;
  }

  void TakeEverything() {
    for (size_t size = size_t(1) << 30; size >= 64 * 1024; size /= 2)
      while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
        Push(virtualBlocks, p);
        bytes += size;
      }
    const HANDLE heap = GetProcessHeap();
    for (size_t size = size_t(1) << 24; size >= sizeof(void*); size /= 2)
      while (void* p = HeapAlloc(heap, 0, size)) {
        Push(heapBlocks, p);
        bytes += size;
      }
    for (size_t size = size_t(1) << 24; size >= sizeof(void*); size /= 2)
      while (void* p = std::malloc(size)) {
        Push(mallocBlocks, p);
        bytes += size;
      }
  }

  void GiveBack() {
    for (void* p = virtualBlocks; p;) {
      void* next = *static_cast<void**>(p);
      VirtualFree(p, 0, MEM_RELEASE);
      p = next;
    }
    for (void* p = heapBlocks; p;) {
      void* next = *static_cast<void**>(p);
      HeapFree(GetProcessHeap(), 0, p);
      p = next;
    }
    for (void* p = mallocBlocks; p;) {
      void* next = *static_cast<void**>(p);
      std::free(p);
      p = next;
    }
    virtualBlocks = heapBlocks = mallocBlocks = nullptr;
  }
};

TEST(CreateMachine, NullWhenMemoryCannotBeHad) {
  Library dll;
  ASSERT_TRUE(dll.Load());

  Hoard hoard;
  hoard.TakeEverything();
  void* const starved = dll.createMachine();
  const size_t taken = hoard.bytes;
  hoard.GiveBack();

  std::printf("took %u MiB from the allocators\n", unsigned(taken >> 20));
  EXPECT_EQ(starved, nullptr);
  EXPECT_GT(taken, size_t(256) << 20);  // the hoard really held the address space

  void* const machine = dll.createMachine();
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(CallSlot(machine, 0, {1}).eax, Address(machine));
}

}  // namespace
}  // namespace host
