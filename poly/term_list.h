// The polynomial model: a singly linked list of terms behind a header node, in the order the
// terms were added. Nothing here sorts, merges or drops a term. A TPoly owns every node of its
// list, header included; FreePoly releases them. A null TPoly means "no list", which is not the
// same as an empty list (a header with no terms). Nodes come from chunks that each list owns, in
// list order, some of them runs of nodes filled apart and joined whole; only this module makes
// nodes or writes Next, everyone else reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "rt/errors.h"

namespace poly {

struct TTerm {
  std::int32_t Coef;
  std::int32_t Exp;
  friend bool operator==(const TTerm&, const TTerm&) = default;
};

struct TTermNode {
  std::int32_t Coef;
  std::int32_t Exp;
  TTermNode* Next;
};

using TPoly = TTermNode*;

// The most terms one list may hold. Reading a file or computing a result that would pass it
// fails with TooManyTermsError instead of exhausting memory.
inline constexpr std::int32_t MaxTerms = 16777216;

// "Слишком много членов (больше 16777216)": a list would pass MaxTerms.
class TooManyTermsError : public rt::Error {
 public:
  TooManyTermsError();
};
// Throws TooManyTermsError when count passes MaxTerms.
void CheckTermCount(std::int64_t count);

// Allocates an empty list into L, without looking at what L held. Throws OutOfMemoryError.
void NewPoly(TPoly& L);
// Appends a copy of T at the end of L (a list), in constant time: the list knows its last node.
// Throws OutOfMemoryError; the list then stays as it was.
void AddTerm(TPoly L, const TTerm& T);
// Number of terms after the header.
std::int32_t TermCount(TPoly L);
// Copies the K-th term (from 1) into T; K must lie in 1..TermCount(L).
void GetTerm(TPoly L, std::int32_t K, TTerm& T);
// Releases the whole of L (a list), its chunks at once rather than node by node, and sets L to
// null.
void FreePoly(TPoly& L);
// True when A and B hold the same sequence of terms (order, zero terms and like terms count).
bool SamePoly(TPoly A, TPoly B);

// Takes every term after the first keep off L (a list) and releases their memory; a keep at or
// past TermCount(L) changes nothing. What undoes a result appended half way.
void CutPoly(TPoly L, std::int64_t keep) noexcept;

// The terms of L in list order, as runs of nodes that lie one after another in memory, each
// linked to the next: work split between threads reads the runs instead of walking the links.
std::vector<std::span<const TTermNode>> NodeRuns(TPoly L);

namespace detail {
struct ListRecord;
struct Chunk;
struct RunBlock;
}  // namespace detail

// Nodes made apart from any list, then joined to the end of one whole and without a copy: how
// terms parsed on several threads at once join their list in file order. One thread at a time
// fills a run; what it holds is released with it unless joined.
class NodeRun {
 public:
  NodeRun() noexcept = default;
  // Room for capacity terms. Throws OutOfMemoryError.
  explicit NodeRun(std::size_t capacity);
  NodeRun(const NodeRun&) = delete;
  NodeRun& operator=(const NodeRun&) = delete;
  NodeRun(NodeRun&& other) noexcept;
  NodeRun& operator=(NodeRun&& other) noexcept;
  ~NodeRun();

  std::size_t Size() const noexcept { return size_; }
  std::size_t Capacity() const noexcept { return capacity_; }
  // Adds a term at the end; the run must have room for it.
  void Add(std::int32_t coef, std::int32_t exp) noexcept {
    nodes_[size_] = TTermNode{coef, exp, nodes_ + size_ + 1};
    ++size_;
  }
  // Keeps the first keep terms only.
  void Shorten(std::size_t keep) noexcept {
    if (keep < size_) size_ = keep;
  }
  // Gives the room past the terms held back to the system, all but a little that the few terms
  // appended after the run can use once it is joined; Capacity() tells what is left. A run taken
  // from a RunStock gives its room back through the stock instead.
  void GiveBackRoom() noexcept;

 private:
  friend class TermAppender;
  friend class RunStock;
  explicit NodeRun(detail::Chunk* chunk) noexcept;
  void Release() noexcept;

  detail::Chunk* chunk_ = nullptr;
  TTermNode* nodes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Room for runs of nodes, taken from blocks that are mapped once and take huge pages where they
// are large, each run right where the one before it ended: a fault then brings 2 MiB of nodes at
// once, and no run costs a mapping of its own. Runs may be taken on several threads at once and
// filled apart. A block lasts while any run taken from it lasts, in a list or not, whichever
// thread releases it; the room no run took goes back to the system when the stock is destroyed.
class RunStock {
 public:
  // The first block has room for firstBytes, each later one twice the one before up to mostBytes,
  // and every block at least what the run it is made for needs.
  RunStock(std::size_t firstBytes, std::size_t mostBytes) noexcept;
  RunStock(const RunStock&) = delete;
  RunStock& operator=(const RunStock&) = delete;
  ~RunStock();

  // A run with room for capacity terms at least. Throws OutOfMemoryError.
  NodeRun Take(std::size_t capacity);
  // Keeps the room run needs for its terms and a few more, which the terms appended after it can
  // use once it is joined, and leaves the rest to the next run taken; run must be the last one
  // taken, else nothing changes. Capacity() then tells what is left.
  void Settle(NodeRun& run) noexcept;

 private:
  // Gives the room no run took back to the system and lets the block go.
  void Retire() noexcept;

  std::mutex mutex_;
  detail::RunBlock* block_ = nullptr;
  std::size_t used_ = 0;  // bytes of the block taken, its own head included
  std::size_t nextBytes_;
  std::size_t mostBytes_;
};

// Appends to one list: a cursor on it, so callers append without naming the list each time and
// read the count to enforce MaxTerms. The cursor must not outlive the list.
class TermAppender {
 public:
  explicit TermAppender(TPoly L);
  // Throws OutOfMemoryError; the list then stays as it was.
  void Append(std::int32_t coef, std::int32_t exp);
  void Append(const TTerm& T) { Append(T.Coef, T.Exp); }
  // Appends count terms at once, term i being (coefs[i], exps[i]): the way to hand over a result
  // built in arrays. The run takes one block of memory, filled by several threads when long.
  // All or nothing: on OutOfMemoryError the list stays as it was.
  void AppendMany(const std::int32_t* coefs, const std::int32_t* exps, std::size_t count);
  void AppendMany(std::span<const TTerm> terms);
  // Appends count terms made on the way, for a result that exists only as a rule: fill(begin,
  // end, out) writes the terms begin..end-1 into out[0, end - begin), a few hundred at a time,
  // from several threads at once when the run is long. fill must not throw. All or nothing, as
  // above.
  template <class Fill>
  void AppendFilled(std::size_t count, const Fill& fill) {
    AppendThrough(count, &fill,
                  [](const void* context, std::size_t begin, std::size_t end, TTerm* out) {
                    (*static_cast<const Fill*>(context))(begin, end, out);
                  });
  }
  // Appends the terms make gives one after another, at most `most` of them, for a result whose
  // length is known only once it is made: make(out, room) writes up to room of the next terms
  // into out[0, room) and returns how many it wrote, fewer than room only once it has no more.
  // Returns the count appended. The run goes into one block where it is long, as AppendMany's
  // does. make must not throw. All or nothing: OutOfMemoryError comes before make is called.
  template <class Make>
  std::size_t AppendMade(std::size_t most, Make& make) {
    return AppendInOrder(most, &make, [](void* context, TTerm* out, std::size_t room) {
      return (*static_cast<Make*>(context))(out, room);
    });
  }
  // Appends parts of a result one after another, for one made in pieces whose lengths are known
  // before their terms: part k holds the terms ends[k-1]..ends[k]-1 (from 0 for the first; ends
  // rising), and make(k, out, room) writes the next room terms of part k into out[0, room),
  // called in order within a part and for several parts at once on different threads when the
  // whole is long. The parts share one block of memory, as AppendMany's run does. make must not
  // throw and gives each part exactly its length. All or nothing: OutOfMemoryError comes before
  // make is called.
  template <class Make>
  void AppendParts(std::span<const std::size_t> ends, const Make& make) {
    AppendPartsThrough(ends, &make,
                       [](const void* context, std::size_t part, TTerm* out, std::size_t room) {
                         (*static_cast<const Make*>(context))(part, out, room);
                       });
  }
  // Links the run's terms at the end of the list in constant time, the run's block joining the
  // list's; the run is then empty, with no room. The caller enforces MaxTerms.
  void Join(NodeRun& run) noexcept;
  // Terms in the list, those present when the cursor was made included.
  std::int64_t Count() const noexcept;

 private:
  using RangeFill = void (*)(const void* context, std::size_t begin, std::size_t end, TTerm* out);
  using NextTerms = std::size_t (*)(void* context, TTerm* out, std::size_t room);
  using PartFill = void (*)(const void* context, std::size_t part, TTerm* out, std::size_t room);
  void AppendThrough(std::size_t count, const void* context, RangeFill fill);
  void AppendPartsThrough(std::span<const std::size_t> ends, const void* context, PartFill fill);
  std::size_t AppendInOrder(std::size_t most, void* context, NextTerms make);

  detail::ListRecord* list_;
};

// For tests of the failure paths: the term list's next `allowed` allocations succeed and every
// later one fails as exhausted memory does; a negative value lifts the limit. Not for use while
// other threads build lists.
void SetAllocationLimitForTesting(std::int64_t allowed) noexcept;

// Owns a list for the length of a scope, so every failure path releases the temporaries.
class PolyGuard {
 public:
  PolyGuard() { NewPoly(list_); }
  explicit PolyGuard(TPoly adopted) noexcept : list_(adopted) {}
  PolyGuard(const PolyGuard&) = delete;
  PolyGuard& operator=(const PolyGuard&) = delete;
  PolyGuard(PolyGuard&& other) noexcept : list_(other.Release()) {}
  PolyGuard& operator=(PolyGuard&& other) noexcept;
  ~PolyGuard();

  TPoly Get() const noexcept { return list_; }
  // Hands the list over; the guard then holds nothing.
  TPoly Release() noexcept;

 private:
  TPoly list_ = nullptr;
};

// Replaces the list held in R by the one in fresh: the old list is released only now, after the
// new one is complete, so an operation that fails earlier leaves R as it was.
void ReplacePoly(TPoly& R, PolyGuard& fresh) noexcept;

}  // namespace poly
