#include "poly/zmod32/transform.h"

#include <algorithm>

namespace poly::zmod32 {

// The levels of one transform: the top levels across the whole vector, then each cache block
// through all its lower levels. Within a block that starts at value `base`, the sub-blocks of the
// level of len l are numbered from base / (2l) in the whole vector.
void ForwardTransform(std::uint32_t* a, std::size_t size, const Field& f,
                      const std::uint32_t* roots, const Kernels& kernels) {
  if (size < 2) return;
  const Kernels& k = size >= kernels.min_size ? kernels : PortableKernels();
  std::size_t len = size / 2;
  for (; 2 * len > kCacheBlock; len /= 2) k.forward_level(a, size, len, f, roots);
  const std::size_t block = 2 * len;
  for (std::size_t base = 0; base < size; base += block) {
    if (block < 16) {
      for (std::size_t l = len; l >= 1; l /= 2)
        k.forward_level(a + base, block, l, f, roots + base / (2 * l));
      continue;
    }
    for (std::size_t l = len; l >= 8; l /= 2)
      k.forward_level(a + base, block, l, f, roots + base / (2 * l));
    k.forward_low(a + base, block, f, roots, base);
  }
}

void InverseTransform(std::uint32_t* a, std::size_t size, const Field& f,
                      const std::uint32_t* roots, const Kernels& kernels) {
  if (size < 2) return;
  const Kernels& k = size >= kernels.min_size ? kernels : PortableKernels();
  const std::size_t block = std::min(size, kCacheBlock);
  for (std::size_t base = 0; base < size; base += block) {
    if (block < 16) {
      for (std::size_t l = 1; 2 * l <= block; l *= 2)
        k.inverse_level(a + base, block, l, f, roots + base / (2 * l));
      continue;
    }
    k.inverse_low(a + base, block, f, roots, base);
    for (std::size_t l = 8; 2 * l <= block; l *= 2)
      k.inverse_level(a + base, block, l, f, roots + base / (2 * l));
  }
  for (std::size_t len = block; len < size; len *= 2) k.inverse_level(a, size, len, f, roots);
}

}  // namespace poly::zmod32
