#include "poly/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace poly
