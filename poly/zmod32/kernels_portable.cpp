// The kernels in plain C++, for every processor; the vector kernels must agree with them bit for
// bit.
//
// The forward transform is Cooley-Tukey from natural order to bit-reversed order: at the level of
// m blocks, block k holds a residue modulo x^(2len) - r[k]^2 and its butterflies (u + r[k]v,
// u - r[k]v) split it modulo x^len -+ r[k]. The table r[k] = w_(2m)^bitrev_m(k) serves every
// level and every size as a prefix. The inverse undoes each level with Gentleman-Sande
// butterflies (u + v, (u - v)/r[k]), from bit-reversed order back to natural order, up to a factor
// 2 per level that the pointwise step removes.
#include "poly/zmod32/garner.h"
#include "poly/zmod32/kernels.h"

namespace poly::zmod32 {
namespace {

void ForwardSpan(std::uint32_t* x, std::uint32_t* y, std::size_t count, std::uint32_t w,
                 const Field& f) {
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint32_t u = x[j];
    const std::uint32_t v = f.Mul(y[j], w);
    x[j] = f.Add(u, v);
    y[j] = f.Sub(u, v);
  }
}

void InverseSpan(std::uint32_t* x, std::uint32_t* y, std::size_t count, std::uint32_t w,
                 const Field& f) {
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint32_t u = x[j];
    const std::uint32_t v = y[j];
    x[j] = f.Add(u, v);
    y[j] = f.Mul(f.Sub(u, v), w);
  }
}

void ForwardLevel(std::uint32_t* a, std::size_t size, std::size_t len, const Field& f,
                  const std::uint32_t* roots) {
  for (std::size_t base = 0, k = 0; base < size; base += 2 * len, ++k)
    ForwardSpan(a + base, a + base + len, len, roots[k], f);
}

void InverseLevel(std::uint32_t* a, std::size_t size, std::size_t len, const Field& f,
                  const std::uint32_t* roots) {
  for (std::size_t base = 0, k = 0; base < size; base += 2 * len, ++k)
    InverseSpan(a + base, a + base + len, len, roots[k], f);
}

// Within a part that starts at value `base` of the whole, the blocks of the level of len l are
// numbered from base / (2l).
void ForwardLow(std::uint32_t* a, std::size_t size, const Field& f, const std::uint32_t* roots,
                std::size_t base) {
  for (std::size_t l = 4; l >= 1; l /= 2) ForwardLevel(a, size, l, f, roots + base / (2 * l));
}

void InverseLow(std::uint32_t* a, std::size_t size, const Field& f, const std::uint32_t* roots,
                std::size_t base) {
  for (std::size_t l = 1; l <= 4; l *= 2) InverseLevel(a, size, l, f, roots + base / (2 * l));
}

void ScaledProduct(std::uint32_t* x, const std::uint32_t* y, std::size_t size, std::uint32_t scale,
                   const Field& f) {
  for (std::size_t k = 0; k < size; ++k) x[k] = f.Mul(f.Mul(x[k], y[k]), scale);
}

void Reduce(const std::uint32_t* a, std::size_t n, std::uint32_t* out, const Field& f) {
  for (std::size_t k = 0; k < n; ++k) out[k] = f.Reduce(a[k]);
}

void GarnerAdd(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
               std::size_t n, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] += GarnerOne(r0[i], r1[i], r2[i]);
}

void GarnerStore(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
                 std::size_t n, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = GarnerOne(r0[i], r1[i], r2[i]);
}

constexpr Kernels kPortable = {
    ForwardLevel,  ForwardSpan, InverseLevel, InverseSpan, ForwardLow, InverseLow,
    ScaledProduct, Reduce,      GarnerAdd,    GarnerStore, 16};

}  // namespace

const Kernels& PortableKernels() { return kPortable; }

}  // namespace poly::zmod32
