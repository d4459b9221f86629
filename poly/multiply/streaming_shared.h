// What the streaming merge's two ways share: the factors as they walk them (the rows of P's
// terms against the columns of Q's, or the upper triangle of the square), the costs of their steps
// for the progress, and the foresight that sizes the merge's index once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "poly/term_list.h"
#include "poly/term_merger.h"

namespace poly::multiply_detail {

// The products the streaming ways walk, row by row in list order: for each term i of the rows,
// each term j of the columns. For the product P*Q the rows are P's terms and the columns Q's, the
// whole rectangle. For the square the product of terms i and j equals that of j and i, and an
// exponent first met at (i, j) with j < i would have been met earlier at (j, i); so the row-major
// order of first occurrence is that of the upper triangle alone, each pair off the diagonal
// counted twice, and the square walks only that.
struct Factors {
  std::span<const TTerm> rows;
  std::span<const TTerm> columns;  // the rows themselves for the square
  bool triangle = false;

  static Factors Square(std::span<const TTerm> terms) { return {terms, terms, true}; }
  static Factors Product(std::span<const TTerm> p, std::span<const TTerm> q) {
    return {p, q, false};
  }

  std::size_t FirstColumn(std::size_t i) const { return triangle ? i : 0; }
  // Products of the rows from..to-1.
  std::uint64_t ProductsOfRows(std::size_t from, std::size_t to) const {
    const std::uint64_t m = columns.size();
    if (!triangle) return (to - from) * m;
    auto tail = [m](std::uint64_t i) { return (m - i) * (m - i + 1) / 2; };
    return tail(from) - tail(to);
  }
  std::uint64_t Products() const { return ProductsOfRows(0, rows.size()); }
};

// A row's products a*b as their coefficients: the row's coefficient times the column's, save
// that in the triangle the diagonal is the row's own square and every other product is counted
// twice. One multiplication a product either way.
struct RowCoefs {
  std::uint32_t times;          // the factor of the columns' coefficients
  std::uint32_t diagonal_coef;  // the product on the diagonal
  std::size_t diagonal;         // its column, or none
  RowCoefs(const Factors& f, std::size_t i) {
    const auto ci = static_cast<std::uint32_t>(f.rows[i].Coef);
    times = f.triangle ? 2u * ci : ci;
    diagonal_coef = ci * ci;
    diagonal = f.triangle ? i : std::numeric_limits<std::size_t>::max();
  }
  std::uint32_t At(std::size_t j, std::uint32_t column_coef) const {
    return j == diagonal ? diagonal_coef : times * column_coef;
  }
};

// The share of the streaming merge's time spent on the products rather than on R's list. By
// measurement on sparse and on narrow exponents: per product about 18 ns, and 30 ns more where it
// brings in a new exponent; per term of R's list about 63 ns.
inline double ProductsShare(double pairs, double terms) {
  const double products = 18 * pairs + 30 * terms;
  return products / (products + 63 * terms);
}

constexpr std::size_t PairsOf(std::size_t n) { return n * (n + 1) / 2; }

// The work of the steps, by measurement on one thread: a product merged (up to 48 ns where most
// bring in new exponents); a product looked at by a shard of the hash, which merges only its own
// share of them; a product looked at by the walk that orders the shards' terms; a term of R's
// list.
inline constexpr std::uint64_t kProductCost = 48;
inline constexpr std::uint64_t kHashedProductCost = 12;
inline constexpr std::uint64_t kWalkedProductCost = 4;
inline constexpr std::uint64_t kListTermCost = 8;

// A row of products is made and merged in runs of at most this many columns, so that a long row
// is counted, and a stop heard, within it.
inline constexpr std::size_t kRowRun = std::size_t{1} << 16;

// Once a sixteenth of the products is in, the share of new exponents among them foretells the
// result's size well enough to size the index once instead of doubling it again and again.
inline bool TimeToForesee(std::size_t done, std::size_t pairs) {
  return done >= pairs / 16 && done >= 4096;
}
inline double Foreseen(std::size_t count, std::size_t done, std::size_t pairs) {
  return std::min(
      static_cast<double>(count) * static_cast<double>(pairs) / static_cast<double>(done),
      double{MaxTerms});
}
inline void ReserveForeseen(TermMerger& merger, double expected) {
  const double extra = expected - static_cast<double>(merger.Count());
  if (extra > 0) merger.Reserve(static_cast<std::size_t>(extra));
}

}  // namespace poly::multiply_detail
