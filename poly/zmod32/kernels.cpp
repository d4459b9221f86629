#include "poly/zmod32/kernels.h"

#include <atomic>

#include "poly/zmod32/zmod32.h"

namespace poly::zmod32 {
namespace {

std::atomic<bool> portable_only{false};

}  // namespace

const Kernels* Avx2Kernels() {
#ifdef POLYCALC_AVX2_KERNELS
  static const bool has = __builtin_cpu_supports("avx2");
  return has ? &Avx2KernelTable() : nullptr;
#else
  return nullptr;
#endif
}

const Kernels& ActiveKernels() {
  const Kernels* vector = Avx2Kernels();
  return vector != nullptr && !portable_only.load(std::memory_order_relaxed) ? *vector
                                                                             : PortableKernels();
}

void UsePortableKernels(bool portable) { portable_only.store(portable); }
bool VectorKernelsAvailable() { return Avx2Kernels() != nullptr; }

}  // namespace poly::zmod32
