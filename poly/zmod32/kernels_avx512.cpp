// The transforms' kernels in AVX-512, sixteen values per instruction: where the processor runs
// 512-bit multiplications at the rate of 256-bit ones, twice the butterflies per cycle of the
// AVX2 set. This is the only unit built with the AVX-512 flags, and its table is handed out only
// where the processor has them. Its pointwise and Garner kernels are the AVX2 set's (a small
// share of a product's time); its transforms end with four low levels in one pass, not three, as
// a vector holds sixteen values.
//
// As in kernels_avx2.cpp (see there for the GCC 12 fault), every kernel is reached only through
// the table, and no function here that stores to memory calls another one: the helpers compute
// values or are always inlined.
#include <immintrin.h>

#include <array>

#include "poly/zmod32/kernels.h"
#include "poly/zmod32/level_groups.h"

namespace poly::zmod32 {
namespace {

struct VecField {
  __m512i p, p_inv;
};

inline VecField Broadcast(const Field& f) {
  return {_mm512_set1_epi32(static_cast<int>(f.p)), _mm512_set1_epi32(static_cast<int>(f.p_inv))};
}

// Values below 2^31, so unsigned minimum picks the reduced one of s and s - p.
inline __m512i AddV(__m512i a, __m512i b, const VecField& f) {
  const __m512i s = _mm512_add_epi32(a, b);
  return _mm512_min_epu32(s, _mm512_sub_epi32(s, f.p));
}
inline __m512i SubV(__m512i a, __m512i b, const VecField& f) {
  const __m512i d = _mm512_sub_epi32(a, b);
  return _mm512_min_epu32(d, _mm512_add_epi32(d, f.p));
}
// Montgomery's product as in the AVX2 set: the 64-bit difference a*w - m*p is exactly its high
// half times 2^32, that half in (-p, p), then moved into [0, p). wo and wpo are the odd lanes'
// factors (w and wp shifted down, or w and wp themselves where every lane holds the same root).
[[gnu::always_inline]] inline __m512i MontMul(__m512i a, __m512i w, __m512i wp, __m512i wo,
                                              __m512i wpo, const VecField& f) {
  const __m512i a_odd = _mm512_srli_epi64(a, 32);
  const __m512i me = _mm512_mul_epu32(a, wp);
  const __m512i mo = _mm512_mul_epu32(a_odd, wpo);
  const __m512i de = _mm512_sub_epi64(_mm512_mul_epu32(a, w), _mm512_mul_epu32(me, f.p));
  const __m512i dodd = _mm512_sub_epi64(_mm512_mul_epu32(a_odd, wo), _mm512_mul_epu32(mo, f.p));
  // The even lanes' high halves moved down into dodd's even lanes, in one masked shuffle.
  const __m512i r = _mm512_mask_shuffle_epi32(dodd, 0x5555, de, _MM_PERM_DDBB);
  return _mm512_min_epu32(r, _mm512_add_epi32(r, f.p));
}
inline __m512i Load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
inline void Store(std::uint32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
inline __m512i Splat(std::uint32_t value) { return _mm512_set1_epi32(static_cast<int>(value)); }

struct SplatRoot {
  __m512i w, wp;
};
inline SplatRoot SplatOf(std::uint32_t root, const Field& field) {
  return {Splat(root), Splat(root * field.p_inv)};
}
[[gnu::always_inline]] inline void ForwardButterfly(__m512i& u, __m512i& v, __m512i w, __m512i wp,
                                                    __m512i wo, __m512i wpo, const VecField& f) {
  const __m512i t = MontMul(v, w, wp, wo, wpo, f);
  v = SubV(u, t, f);
  u = AddV(u, t, f);
}
[[gnu::always_inline]] inline void InverseButterfly(__m512i& u, __m512i& v, __m512i w, __m512i wp,
                                                    __m512i wo, __m512i wpo, const VecField& f) {
  const __m512i d = SubV(u, v, f);
  u = AddV(u, v, f);
  v = MontMul(d, w, wp, wo, wpo, f);
}

// The vector operations the groups of levels are written in (level_groups.h).
struct Avx512 {
  static constexpr std::size_t kLanes = 16;
  using Vec = __m512i;
  using VecField = zmod32::VecField;
  using Root = SplatRoot;
  [[gnu::always_inline]] static VecField Broadcast(const Field& f) { return zmod32::Broadcast(f); }
  [[gnu::always_inline]] static Root SplatOf(std::uint32_t root, const Field& f) {
    return zmod32::SplatOf(root, f);
  }
  [[gnu::always_inline]] static Vec Load(const std::uint32_t* p) { return zmod32::Load(p); }
  [[gnu::always_inline]] static void Store(std::uint32_t* p, Vec v) { zmod32::Store(p, v); }
  [[gnu::always_inline]] static void ForwardButterfly(Vec& u, Vec& v, const Root& r,
                                                      const VecField& f) {
    zmod32::ForwardButterfly(u, v, r.w, r.wp, r.w, r.wp, f);
  }
  [[gnu::always_inline]] static void InverseButterfly(Vec& u, Vec& v, const Root& r,
                                                      const VecField& f) {
    zmod32::InverseButterfly(u, v, r.w, r.wp, r.w, r.wp, f);
  }
};

// The four lowest levels (len 8, 4, 2, 1) on 32 values at a time, held in two vectors. At the
// level of len l, butterfly t (t < 16) of the 32 values pairs positions Low(l, t) and
// Low(l, t) + l, and takes the root of its block, t / l. Each level gathers its pairs' u values
// into one vector and their v values into another, lane t for butterfly t, with one two-vector
// permutation each, read straight from where the previous level left them (Where).
constexpr int Low(int l, int t) { return t / l * 2 * l + t % l; }
// The lane of position m (m < 32) after the level of len l: lane t of its u vector, or lane 16 + t
// of the two vectors taken together, for its v vector.
constexpr int Where(int l, int m) {
  const int i = m % (2 * l);
  return i < l ? m / (2 * l) * l + i : 16 + m / (2 * l) * l + i - l;
}

using Lanes = std::array<int, 16>;
// The lanes that gather the u values (v: shift l) of level `to` from the vectors left by level
// `from` (0: the two vectors of the values in their natural order).
constexpr Lanes Gather(int from, int to, int shift) {
  Lanes lanes{};
  for (int t = 0; t < 16; ++t) {
    const int m = Low(to, t) + shift;
    lanes[t] = from == 0 ? m : Where(from, m);
  }
  return lanes;
}
// The lanes that put positions [half, half + 16) back in natural order after level `from`.
constexpr Lanes Natural(int from, int half) {
  Lanes lanes{};
  for (int m = 0; m < 16; ++m) lanes[m] = Where(from, half + m);
  return lanes;
}
constexpr Lanes RootLanes(int l) {
  Lanes lanes{};
  for (int t = 0; t < 16; ++t) lanes[t] = t / l;
  return lanes;
}

inline __m512i LanesOf(const Lanes& lanes) { return _mm512_loadu_si512(lanes.data()); }

// The per-lane roots of level l for the 32 values from group g: 16 / l roots of the table from
// the part's first block, loaded under a mask (the tables are padded by 8 entries only), each
// lane given its block's; times `scale` where the level lies past the kept table.
struct LaneRoot {
  __m512i w, wp;
};
[[gnu::always_inline]] inline LaneRoot LowLaneRoots(const std::uint32_t* roots, int l,
                                                    std::uint32_t scale, __m512i lanes,
                                                    const Field& field, const VecField& f) {
  const auto mask = static_cast<__mmask16>((1u << (16 / l)) - 1);
  __m512i w = _mm512_permutexvar_epi32(lanes, _mm512_maskz_loadu_epi32(mask, roots));
  if (scale != 0) {
    const __m512i s = Splat(scale);
    const __m512i sp = Splat(scale * field.p_inv);
    w = MontMul(w, s, sp, s, sp, f);
  }
  return {w, _mm512_mullo_epi32(w, f.p_inv)};
}

struct LowPlan {
  __m512i u8, v8, u4, v4, u2, v2, u1, v1, lo, hi;
  __m512i r8, r4, r2, r1;
};

// Forward: levels 8, 4, 2, 1; inverse: 1, 2, 4, 8, each gathering from the one before.
template <bool kInverse>
[[gnu::always_inline]] inline LowPlan PlanOf() {
  if constexpr (kInverse) {
    return {LanesOf(Gather(4, 8, 0)), LanesOf(Gather(4, 8, 8)), LanesOf(Gather(2, 4, 0)),
            LanesOf(Gather(2, 4, 4)), LanesOf(Gather(1, 2, 0)), LanesOf(Gather(1, 2, 2)),
            LanesOf(Gather(0, 1, 0)), LanesOf(Gather(0, 1, 1)), LanesOf(Natural(8, 0)),
            LanesOf(Natural(8, 16)),  LanesOf(RootLanes(8)),    LanesOf(RootLanes(4)),
            LanesOf(RootLanes(2)),    LanesOf(RootLanes(1))};
  } else {
    return {LanesOf(Gather(0, 8, 0)), LanesOf(Gather(0, 8, 8)), LanesOf(Gather(8, 4, 0)),
            LanesOf(Gather(8, 4, 4)), LanesOf(Gather(4, 2, 0)), LanesOf(Gather(4, 2, 2)),
            LanesOf(Gather(2, 1, 0)), LanesOf(Gather(2, 1, 1)), LanesOf(Natural(1, 0)),
            LanesOf(Natural(1, 16)),  LanesOf(RootLanes(8)),    LanesOf(RootLanes(4)),
            LanesOf(RootLanes(2)),    LanesOf(RootLanes(1))};
  }
}

// One of the low levels on the 32 values held in x and y: their pairs gathered into one vector
// of u values and one of v values by the level's lanes, the level's butterflies with the roots of
// its lanes' blocks, the two vectors then left in x and y for the next level to gather from.
template <bool kInverse>
[[gnu::always_inline]] inline void LowLevel(__m512i& x, __m512i& y, __m512i uLanes, __m512i vLanes,
                                            const std::uint32_t* roots, int l, std::uint32_t scale,
                                            __m512i rootLanes, const Field& field,
                                            const VecField& f) {
  __m512i u = _mm512_permutex2var_epi32(x, uLanes, y);
  __m512i v = _mm512_permutex2var_epi32(x, vLanes, y);
  const LaneRoot r = LowLaneRoots(roots, l, scale, rootLanes, field, f);
  const __m512i wo = _mm512_srli_epi64(r.w, 32);
  const __m512i wpo = _mm512_srli_epi64(r.wp, 32);
  if constexpr (kInverse)
    InverseButterfly(u, v, r.w, r.wp, wo, wpo, f);
  else
    ForwardButterfly(u, v, r.w, r.wp, wo, wpo, f);
  x = u;
  y = v;
}

void ForwardLow(std::uint32_t* a, std::size_t size, const Field& field, const LowRoots& roots) {
  const VecField f = Broadcast(field);
  const LowPlan plan = PlanOf<false>();
  for (std::size_t g = 0; 32 * g < size; ++g) {
    __m512i x = Load(a + 32 * g);
    __m512i y = Load(a + 32 * g + 16);
    // len 8: 2 blocks of the 32 values, len 4: 4, len 2: 8, len 1: 16.
    LowLevel<false>(x, y, plan.u8, plan.v8, roots.len8 + 2 * g, 8, 0, plan.r8, field, f);
    LowLevel<false>(x, y, plan.u4, plan.v4, roots.len4 + 4 * g, 4, 0, plan.r4, field, f);
    LowLevel<false>(x, y, plan.u2, plan.v2, roots.len2 + 8 * g, 2, roots.scale2, plan.r2, field, f);
    LowLevel<false>(x, y, plan.u1, plan.v1, roots.len1 + 16 * g, 1, roots.scale1, plan.r1, field,
                    f);
    Store(a + 32 * g, _mm512_permutex2var_epi32(x, plan.lo, y));
    Store(a + 32 * g + 16, _mm512_permutex2var_epi32(x, plan.hi, y));
  }
}

void InverseLow(std::uint32_t* a, std::size_t size, const Field& field, const LowRoots& roots) {
  const VecField f = Broadcast(field);
  const LowPlan plan = PlanOf<true>();
  for (std::size_t g = 0; 32 * g < size; ++g) {
    __m512i x = Load(a + 32 * g);
    __m512i y = Load(a + 32 * g + 16);
    LowLevel<true>(x, y, plan.u1, plan.v1, roots.len1 + 16 * g, 1, roots.scale1, plan.r1, field, f);
    LowLevel<true>(x, y, plan.u2, plan.v2, roots.len2 + 8 * g, 2, roots.scale2, plan.r2, field, f);
    LowLevel<true>(x, y, plan.u4, plan.v4, roots.len4 + 4 * g, 4, 0, plan.r4, field, f);
    LowLevel<true>(x, y, plan.u8, plan.v8, roots.len8 + 2 * g, 8, 0, plan.r8, field, f);
    Store(a + 32 * g, _mm512_permutex2var_epi32(x, plan.lo, y));
    Store(a + 32 * g + 16, _mm512_permutex2var_epi32(x, plan.hi, y));
  }
}

}  // namespace

const Kernels& Avx512KernelTable() {
  // The pointwise and Garner kernels are the AVX2 set's: every processor with AVX-512 has AVX2.
  static const Kernels table = [] {
    Kernels k = Avx2KernelTable();
    k.forward_levels = level_groups::ForwardLevels<Avx512>;
    k.inverse_levels = level_groups::InverseLevels<Avx512>;
    k.forward_low = ForwardLow;
    k.inverse_low = InverseLow;
    k.low_levels = 4;
    k.min_size = 32;
    return k;
  }();
  return table;
}

}  // namespace poly::zmod32
