#include "poly/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace poly {

void AdviseHugePages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  if (bytes < kHugePageAdviceBytes) return;
  // The aligned part is found by offsets from the block, so that the pointer stays the block's.
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t skip = (kHuge - begin % kHuge) % kHuge;
  const std::size_t length = (bytes - skip) / kHuge * kHuge;
  if (length > 0) ::madvise(static_cast<char*>(block) + skip, length, MADV_HUGEPAGE);
#endif
}

void* MapBlock(std::size_t bytes) noexcept {
  if (bytes < kHugePageAdviceBytes) {
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // A huge page more than asked for, so that the block can begin on a boundary within it; the
  // mapping's ends outside the block go back at once. The system need not align a mapping itself.
  void* mapped = ::mmap(nullptr, bytes + kHugePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t skip = (kHugePageBytes - start % kHugePageBytes) % kHugePageBytes;
  char* const block = static_cast<char*>(mapped) + skip;
  if (skip > 0) ::munmap(mapped, skip);
  ::munmap(block + bytes, kHugePageBytes - skip);
  AdviseHugePages(block, bytes);
  return block;
}

std::size_t WholePages(std::size_t bytes) noexcept {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

std::size_t WholeHugePages(std::size_t bytes) noexcept {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

namespace {

// A buffer of a huge page or more is mapped; where rounding it up to whole huge pages adds at
// most an eighth, it is, so that all of it takes huge pages (a coefficient's worth of digits for
// a million coefficients is just under 4 MiB).
std::size_t BufferMapping(std::size_t bytes) noexcept {
  const std::size_t whole = WholeHugePages(bytes);
  return whole - bytes <= bytes / 8 ? whole : WholePages(bytes);
}

}  // namespace

void* TakeBuffer(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  void* block = MapBlock(BufferMapping(bytes));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void GiveBackBuffer(void* buffer, std::size_t bytes) noexcept {
  if (bytes < kHugePageBytes)
    ::operator delete(buffer);
  else
    ::munmap(buffer, BufferMapping(bytes));
}

}  // namespace poly
