/*
 * Chooses the table of kernels at run time. The build decides which vector sets exist, the
 * processor whether they may run, and the set last asked for which is taken, with the portable one
 * as the fallback. The choice is read anew on each ActiveKernels call.
 */
#include "poly/zmod32/kernels.h"

#include <atomic>

#include "poly/zmod32/zmod32.h"

namespace poly::zmod32 {
namespace {

std::atomic<KernelSet> chosen{KernelSet::kWidest};

}  // namespace

const Kernels* Avx2Kernels() {
#ifdef POLYCALC_AVX2_KERNELS
  // Probed on the first call and kept.
  static const bool has = __builtin_cpu_supports("avx2");
  return has ? &Avx2KernelTable() : nullptr;
#else
  return nullptr;
#endif
}

const Kernels* Avx512Kernels() {
#ifdef POLYCALC_AVX512_KERNELS
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
  return has ? &Avx512KernelTable() : nullptr;
#else
  return nullptr;
#endif
}

namespace {

const Kernels* KernelsOf(KernelSet set) {
  switch (set) {
    case KernelSet::kWidest: {
      const Kernels* wide = Avx512Kernels();
      return wide != nullptr ? wide : Avx2Kernels();
    }
    case KernelSet::kAvx2:
      return Avx2Kernels();
    case KernelSet::kPortable:
      break;
  }
  return &PortableKernels();
}

}  // namespace

const Kernels& ActiveKernels() {
  const Kernels* set = KernelsOf(chosen.load(std::memory_order_relaxed));
  return set != nullptr ? *set : PortableKernels();
}

void UseKernels(KernelSet set) { chosen.store(set); }
// False for kWidest where no vector set is available, though ActiveKernels still works there, on
// the portable set.
bool KernelSetAvailable(KernelSet set) { return KernelsOf(set) != nullptr; }
void UsePortableKernels(bool portable) {
  UseKernels(portable ? KernelSet::kPortable : KernelSet::kWidest);
}
bool VectorKernelsAvailable() { return Avx2Kernels() != nullptr; }

}  // namespace poly::zmod32
