#include "poly/term_list.h"

#include <sys/mman.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "poly/huge_pages.h"
#include "rt/errors.h"

namespace poly {
namespace detail {

// A block of nodes handed out from its start, in list order. Chunks form a chain, oldest first;
// only the newest one gives out nodes, so the list's nodes lie in the chain's order.
struct Chunk {
  Chunk* next;
  TTermNode* nodes;
  std::size_t capacity;
  std::size_t used;
  std::size_t mapped;  // the bytes of a block mapped from the system, or 0 for one from the heap
  RunBlock* shared;    // the block of a RunStock the chunk lies in, or null for a block of its own
};

// The head of a block that several runs share: it stays mapped while any of them lasts, and the
// runs may be released on any thread.
struct RunBlock {
  std::atomic<std::size_t> holders;  // the runs that lie in it, and the stock while it takes more
  std::size_t bytes;                 // mapped from the head on
};

// Everything a list owns in one place: the header a TPoly points at comes first, so the handle
// and the record are the same address, then the tail and count, the chain of chunks, and a first
// chunk of a few nodes, so that a small list takes a single heap block.
struct ListRecord {
  static constexpr std::size_t kOwnNodes = 4;

  TTermNode header;
  TTermNode* tail;
  std::int64_t count;
  Chunk* last;
  Chunk own;
  TTermNode ownNodes[kOwnNodes];
};
static_assert(std::is_standard_layout_v<ListRecord>, "a TPoly must be convertible to its record");

}  // namespace detail

namespace {

using detail::Chunk;
using detail::ListRecord;
using detail::RunBlock;

// Growth: each new chunk holds as many nodes as the list already has, so appending n terms takes
// O(log n) blocks, up to 1 MiB of nodes per chunk, so that a list never holds more than that much
// unused (only the newest chunk has room left). These growing chunks keep ordinary pages: a huge
// page would stand mostly empty in a chunk still filling, and the kernel compacts memory for it
// while the threads wait on their faults.
constexpr std::size_t kFirstGrowth = 16;
constexpr std::size_t kMaxGrowth = std::size_t{1} << 16;
// The chunk's own fields take the first cache line of its block.
constexpr std::size_t kChunkHead = 64;
static_assert(sizeof(Chunk) <= kChunkHead);
// Runs shorter than this are linked by one thread; the threads' start-up costs more.
constexpr std::size_t kParallelRun = std::size_t{1} << 16;
constexpr std::size_t kFillGrain = std::size_t{1} << 14;

std::atomic<std::int64_t> allocationsAllowed{-1};

bool AllocationAllowed() noexcept {
  std::int64_t allowed = allocationsAllowed.load(std::memory_order_relaxed);
  while (allowed >= 0) {
    if (allowed == 0) return false;
    if (allocationsAllowed.compare_exchange_weak(allowed, allowed - 1, std::memory_order_relaxed))
      return true;
  }
  return true;
}

ListRecord& RecordOf(TPoly L) noexcept { return *reinterpret_cast<ListRecord*>(L); }

Chunk* NewAlignedChunk(std::size_t capacity, std::size_t bytes);

// A run handed over at once (a result of millions of terms) fills its block whole, at once: there
// huge pages pay (a square of 10^6 terms faults a quarter fewer times, and no higher a peak).
Chunk* NewChunk(std::size_t capacity) {
  constexpr std::size_t kMaxNodes =
      (std::numeric_limits<std::size_t>::max() / 2 - kChunkHead) / sizeof(TTermNode);
  if (capacity > kMaxNodes || !AllocationAllowed()) throw rt::OutOfMemoryError();
  const std::size_t bytes = kChunkHead + capacity * sizeof(TTermNode);
  if (bytes >= kHugePageAdviceBytes) return NewAlignedChunk(capacity, bytes);
  void* block = ::operator new(bytes, std::nothrow);
  if (block == nullptr) throw rt::OutOfMemoryError();
  AdvisePageSize(block, bytes);
  auto* chunk = static_cast<Chunk*>(block);
  chunk->next = nullptr;
  chunk->nodes = reinterpret_cast<TTermNode*>(static_cast<char*>(block) + kChunkHead);
  chunk->capacity = capacity;
  chunk->used = 0;
  chunk->mapped = 0;
  chunk->shared = nullptr;
  return chunk;
}

// A run's block where it is large: mapped from the system, so that the room it does not use
// goes back whole once the run is filled. Smaller ones come from the heap, as they are many
// where the text comes in small pieces, and each mapping is one more for the system to keep.
constexpr std::size_t kMappedRun = std::size_t{1} << 16;

Chunk* NewRunChunk(std::size_t capacity) {
  constexpr std::size_t kMaxNodes =
      (std::numeric_limits<std::size_t>::max() / 2 - kChunkHead) / sizeof(TTermNode);
  if (capacity > kMaxNodes) throw rt::OutOfMemoryError();
  const std::size_t bytes = kChunkHead + capacity * sizeof(TTermNode);
  if (bytes < kMappedRun) return NewChunk(capacity);
  if (!AllocationAllowed()) throw rt::OutOfMemoryError();
  const std::size_t pages = WholePages(bytes);
  void* block = ::mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw rt::OutOfMemoryError();
  auto* chunk = static_cast<Chunk*>(block);
  chunk->next = nullptr;
  chunk->nodes = reinterpret_cast<TTermNode*>(static_cast<char*>(block) + kChunkHead);
  chunk->capacity = (pages - kChunkHead) / sizeof(TTermNode);
  chunk->used = 0;
  chunk->mapped = pages;
  chunk->shared = nullptr;
  return chunk;
}

// A block that takes huge pages is mapped from the system to begin on a huge page, so that every
// whole huge page of it takes one: a block from the heap begins anywhere, and the huge page it
// begins in and the one it ends in are left to ordinary pages, a quarter of a block of 8 MiB.
Chunk* NewAlignedChunk(std::size_t capacity, std::size_t bytes) {
  const std::size_t pages = WholePages(bytes);
  char* const block = static_cast<char*>(MapBlock(pages));
  if (block == nullptr) throw rt::OutOfMemoryError();
  auto* chunk = reinterpret_cast<Chunk*>(block);
  chunk->next = nullptr;
  chunk->nodes = reinterpret_cast<TTermNode*>(block + kChunkHead);
  chunk->capacity = capacity;
  chunk->used = 0;
  chunk->mapped = pages;
  chunk->shared = nullptr;
  return chunk;
}

void ReleaseBlock(RunBlock* block) noexcept {
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) ::munmap(block, block->bytes);
}

void DeleteChunk(Chunk* chunk) noexcept {
  if (chunk->shared != nullptr) {
    ReleaseBlock(chunk->shared);
  } else if (chunk->mapped != 0) {
    ::munmap(chunk, chunk->mapped);
  } else {
    ::operator delete(chunk);
  }
}

// Releases every chunk after `from` and ends the chain there.
void DeleteChunksAfter(Chunk* from) noexcept {
  Chunk* chunk = from->next;
  from->next = nullptr;
  while (chunk != nullptr) {
    Chunk* next = chunk->next;
    DeleteChunk(chunk);
    chunk = next;
  }
}

std::size_t GrowthFor(const ListRecord& list) noexcept {
  return std::clamp(static_cast<std::size_t>(list.count), kFirstGrowth, kMaxGrowth);
}

// A node at the end of the newest chunk; a fresh chunk joins the chain when the newest is full.
TTermNode* TakeNode(ListRecord& list) {
  Chunk* chunk = list.last;
  if (chunk->used == chunk->capacity) {
    Chunk* fresh = NewChunk(GrowthFor(list));
    chunk->next = fresh;
    list.last = chunk = fresh;
  }
  return chunk->nodes + chunk->used++;
}

void LinkAtEnd(ListRecord& list, TTermNode* first, TTermNode* last, std::size_t count) noexcept {
  list.tail->Next = first;
  list.tail = last;
  list.count += static_cast<std::int64_t>(count);
}

// Fills count consecutive nodes through write(begin, end, nodes), which writes the terms
// begin..end-1 into their nodes, each linked to the next; the last is then linked to none.
template <typename Write>
void FillRun(TTermNode* nodes, std::size_t count, const Write& write) {
  auto fill = [&](std::size_t begin, std::size_t end) { write(begin, end, nodes); };
  if (count < kParallelRun) {
    fill(0, count);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kFillGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
  }
  nodes[count - 1].Next = nullptr;
}

// The run fills what the newest chunk has left, and the rest goes into one fresh block, so that
// runs handed over one after another leave no gaps behind. Nothing changes until every node is
// filled. write(begin, end, nodes, first) writes the run's terms first + begin..first + end - 1
// into nodes[begin, end), each linked to the next.
template <typename Write>
void AppendRun(ListRecord& list, std::size_t count, const Write& write) {
  if (count == 0) return;
  Chunk* const newest = list.last;
  const std::size_t here = std::min(newest->capacity - newest->used, count);
  const std::size_t rest = count - here;
  Chunk* const fresh = rest > 0 ? NewChunk(std::max(rest, GrowthFor(list))) : nullptr;
  TTermNode* const first = newest->nodes + newest->used;
  try {
    if (here > 0) {
      FillRun(first, here, [&](std::size_t begin, std::size_t end, TTermNode* nodes) {
        write(begin, end, nodes, 0);
      });
    }
    if (rest > 0) {
      FillRun(fresh->nodes, rest, [&](std::size_t begin, std::size_t end, TTermNode* nodes) {
        write(begin, end, nodes, here);
      });
    }
  } catch (...) {
    // The parallel library's own allocations are the only thing that can fail here.
    if (fresh != nullptr) DeleteChunk(fresh);
    throw rt::OutOfMemoryError();
  }
  newest->used += here;
  TTermNode* head = first;
  TTermNode* tail = first + here - 1;
  if (fresh != nullptr) {
    fresh->used = rest;
    newest->next = fresh;
    list.last = fresh;
    if (here > 0) {
      tail->Next = fresh->nodes;
    } else {
      head = fresh->nodes;
    }
    tail = fresh->nodes + rest - 1;
  }
  LinkAtEnd(list, head, tail, count);
}

// write(begin, end, nodes, first) for terms made one by one by make(i).
template <typename Make>
auto EachTerm(const Make& make) {
  return [&make](std::size_t begin, std::size_t end, TTermNode* nodes, std::size_t first) {
    for (std::size_t i = begin; i < end; ++i) {
      const TTerm term = make(first + i);
      nodes[i] = TTermNode{term.Coef, term.Exp, nodes + i + 1};
    }
  };
}

}  // namespace

TooManyTermsError::TooManyTermsError() : rt::Error("Слишком много членов (больше 16777216)") {}

void CheckTermCount(std::int64_t count) {
  if (count > MaxTerms) throw TooManyTermsError();
}

void NewPoly(TPoly& L) {
  if (!AllocationAllowed()) throw rt::OutOfMemoryError();
  auto* list = new (std::nothrow) ListRecord;
  if (list == nullptr) throw rt::OutOfMemoryError();
  list->header = TTermNode{0, 0, nullptr};
  list->tail = &list->header;
  list->count = 0;
  list->own = Chunk{nullptr, list->ownNodes, ListRecord::kOwnNodes, 0, 0, nullptr};
  list->last = &list->own;
  L = &list->header;
}

void AddTerm(TPoly L, const TTerm& T) {
  ListRecord& list = RecordOf(L);
  TTermNode* node = TakeNode(list);
  *node = TTermNode{T.Coef, T.Exp, nullptr};
  LinkAtEnd(list, node, node, 1);
}

std::int32_t TermCount(TPoly L) { return static_cast<std::int32_t>(RecordOf(L).count); }

void GetTerm(TPoly L, std::int32_t K, TTerm& T) {
  // Whole chunks are skipped by their counts; nodes lie in the chain's order.
  auto index = static_cast<std::size_t>(K - 1);
  const Chunk* chunk = &RecordOf(L).own;
  while (index >= chunk->used) {
    index -= chunk->used;
    chunk = chunk->next;
  }
  const TTermNode& node = chunk->nodes[index];
  T = TTerm{node.Coef, node.Exp};
}

void FreePoly(TPoly& L) {
  ListRecord* list = &RecordOf(L);
  DeleteChunksAfter(&list->own);
  delete list;
  L = nullptr;
}

bool SamePoly(TPoly A, TPoly B) {
  const TTermNode* a = A->Next;
  const TTermNode* b = B->Next;
  for (; a != nullptr; a = a->Next, b = b->Next) {
    if (b == nullptr || a->Coef != b->Coef || a->Exp != b->Exp) return false;
  }
  return b == nullptr;
}

void CutPoly(TPoly L, std::int64_t keep) noexcept {
  ListRecord& list = RecordOf(L);
  if (keep < 0) keep = 0;
  if (keep >= list.count) return;
  // The chunk that holds the first node to go; the nodes before it stay.
  auto left = static_cast<std::size_t>(keep);
  Chunk* chunk = &list.own;
  TTermNode* lastKept = &list.header;
  while (left >= chunk->used) {
    left -= chunk->used;
    if (chunk->used > 0) lastKept = chunk->nodes + chunk->used - 1;
    chunk = chunk->next;
  }
  chunk->used = left;
  if (left > 0) lastKept = chunk->nodes + left - 1;
  DeleteChunksAfter(chunk);
  list.last = chunk;
  lastKept->Next = nullptr;
  list.tail = lastKept;
  list.count = keep;
}

std::vector<std::span<const TTermNode>> NodeRuns(TPoly L) {
  std::vector<std::span<const TTermNode>> runs;
  for (const Chunk* chunk = &RecordOf(L).own; chunk != nullptr; chunk = chunk->next) {
    if (chunk->used > 0) runs.emplace_back(chunk->nodes, chunk->used);
  }
  return runs;
}

TermAppender::TermAppender(TPoly L) : list_(&RecordOf(L)) {}

void TermAppender::Append(std::int32_t coef, std::int32_t exp) {
  TTermNode* node = TakeNode(*list_);
  *node = TTermNode{coef, exp, nullptr};
  LinkAtEnd(*list_, node, node, 1);
}

void TermAppender::AppendMany(const std::int32_t* coefs, const std::int32_t* exps,
                              std::size_t count) {
  const auto make = [&](std::size_t i) { return TTerm{coefs[i], exps[i]}; };
  AppendRun(*list_, count, EachTerm(make));
}

void TermAppender::AppendMany(std::span<const TTerm> terms) {
  const auto make = [&](std::size_t i) { return terms[i]; };
  AppendRun(*list_, terms.size(), EachTerm(make));
}

void TermAppender::AppendThrough(std::size_t count, const void* context, RangeFill fill) {
  // The terms pass through a buffer that stays in the first-level cache on their way to the nodes.
  constexpr std::size_t kBuffer = 256;
  AppendRun(*list_, count,
            [&](std::size_t begin, std::size_t end, TTermNode* nodes, std::size_t first) {
              TTerm buffer[kBuffer];
              for (std::size_t at = begin; at < end; at += kBuffer) {
                const std::size_t stop = std::min(end, at + kBuffer);
                fill(context, first + at, first + stop, buffer);
                for (std::size_t i = at; i < stop; ++i)
                  nodes[i] = TTermNode{buffer[i - at].Coef, buffer[i - at].Exp, nodes + i + 1};
              }
            });
}

void TermAppender::AppendPartsThrough(std::span<const std::size_t> ends, const void* context,
                                      PartFill fill) {
  assert(std::is_sorted(ends.begin(), ends.end()));
  const std::size_t count = ends.empty() ? 0 : ends.back();
  if (count == 0) return;
  ListRecord& list = *list_;
  Chunk* const newest = list.last;
  const std::size_t here = std::min(newest->capacity - newest->used, count);
  const std::size_t rest = count - here;
  Chunk* const fresh = rest > 0 ? NewChunk(std::max(rest, GrowthFor(list))) : nullptr;
  TTermNode* const first = newest->nodes + newest->used;
  // Term i of the whole lies in the newest chunk's room or, past it, in the fresh block. Each
  // node is linked to the one after it in its own block; the link across the two is made once
  // every part is written.
  auto fillPart = [&](std::size_t part) {
    constexpr std::size_t kBuffer = 256;
    TTerm buffer[kBuffer];
    const std::size_t begin = part == 0 ? 0 : ends[part - 1];
    const std::size_t end = ends[part];
    for (std::size_t at = begin; at < end;) {
      const std::size_t stop = std::min({end, at + kBuffer, at < here ? here : end});
      TTermNode* nodes = at < here ? first + at : fresh->nodes + (at - here);
      fill(context, part, buffer, stop - at);
      for (std::size_t i = 0; i < stop - at; ++i)
        nodes[i] = TTermNode{buffer[i].Coef, buffer[i].Exp, nodes + i + 1};
      at = stop;
    }
  };
  try {
    if (count < kParallelRun || ends.size() < 2) {
      for (std::size_t part = 0; part < ends.size(); ++part) fillPart(part);
    } else {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ends.size(), 1),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t part = r.begin(); part != r.end(); ++part)
                            fillPart(part);
                        });
    }
  } catch (...) {
    // The parallel library's own allocations are the only thing that can fail here.
    if (fresh != nullptr) DeleteChunk(fresh);
    throw rt::OutOfMemoryError();
  }
  newest->used += here;
  TTermNode* head = here > 0 ? first : fresh->nodes;
  TTermNode* tail = here > 0 ? first + here - 1 : nullptr;
  if (fresh != nullptr) {
    fresh->used = rest;
    newest->next = fresh;
    list.last = fresh;
    if (tail != nullptr) tail->Next = fresh->nodes;
    tail = fresh->nodes + rest - 1;
  }
  tail->Next = nullptr;
  LinkAtEnd(list, head, tail, count);
}

std::size_t TermAppender::AppendInOrder(std::size_t most, void* context, NextTerms make) {
  if (most == 0) return 0;
  ListRecord& list = *list_;
  Chunk* const newest = list.last;
  const std::size_t here = std::min(newest->capacity - newest->used, most);
  // The block for what the newest chunk has no room for is taken before anything is made, so
  // that a failure to get it changes nothing.
  Chunk* const fresh = here < most ? NewChunk(std::max(most - here, GrowthFor(list))) : nullptr;
  constexpr std::size_t kBuffer = 256;
  TTerm buffer[kBuffer];
  TTermNode* at = newest->nodes + newest->used;
  std::size_t left = here;  // nodes left where at points
  TTermNode* first = here > 0 ? at : (fresh != nullptr ? fresh->nodes : nullptr);
  TTermNode* last = nullptr;
  std::size_t made = 0;
  for (bool ended = false; made < most && !ended;) {
    const std::size_t room = std::min(kBuffer, most - made);
    const std::size_t got = make(context, buffer, room);
    ended = got < room;
    for (std::size_t i = 0; i < got; ++i) {
      if (left == 0) {
        // On from the newest chunk into the fresh one.
        at = fresh->nodes;
        left = most - here;
        if (last != nullptr) last->Next = at;
      }
      *at = TTermNode{buffer[i].Coef, buffer[i].Exp, at + 1};
      last = at++;
      --left;
    }
    made += got;
  }
  if (made == 0) {
    if (fresh != nullptr) DeleteChunk(fresh);
    return 0;
  }
  last->Next = nullptr;
  newest->used += std::min(made, here);
  if (made > here) {
    fresh->used = made - here;
    // A block mapped for more terms than came gives the whole pages past them back at once: a
    // huge page the last terms reached only in part would otherwise stay whole beside the list.
    if (fresh->mapped != 0) {
      const std::size_t keep = WholePages(kChunkHead + fresh->used * sizeof(TTermNode));
      if (keep < fresh->mapped) {
        ::munmap(reinterpret_cast<char*>(fresh) + keep, fresh->mapped - keep);
        fresh->mapped = keep;
        fresh->capacity = (keep - kChunkHead) / sizeof(TTermNode);
      }
    }
    newest->next = fresh;
    list.last = fresh;
  } else if (fresh != nullptr) {
    DeleteChunk(fresh);
  }
  LinkAtEnd(list, first, last, made);
  return made;
}

void TermAppender::Join(NodeRun& run) noexcept {
  Chunk* const chunk = run.chunk_;
  const std::size_t size = run.size_;
  if (chunk == nullptr) return;
  run.chunk_ = nullptr;
  run.Release();
  if (size == 0) {
    DeleteChunk(chunk);
    return;
  }
  TTermNode* const first = chunk->nodes;
  first[size - 1].Next = nullptr;
  chunk->used = size;
  // The run's block becomes the newest chunk: whatever room the one before had is left unused.
  list_->last->next = chunk;
  list_->last = chunk;
  LinkAtEnd(*list_, first, first + size - 1, size);
}

std::int64_t TermAppender::Count() const noexcept { return list_->count; }

NodeRun::NodeRun(std::size_t capacity) {
  if (capacity == 0) return;
  chunk_ = NewRunChunk(capacity);
  nodes_ = chunk_->nodes;
  capacity_ = chunk_->capacity;
}

NodeRun::NodeRun(Chunk* chunk) noexcept
    : chunk_(chunk), nodes_(chunk->nodes), capacity_(chunk->capacity) {}

NodeRun::NodeRun(NodeRun&& other) noexcept
    : chunk_(other.chunk_), nodes_(other.nodes_), size_(other.size_), capacity_(other.capacity_) {
  other.chunk_ = nullptr;
  other.Release();
}

NodeRun& NodeRun::operator=(NodeRun&& other) noexcept {
  if (this != &other) {
    if (chunk_ != nullptr) DeleteChunk(chunk_);
    chunk_ = other.chunk_;
    nodes_ = other.nodes_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.chunk_ = nullptr;
    other.Release();
  }
  return *this;
}

NodeRun::~NodeRun() {
  if (chunk_ != nullptr) DeleteChunk(chunk_);
}

void NodeRun::Release() noexcept {
  nodes_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void NodeRun::GiveBackRoom() noexcept {
  if (chunk_ == nullptr || chunk_->mapped == 0) return;
  // Room for a few more terms stays: those that pair across the edge of the next run of text
  // then need no block of their own.
  constexpr std::size_t kKeptRoom = 64;
  const std::size_t keep =
      WholePages(kChunkHead + std::min(size_ + kKeptRoom, capacity_) * sizeof(TTermNode));
  if (keep >= chunk_->mapped) return;
  ::munmap(reinterpret_cast<char*>(chunk_) + keep, chunk_->mapped - keep);
  chunk_->mapped = keep;
  chunk_->capacity = capacity_ = (keep - kChunkHead) / sizeof(TTermNode);
}

namespace {

// Each run in a shared block begins a cache line of its own, so that the threads filling two
// neighbouring runs of different stocks never write one line.
constexpr std::size_t kRunAlign = 64;
constexpr std::size_t kBlockHead = 64;
static_assert(sizeof(RunBlock) <= kBlockHead);

std::size_t AlignedRun(std::size_t bytes) noexcept {
  return (bytes + kRunAlign - 1) / kRunAlign * kRunAlign;
}

}  // namespace

RunStock::RunStock(std::size_t firstBytes, std::size_t mostBytes) noexcept
    : nextBytes_(firstBytes), mostBytes_(std::max(firstBytes, mostBytes)) {}

RunStock::~RunStock() { Retire(); }

void RunStock::Retire() noexcept {
  if (block_ == nullptr) return;
  // The pages past the last run go back now; those of the runs stay with them.
  const std::size_t keep = WholePages(used_);
  if (keep < block_->bytes) {
    ::munmap(reinterpret_cast<char*>(block_) + keep, block_->bytes - keep);
    block_->bytes = keep;
  }
  ReleaseBlock(block_);
  block_ = nullptr;
  used_ = 0;
}

NodeRun RunStock::Take(std::size_t capacity) {
  constexpr std::size_t kMaxNodes =
      (std::numeric_limits<std::size_t>::max() / 4 - kBlockHead - kChunkHead) / sizeof(TTermNode);
  if (capacity > kMaxNodes) throw rt::OutOfMemoryError();
  const std::size_t bytes =
      AlignedRun(kChunkHead + std::max<std::size_t>(capacity, 1) * sizeof(TTermNode));
  const std::lock_guard lock(mutex_);
  if (block_ == nullptr || block_->bytes - used_ < bytes) {
    if (!AllocationAllowed()) throw rt::OutOfMemoryError();
    std::size_t size = WholePages(std::max(kBlockHead + bytes, nextBytes_));
    // A large block is a whole number of huge pages, each of them whole from its boundary.
    if (size >= kHugePageAdviceBytes) size = WholeHugePages(size);
    void* mapped = MapBlock(size);
    if (mapped == nullptr) throw rt::OutOfMemoryError();
    Retire();
    block_ = ::new (mapped) RunBlock{{1}, size};
    used_ = kBlockHead;
    nextBytes_ = std::min(2 * nextBytes_, mostBytes_);
  }
  auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<char*>(block_) + used_);
  chunk->next = nullptr;
  chunk->nodes = reinterpret_cast<TTermNode*>(reinterpret_cast<char*>(chunk) + kChunkHead);
  chunk->capacity = (bytes - kChunkHead) / sizeof(TTermNode);
  chunk->used = 0;
  chunk->mapped = 0;
  chunk->shared = block_;
  block_->holders.fetch_add(1, std::memory_order_relaxed);
  used_ += bytes;
  return NodeRun(chunk);
}

void RunStock::Settle(NodeRun& run) noexcept {
  Chunk* const chunk = run.chunk_;
  const std::lock_guard lock(mutex_);
  if (chunk == nullptr || chunk->shared != block_) return;
  char* const base = reinterpret_cast<char*>(block_);
  const auto begin = static_cast<std::size_t>(reinterpret_cast<char*>(chunk) - base);
  if (begin + AlignedRun(kChunkHead + chunk->capacity * sizeof(TTermNode)) != used_) return;
  // Room for a few more terms stays, as GiveBackRoom keeps it.
  constexpr std::size_t kKeptRoom = 64;
  const std::size_t keep = std::min(run.size_ + kKeptRoom, run.capacity_);
  const std::size_t bytes = AlignedRun(kChunkHead + keep * sizeof(TTermNode));
  chunk->capacity = run.capacity_ = (bytes - kChunkHead) / sizeof(TTermNode);
  used_ = begin + bytes;
}

void SetAllocationLimitForTesting(std::int64_t allowed) noexcept {
  allocationsAllowed.store(allowed < 0 ? -1 : allowed, std::memory_order_relaxed);
}

PolyGuard& PolyGuard::operator=(PolyGuard&& other) noexcept {
  if (this != &other) {
    if (list_ != nullptr) FreePoly(list_);
    list_ = other.Release();
  }
  return *this;
}

PolyGuard::~PolyGuard() {
  if (list_ != nullptr) FreePoly(list_);
}

TPoly PolyGuard::Release() noexcept {
  TPoly list = list_;
  list_ = nullptr;
  return list;
}

void ReplacePoly(TPoly& R, PolyGuard& fresh) noexcept {
  if (R != nullptr) FreePoly(R);
  R = fresh.Release();
}

}  // namespace poly
