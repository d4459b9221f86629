// The streaming merge split by exponent into shards merged on the threads, then put back in the
// one-thread order of first occurrence; the same for the square's triangle and for the whole
// rectangle of a product P*Q (streaming_shared.h).
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "poly/multiply/paths.h"
#include "poly/multiply/streaming_shared.h"
#include "poly/parallel_tasks.h"
#include "poly/result_tail.h"
#include "poly/term_merger.h"

namespace poly::multiply_detail {

namespace {

// Every exponent belongs to one shard. Each shard walks its products in the sequential order and
// merges them: within a shard the first-occurrence order and every sum are exactly those of the
// one-thread merge. A second walk over all the products, in the sequential order, restores the
// one-thread order over all shards: at each product, the next term of its shard not yet placed
// is placed when it has the product's exponent. That is exact, as the shard's terms come in
// order of their first products: an exponent first met at a later product does not occur
// before it, and one first met earlier has been placed already. The walk keeps nothing per
// term, and it is split by rows over the threads, each piece starting in every shard at the count
// of terms the shard had merged when its walk reached the piece's first row.
//
// The shard of a sum is its class modulo a power of two, in units of the exponents' common
// power-of-two step (over both factors): then a row's products of one shard are those of the
// columns of one class,
// and each shard visits only its own products. Where the classes are too uneven for the threads
// (exponents alike in their low bits), every shard walks all the products instead and keeps
// those of its hash, one shard per thread. Shards by class hold the result's offsets of one
// residue, so where its span is narrow they sum by direct addressing over their own offsets, a
// share of the one-thread sums each that stays nearer the caches (Addressing).

struct Shard {
  TermMerger merger;
  std::vector<TTerm> addressed;  // the terms in order, where the shard sums by direct addressing
  bool by_address = false;
  std::vector<std::uint32_t> at_cut;  // terms merged before each cut row, and in all at the end

  std::size_t Count() const noexcept { return by_address ? addressed.size() : merger.Count(); }
  // The terms that lie one after another from the pos-th on.
  std::span<const TTerm> RunFrom(std::size_t pos) const noexcept {
    if (by_address) return std::span<const TTerm>(addressed).subspan(pos);
    return merger.RunFrom(pos);
  }
};

struct Input {
  std::vector<std::uint32_t> coefs;
  std::vector<std::uint32_t> exps;
};

// The factors as the shards read them: rows and columns (the same input for the square's
// triangle), with the walk's shape.
struct Inputs {
  const Input& rows;
  const Input& columns;
  const Factors& shape;
};

// Reports to the meter every so many products, so the shared count is touched rarely.
constexpr std::uint64_t kProductsPerCount = std::uint64_t{1} << 14;

// The shards as classes: a row's exponent e is base + 2^shift * a and a column's f is
// base' + 2^shift * b, and the product of row i and column j belongs to shard (a_i + b_j) mod
// (mask + 1). Sums equal modulo 2^32 have a_i + b_j equal modulo 2^(32 - shift), so the shard
// count must not pass that.
struct Classes {
  unsigned shift = 0;
  std::uint32_t mask = 0;
  std::vector<std::uint32_t> row_class;             // a_i mod (mask + 1)
  std::vector<std::uint32_t> column_class;          // b_j mod (mask + 1)
  std::vector<std::uint64_t> rows_in;               // the rows of each class
  std::vector<std::vector<std::uint32_t>> columns;  // the columns of each class, in order
};

// A long list's passes before the products are told as they go, every so many terms.
constexpr std::size_t kPassRun = std::size_t{1} << 18;

Classes ClassesOf(const Inputs& in, std::uint32_t shards, ProgressMeter& meter) {
  // A term sorted into its class's column, by measurement about 14 ns on one thread.
  constexpr std::uint64_t kClassedCost = 14;
  const std::vector<std::uint32_t>& rows = in.rows.exps;
  const std::vector<std::uint32_t>& columns = in.columns.exps;
  const bool same = &in.rows == &in.columns;
  Classes c;
  std::uint32_t differences = 0;
  for (const std::uint32_t e : rows) differences |= e - rows.front();
  if (!same)
    for (const std::uint32_t e : columns) differences |= e - columns.front();
  c.shift = differences == 0 ? 0 : static_cast<unsigned>(std::countr_zero(differences));
  const std::uint32_t most =
      c.shift == 0 ? shards : std::min(shards, std::uint32_t{1} << (32 - c.shift));
  c.mask = most - 1;
  c.columns.resize(most);
  c.rows_in.resize(most);
  auto classes_of = [&](const std::vector<std::uint32_t>& exps, std::vector<std::uint32_t>& to) {
    to.resize(exps.size());
    for (std::size_t j = 0; j < exps.size(); ++j) {
      to[j] = ((exps[j] - exps.front()) >> c.shift) & c.mask;
      if ((j + 1) % kPassRun == 0) meter.Heed(kPassRun * kClassedCost);
    }
  };
  classes_of(rows, c.row_class);
  if (same)
    c.column_class = c.row_class;
  else
    classes_of(columns, c.column_class);
  for (const std::uint32_t a : c.row_class) ++c.rows_in[a];
  for (std::size_t j = 0; j < columns.size(); ++j)
    c.columns[c.column_class[j]].push_back(static_cast<std::uint32_t>(j));
  return c;
}

// The products each shard takes: of the pairs (row, column) whose classes sum to the shard's, all
// of them in the rectangle; in the triangle those off the diagonal come twice among the ordered
// pairs, so it holds half of them and half the diagonal's more. Counted from the classes' sizes,
// not row by row, as a long list's rows take long to walk.
std::vector<std::uint64_t> ShardProducts(const Classes& c, bool triangle) {
  const std::size_t count = c.columns.size();
  std::vector<std::uint64_t> diagonal(count, 0);
  if (triangle)
    for (const std::uint32_t a : c.row_class) ++diagonal[(2 * a) & c.mask];
  std::vector<std::uint64_t> products(count);
  for (std::size_t s = 0; s < count; ++s) {
    std::uint64_t ordered = 0;
    for (std::size_t r = 0; r < count; ++r)
      ordered += c.rows_in[r] * c.columns[(s - r) & c.mask].size();
    products[s] = triangle ? (ordered + diagonal[s]) / 2 : ordered;
  }
  return products;
}

// Direct addressing inside the shards: the result's offsets on the factors' common step (as
// the one-thread addressed merge takes them, offsets that meet after the wrap folded into one).
// Where that step's odd part is o, a product's class is o times its offset from the first
// product's, modulo the shard count, a power of two; so each shard holds the offsets of one
// residue modulo the count, and offset x has the index x / count in its shard's sums. The wrap
// folds only where the step divides 2^32 (o = 1), by a period the count divides, so that a folded
// offset keeps its residue.
struct Addressing {
  std::vector<std::uint32_t> row_offsets;
  std::vector<std::uint32_t> column_offsets;
  std::uint32_t period = 0;  // 0 where no two offsets meet
  std::uint32_t base = 0;    // the exponent of offset 0
  std::uint32_t step = 1;
  unsigned shard_bits = 0;     // log2 of the shard count
  std::size_t shard_size = 0;  // the sums a shard holds
};

// Null where the result's span is too wide against the products, by the one-thread rule.
std::unique_ptr<Addressing> AddressingOf(const Factors& f, std::uint32_t shard_count,
                                         ProgressMeter& meter) {
  if (f.rows.empty() || f.columns.empty()) return nullptr;
  constexpr std::uint64_t kScanCost = 2;
  struct Span {
    std::int64_t lowest, highest;
    std::uint64_t step;
  };
  auto span_of = [&meter](std::span<const TTerm> terms) {
    Span s{terms.front().Exp, terms.front().Exp, 0};
    const std::int64_t first = terms.front().Exp;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      const std::int64_t e = terms[i].Exp;
      s.lowest = std::min(s.lowest, e);
      s.highest = std::max(s.highest, e);
      s.step = std::gcd(s.step, static_cast<std::uint64_t>(e > first ? e - first : first - e));
      if ((i + 1) % kPassRun == 0) meter.Heed(kPassRun * kScanCost);
    }
    return s;
  };
  const Span rows = span_of(f.rows);
  const Span columns = f.triangle ? rows : span_of(f.columns);
  std::uint64_t step = std::gcd(rows.step, columns.step);
  if (step == 0) step = 1;
  const auto width = [step](const Span& s) {
    return static_cast<std::uint64_t>(s.highest - s.lowest) / step + 1;
  };
  const std::uint64_t result_width = width(rows) + width(columns) - 1;
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  const std::uint64_t period =
      (result_width - 1) * step < kWrap || kWrap % step != 0 ? 0 : kWrap / step;
  const std::uint64_t kept = period != 0 ? period : result_width;
  const double per_product =
      kept <= kAddressedCachedOffsets ? kAddressedCachedSpanPerProduct : kAddressedSpanPerProduct;
  if (kept > kAddressedMaxOffsets ||
      static_cast<double>(kept) > per_product * static_cast<double>(f.Products()))
    return nullptr;
  auto a = std::make_unique<Addressing>();
  a->step = static_cast<std::uint32_t>(step);
  a->period = static_cast<std::uint32_t>(period);
  a->base = static_cast<std::uint32_t>(rows.lowest + columns.lowest);
  a->shard_bits = static_cast<unsigned>(std::countr_zero(shard_count));
  a->shard_size = static_cast<std::size_t>((kept + shard_count - 1) / shard_count);
  auto offsets_of = [&](std::span<const TTerm> terms, std::int64_t lowest) {
    std::vector<std::uint32_t> out(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
      out[i] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(terms[i].Exp - lowest) / step);
      if ((i + 1) % kPassRun == 0) meter.Heed(kPassRun * kScanCost);
    }
    return out;
  };
  a->row_offsets = offsets_of(f.rows, rows.lowest);
  a->column_offsets = f.triangle ? a->row_offsets : offsets_of(f.columns, columns.lowest);
  return a;
}

// True when the largest shard holds at most twice a thread's share of the products, so that the
// threads, taking shards as they come, end near together.
bool EvenEnough(const Classes& c, unsigned threads) {
  const std::size_t count = c.columns.size();
  double total = 0;
  double largest = 0;
  for (std::size_t s = 0; s < count; ++s) {
    double load = 0;
    for (std::size_t r = 0; r < count; ++r)
      load += static_cast<double>(c.rows_in[r]) *
              static_cast<double>(c.columns[(s - r) & c.mask].size());
    total += load;
    largest = std::max(largest, load);
  }
  return largest <= 2 * total / threads;
}

// The products of row i in the columns first..last-1 that shard `index` takes, in column order:
// their exponents and columns. Returns how many, and counts in `walked` the products looked at.
struct ByClass {
  const Inputs& in;
  const Classes& classes;
  std::uint32_t index;
  std::size_t operator()(std::size_t i, std::size_t first, std::size_t last, std::int32_t* exps,
                         std::uint32_t* columns, std::uint64_t& walked) const {
    const std::vector<std::uint32_t>& row =
        classes.columns[(index - classes.row_class[i]) & classes.mask];
    const auto from = std::lower_bound(row.begin(), row.end(), static_cast<std::uint32_t>(first));
    const auto to = std::lower_bound(from, row.end(), static_cast<std::uint32_t>(last));
    const std::uint32_t ei = in.rows.exps[i];
    std::size_t k = 0;
    for (auto j = from; j != to; ++j, ++k) {
      exps[k] = static_cast<std::int32_t>(ei + in.columns.exps[*j]);
      columns[k] = *j;
    }
    walked += k;
    return k;
  }
};

// A multiplier other than the merger's own, so that the exponents of one shard still spread over
// its merger's whole index.
std::uint32_t HashShardOf(std::uint32_t exp, std::uint32_t shards) {
  std::uint32_t h = exp * 0x2C1B3C6Du;
  h ^= h >> 15;
  return static_cast<std::uint32_t>((std::uint64_t{h} * shards) >> 32);
}

struct ByHash {
  const Inputs& in;
  std::uint32_t index;
  std::uint32_t shards;
  std::size_t operator()(std::size_t i, std::size_t first, std::size_t last, std::int32_t* exps,
                         std::uint32_t* columns, std::uint64_t& walked) const {
    const std::uint32_t ei = in.rows.exps[i];
    const std::uint32_t* column_exps = in.columns.exps.data();
    // Without a branch per product.
    std::size_t k = 0;
    for (std::size_t j = first; j < last; ++j) {
      const std::uint32_t e = ei + column_exps[j];
      exps[k] = static_cast<std::int32_t>(e);
      columns[k] = static_cast<std::uint32_t>(j);
      k += HashShardOf(e, shards) == index ? 1 : 0;
    }
    walked += last - first;
    return k;
  }
};

// The rows where the pieces of the ordering walk begin, and n after them: runs of rows of about
// equal numbers of products, as the walk's time follows the products.
std::vector<std::size_t> CutRows(const Factors& f, std::size_t pieces) {
  const std::size_t n = f.rows.size();
  std::vector<std::size_t> cuts{0};
  const std::uint64_t pairs = f.Products();
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (done * pieces >= pairs * cuts.size() && i != cuts.back()) cuts.push_back(i);
    done += f.columns.size() - f.FirstColumn(i);
  }
  cuts.push_back(n);
  return cuts;
}

// What every shard does after a run of a row: the `made` terms new to it count against the limit
// all shards share, and the products walked since the last report are told once there are enough
// of them, or the shard's walk is at its end.
void AfterRun(std::size_t made, std::atomic<std::size_t>& distinct, std::uint64_t walked, bool end,
              std::uint64_t& counted, ParallelMeter& meter) {
  if (made != 0 && distinct.fetch_add(made, std::memory_order_relaxed) + made >
                       static_cast<std::size_t>(MaxTerms))
    throw TooManyTermsError();
  if (walked - counted >= kProductsPerCount || end) {
    meter.Advance(walked - counted);
    counted = walked;
  }
}

// Merges the products `walk` gives the shard, row by row; `products` is about how many it will
// look at in all, for foreseeing the shard's size.
template <class Walk>
void MergeShard(const Inputs& in, const Walk& walk, std::uint64_t products,
                const std::vector<std::size_t>& cuts, Shard& shard,
                std::atomic<std::size_t>& distinct, ParallelMeter& meter) {
  const std::size_t n = in.rows.coefs.size();
  const std::size_t m = in.columns.coefs.size();
  const std::uint32_t* column_coefs = in.columns.coefs.data();
  const std::size_t longest = std::min(m, kRowRun);
  std::vector<std::uint32_t> coefs(longest), columns(longest);
  std::vector<std::int32_t> exps(longest);
  std::uint64_t walked = 0;
  std::uint64_t counted = 0;
  bool foreseen = false;
  shard.at_cut.reserve(cuts.size());
  // A shard's index grows while the others count: a stop another thread hears ends the growth.
  shard.merger.HeedWhileGrowing([&meter](std::uint64_t) { meter.Advance(0); });
  for (std::size_t i = 0; i < n; ++i) {
    if (i == cuts[shard.at_cut.size()])
      shard.at_cut.push_back(static_cast<std::uint32_t>(shard.merger.Count()));
    const RowCoefs row(in.shape, i);
    // The row in runs of columns, merged in order: the same sums and order as at once.
    for (std::size_t first = in.shape.FirstColumn(i); first < m; first += kRowRun) {
      const std::size_t last = std::min(m, first + kRowRun);
      const std::size_t k = walk(i, first, last, exps.data(), columns.data(), walked);
      for (std::size_t c = 0; c < k; ++c) {
        const std::uint32_t j = columns[c];
        coefs[c] = row.At(j, column_coefs[j]);
      }
      const std::size_t made = shard.merger.AddMany(coefs.data(), exps.data(), k);
      AfterRun(made, distinct, walked, i + 1 == n && last == m, counted, meter);
    }
    if (!foreseen && TimeToForesee(walked, products)) {
      foreseen = true;
      ReserveForeseen(shard.merger, Foreseen(shard.merger.Count(), walked, products));
    }
  }
  shard.at_cut.push_back(static_cast<std::uint32_t>(shard.merger.Count()));
  // Only the merged terms are read from now on.
  shard.merger.ReleaseIndex();
  shard.merger.HeedWhileGrowing(nullptr);
}

// As MergeShard, the sums by direct addressing over the shard's own offsets: the same terms in
// the same order, as each product is visited in the same order.
template <class Walk>
void MergeShardAddressed(const Inputs& in, const Walk& walk, std::uint64_t products,
                         const std::vector<std::size_t>& cuts, const Addressing& address,
                         Shard& shard, std::atomic<std::size_t>& distinct, ParallelMeter& meter) {
  const std::size_t n = in.rows.coefs.size();
  const std::size_t m = in.columns.coefs.size();
  const std::uint32_t* column_coefs = in.columns.coefs.data();
  const std::uint32_t* column_offsets = address.column_offsets.data();
  const std::size_t longest = std::min(m, kRowRun);
  std::vector<std::uint32_t> coefs(longest), columns(longest);
  std::vector<std::int32_t> exps(longest);
  // The first visit of an index writes its sum, so the sums need no clearing; the bits do.
  const std::size_t size = address.shard_size;
  const auto sums = std::make_unique_for_overwrite<std::uint32_t[]>(size);
  std::vector<std::uint64_t> seen((size + 63) / 64, 0);
  // Offsets in order of first visit, with room for a run past the shard's last new one, as every
  // product writes its offset and counts it only where it is new.
  std::vector<std::uint32_t> order(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, products) + longest + 1));
  std::size_t terms = 0;
  const std::uint32_t period = address.period;
  const bool wraps = period != 0;
  const unsigned bits = address.shard_bits;
  std::uint64_t walked = 0;
  std::uint64_t counted = 0;
  shard.by_address = true;
  shard.at_cut.reserve(cuts.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i == cuts[shard.at_cut.size()]) shard.at_cut.push_back(static_cast<std::uint32_t>(terms));
    const RowCoefs row(in.shape, i);
    const std::uint32_t a = address.row_offsets[i];
    for (std::size_t first = in.shape.FirstColumn(i); first < m; first += kRowRun) {
      const std::size_t last = std::min(m, first + kRowRun);
      const std::size_t k = walk(i, first, last, exps.data(), columns.data(), walked);
      const std::size_t before = terms;
      for (std::size_t c = 0; c < k; ++c) {
        const std::uint32_t j = columns[c];
        const std::uint32_t coef = row.At(j, column_coefs[j]);
        const std::uint32_t sum = a + column_offsets[j];
        const std::uint32_t x = wraps && sum >= period ? sum - period : sum;
        const std::uint32_t y = x >> bits;
        std::uint64_t& word = seen[y >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (y & 63);
        const bool fresh = (word & bit) == 0;
        word |= bit;
        sums[y] = (fresh ? 0u : sums[y]) + coef;
        order[terms] = x;
        terms += fresh ? 1 : 0;
      }
      AfterRun(terms - before, distinct, walked, i + 1 == n && last == m, counted, meter);
    }
  }
  shard.at_cut.push_back(static_cast<std::uint32_t>(terms));
  std::vector<std::uint64_t>().swap(seen);
  // The shard's terms in order, told as they go so that a stop is heard.
  shard.addressed.resize(terms);
  constexpr std::size_t kTermRun = std::size_t{1} << 16;
  for (std::size_t from = 0; from < terms; from += kTermRun) {
    const std::size_t to = std::min(terms, from + kTermRun);
    for (std::size_t t = from; t < to; ++t) {
      const std::uint32_t x = order[t];
      shard.addressed[t] = TTerm{static_cast<std::int32_t>(sums[x >> bits]),
                                 static_cast<std::int32_t>(address.base + address.step * x)};
    }
    meter.Advance(0);
  }
}

// R's terms go to the list in runs of about an eighth of the result, so that the pieces not yet
// in the list and the list together stay near the size of the list, and of at least this many,
// so that the list still fills each run on the threads.
constexpr std::size_t kMinListRun = std::size_t{1} << 16;
// And of at most this many, so that each run stays within a report's work.
constexpr std::size_t kMaxListRun = std::size_t{1} << 19;

// A run of the result, in order, as handed to R's list.
struct ResultRun {
  std::unique_ptr<TTerm[]> terms;
  std::size_t size = 0;
};

// Where a piece of the ordering walk stands in one shard: the next term to place, in a run of
// terms that lie one after another.
struct Cursor {
  const TTerm* at = nullptr;
  const TTerm* run_end = nullptr;
  std::size_t pos = 0;
  std::size_t end = 0;
  const Shard* shard = nullptr;
  // Fetches the run that holds pos.
  void Load() noexcept {
    const std::span<const TTerm> run = shard->RunFrom(pos);
    at = run.data();
    run_end = run.data() + run.size();
  }
};

// The shards' terms in order of their first products, a piece of rows on each task; shard_of(i,
// j, e) names the shard of the product of terms i and j, of exponent e.
template <class ShardOf>
std::vector<ResultRun> InOrder(const Inputs& in, const std::vector<Shard>& shards,
                               const std::vector<std::size_t>& cuts, const ShardOf& shard_of,
                               Progress* progress) {
  const std::size_t m = in.columns.exps.size();
  const std::uint32_t* column_exps = in.columns.exps.data();
  const std::size_t pieces = cuts.size() - 1;
  const std::size_t count = shards.size();
  std::vector<ResultRun> out(pieces);
  ParallelMeter meter(progress, in.shape.Products(), kWalkedProductCost);
  RunTasks(pieces, meter, [&](std::size_t p) {
    std::vector<Cursor> cursors(count);
    std::size_t left = 0;
    for (std::size_t s = 0; s < count; ++s) {
      Cursor& c = cursors[s];
      c.shard = &shards[s];
      c.pos = shards[s].at_cut[p];
      c.end = shards[s].at_cut[p + 1];
      c.Load();
      left += c.end - c.pos;
    }
    ResultRun& piece = out[p];
    piece.size = left;  // every term the piece's rows bring in, from each shard's counts
    piece.terms = std::make_unique_for_overwrite<TTerm[]>(left);
    TTerm* next = piece.terms.get();
    std::uint64_t uncounted = 0;
    std::uint64_t walked = 0;
    // Past the last new term of the piece the rest of its products bring in none.
    for (std::size_t i = cuts[p]; i < cuts[p + 1] && left != 0; ++i) {
      const std::uint32_t ei = in.rows.exps[i];
      // The row in runs of columns, so that a long row is counted within it.
      for (std::size_t first = in.shape.FirstColumn(i); first < m; first += kRowRun) {
        const std::size_t last = std::min(m, first + kRowRun);
        for (std::size_t j = first; j < last; ++j) {
          const std::uint32_t e = ei + column_exps[j];
          Cursor& c = cursors[shard_of(i, j, e)];
          if (c.pos == c.end || static_cast<std::uint32_t>(c.at->Exp) != e) continue;
          *next++ = *c.at;
          ++c.pos;
          --left;
          if (++c.at == c.run_end) c.Load();
        }
        uncounted += last - first;
        walked += last - first;
        if (uncounted >= kProductsPerCount) {
          meter.Advance(uncounted);
          uncounted = 0;
        }
      }
    }
    // The rows left out count as walked, so that the stage still ends at its share.
    meter.Advance(uncounted + in.shape.ProductsOfRows(cuts[p], cuts[p + 1]) - walked);
  });
  return out;
}

}  // namespace

void MultiplyStreamingSharded(const Factors& factors, TPoly R, Progress* progress, ShardSums sums) {
  const int threads = tbb::this_task_arena::max_concurrency();
  ProgressMeter meter(progress);
  // A term copied, fresh pages met on the way, by measurement about 10 ns on one thread; the
  // rows cut, 2 ns.
  constexpr std::uint64_t kCopyCost = 10;
  constexpr std::uint64_t kCutCost = 2;
  auto copy = [&meter](std::span<const TTerm> terms, Input& in) {
    in.coefs.reserve(terms.size());
    in.exps.reserve(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
      in.coefs.push_back(static_cast<std::uint32_t>(terms[i].Coef));
      in.exps.push_back(static_cast<std::uint32_t>(terms[i].Exp));
      if ((i + 1) % kPassRun == 0) meter.Heed(kPassRun * kCopyCost);
    }
  };
  Input rows;
  Input columns;
  copy(factors.rows, rows);
  if (!factors.triangle) copy(factors.columns, columns);
  const Inputs in{rows, factors.triangle ? rows : columns, factors};
  const std::size_t n = factors.rows.size();
  // Shards by class: by measurement, about four a thread, so that threads held up by others'
  // work still end near together.
  const auto threads_used = static_cast<unsigned>(threads);
  const std::uint32_t wanted = std::min<std::uint32_t>(128, std::bit_ceil(4 * threads_used));
  const Classes classes = ClassesOf(in, wanted, meter);
  const bool by_class = classes.columns.size() > 1 && EvenEnough(classes, threads_used);
  const std::vector<std::uint64_t> products =
      by_class ? ShardProducts(classes, factors.triangle) : std::vector<std::uint64_t>();
  const auto count = static_cast<std::uint32_t>(by_class ? classes.columns.size() : threads_used);
  const bool try_address =
      by_class && (sums == ShardSums::kAddressed ||
                   (sums == ShardSums::kChosen && threads >= kShardsAddressedLeastThreads));
  const std::unique_ptr<Addressing> address =
      try_address ? AddressingOf(factors, count, meter) : nullptr;
  // Pieces of the ordering walk: several a thread, so that they end near together.
  const std::vector<std::size_t> cuts = CutRows(factors, std::size_t{8} * threads_used);
  meter.Heed(std::uint64_t{n} * kCutCost);
  // Shares by measurement on sparse lists (5000 terms of 30 bits, 10000 of 22, 8 threads): the
  // shards' merges about half the time, their ordering a quarter, R's list the rest.
  std::vector<Shard> shards(count);
  std::atomic<std::size_t> distinct{0};
  const std::uint64_t pairs = factors.Products();
  {
    ProgressPart merging = meter.Part(0.5);
    ParallelMeter counting(merging.Get(), by_class ? pairs : std::uint64_t{count} * pairs,
                           by_class ? kProductCost : kHashedProductCost);
    RunTasks(count, counting, [&](std::size_t s) {
      const auto index = static_cast<std::uint32_t>(s);
      if (address != nullptr) {
        const ByClass walk{in, classes, index};
        MergeShardAddressed(in, walk, products[s], cuts, *address, shards[s], distinct, counting);
      } else if (by_class) {
        const ByClass walk{in, classes, index};
        MergeShard(in, walk, products[s], cuts, shards[s], distinct, counting);
      } else {
        MergeShard(in, ByHash{in, index, count}, pairs, cuts, shards[s], distinct, counting);
      }
    });
  }
  const std::size_t total = distinct.load();
  if (total == 0) {  // no terms: R stays as it is
    meter.Finish();
    return;
  }
  std::vector<ResultRun> pieces;
  {
    ProgressPart ordering = meter.Part(0.75);
    if (by_class) {
      const std::uint32_t* row_class = classes.row_class.data();
      const std::uint32_t* column_class = classes.column_class.data();
      const std::uint32_t mask = classes.mask;
      pieces = InOrder(
          in, shards, cuts,
          [=](std::size_t i, std::size_t j, std::uint32_t) {
            return (row_class[i] + column_class[j]) & mask;
          },
          ordering.Get());
    } else {
      pieces = InOrder(
          in, shards, cuts,
          [=](std::size_t, std::size_t, std::uint32_t e) { return HashShardOf(e, count); },
          ordering.Get());
    }
  }
  std::vector<Shard>().swap(shards);
  // A piece goes once its last term is in the list.
  std::vector<std::size_t> starts(pieces.size() + 1, 0);
  for (std::size_t p = 0; p < pieces.size(); ++p) starts[p + 1] = starts[p] + pieces[p].size;
  meter.Stage(1.0, total, kListTermCost);
  ResultTail out(R);
  std::size_t released = 0;
  const std::size_t run = std::min(std::max(total / 8, kMinListRun), kMaxListRun);
  for (std::size_t start = 0; start < total; start += run) {
    const std::size_t count = std::min(run, total - start);
    out.AppendFilled(count, [&](std::size_t begin, std::size_t end, TTerm* to) {
      std::size_t at = start + begin;
      const std::size_t stop = start + end;
      auto p = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                        starts.begin()) -
               1;
      for (; at < stop; ++p) {
        const std::size_t take = std::min(stop, starts[p + 1]) - at;
        std::copy_n(pieces[p].terms.get() + (at - starts[p]), take, to);
        to += take;
        at += take;
      }
    });
    meter.Advance(count);
    for (; released < pieces.size() && starts[released + 1] <= start + count; ++released)
      pieces[released].terms.reset();
  }
  // The last report may still stop the merge: it comes before R is handed its terms.
  meter.Finish();
  out.Commit();
}

}  // namespace poly::multiply_detail
