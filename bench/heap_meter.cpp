/*
 * Sends the program's global operator new and delete through malloc, aligned_alloc and free, and
 * keeps running byte totals while a meter is alive. Each form of new ends in Allocate and each
 * form of delete in Release, which update the shared atomics around the real call. HeapMeter holds
 * no data of its own: it resets, switches and reads those atomics.
 */
#include "heap_meter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> tracking{false};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

// Asks the allocator for the size, so a block subtracts on release what it added, with no size
// stored. The block must still be allocated.
std::int64_t ChunkBytes(void* block) {
  return static_cast<std::int64_t>(malloc_usable_size(block) + sizeof(std::size_t));
}
void Count(void* block) {
  if (block == nullptr || !tracking.load(std::memory_order_relaxed)) return;
  // fetch_add returns the total before this block, hence the second addition.
  const std::int64_t now = live_bytes.fetch_add(ChunkBytes(block)) + ChunkBytes(block);
  std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak. With now 500 and peak 300, if another thread stores 600 first,
  // the loop ends and 600 stays.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
void Uncount(void* block) {
  if (block != nullptr && tracking.load(std::memory_order_relaxed))
    live_bytes.fetch_sub(ChunkBytes(block));
}
[[gnu::noinline]] void* Allocate(std::size_t size, std::size_t align) {
  // Zero bytes become one, so null means only failure. aligned_alloc gets a multiple of align: 100
  // bytes at 64 become 128.
  void* block =
      align <= alignof(std::max_align_t)
          ? std::malloc(size == 0 ? 1 : size)
          : std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align);
  Count(block);
  return block;
}
[[gnu::noinline]] void Release(void* block) noexcept {
  // Must come before free, while the block's size can still be read.
  Uncount(block);
  std::free(block);
}
void* AllocateOrThrow(std::size_t size, std::size_t align) {
  if (void* block = Allocate(size, align)) return block;
  throw std::bad_alloc();
}
constexpr std::size_t kPlain = alignof(std::max_align_t);
}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) {
  return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, kPlain);
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace bench_support {

HeapMeter::HeapMeter() noexcept {
  live_bytes.store(0);
  peak_bytes.store(0);
  // Switched on last, so counting starts from cleared totals.
  tracking.store(true);
}

HeapMeter::~HeapMeter() { tracking.store(false); }

std::int64_t HeapMeter::Live() const noexcept { return live_bytes.load(); }

std::int64_t HeapMeter::Peak() const noexcept { return peak_bytes.load(); }

void HeapMeter::ResetPeak() const noexcept { peak_bytes.store(live_bytes.load()); }

}  // namespace bench_support
