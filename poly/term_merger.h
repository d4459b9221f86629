// The streaming merge of like terms that the square, the forward difference and MergeLikeTerms
// feed: raw terms go in one at a time and are never stored; it keeps one entry per distinct
// exponent, in order of first occurrence, coefficients summed modulo 2^32, zero sums kept.
// Memory is proportional to the number of distinct exponents; no allocation per term.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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
  // of use so that a large, mostly new result does not wait on one cache miss at a time. Returns
  // how many exponents were new.
  std::size_t AddMany(const std::uint32_t* coefs, const std::int32_t* exps, std::size_t count);

  // Makes room for extra more distinct exponents at once, so that a caller who can foresee the
  // result's size does not pay for the index growing step by step.
  void Reserve(std::size_t extra);

  // Long work's ear while the index grows: refilling a large index takes long enough on one
  // thread that a stop must be heard within it, so heed(work) is called every so many entries
  // refilled, with the work done since (in kWorkPerReport's measure). It may throw (Cancelled);
  // the merger then keeps its terms with its index released, as after ReleaseIndex.
  void HeedWhileGrowing(std::function<void(std::uint64_t work)> heed) { heed_ = std::move(heed); }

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
  // The merged terms from pos on that lie one after another in memory: at least one where pos is
  // below Count(), and none past the end.
  std::span<const TTerm> RunFrom(std::size_t pos) const noexcept {
    if (pos >= count_) return {};
    const std::size_t end = std::min(count_, (pos | (kBlockSize - 1)) + 1);
    return {&EntryAt(pos), end - pos};
  }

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
  // A table slot names the entry that holds its exponent's running sum: the entry's position
  // in the low 24 bits (MaxTerms is 2^24, so every position fits) and 8 bits of the exponent's
  // hash above them. Four bytes a slot halve the index against keeping the exponent itself; the
  // tag settles all but one in 255 of the slots passed over without reading their entries, and a
  // slot that matches is read for its sum anyway.
  using Slot = std::uint32_t;
  static constexpr unsigned kPosBits = 24;
  static constexpr Slot kPosMask = (Slot{1} << kPosBits) - 1;
  static_assert(static_cast<std::size_t>(MaxTerms) <= std::size_t{1} << kPosBits);
  // The entries are the merged terms themselves, so a block of them goes to a list as it is.
  using Entry = TTerm;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  // Entries live in fixed blocks, so growing never copies them nor holds two copies at once.
  static constexpr unsigned kBlockBits = 12;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  // A 64-bit multiplicative hash: the slot from its top bits, the tag from the eight below the
  // largest table's (2^25 slots) so that the two never share a bit.
  static std::uint64_t HashOf(std::int32_t exp) noexcept {
    return std::uint64_t{static_cast<std::uint32_t>(exp)} * 0x9E3779B97F4A7C15u;
  }
  std::uint32_t SlotOf(std::int32_t exp) const noexcept {
    return static_cast<std::uint32_t>(HashOf(exp) >> shift_);
  }
  // Never 0xFF, so that no full slot reads as kEmpty, whatever its position.
  static Slot TagOf(std::int32_t exp) noexcept {
    return static_cast<Slot>(((HashOf(exp) >> 31) & 0xFFu) % 0xFFu) << kPosBits;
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
    // Its slots are filled with kEmpty by the caller: a large table takes long enough to fill
    // that a stop must be heard meanwhile.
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
  unsigned shift_ = 64;
  std::size_t limit_ = 0;  // most entries the current table takes
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::size_t count_ = 0;
  std::size_t rebuilds_ = 0;  // slots computed before a rebuild are stale after it
  std::function<void(std::uint64_t)> heed_;
};

}  // namespace poly
