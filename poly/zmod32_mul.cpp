#include "poly/zmod32_mul.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

namespace poly::zmod32 {
namespace {

// Three primes p = c*2^k + 1 below 2^31 with 2^25 dividing p-1, and a generator of each
// multiplicative group. Their product, about 2^92.6, exceeds n*(2^32-1)^2 for n <= 2^24, the
// largest exact coefficient of any product of at most 2^25 coefficients.
struct Prime {
  std::uint32_t p;
  std::uint32_t generator;
};
constexpr std::array<Prime, 3> kPrimes = {{{2013265921u, 31}, {1811939329u, 13}, {2113929217u, 5}}};

// Arithmetic modulo one prime on values in [0, p), multiplication in Montgomery's form with
// R = 2^32: Mul(a, b) = a*b/R.
struct Field {
  std::uint32_t p;
  std::uint32_t p_inv;  // p^-1 modulo 2^32
  std::uint32_t r2;     // R^2 modulo p

  explicit constexpr Field(std::uint32_t prime) : p(prime), p_inv(prime), r2(0) {
    for (int i = 0; i < 5; ++i) p_inv *= 2u - prime * p_inv;
    const std::uint64_t r = (std::uint64_t{1} << 32) % prime;
    r2 = static_cast<std::uint32_t>(r * r % prime);
  }
  std::uint32_t Mul(std::uint32_t a, std::uint32_t b) const {
    const std::uint64_t t = std::uint64_t{a} * b;
    const std::uint32_t m = static_cast<std::uint32_t>(t) * p_inv;
    const auto hi = static_cast<std::uint32_t>(t >> 32);
    const auto mp = static_cast<std::uint32_t>((std::uint64_t{m} * p) >> 32);
    return hi >= mp ? hi - mp : hi - mp + p;
  }
  std::uint32_t Add(std::uint32_t a, std::uint32_t b) const {
    const std::uint32_t s = a + b;
    return s >= p ? s - p : s;
  }
  std::uint32_t Sub(std::uint32_t a, std::uint32_t b) const { return a >= b ? a - b : a - b + p; }
  // Montgomery form of a (a < p): a*R.
  std::uint32_t ToMont(std::uint32_t a) const { return Mul(a, r2); }
  std::uint32_t Reduce(std::uint32_t a) const {
    // a < 2^32 < 3p, since p > 2^30.
    if (a >= p) a -= p;
    if (a >= p) a -= p;
    return a;
  }
  // base^e for base in Montgomery form; the result is in Montgomery form.
  std::uint32_t Pow(std::uint32_t base, std::uint64_t e) const {
    std::uint32_t result = ToMont(1);
    for (; e != 0; e >>= 1, base = Mul(base, base))
      if (e & 1u) result = Mul(result, base);
    return result;
  }
  std::uint32_t Inverse(std::uint32_t mont) const { return Pow(mont, p - 2); }
};

constexpr std::array<Field, 3> kFields = {Field(kPrimes[0].p), Field(kPrimes[1].p),
                                          Field(kPrimes[2].p)};

// Garner's constants for x = r0 + p0*k1 + p0*p1*k2 (all in Montgomery form where multiplied).
struct Garner {
  std::uint32_t inv_p0_mod_p1;    // mont
  std::uint32_t p0_mod_p2;        // mont
  std::uint32_t inv_p0p1_mod_p2;  // mont
  std::uint32_t p0;               // modulo 2^32
  std::uint32_t p0p1;             // modulo 2^32
};
Garner MakeGarner() {
  const Field& f1 = kFields[1];
  const Field& f2 = kFields[2];
  const std::uint32_t p0 = kPrimes[0].p;
  const std::uint32_t p1 = kPrimes[1].p;
  Garner g{};
  g.inv_p0_mod_p1 = f1.Inverse(f1.ToMont(p0 % p1));
  g.p0_mod_p2 = f2.ToMont(p0 % kPrimes[2].p);
  const std::uint32_t p0p1_mod_p2 =
      static_cast<std::uint32_t>(std::uint64_t{p0} * p1 % kPrimes[2].p);
  g.inv_p0p1_mod_p2 = f2.Inverse(f2.ToMont(p0p1_mod_p2));
  g.p0 = p0;
  g.p0p1 = p0 * p1;
  return g;
}
const Garner kGarner = MakeGarner();

// Blocks of this many values are transformed through all their lower levels at once, while
// they sit in the second-level cache.
constexpr std::size_t kCacheBlock = std::size_t{1} << 14;

std::atomic<bool> portable_only{false};

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
bool UseVector() { return HasAvx2() && !portable_only.load(std::memory_order_relaxed); }

// ---- Portable kernels -------------------------------------------------------------------------
//
// The forward transform is Cooley-Tukey from natural order to bit-reversed order: at the level of
// m blocks, block k holds a residue modulo x^(2len) - r[k]^2 and its butterflies (u + r[k]v,
// u - r[k]v) split it modulo x^len -+ r[k]. The table r[k] = w_(2m)^bitrev_m(k) serves every
// level and every size as a prefix. The inverse undoes each level with Gentleman-Sande
// butterflies (u + v, (u - v)/r[k]), from bit-reversed order back to natural order, up to a factor
// 2 per level that the pointwise step removes.

void ForwardLevelPortable(std::uint32_t* a, std::size_t size, std::size_t len, const Field& f,
                          const std::uint32_t* roots) {
  for (std::size_t base = 0, k = 0; base < size; base += 2 * len, ++k) {
    const std::uint32_t w = roots[k];
    std::uint32_t* x = a + base;
    std::uint32_t* y = x + len;
    for (std::size_t j = 0; j < len; ++j) {
      const std::uint32_t u = x[j];
      const std::uint32_t v = f.Mul(y[j], w);
      x[j] = f.Add(u, v);
      y[j] = f.Sub(u, v);
    }
  }
}

void InverseLevelPortable(std::uint32_t* a, std::size_t size, std::size_t len, const Field& f,
                          const std::uint32_t* roots) {
  for (std::size_t base = 0, k = 0; base < size; base += 2 * len, ++k) {
    const std::uint32_t w = roots[k];
    std::uint32_t* x = a + base;
    std::uint32_t* y = x + len;
    for (std::size_t j = 0; j < len; ++j) {
      const std::uint32_t u = x[j];
      const std::uint32_t v = y[j];
      x[j] = f.Add(u, v);
      y[j] = f.Mul(f.Sub(u, v), w);
    }
  }
}

// ---- AVX2 kernels -----------------------------------------------------------------------------

#define POLYCALC_AVX2 __attribute__((target("avx2")))
// The kernels are kept out of interprocedural analysis: GCC 12 at -O2 and above deleted some of
// their calls as if they had no effect (the products then came out wrong), and calls this large
// gain nothing from it anyway.
#define POLYCALC_AVX2_KERNEL __attribute__((target("avx2"), noipa))

struct VecField {
  __m256i p, p_inv;
};

POLYCALC_AVX2 inline VecField Broadcast(const Field& f) {
  return {_mm256_set1_epi32(static_cast<int>(f.p)), _mm256_set1_epi32(static_cast<int>(f.p_inv))};
}

// Values below 2^31, so unsigned minimum picks the reduced one of s and s - p.
POLYCALC_AVX2 inline __m256i AddV(__m256i a, __m256i b, const VecField& f) {
  const __m256i s = _mm256_add_epi32(a, b);
  return _mm256_min_epu32(s, _mm256_sub_epi32(s, f.p));
}
POLYCALC_AVX2 inline __m256i SubV(__m256i a, __m256i b, const VecField& f) {
  const __m256i d = _mm256_sub_epi32(a, b);
  return _mm256_min_epu32(d, _mm256_add_epi32(d, f.p));
}
// The high halves of t - m*p, even lanes from the even products, odd lanes from the odd ones;
// t = m*p modulo 2^32 makes it exact, and it lies in (-p, p).
POLYCALC_AVX2 inline __m256i MontFinish(__m256i te, __m256i to, __m256i me, __m256i mo,
                                        const VecField& f) {
  const __m256i qe = _mm256_mul_epu32(me, f.p);
  const __m256i qo = _mm256_mul_epu32(mo, f.p);
  const __m256i hi = _mm256_blend_epi32(_mm256_srli_epi64(te, 32), to, 0xAA);
  const __m256i qh = _mm256_blend_epi32(_mm256_srli_epi64(qe, 32), qo, 0xAA);
  const __m256i r = _mm256_sub_epi32(hi, qh);
  return _mm256_add_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(qh, hi), f.p));
}
POLYCALC_AVX2 inline __m256i MulV(__m256i a, __m256i b, const VecField& f) {
  const __m256i te = _mm256_mul_epu32(a, b);
  const __m256i to = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  return MontFinish(te, to, _mm256_mul_epu32(te, f.p_inv), _mm256_mul_epu32(to, f.p_inv), f);
}
// a*w with w and w*p^-1 given (w the same in every lane, or per lane): m comes straight from a.
POLYCALC_AVX2 inline __m256i MulPre(__m256i a, __m256i w, __m256i w_pinv, const VecField& f) {
  const __m256i a_odd = _mm256_srli_epi64(a, 32);
  const __m256i te = _mm256_mul_epu32(a, w);
  const __m256i to = _mm256_mul_epu32(a_odd, _mm256_srli_epi64(w, 32));
  const __m256i me = _mm256_mul_epu32(a, w_pinv);
  const __m256i mo = _mm256_mul_epu32(a_odd, _mm256_srli_epi64(w_pinv, 32));
  return MontFinish(te, to, me, mo, f);
}

POLYCALC_AVX2_KERNEL void ForwardLevelAvx2(std::uint32_t* a, std::size_t size, std::size_t len,
                                           const Field& field, const std::uint32_t* roots) {
  const VecField f = Broadcast(field);
  for (std::size_t base = 0, k = 0; base < size; base += 2 * len, ++k) {
    const __m256i w = _mm256_set1_epi32(static_cast<int>(roots[k]));
    const __m256i wp = _mm256_set1_epi32(static_cast<int>(roots[k] * field.p_inv));
    std::uint32_t* x = a + base;
    std::uint32_t* y = x + len;
    for (std::size_t j = 0; j < len; j += 8) {
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
      const __m256i v =
          MulPre(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + j)), w, wp, f);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + j), AddV(u, v, f));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), SubV(u, v, f));
    }
  }
}

POLYCALC_AVX2_KERNEL void InverseLevelAvx2(std::uint32_t* a, std::size_t size, std::size_t len,
                                           const Field& field, const std::uint32_t* roots) {
  const VecField f = Broadcast(field);
  for (std::size_t base = 0, k = 0; base < size; base += 2 * len, ++k) {
    const __m256i w = _mm256_set1_epi32(static_cast<int>(roots[k]));
    const __m256i wp = _mm256_set1_epi32(static_cast<int>(roots[k] * field.p_inv));
    std::uint32_t* x = a + base;
    std::uint32_t* y = x + len;
    for (std::size_t j = 0; j < len; j += 8) {
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + j));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + j), AddV(u, v, f));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), MulPre(SubV(u, v, f), w, wp, f));
    }
  }
}

// Per-lane twiddles for the three lowest levels, where one vector spans several blocks: r[first
// + lane index] permuted to the lanes' blocks, with their products by p^-1.
POLYCALC_AVX2 inline void LaneRoots(const std::uint32_t* roots, __m256i index, const Field& field,
                                    __m256i& w, __m256i& wp) {
  w = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(roots)),
                                  index);
  wp = _mm256_mullo_epi32(w, _mm256_set1_epi32(static_cast<int>(field.p_inv)));
}

// The levels len = 4, 2, 1 on 16 values (two blocks of 8) at a time. The values are regrouped
// so that each butterfly pairs a lane of one vector with the same lane of another.
POLYCALC_AVX2_KERNEL void ForwardLowAvx2(std::uint32_t* a, std::size_t size, const Field& field,
                                         const std::uint32_t* roots, std::size_t base) {
  const VecField f = Broadcast(field);
  const __m256i idx4 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i idx2 = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i idx1 = _mm256_setr_epi32(0, 2, 1, 3, 4, 6, 5, 7);
  // a starts at value `base` of the whole vector. At len = 4 a block spans 8 values, at len = 2
  // four, at len = 1 two, so the 16 values of group g start at blocks base/8 + 2g, base/4 + 4g and
  // base/2 + 8g. The root loads read 8 entries; the tables are padded for the last group.
  for (std::size_t g = 0; 16 * g < size; ++g) {
    __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g));
    __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g + 8));
    __m256i w, wp;
    // len 4: u = [A0-3 | B0-3], v = [A4-7 | B4-7].
    __m256i u = _mm256_permute2x128_si256(A, B, 0x20);
    __m256i v = _mm256_permute2x128_si256(A, B, 0x31);
    LaneRoots(roots + base / 8 + 2 * g, idx4, field, w, wp);
    v = MulPre(v, w, wp, f);
    __m256i s = AddV(u, v, f);
    __m256i d = SubV(u, v, f);
    // len 2: u = [A0 A1 A4 A5 | B0 B1 B4 B5], v = [A2 A3 A6 A7 | B2 B3 B6 B7].
    u = _mm256_unpacklo_epi64(s, d);
    v = _mm256_unpackhi_epi64(s, d);
    LaneRoots(roots + base / 4 + 4 * g, idx2, field, w, wp);
    v = MulPre(v, w, wp, f);
    s = AddV(u, v, f);
    d = SubV(u, v, f);
    // len 1: u = [A0 A4 A2 A6 | B0 B4 B2 B6], v = [A1 A5 A3 A7 | B1 B5 B3 B7].
    u = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(s), _mm256_castsi256_ps(d), 0x88));
    v = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(s), _mm256_castsi256_ps(d), 0xDD));
    LaneRoots(roots + base / 2 + 8 * g, idx1, field, w, wp);
    v = MulPre(v, w, wp, f);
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

POLYCALC_AVX2_KERNEL void InverseLowAvx2(std::uint32_t* a, std::size_t size, const Field& field,
                                         const std::uint32_t* roots, std::size_t base) {
  const VecField f = Broadcast(field);
  const __m256i idx4 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i idx2 = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i idx1 = _mm256_setr_epi32(0, 2, 1, 3, 4, 6, 5, 7);
  for (std::size_t g = 0; 16 * g < size; ++g) {
    const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g));
    const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g + 8));
    __m256i w, wp;
    __m256i s = _mm256_permute2x128_si256(A, B, 0x20);  // [A0-3 | B0-3]
    __m256i d = _mm256_permute2x128_si256(A, B, 0x31);  // [A4-7 | B4-7]
    __m256i u = _mm256_unpacklo_epi64(s, d);            // [A0 A1 A4 A5 | ...]
    __m256i v = _mm256_unpackhi_epi64(s, d);            // [A2 A3 A6 A7 | ...]
    // len 1: pairs (A0, A1), ...: u = [A0 A4 A2 A6 | ...], v = [A1 A5 A3 A7 | ...].
    s = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(u), _mm256_castsi256_ps(v), 0x88));
    d = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(u), _mm256_castsi256_ps(v), 0xDD));
    LaneRoots(roots + base / 2 + 8 * g, idx1, field, w, wp);
    u = AddV(s, d, f);
    v = MulPre(SubV(s, d, f), w, wp, f);
    // len 2: u = [A0 A1 A4 A5 | ...], v = [A2 A3 A6 A7 | ...].
    s = _mm256_unpacklo_epi32(u, v);
    d = _mm256_unpackhi_epi32(u, v);
    LaneRoots(roots + base / 4 + 4 * g, idx2, field, w, wp);
    u = AddV(s, d, f);
    v = MulPre(SubV(s, d, f), w, wp, f);
    // len 4: u = [A0-3 | B0-3], v = [A4-7 | B4-7].
    s = _mm256_unpacklo_epi64(u, v);
    d = _mm256_unpackhi_epi64(u, v);
    LaneRoots(roots + base / 8 + 2 * g, idx4, field, w, wp);
    u = AddV(s, d, f);
    v = MulPre(SubV(s, d, f), w, wp, f);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 16 * g),
                        _mm256_permute2x128_si256(u, v, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 16 * g + 8),
                        _mm256_permute2x128_si256(u, v, 0x31));
  }
}

POLYCALC_AVX2_KERNEL void ScaledProductAvx2(std::uint32_t* x, const std::uint32_t* y,
                                            std::size_t size, std::uint32_t scale,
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

POLYCALC_AVX2_KERNEL void ReduceAvx2(const std::uint32_t* a, std::size_t n, std::uint32_t* out,
                                     const Field& field) {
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

// Garner's reconstruction of each coefficient from its three residues, modulo 2^32.
POLYCALC_AVX2_KERNEL void GarnerAddAvx2(const std::uint32_t* r0, const std::uint32_t* r1,
                                        const std::uint32_t* r2, std::size_t n,
                                        std::uint32_t* out) {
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
    _mm256_storeu_si256(dst, _mm256_add_epi32(_mm256_loadu_si256(dst), x));
  }
  for (; i < n; ++i) {
    const Field& g1 = kFields[1];
    const Field& g2 = kFields[2];
    const std::uint32_t a0 = r0[i];
    const std::uint32_t k1 =
        g1.Mul(g1.Sub(r1[i], a0 >= g1.p ? a0 - g1.p : a0), kGarner.inv_p0_mod_p1);
    const std::uint32_t t = g2.Add(a0, g2.Mul(k1, kGarner.p0_mod_p2));
    const std::uint32_t k2 = g2.Mul(g2.Sub(r2[i], t), kGarner.inv_p0p1_mod_p2);
    out[i] += a0 + k1 * kGarner.p0 + k2 * kGarner.p0p1;
  }
}

#undef POLYCALC_AVX2_KERNEL
#undef POLYCALC_AVX2

void GarnerAddPortable(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
                       std::size_t n, std::uint32_t* out) {
  const Field& g1 = kFields[1];
  const Field& g2 = kFields[2];
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a0 = r0[i];
    const std::uint32_t k1 =
        g1.Mul(g1.Sub(r1[i], a0 >= g1.p ? a0 - g1.p : a0), kGarner.inv_p0_mod_p1);
    const std::uint32_t t = g2.Add(a0, g2.Mul(k1, kGarner.p0_mod_p2));
    const std::uint32_t k2 = g2.Mul(g2.Sub(r2[i], t), kGarner.inv_p0p1_mod_p2);
    out[i] += a0 + k1 * kGarner.p0 + k2 * kGarner.p0p1;
  }
}

// The levels of one transform: the top levels across the whole vector, then each cache block
// through all its lower levels. Within a block that starts at value `base`, the sub-blocks of the
// level of len l are numbered from base / (2l) in the whole vector.
void ForwardTransform(std::uint32_t* a, std::size_t size, const Field& f,
                      const std::uint32_t* roots, bool vector) {
  if (size < 2) return;
  vector = vector && size >= 16;
  std::size_t len = size / 2;
  for (; len >= 1 && 2 * len > kCacheBlock; len /= 2) {
    if (vector) {
      ForwardLevelAvx2(a, size, len, f, roots);
    } else {
      ForwardLevelPortable(a, size, len, f, roots);
    }
  }
  const std::size_t block = 2 * len;
  for (std::size_t base = 0; base < size; base += block) {
    if (vector) {
      for (std::size_t l = len; l >= 8; l /= 2)
        ForwardLevelAvx2(a + base, block, l, f, roots + base / (2 * l));
      ForwardLowAvx2(a + base, block, f, roots, base);
    } else {
      for (std::size_t l = len; l >= 1; l /= 2)
        ForwardLevelPortable(a + base, block, l, f, roots + base / (2 * l));
    }
  }
}

void InverseTransform(std::uint32_t* a, std::size_t size, const Field& f,
                      const std::uint32_t* roots, bool vector) {
  if (size < 2) return;
  vector = vector && size >= 16;
  const std::size_t block = std::min(size, kCacheBlock);
  for (std::size_t base = 0; base < size; base += block) {
    if (vector) {
      InverseLowAvx2(a + base, block, f, roots, base);
      for (std::size_t l = 8; 2 * l <= block; l *= 2)
        InverseLevelAvx2(a + base, block, l, f, roots + base / (2 * l));
    } else {
      for (std::size_t l = 1; 2 * l <= block; l *= 2)
        InverseLevelPortable(a + base, block, l, f, roots + base / (2 * l));
    }
  }
  for (std::size_t len = block; len < size; len *= 2) {
    if (vector) {
      InverseLevelAvx2(a, size, len, f, roots);
    } else {
      InverseLevelPortable(a, size, len, f, roots);
    }
  }
}

bool IsPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::size_t ProductSize(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size *= 2;
  return size;
}

// Below this many coefficients in the shorter factor the schoolbook product wins.
constexpr std::size_t kPlainLimit = 48;

}  // namespace

void UsePortableKernels(bool portable) { portable_only.store(portable); }
bool VectorKernelsAvailable() { return HasAvx2(); }

Coefs MultiplyPlain(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  if (a.empty() || b.empty()) return {};
  Coefs out(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint32_t ai = a[i];
    std::uint32_t* row = out.data() + i;
    for (std::size_t j = 0; j < b.size(); ++j) row[j] += ai * b[j];
  }
  return out;
}

Convolver::Convolver(std::size_t max_size) : max_size_(std::max<std::size_t>(max_size, 16)) {
  if (!IsPowerOfTwo(max_size_) || max_size_ > kMaxProductSize)
    throw std::length_error("transform size");
  // Eight entries of padding: the lowest levels load roots eight at a time.
  const std::size_t half = max_size_ / 2;
  const std::size_t stride = half + 8;
  roots_.assign(3 * stride, 0);
  inverse_roots_.assign(3 * stride, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    const Field& f = kFields[i];
    std::uint32_t* r = roots_.data() + i * stride;
    std::uint32_t* ir = inverse_roots_.data() + i * stride;
    const std::uint32_t g = f.ToMont(kPrimes[i].generator);
    r[0] = ir[0] = f.ToMont(1);
    // r[k + m] = r[k] * w_(4m): bit-reversing k + m adds the lowest bit.
    for (std::size_t m = 1; m < half; m *= 2) {
      const std::uint32_t w = f.Pow(g, (f.p - 1) / (4 * m));
      const std::uint32_t iw = f.Inverse(w);
      for (std::size_t k = 0; k < m; ++k) {
        r[k + m] = f.Mul(r[k], w);
        ir[k + m] = f.Mul(ir[k], iw);
      }
    }
  }
}

void Convolver::Forward(std::span<const std::uint32_t> a, std::size_t size, Transform& out) const {
  if (!IsPowerOfTwo(size) || size > max_size_ || a.size() > size)
    throw std::length_error("transform size");
  const bool vector = UseVector();
  out.size = size;
  out.residues.resize(3 * size);
  const std::size_t stride = max_size_ / 2 + 8;
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint32_t* r = out.residues.data() + i * size;
    if (vector) {
      ReduceAvx2(a.data(), a.size(), r, kFields[i]);
    } else {
      for (std::size_t k = 0; k < a.size(); ++k) r[k] = kFields[i].Reduce(a[k]);
    }
    std::fill(r + a.size(), r + size, 0u);
    ForwardTransform(r, size, kFields[i], roots_.data() + i * stride, vector);
  }
}

void Convolver::MultiplyBy(Transform& x, const Transform& y) const {
  const bool vector = UseVector() && x.size >= 8;
  for (std::size_t i = 0; i < 3; ++i) {
    const Field& f = kFields[i];
    // Mul leaves a factor 1/R and the inverse a factor size; one more Mul by R^2/size undoes both.
    const std::uint32_t scale =
        f.Mul(f.Inverse(f.ToMont(static_cast<std::uint32_t>(x.size))), f.r2);
    std::uint32_t* a = x.residues.data() + i * x.size;
    const std::uint32_t* b = y.residues.data() + i * x.size;
    if (vector) {
      ScaledProductAvx2(a, b, x.size, scale, f);
    } else {
      for (std::size_t k = 0; k < x.size; ++k) a[k] = f.Mul(f.Mul(a[k], b[k]), scale);
    }
  }
}

void Convolver::SquareIt(Transform& x) const { MultiplyBy(x, x); }

void Convolver::InverseAdd(Transform& x, std::span<std::uint32_t> out) const {
  const bool vector = UseVector();
  const std::size_t stride = max_size_ / 2 + 8;
  for (std::size_t i = 0; i < 3; ++i)
    InverseTransform(x.residues.data() + i * x.size, x.size, kFields[i],
                     inverse_roots_.data() + i * stride, vector);
  const std::uint32_t* r = x.residues.data();
  const std::size_t n = std::min(out.size(), x.size);
  if (vector) {
    GarnerAddAvx2(r, r + x.size, r + 2 * x.size, n, out.data());
  } else {
    GarnerAddPortable(r, r + x.size, r + 2 * x.size, n, out.data());
  }
}

Coefs Multiply(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  if (a.empty() || b.empty()) return {};
  if (std::min(a.size(), b.size()) < kPlainLimit) return MultiplyPlain(a, b);
  const std::size_t n = a.size() + b.size() - 1;
  const std::size_t size = ProductSize(n);
  Convolver convolver(size);
  Convolver::Transform x, y;
  convolver.Forward(a, size, x);
  convolver.Forward(b, size, y);
  convolver.MultiplyBy(x, y);
  y = {};
  Coefs out(n, 0);
  convolver.InverseAdd(x, out);
  return out;
}

Coefs Square(std::span<const std::uint32_t> a, Progress* progress) {
  if (a.empty()) return {};
  if (a.size() < kPlainLimit) return MultiplyPlain(a, a);
  const std::size_t n = 2 * a.size() - 1;
  const std::size_t size = ProductSize(n);
  // Units by measurement: the table of roots 1, the forward transforms 4, the pointwise square 1,
  // the inverse transforms with the reduction modulo 2^32 4.
  ProgressMeter meter(progress);
  meter.Stage(1.0, 10);
  Convolver convolver(size);
  meter.Advance(1);
  Convolver::Transform x;
  convolver.Forward(a, size, x);
  meter.Advance(4);
  convolver.SquareIt(x);
  meter.Advance(1);
  Coefs out(n, 0);
  convolver.InverseAdd(x, out);
  meter.Finish();
  return out;
}

}  // namespace poly::zmod32
