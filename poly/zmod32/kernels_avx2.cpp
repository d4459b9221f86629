// The kernels in AVX2, eight values per instruction. This is the only unit built with the AVX2
// flags; nothing outside it runs an AVX2 instruction unless the processor has them, as the table
// is handed out only then.
//
// Every kernel here is reached only through the table of kernels, never by a direct call: GCC 12
// (12.2, -O2 and above) deletes direct calls to ForwardLow as if it had no effect. Its induction
// variable optimisation rewrites the three root loads roots + base/8 + 2g, roots + base/4 + 4g and
// roots + base/2 + 8g as target memory references whose base is the constant 0 (the pointer moves
// into the index); the late pure/const discovery takes an access with base 0 for a null
// dereference, stops scanning the block there ("NULL memory access; terminating BB" in
// -fdump-tree-local-pure-const2), misses the two stores after it and declares the function pure;
// dead code elimination in the caller then removes the call. The stores themselves stay in the
// kernel's own code. A self-contained reproducer (about 130 lines: a copy of ForwardLow and its
// helpers, called from a loop) is in poly/zmod32/gcc12_pure_const.md; it prints "broken" with
// g++ 12.2 -O2 and "ok" with -O1, with -fno-ipa-pure-const -fno-ipa-modref, and with clang 14.
// A call through a function pointer chosen at run time carries no such summary, so the fault
// cannot reach it; for the same reason no function here that stores to memory calls another one
// (the helpers only compute values, or are always inlined).
#include <immintrin.h>

#include "poly/zmod32/garner.h"
#include "poly/zmod32/kernels.h"
#include "poly/zmod32/level_groups.h"

namespace poly::zmod32 {
namespace {

struct VecField {
  __m256i p, p_inv;
};

inline VecField Broadcast(const Field& f) {
  return {_mm256_set1_epi32(static_cast<int>(f.p)), _mm256_set1_epi32(static_cast<int>(f.p_inv))};
}

// Values below 2^31, so unsigned minimum picks the reduced one of s and s - p.
inline __m256i AddV(__m256i a, __m256i b, const VecField& f) {
  const __m256i s = _mm256_add_epi32(a, b);
  return _mm256_min_epu32(s, _mm256_sub_epi32(s, f.p));
}
inline __m256i SubV(__m256i a, __m256i b, const VecField& f) {
  const __m256i d = _mm256_sub_epi32(a, b);
  return _mm256_min_epu32(d, _mm256_add_epi32(d, f.p));
}
// Montgomery's product of a (any 32-bit value) and w (below p), given w*p^-1 modulo 2^32 as wp,
// the odd lanes' factors given apart (wo, wpo: w and wp shifted down to the even lanes' places,
// or w and wp themselves where every lane holds the same root). With m = a*wp modulo 2^32, m*p
// and a*w agree in their low halves, so the 64-bit difference a*w - m*p is exactly its high half
// times 2^32: that high half, in (-p, p), is the product, with no shift of the products before the
// subtraction; adding p where it is negative (the unsigned minimum) leaves it in [0, p).
[[gnu::always_inline]] inline __m256i MontMul(__m256i a, __m256i w, __m256i wp, __m256i wo,
                                              __m256i wpo, const VecField& f) {
  const __m256i a_odd = _mm256_srli_epi64(a, 32);
  const __m256i me = _mm256_mul_epu32(a, wp);
  const __m256i mo = _mm256_mul_epu32(a_odd, wpo);
  const __m256i de = _mm256_sub_epi64(_mm256_mul_epu32(a, w), _mm256_mul_epu32(me, f.p));
  const __m256i dodd = _mm256_sub_epi64(_mm256_mul_epu32(a_odd, wo), _mm256_mul_epu32(mo, f.p));
  const __m256i r = _mm256_blend_epi32(_mm256_srli_epi64(de, 32), dodd, 0xAA);
  return _mm256_min_epu32(r, _mm256_add_epi32(r, f.p));
}
// a*w with w and w*p^-1 given, w the same in every lane or one per lane.
[[gnu::always_inline]] inline __m256i MulPre(__m256i a, __m256i w, __m256i w_pinv,
                                             const VecField& f) {
  return MontMul(a, w, w_pinv, _mm256_srli_epi64(w, 32), _mm256_srli_epi64(w_pinv, 32), f);
}
[[gnu::always_inline]] inline __m256i MulV(__m256i a, __m256i b, const VecField& f) {
  return MulPre(a, b, _mm256_mullo_epi32(b, f.p_inv), f);
}

// The butterflies on eight pairs, values only: the kernels below each keep their own loops and
// stores (see above).
struct Pair {
  __m256i x, y;
};
inline __m256i Load(const std::uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(std::uint32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m256i Splat(std::uint32_t value) { return _mm256_set1_epi32(static_cast<int>(value)); }

// The vector operations the groups of levels are written in (level_groups.h). A root the same in
// every lane comes with its product by p^-1: the odd lanes need no shifted copy.
struct Avx2 {
  static constexpr std::size_t kLanes = 8;
  using Vec = __m256i;
  using VecField = zmod32::VecField;
  struct Root {
    __m256i w, wp;
  };
  [[gnu::always_inline]] static VecField Broadcast(const Field& f) { return zmod32::Broadcast(f); }
  [[gnu::always_inline]] static Vec Load(const std::uint32_t* p) { return zmod32::Load(p); }
  [[gnu::always_inline]] static void Store(std::uint32_t* p, Vec v) { zmod32::Store(p, v); }
  [[gnu::always_inline]] static Root SplatOf(std::uint32_t root, const Field& field) {
    return {Splat(root), Splat(root * field.p_inv)};
  }
  [[gnu::always_inline]] static void ForwardButterfly(Vec& u, Vec& v, const Root& r,
                                                      const VecField& f) {
    const __m256i t = MontMul(v, r.w, r.wp, r.w, r.wp, f);
    v = SubV(u, t, f);
    u = AddV(u, t, f);
  }
  [[gnu::always_inline]] static void InverseButterfly(Vec& u, Vec& v, const Root& r,
                                                      const VecField& f) {
    const __m256i d = SubV(u, v, f);
    u = AddV(u, v, f);
    v = MontMul(d, r.w, r.wp, r.w, r.wp, f);
  }
};

// Per-lane twiddles for the three lowest levels, where one vector spans several blocks: r[first
// + lane index] permuted to the lanes' blocks, with their products by p^-1.
inline Pair LaneRoots(const std::uint32_t* roots, __m256i index, const Field& field) {
  const __m256i w = _mm256_permutevar8x32_epi32(Load(roots), index);
  return {w, _mm256_mullo_epi32(w, Splat(field.p_inv))};
}
// The same, each root times the factor held by `scale` (a factor and its product by p^-1), where
// the level lies past the kept table; scaled says whether it does.
struct Scale {
  bool scaled;
  __m256i w, wp;
};
inline Scale ScaleOf(std::uint32_t factor, const Field& field) {
  return {factor != 0, Splat(factor), Splat(factor * field.p_inv)};
}
inline Pair ScaledLaneRoots(const std::uint32_t* roots, __m256i index, const Scale& scale,
                            const Field& field, const VecField& f) {
  __m256i w = _mm256_permutevar8x32_epi32(Load(roots), index);
  if (scale.scaled) w = MulPre(w, scale.w, scale.wp, f);
  return {w, _mm256_mullo_epi32(w, Splat(field.p_inv))};
}

// What both low kernels hold through their loop: the field, the lanes' blocks at len 4, 2 and 1
// (which root of the part each lane takes), and the factors of the levels past the kept table.
struct LowConstants {
  VecField f;
  __m256i idx4, idx2, idx1;
  Scale scale2, scale1;
};
[[gnu::always_inline]] inline LowConstants LowConstantsOf(const Field& field,
                                                          const LowRoots& roots) {
  return {Broadcast(field),
          _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1),
          _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3),
          _mm256_setr_epi32(0, 2, 1, 3, 4, 6, 5, 7),
          ScaleOf(roots.scale2, field),
          ScaleOf(roots.scale1, field)};
}

// The levels len = 4, 2, 1 on 16 values (two blocks of 8) at a time. The values are regrouped
// so that each butterfly pairs a lane of one vector with the same lane of another.
void ForwardLow(std::uint32_t* a, std::size_t size, const Field& field, const LowRoots& roots) {
  const auto [f, idx4, idx2, idx1, scale2, scale1] = LowConstantsOf(field, roots);
  // At len = 4 a block spans 8 values, at len = 2 four, at len = 1 two, so the 16 values of
  // group g start at the part's blocks 2g, 4g and 8g. The root loads read 8 entries; the tables
  // are padded for the last group.
  for (std::size_t g = 0; 16 * g < size; ++g) {
    __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g));
    __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g + 8));
    Pair lane;
    // len 4: u = [A0-3 | B0-3], v = [A4-7 | B4-7].
    __m256i u = _mm256_permute2x128_si256(A, B, 0x20);
    __m256i v = _mm256_permute2x128_si256(A, B, 0x31);
    lane = LaneRoots(roots.len4 + 2 * g, idx4, field);
    v = MulPre(v, lane.x, lane.y, f);
    __m256i s = AddV(u, v, f);
    __m256i d = SubV(u, v, f);
    // len 2: u = [A0 A1 A4 A5 | B0 B1 B4 B5], v = [A2 A3 A6 A7 | B2 B3 B6 B7].
    u = _mm256_unpacklo_epi64(s, d);
    v = _mm256_unpackhi_epi64(s, d);
    lane = ScaledLaneRoots(roots.len2 + 4 * g, idx2, scale2, field, f);
    v = MulPre(v, lane.x, lane.y, f);
    s = AddV(u, v, f);
    d = SubV(u, v, f);
    // len 1: u = [A0 A4 A2 A6 | B0 B4 B2 B6], v = [A1 A5 A3 A7 | B1 B5 B3 B7].
    u = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(s), _mm256_castsi256_ps(d), 0x88));
    v = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(s), _mm256_castsi256_ps(d), 0xDD));
    lane = ScaledLaneRoots(roots.len1 + 8 * g, idx1, scale1, field, f);
    v = MulPre(v, lane.x, lane.y, f);
    s = AddV(u, v, f);
    d = SubV(u, v, f);
    // Back to natural positions.
    u = _mm256_unpacklo_epi32(s, d);  // [A0 A1 A4 A5 | B0 B1 B4 B5]
    v = _mm256_unpackhi_epi32(s, d);  // [A2 A3 A6 A7 | B2 B3 B6 B7]
    s = _mm256_unpacklo_epi64(u, v);  // [A0-3 | B0-3]
    d = _mm256_unpackhi_epi64(u, v);  // [A4-7 | B4-7]
    A = _mm256_permute2x128_si256(s, d, 0x20);
    B = _mm256_permute2x128_si256(s, d, 0x31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 16 * g), A);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 16 * g + 8), B);
  }
}

void InverseLow(std::uint32_t* a, std::size_t size, const Field& field, const LowRoots& roots) {
  const auto [f, idx4, idx2, idx1, scale2, scale1] = LowConstantsOf(field, roots);
  for (std::size_t g = 0; 16 * g < size; ++g) {
    const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g));
    const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g + 8));
    Pair lane;
    __m256i s = _mm256_permute2x128_si256(A, B, 0x20);  // [A0-3 | B0-3]
    __m256i d = _mm256_permute2x128_si256(A, B, 0x31);  // [A4-7 | B4-7]
    __m256i u = _mm256_unpacklo_epi64(s, d);            // [A0 A1 A4 A5 | ...]
    __m256i v = _mm256_unpackhi_epi64(s, d);            // [A2 A3 A6 A7 | ...]
    // len 1: pairs (A0, A1), ...: u = [A0 A4 A2 A6 | ...], v = [A1 A5 A3 A7 | ...].
    s = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(u), _mm256_castsi256_ps(v), 0x88));
    d = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(u), _mm256_castsi256_ps(v), 0xDD));
    lane = ScaledLaneRoots(roots.len1 + 8 * g, idx1, scale1, field, f);
    u = AddV(s, d, f);
    v = MulPre(SubV(s, d, f), lane.x, lane.y, f);
    // len 2: u = [A0 A1 A4 A5 | ...], v = [A2 A3 A6 A7 | ...].
    s = _mm256_unpacklo_epi32(u, v);
    d = _mm256_unpackhi_epi32(u, v);
    lane = ScaledLaneRoots(roots.len2 + 4 * g, idx2, scale2, field, f);
    u = AddV(s, d, f);
    v = MulPre(SubV(s, d, f), lane.x, lane.y, f);
    // len 4: u = [A0-3 | B0-3], v = [A4-7 | B4-7].
    s = _mm256_unpacklo_epi64(u, v);
    d = _mm256_unpackhi_epi64(u, v);
    lane = LaneRoots(roots.len4 + 2 * g, idx4, field);
    u = AddV(s, d, f);
    v = MulPre(SubV(s, d, f), lane.x, lane.y, f);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 16 * g),
                        _mm256_permute2x128_si256(u, v, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 16 * g + 8),
                        _mm256_permute2x128_si256(u, v, 0x31));
  }
}

void ScaledProduct(std::uint32_t* x, const std::uint32_t* y, std::size_t size, std::uint32_t scale,
                   const Field& field) {
  const VecField f = Broadcast(field);
  const __m256i c = _mm256_set1_epi32(static_cast<int>(scale));
  const __m256i cp = _mm256_set1_epi32(static_cast<int>(scale * field.p_inv));
  for (std::size_t i = 0; i < size; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), MulPre(MulV(a, b, f), c, cp, f));
  }
}

void Reduce(const std::uint32_t* a, std::size_t n, std::uint32_t* out, const Field& field) {
  const __m256i p = _mm256_set1_epi32(static_cast<int>(field.p));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    x = _mm256_min_epu32(x, _mm256_sub_epi32(x, p));
    x = _mm256_min_epu32(x, _mm256_sub_epi32(x, p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), x);
  }
  for (; i < n; ++i) out[i] = field.Reduce(a[i]);
}

// Garner's reconstruction of each coefficient from its three residues, modulo 2^32, added to out
// or stored there (kAdd false); each instance is a kernel of its own, with its own loop and stores.
template <bool kAdd>
void Garner(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
            std::size_t n, std::uint32_t* out) {
  const VecField f1 = Broadcast(kFields[1]);
  const VecField f2 = Broadcast(kFields[2]);
  const __m256i c1 = _mm256_set1_epi32(static_cast<int>(kGarner.inv_p0_mod_p1));
  const __m256i c1p = _mm256_set1_epi32(static_cast<int>(kGarner.inv_p0_mod_p1 * kFields[1].p_inv));
  const __m256i c2 = _mm256_set1_epi32(static_cast<int>(kGarner.p0_mod_p2));
  const __m256i c2p = _mm256_set1_epi32(static_cast<int>(kGarner.p0_mod_p2 * kFields[2].p_inv));
  const __m256i c3 = _mm256_set1_epi32(static_cast<int>(kGarner.inv_p0p1_mod_p2));
  const __m256i c3p =
      _mm256_set1_epi32(static_cast<int>(kGarner.inv_p0p1_mod_p2 * kFields[2].p_inv));
  const __m256i p0 = _mm256_set1_epi32(static_cast<int>(kGarner.p0));
  const __m256i p0p1 = _mm256_set1_epi32(static_cast<int>(kGarner.p0p1));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
    const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2 + i));
    // r0 < p0 < 2*p1: one subtraction reduces it modulo p1; r0 < p2 already.
    const __m256i a0_1 = _mm256_min_epu32(a0, _mm256_sub_epi32(a0, f1.p));
    const __m256i k1 = MulPre(SubV(a1, a0_1, f1), c1, c1p, f1);
    const __m256i t = AddV(a0, MulPre(k1, c2, c2p, f2), f2);
    const __m256i k2 = MulPre(SubV(a2, t, f2), c3, c3p, f2);
    __m256i x = _mm256_add_epi32(a0, _mm256_mullo_epi32(k1, p0));
    x = _mm256_add_epi32(x, _mm256_mullo_epi32(k2, p0p1));
    __m256i* dst = reinterpret_cast<__m256i*>(out + i);
    if constexpr (kAdd) x = _mm256_add_epi32(_mm256_loadu_si256(dst), x);
    _mm256_storeu_si256(dst, x);
  }
  for (; i < n; ++i) {
    const std::uint32_t x = GarnerOne(r0[i], r1[i], r2[i]);
    out[i] = kAdd ? out[i] + x : x;
  }
}

constexpr Kernels kAvx2 = {level_groups::ForwardLevels<Avx2>,
                           level_groups::InverseLevels<Avx2>,
                           ForwardLow,
                           InverseLow,
                           ScaledProduct,
                           Reduce,
                           Garner<true>,
                           Garner<false>,
                           3,
                           16};

}  // namespace

const Kernels& Avx2KernelTable() { return kAvx2; }

}  // namespace poly::zmod32
