#include "poly/term_merger.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "poly/huge_pages.h"
#include "poly/result_tail.h"

namespace poly {

TermMerger::SlotTable::SlotTable(std::size_t size) : size_(size) {
  // Huge pages are 2 MiB; smaller tables take ordinary alignment.
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t bytes = size * sizeof(Slot);
  const std::size_t align = bytes >= kHuge ? kHuge : alignof(std::max_align_t);
  const std::size_t rounded = (bytes + align - 1) / align * align;
  slots_ = static_cast<Slot*>(::operator new (rounded, std::align_val_t{align}));
  align_ = align;
#ifdef MADV_HUGEPAGE
  if (bytes >= kHuge)
    madvise(slots_, rounded, PageSizeAdvice());  // a hint; failure costs speed only
#endif
}

TermMerger::SlotTable& TermMerger::SlotTable::operator=(SlotTable&& other) noexcept {
  if (this != &other) {
    Release();
    std::swap(slots_, other.slots_);
    std::swap(size_, other.size_);
    std::swap(align_, other.align_);
  }
  return *this;
}

void TermMerger::SlotTable::Release() noexcept {
  if (slots_ != nullptr) ::operator delete (slots_, std::align_val_t{align_});
  slots_ = nullptr;
  size_ = 0;
}

TermMerger::TermMerger() { Rebuild(4); }

void TermMerger::Rebuild(unsigned bits) {
  // The old table goes first: the entries alone are enough to refill the new one, so two
  // tables never coexist.
  table_ = SlotTable();
  limit_ = 0;  // until the new table is in place
  table_ = SlotTable(std::size_t{1} << bits);
  mask_ = static_cast<std::uint32_t>(table_.size() - 1);
  shift_ = 64 - bits;
  ++rebuilds_;
  // A stop heard half way leaves the index released, so that the next Add builds it afresh.
  auto heed = [this](std::uint64_t work) {
    if (!heed_) return;
    try {
      heed_(work);
    } catch (...) {
      ReleaseIndex();
      throw;
    }
  };
  // Every byte 0xFF: every slot is kEmpty. In stretches of a few MiB: by measurement half a
  // nanosecond a byte, most of it the system handing over fresh pages.
  constexpr std::size_t kClearSlots = std::size_t{1} << 20;
  constexpr std::uint64_t kClearWork = kClearSlots * sizeof(Slot) / 2;
  for (std::size_t from = 0; from < table_.size(); from += kClearSlots) {
    const std::size_t slots = std::min(kClearSlots, table_.size() - from);
    std::memset(&table_[from], 0xFF, slots * sizeof(Slot));
    if (from + slots < table_.size()) heed(kClearWork);
  }
  // Linear probing stays short up to about five eighths full.
  limit_ = table_.size() / 2 + table_.size() / 8;
  // Slots are fetched a little ahead of their use: the refill walks the entries in order but
  // lands all over the table.
  constexpr std::size_t kAhead = 16;
  for (std::size_t pos = 0; pos < std::min(kAhead, count_); ++pos)
    __builtin_prefetch(&table_[SlotOf(EntryAt(pos).Exp)]);
  // By measurement an entry refilled into a table of millions costs up to 250 ns of one thread,
  // most of it cache and page-table misses.
  constexpr std::size_t kHeedEntries = std::size_t{1} << 14;
  constexpr std::uint64_t kHeedWork = kHeedEntries * 250;
  for (std::size_t from = 0; from < count_; from += kHeedEntries) {
    const std::size_t to = std::min(count_, from + kHeedEntries);
    for (std::size_t pos = from; pos < to; ++pos) {
      if (pos + kAhead < count_) __builtin_prefetch(&table_[SlotOf(EntryAt(pos + kAhead).Exp)]);
      const std::int32_t exp = EntryAt(pos).Exp;
      std::uint32_t slot = SlotOf(exp);
      while (table_[slot] != kEmpty) slot = (slot + 1) & mask_;
      table_[slot] = TagOf(exp) | static_cast<Slot>(pos);
    }
    if (to < count_) heed(kHeedWork);
  }
}

void TermMerger::Reserve(std::size_t extra) {
  const std::size_t wanted = std::min<std::size_t>(count_ + extra, MaxTerms);
  if (wanted <= limit_) return;
  unsigned bits = 4;
  while ((std::size_t{5} << bits) / 8 < wanted) ++bits;
  Rebuild(bits);
}

bool TermMerger::Insert(std::uint32_t slot, std::uint32_t coef, std::int32_t exp) {
  const Slot tag = TagOf(exp);
  for (;; slot = (slot + 1) & mask_) {
    const Slot s = table_[slot];
    if (s == kEmpty) break;
    if ((s & ~kPosMask) != tag) continue;
    Entry& entry = EntryAt(s & kPosMask);
    if (entry.Exp == exp) {
      entry.Coef = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.Coef) + coef);
      return false;
    }
  }
  if (count_ == static_cast<std::size_t>(MaxTerms)) throw TooManyTermsError();
  if ((count_ & (kBlockSize - 1)) == 0)
    blocks_.push_back(std::make_unique_for_overwrite<Entry[]>(kBlockSize));
  EntryAt(count_) = Entry{static_cast<std::int32_t>(coef), exp};
  table_[slot] = tag | static_cast<Slot>(count_);
  ++count_;
  return true;
}

bool TermMerger::Add(std::uint32_t coef, std::int32_t exp) {
  Reserve(1);
  return Insert(SlotOf(exp), coef, exp);
}

std::size_t TermMerger::AddMany(const std::uint32_t* coefs, const std::int32_t* exps,
                                std::size_t count) {
  // Batches in a pipeline: the table lines of the next batch are fetched while the current one
  // is added, so that a large, mostly new result does not wait on one miss at a time.
  constexpr std::size_t kBatch = 32;
  std::uint32_t slots[2][kBatch];
  auto locate = [&](std::size_t start, std::uint32_t* out) {
    const std::size_t n = std::min(kBatch, count - start);
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = SlotOf(exps[start + k]);
      __builtin_prefetch(&table_[out[k]]);
    }
  };
  if (count == 0) return 0;
  std::size_t made = 0;
  Reserve(std::min(kBatch, count));
  locate(0, slots[0]);
  std::size_t located_at = rebuilds_;
  for (std::size_t start = 0, cur = 0; start < count; start += kBatch, cur ^= 1) {
    const std::size_t n = std::min(kBatch, count - start);
    const std::size_t next = start + kBatch;
    // Room for this batch and the next, so that no rebuild falls between locating and adding.
    Reserve(n + (next < count ? std::min(kBatch, count - next) : 0));
    if (rebuilds_ != located_at) locate(start, slots[cur]);
    if (next < count) locate(next, slots[cur ^ 1]);
    located_at = rebuilds_;
    for (std::size_t k = 0; k < n; ++k)
      made += Insert(slots[cur][k], coefs[start + k], exps[start + k]) ? 1 : 0;
  }
  return made;
}

void TermMerger::MoveTo(TPoly L, Progress* progress) {
  ResultTail out(L);
  // Blocks are released as they are moved, so a merger stopped half way cannot be restored; it
  // starts afresh instead, on every way out.
  struct Restart {
    TermMerger& merger;
    ~Restart() {
      merger.blocks_.clear();
      merger.count_ = 0;
    }
  } restart{*this};
  // The index goes first; the next Add makes a new one.
  ReleaseIndex();
  ProgressMeter meter(progress);
  // A block's work: its terms copied into the list's nodes, by measurement.
  constexpr std::uint64_t kBlockCost = kBlockSize * 4;
  meter.Stage(1.0, blocks_.size(), kBlockCost);
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    const std::size_t begin = block * kBlockSize;
    const std::size_t end = std::min(count_, begin + kBlockSize);
    out.AppendMany(std::span<const TTerm>(blocks_[block].get(), end - begin));
    blocks_[block].reset();
    meter.Advance();
  }
  // The last report may still stop the move: it comes before the list is handed over.
  meter.Finish();
  out.Commit();
}

}  // namespace poly
