#include "poly/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace poly {

void AdviseHugePages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < kHugePageAdviceBytes) return;
  // The aligned part is found by offsets from the block, so that the pointer stays the block's.
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t skip = (kHuge - begin % kHuge) % kHuge;
  const std::size_t length = (bytes - skip) / kHuge * kHuge;
  if (length > 0) ::madvise(static_cast<char*>(block) + skip, length, MADV_HUGEPAGE);
#endif
}

}  // namespace poly
