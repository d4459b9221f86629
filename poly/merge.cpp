#include "poly/merge.h"

#include <algorithm>

#include "poly/result_tail.h"
#include "poly/term_merger.h"

namespace poly {

TermMerger::TermMerger() { Rebuild(4); }

void TermMerger::Rebuild(unsigned bits) {
  // The old table goes first: the entries alone are enough to refill the new one, so two
  // tables never coexist.
  std::vector<Slot>().swap(table_);
  table_.assign(std::size_t{1} << bits, Slot{0, kEmpty});
  mask_ = static_cast<std::uint32_t>(table_.size() - 1);
  shift_ = 32 - bits;
  // Linear probing stays short up to about five eighths full.
  limit_ = table_.size() / 2 + table_.size() / 8;
  for (std::size_t pos = 0; pos < count_; ++pos) {
    std::uint32_t slot = SlotOf(EntryAt(pos).exp);
    while (table_[slot].pos != kEmpty) slot = (slot + 1) & mask_;
    table_[slot] = Slot{EntryAt(pos).exp, static_cast<std::uint32_t>(pos)};
  }
}

void TermMerger::Reserve(std::size_t extra) {
  const std::size_t wanted = std::min<std::size_t>(count_ + extra, MaxTerms);
  if (wanted <= limit_) return;
  unsigned bits = 32 - shift_;
  std::size_t capacity = table_.size();
  while (capacity / 2 + capacity / 8 < wanted) {
    capacity *= 2;
    ++bits;
  }
  Rebuild(bits);
}

bool TermMerger::Insert(std::uint32_t slot, std::uint32_t coef, std::int32_t exp) {
  for (;; slot = (slot + 1) & mask_) {
    Slot& s = table_[slot];
    if (s.pos == kEmpty) break;
    if (s.exp == exp) {
      EntryAt(s.pos).coef += coef;
      return false;
    }
  }
  if (count_ == static_cast<std::size_t>(MaxTerms)) throw TooManyTermsError();
  if ((count_ & (kBlockSize - 1)) == 0)
    blocks_.push_back(std::make_unique_for_overwrite<Entry[]>(kBlockSize));
  EntryAt(count_) = Entry{exp, coef};
  table_[slot] = Slot{exp, static_cast<std::uint32_t>(count_)};
  ++count_;
  return true;
}

bool TermMerger::Add(std::uint32_t coef, std::int32_t exp) {
  Reserve(1);
  return Insert(SlotOf(exp), coef, exp);
}

void TermMerger::AddMany(const std::uint32_t* coefs, const std::int32_t* exps, std::size_t count) {
  // Small batches, so that the lines fetched for a batch are still in cache when it is added.
  constexpr std::size_t kBatch = 16;
  std::uint32_t slots[kBatch];
  for (std::size_t start = 0; start < count; start += kBatch) {
    const std::size_t n = std::min(kBatch, count - start);
    Reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      slots[k] = SlotOf(exps[start + k]);
      __builtin_prefetch(&table_[slots[k]]);
    }
    for (std::size_t k = 0; k < n; ++k) Insert(slots[k], coefs[start + k], exps[start + k]);
  }
}

void TermMerger::MoveTo(TermAppender& tail) {
  std::vector<Slot>().swap(table_);
  limit_ = 0;
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    const std::size_t end = std::min(count_, (block + 1) * kBlockSize);
    for (std::size_t pos = block * kBlockSize; pos < end; ++pos) {
      const Entry& entry = EntryAt(pos);
      tail.Append(static_cast<std::int32_t>(entry.coef), entry.exp);
    }
    blocks_[block].reset();
  }
  blocks_.clear();
  count_ = 0;
  Rebuild(4);
}

void MergeLikeTerms(TPoly T, TPoly R) {
  TermMerger merger;
  for (const TTermNode* node = T->Next; node != nullptr; node = node->Next)
    merger.Add(static_cast<std::uint32_t>(node->Coef), node->Exp);
  ResultTail out(R);
  merger.ForEach([&](std::uint32_t coef, std::int32_t exp) { out.Append(coef, exp); });
  out.Commit();
}

}  // namespace poly
