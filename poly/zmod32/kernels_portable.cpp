// The kernels in plain C++, for every processor; the vector kernels must agree with them bit for
// bit.
//
// The forward transform is Cooley-Tukey from natural order to bit-reversed order: at the level of
// m blocks, block k holds a residue modulo x^(2len) - r[k]^2 and its butterflies (u + r[k]v,
// u - r[k]v) split it modulo x^len -+ r[k]. The table r[k] = w_(2m)^bitrev_m(k) serves every
// level and every size as a prefix. The inverse runs Gentleman-Sande butterflies (u + v,
// (u - v)s[k]), from bit-reversed order back to natural order: with s[k] = 1/r[k] they undo the
// forward levels up to a factor 2 per level, which the pointwise step removes. Given the forward
// table itself, they undo the transform made with the inverse root of unity instead (see
// roots.h for why that is the one used).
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

// One level of a group on the columns [begin, end) of one block k: the level of the group's
// level index s (0 the highest, of len len), whose sub-blocks of 2 (len >> s) values take the
// roots from k << s on.
template <void (*Span)(std::uint32_t*, std::uint32_t*, std::size_t, std::uint32_t, const Field&)>
void GroupLevel(std::uint32_t* block, std::size_t len, unsigned levels, unsigned s, std::size_t k,
                std::size_t begin, std::size_t end, const Field& f, const std::uint32_t* roots) {
  const std::size_t columns = len >> (levels - 1);
  const std::size_t d = len >> s;
  for (std::size_t g = 0; g < (std::size_t{1} << s); ++g) {
    const std::uint32_t w = roots[(k << s) + g];
    for (std::size_t row = 0; row < d; row += columns) {
      std::uint32_t* x = block + 2 * d * g + row + begin;
      Span(x, x + d, end - begin, w, f);
    }
  }
}

void ForwardLevels(std::uint32_t* a, std::size_t len, unsigned levels, std::size_t blocks,
                   std::size_t first, std::size_t begin, std::size_t end, const Field& f,
                   const std::uint32_t* roots) {
  for (std::size_t b = 0; b < blocks; ++b)
    for (unsigned s = 0; s < levels; ++s)
      GroupLevel<ForwardSpan>(a + 2 * len * b, len, levels, s, first + b, begin, end, f, roots);
}

void InverseLevels(std::uint32_t* a, std::size_t len, unsigned levels, std::size_t blocks,
                   std::size_t first, std::size_t begin, std::size_t end, const Field& f,
                   const std::uint32_t* roots) {
  for (std::size_t b = 0; b < blocks; ++b)
    for (unsigned s = levels; s-- > 0;)
      GroupLevel<InverseSpan>(a + 2 * len * b, len, levels, s, first + b, begin, end, f, roots);
}

// The root of block k at the level of len l, scaled where the level lies past the kept table.
std::uint32_t LowRoot(const LowRoots& roots, std::size_t l, std::size_t k, const Field& f) {
  if (l == 4) return roots.len4[k];
  const std::uint32_t r = l == 2 ? roots.len2[k] : roots.len1[k];
  const std::uint32_t scale = l == 2 ? roots.scale2 : roots.scale1;
  return scale == 0 ? r : f.Mul(r, scale);
}

void ForwardLow(std::uint32_t* a, std::size_t size, const Field& f, const LowRoots& roots) {
  for (std::size_t l = 4; l >= 1; l /= 2) {
    for (std::size_t base = 0, k = 0; base < size; base += 2 * l, ++k)
      ForwardSpan(a + base, a + base + l, l, LowRoot(roots, l, k, f), f);
  }
}

void InverseLow(std::uint32_t* a, std::size_t size, const Field& f, const LowRoots& roots) {
  for (std::size_t l = 1; l <= 4; l *= 2) {
    for (std::size_t base = 0, k = 0; base < size; base += 2 * l, ++k)
      InverseSpan(a + base, a + base + l, l, LowRoot(roots, l, k, f), f);
  }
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

constexpr Kernels kPortable = {ForwardLevels, InverseLevels, ForwardLow,  InverseLow, ScaledProduct,
                               Reduce,        GarnerAdd,     GarnerStore, 3,          16};

}  // namespace

const Kernels& PortableKernels() { return kPortable; }

}  // namespace poly::zmod32
