// The streaming merge of like terms that the square, the forward difference and MergeLikeTerms
// feed: raw terms go in one at a time and are never stored; it keeps one entry per distinct
// exponent, in order of first occurrence, coefficients summed modulo 2^32, zero sums kept.
// Memory is proportional to the number of distinct exponents; no allocation per term.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

class TermMerger {
 public:
  TermMerger();

  // Adds one raw term. True when its exponent is new. Throws TooManyTermsError when the merge
  // would pass MaxTerms distinct exponents; the merger then stays as it was.
  bool Add(std::uint32_t coef, std::int32_t exp);

  // Adds count raw terms; the same as Add on each in turn, but the table lines are fetched ahead
  // of use so that a large, mostly new result does not wait on one cache miss at a time. Where
  // fresh is given (room for count values), writes there in order the indices of the terms whose
  // exponent was new. Returns how many were.
  std::size_t AddMany(const std::uint32_t* coefs, const std::int32_t* exps, std::size_t count,
                      std::uint32_t* fresh = nullptr);

  // Makes room for extra more distinct exponents at once, so that a caller who can foresee the
  // result's size does not pay for the index growing step by step.
  void Reserve(std::size_t extra);

  // Releases the index while keeping the merged terms, for a merger that is only read from now
  // on; a later Add builds a new one.
  void ReleaseIndex() noexcept {
    table_ = SlotTable();
    limit_ = 0;
  }

  // Distinct exponents so far.
  std::size_t Count() const noexcept { return count_; }
  // The merged term brought in pos-th (from 0, below Count()).
  const TTerm& operator[](std::size_t pos) const noexcept { return EntryAt(pos); }

  // Calls visit(coef, exp) for every merged term, in order of first occurrence.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (std::size_t pos = 0; pos < count_; ++pos) {
      const Entry& entry = EntryAt(pos);
      visit(static_cast<std::uint32_t>(entry.Coef), entry.Exp);
    }
  }

  // Appends the merged terms to L (a list) and empties the merger as it goes, so the index and
  // the entries are released while the list grows, not after. All or nothing for L: on
  // TooManyTermsError (L would pass MaxTerms), OutOfMemoryError or Cancelled (progress asked it
  // to stop) the terms moved so far are taken off again and L is as it was. Either way the
  // merger ends empty, as if new.
  void MoveTo(TPoly L, Progress* progress = nullptr);

 private:
  // A table slot names the entry that holds its exponent's running sum.
  struct Slot {
    std::int32_t exp;
    std::uint32_t pos;
  };
  // The entries are the merged terms themselves, so a block of them goes to a list as it is.
  using Entry = TTerm;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  // Entries live in fixed blocks, so growing never copies them nor holds two copies at once.
  static constexpr unsigned kBlockBits = 12;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  std::uint32_t SlotOf(std::int32_t exp) const noexcept {
    return (static_cast<std::uint32_t>(exp) * 0x9E3779B1u) >> shift_;
  }
  Entry& EntryAt(std::size_t pos) noexcept {
    return blocks_[pos >> kBlockBits][pos & (kBlockSize - 1)];
  }
  const Entry& EntryAt(std::size_t pos) const noexcept {
    return blocks_[pos >> kBlockBits][pos & (kBlockSize - 1)];
  }
  void Rebuild(unsigned bits);
  bool Insert(std::uint32_t slot, std::uint32_t coef, std::int32_t exp);

  // The index: a large one lives on huge pages where the system offers them, since its lines are
  // touched at random and page-table walks would otherwise cost as much as the misses.
  class SlotTable {
   public:
    SlotTable() = default;
    explicit SlotTable(std::size_t size);
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;
    SlotTable& operator=(SlotTable&& other) noexcept;
    ~SlotTable() { Release(); }
    Slot& operator[](std::size_t i) noexcept { return slots_[i]; }
    const Slot& operator[](std::size_t i) const noexcept { return slots_[i]; }
    std::size_t size() const noexcept { return size_; }

   private:
    void Release() noexcept;

    Slot* slots_ = nullptr;
    std::size_t size_ = 0;
    std::size_t align_ = alignof(Slot);
  };

  SlotTable table_;
  std::uint32_t mask_ = 0;
  unsigned shift_ = 32;
  std::size_t limit_ = 0;  // most entries the current table takes
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::size_t count_ = 0;
  std::size_t rebuilds_ = 0;  // slots computed before a rebuild are stale after it
};

}  // namespace poly
