#include "poly/sum.h"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "poly/parallel_tasks.h"
#include "poly/result_tail.h"

namespace poly {

namespace {

// The work of a term, walked and appended, by measurement.
constexpr std::uint64_t kTermCost = 6;
// The work of a term of P or Q, its order checked and its place in R counted.
constexpr std::uint64_t kCountCost = 2;
// R is made in stretches of at most this many terms, so that progress is told and a stop heard
// between them, each within a report's work; each long enough that its block takes huge pages.
constexpr std::size_t kStretch = std::size_t{1} << 19;
// P and Q together shorter than this are merged on one thread: the threads' start-up and the
// pass that counts R's terms cost more than they save.
constexpr std::size_t kParallelTerms = std::size_t{1} << 17;
// The terms of P and Q together that one segment of the merge takes: short enough that the
// threads end near together, long enough that the work of finding its ends is lost in it.
constexpr std::size_t kSegmentTerms = std::size_t{1} << 15;
// The share of the whole that counting takes: its work over that of making R, whose terms are
// between half and all of P's and Q's.
constexpr double kCountShare = 0.3;
// Every this many terms of each list, an exponent is sampled to place the segments' ends.
constexpr std::size_t kSampleStep = kSegmentTerms / 8;

// A list's terms by their place in it, through its runs of nodes: any place is found at once.
class Places {
 public:
  explicit Places(TPoly L) : runs_(NodeRuns(L)) {
    firsts_.reserve(runs_.size());
    for (const auto run : runs_) {
      firsts_.push_back(size_);
      size_ += run.size();
    }
  }
  std::size_t Size() const noexcept { return size_; }
  // The run that holds the term at place i (below Size()).
  std::size_t RunOf(std::size_t i) const noexcept {
    return static_cast<std::size_t>(std::upper_bound(firsts_.begin(), firsts_.end(), i) -
                                    firsts_.begin() - 1);
  }
  const TTermNode& At(std::size_t i) const noexcept {
    const std::size_t run = RunOf(i);
    return runs_[run][i - firsts_[run]];
  }
  std::span<const TTermNode> Run(std::size_t run) const noexcept { return runs_[run]; }
  std::size_t First(std::size_t run) const noexcept { return firsts_[run]; }

 private:
  std::vector<std::span<const TTermNode>> runs_;
  std::vector<std::size_t> firsts_;
  std::size_t size_ = 0;
};

// The terms at places begin..end-1 of a list in order, walked through its runs of nodes rather
// than their links: the next node is found without waiting for the load of the link to it.
class Walk {
 public:
  Walk(const Places& list, std::size_t begin, std::size_t end) : list_(&list), left_(end - begin) {
    if (left_ == 0) return;
    run_ = list.RunOf(begin);
    Enter(list.Run(run_).data() + (begin - list.First(run_)));
  }
  bool Ended() const noexcept { return at_ == nullptr; }
  const TTermNode& operator*() const noexcept { return *at_; }
  void Next() noexcept {
    if (++at_ == end_) {
      if (left_ == 0) {
        at_ = nullptr;
      } else {
        Enter(list_->Run(++run_).data());
      }
    }
  }

 private:
  // Goes on from node `from` of the current run, up to its end or the walk's.
  void Enter(const TTermNode* from) noexcept {
    const std::span<const TTermNode> run = list_->Run(run_);
    const auto inRun = static_cast<std::size_t>(run.data() + run.size() - from);
    const std::size_t take = std::min(inRun, left_);
    at_ = from;
    end_ = from + take;
    left_ -= take;
  }

  const Places* list_;
  std::size_t run_ = 0;
  std::size_t left_;  // terms of the walk past the current run's stretch
  const TTermNode* at_ = nullptr;
  const TTermNode* end_ = nullptr;
};

// The merge, a few terms at a time as R's list asks for them. The order of the inputs is not
// checked: unordered lists run through the same rules, so like terms that do not meet head to
// head stay apart. Unsigned arithmetic, so that sums wrap around modulo 2^32.
struct Merge {
  Walk p;
  Walk q;

  bool Done() const noexcept { return p.Ended() && q.Ended(); }

  std::size_t operator()(TTerm* out, std::size_t room) noexcept {
    std::size_t made = 0;
    for (; made < room && !p.Ended() && !q.Ended(); ++made) {
      const TTermNode& a = *p;
      const TTermNode& b = *q;
      if (b.Exp < a.Exp) {
        out[made] = TTerm{a.Coef, a.Exp};
        p.Next();
      } else if (b.Exp > a.Exp) {
        out[made] = TTerm{b.Coef, b.Exp};
        q.Next();
      } else {
        const std::uint32_t coef =
            static_cast<std::uint32_t>(a.Coef) + static_cast<std::uint32_t>(b.Coef);
        out[made] = TTerm{static_cast<std::int32_t>(coef), a.Exp};
        p.Next();
        q.Next();
      }
    }
    // One list has ended: the other's rest is taken as it is.
    for (Walk& rest = p.Ended() ? q : p; made < room && !rest.Ended(); ++made) {
      out[made] = TTerm{(*rest).Coef, (*rest).Exp};
      rest.Next();
    }
    return made;
  }
};

// Where the merge stands: the places of the heads of P and Q.
struct Cut {
  std::size_t p;
  std::size_t q;
};

// The rest of the merge from `from` on one thread, as the rules read, whatever the order of the
// lists.
void MergeInOrder(const Places& p, const Places& q, Cut from, ResultTail& out,
                  ProgressMeter& meter) {
  // Each term of R takes at least one of P and Q, so there are no more than both hold.
  const std::size_t most = (p.Size() - from.p) + (q.Size() - from.q);
  meter.Stage(1.0, most, kTermCost);
  Merge merge{Walk(p, from.p, p.Size()), Walk(q, from.q, q.Size())};
  for (std::size_t made = 0; !merge.Done();) {
    const std::size_t stretch = out.AppendMade(std::min(kStretch, most - made), merge);
    made += stretch;
    meter.Advance(stretch);
  }
}

// The merge's first steps, where they can be told apart without walking it: while the heads'
// exponents are equal, each step adds the two heads (the diagonal); then, while one list's head
// stays above the other's, each step takes that list's head (a run), up to its end, after which
// the other's rest is taken as it is. Any list, in any order, may begin so: two lists on the
// same exponents are one diagonal; a list whose every exponent is above the other's head is one
// run. R's terms of each stretch are made on the threads straight into their nodes, as if the
// stretch went on to its end; where the diagonal or the run ends inside it, the terms past its
// end are taken off again. A first look at a few thousand terms on the calling thread finds a
// step that ends soon, so that most of what is made and taken off again is one stretch after a
// step found long. Returns where the merge then stands.
class Heads {
 public:
  Heads(const Places& p, const Places& q, ResultTail& out, ProgressMeter& meter) noexcept
      : p_(p), q_(q), out_(out), meter_(meter) {}

  Cut Run() {
    Cut at{0, 0};
    at = Diagonal(at);
    if (at.p == p_.Size() || at.q == q_.Size()) return Rest(at);
    const bool pAbove = p_.At(at.p).Exp > q_.At(at.q).Exp;
    const std::size_t ran =
        pAbove ? Above(p_, at.p, q_.At(at.q).Exp) : Above(q_, at.q, p_.At(at.p).Exp);
    (pAbove ? at.p : at.q) += ran;
    if (at.p == p_.Size() || at.q == q_.Size()) return Rest(at);
    return at;
  }

 private:
  // Appends a stretch of up to `count` terms that make(begin, end, into) writes, which returns
  // where its part of the stretch ends (end where it goes on) and leaves the terms past that
  // zero; keeps the terms before the first end so found. Returns their count. No more is made
  // than R has room for, and a stretch where there is none fails as the merge then would.
  template <class Make>
  std::size_t Spread(std::size_t count, const Make& make) {
    if (count == 0) return 0;
    const std::int64_t room = std::int64_t{MaxTerms} - out_.Count();
    if (room <= 0) throw TooManyTermsError();
    count = std::min(count, static_cast<std::size_t>(room));
    std::atomic<std::size_t> stop{count};
    out_.AppendFilled(count, [&](std::size_t begin, std::size_t end, TTerm* into) {
      const std::size_t at = make(begin, end, into);
      if (at < end) {
        std::fill(into + (at - begin), into + (end - begin), TTerm{0, 0});
        std::size_t seen = stop.load(std::memory_order_relaxed);
        while (at < seen && !stop.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
        }
      }
    });
    const std::size_t kept = stop.load();
    if (kept < count) out_.TakeOffPast(made_ + kept);
    made_ += kept;
    meter_.Advance(kept);
    return kept;
  }

  // Appends the terms of a step of the merge that goes on for at most `most` terms, which
  // make(begin, end, into) writes as Spread's does; returns their count. A first look, on this
  // thread into a buffer of its own, finds where a step that ends soon ends, and that many are
  // appended; a longer one goes on in whole stretches.
  template <class Make>
  std::size_t Step(std::size_t most, const Make& make) {
    const std::size_t look = std::min(most, kFirstLook);
    TTerm looked[kFirstLook];
    const std::size_t seen = make(0, look, looked);
    if (seen < look) return Spread(seen, make);
    std::size_t done = 0;
    while (done < most) {
      const std::size_t count = std::min(kStretch, most - done);
      const std::size_t first = done;
      const std::size_t kept = Spread(count, [&](std::size_t begin, std::size_t end, TTerm* into) {
        return make(first + begin, first + end, into) - first;
      });
      done += kept;
      if (kept < count) break;
    }
    return done;
  }

  // The diagonal from `at`, its terms appended; where the merge then stands.
  Cut Diagonal(Cut at) {
    const std::size_t most = std::min(p_.Size() - at.p, q_.Size() - at.q);
    const std::size_t met = Step(most, [&](std::size_t begin, std::size_t end, TTerm* into) {
      Walk a(p_, at.p + begin, at.p + end);
      Walk b(q_, at.q + begin, at.q + end);
      for (std::size_t i = begin; i < end; ++i, a.Next(), b.Next()) {
        if ((*a).Exp != (*b).Exp) return i;
        const std::uint32_t coef =
            static_cast<std::uint32_t>((*a).Coef) + static_cast<std::uint32_t>((*b).Coef);
        *into++ = TTerm{static_cast<std::int32_t>(coef), (*a).Exp};
      }
      return end;
    });
    return Cut{at.p + met, at.q + met};
  }

  // The length of the run of list's terms from place `from` whose exponents are above `other`
  // (the other list's head), its terms appended.
  std::size_t Above(const Places& list, std::size_t from, std::int32_t other) {
    return Step(list.Size() - from, [&](std::size_t begin, std::size_t end, TTerm* into) {
      Walk a(list, from + begin, from + end);
      for (std::size_t i = begin; i < end; ++i, a.Next()) {
        if ((*a).Exp <= other) return i;
        *into++ = TTerm{(*a).Coef, (*a).Exp};
      }
      return end;
    });
  }

  // One list has ended at `at`: the other's rest is taken as it is.
  Cut Rest(Cut at) {
    const bool pLeft = at.p < p_.Size();
    const Places& list = pLeft ? p_ : q_;
    const std::size_t from = pLeft ? at.p : at.q;
    for (std::size_t done = from; done < list.Size();) {
      const std::size_t count = std::min(kStretch, list.Size() - done);
      done += Spread(count, [&](std::size_t begin, std::size_t end, TTerm* into) {
        for (Walk a(list, done + begin, done + end); !a.Ended(); a.Next())
          *into++ = TTerm{(*a).Coef, (*a).Exp};
        return end;
      });
    }
    return Cut{p_.Size(), q_.Size()};
  }

  static constexpr std::size_t kFirstLook = 2048;

  const Places& p_;
  const Places& q_;
  ResultTail& out_;
  ProgressMeter& meter_;
  std::size_t made_ = 0;  // terms appended and kept
};

// Where a list's exponents stop being above a value, found by halving over places lo..hi-1 as
// if the list did not rise there: the first place whose exponent is at most `value`, or hi. On a
// list that rises somewhere, a place all the same, which the check of the order then refuses.
template <class ExpAt>
std::size_t FirstAtMost(std::int64_t value, std::size_t lo, std::size_t hi, const ExpAt& expAt) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (expAt(mid) > value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// A list's exponent every kSampleStep places from place `from`.
std::vector<std::int32_t> Samples(const Places& list, std::size_t from) {
  std::vector<std::int32_t> samples;
  samples.reserve((list.Size() - from) / kSampleStep + 1);
  for (std::size_t i = from; i < list.Size(); i += kSampleStep) samples.push_back(list.At(i).Exp);
  return samples;
}

// The place in the list, from `from` on, where its exponents stop being above value, narrowed
// first by the samples taken from there to a step between two of them.
std::size_t PlaceBelow(const Places& list, std::size_t from, std::span<const std::int32_t> samples,
                       std::int64_t value) {
  const std::size_t sample = FirstAtMost(value, 0, samples.size(),
                                         [&](std::size_t m) { return std::int64_t{samples[m]}; });
  const std::size_t lo = from + (sample == 0 ? 0 : (sample - 1) * kSampleStep + 1);
  const std::size_t hi = std::min(list.Size(), from + sample * kSampleStep);
  return FirstAtMost(value, lo, hi, [&](std::size_t i) { return std::int64_t{list.At(i).Exp}; });
}

// The segments of the rest of the merge from `from`, split between exponents, each the same
// share of both lists' terms, as cuts from `from` to the lists' ends; none where the samples
// already show a list rising. On lists whose rests do not rise, the rest of the merge is the
// merges of the segments one after another: a term above a cut's exponent never meets one at or
// below it, and each list's terms above it come first.
std::vector<Cut> Segments(const Places& p, const Places& q, Cut from) {
  const std::vector<std::int32_t> sampleP = Samples(p, from.p);
  const std::vector<std::int32_t> sampleQ = Samples(q, from.q);
  const auto falls = [](const std::vector<std::int32_t>& s) {
    return std::is_sorted(s.begin(), s.end(), std::greater<>());
  };
  if (!falls(sampleP) || !falls(sampleQ)) return {};
  std::vector<std::int32_t> both(sampleP.size() + sampleQ.size());
  std::merge(sampleP.begin(), sampleP.end(), sampleQ.begin(), sampleQ.end(), both.begin(),
             std::greater<>());
  const std::size_t terms = (p.Size() - from.p) + (q.Size() - from.q);
  const std::size_t count = (terms + kSegmentTerms - 1) / kSegmentTerms;
  std::vector<Cut> cuts;
  cuts.reserve(count + 1);
  cuts.push_back(from);
  for (std::size_t k = 1; k < count; ++k) {
    const std::int32_t value = both[k * both.size() / count];
    const Cut cut{PlaceBelow(p, from.p, sampleP, value), PlaceBelow(q, from.q, sampleQ, value)};
    if (cut.p < cuts.back().p || cut.q < cuts.back().q) return {};
    cuts.push_back(cut);
  }
  cuts.push_back({p.Size(), q.Size()});
  return cuts;
}

// True when the terms at places begin..end-1 never rise above the one before (from the term
// before begin, where that is not before `origin`).
bool Falls(const Places& list, std::size_t origin, std::size_t begin, std::size_t end) {
  if (begin == end) return true;
  std::int32_t before = list.At(begin == origin ? begin : begin - 1).Exp;
  for (Walk walk(list, begin, end); !walk.Ended(); walk.Next()) {
    if ((*walk).Exp > before) return false;
    before = (*walk).Exp;
  }
  return true;
}

// The count of R's terms that the merge of the two walks makes.
std::size_t MergedCount(Walk p, Walk q) {
  std::size_t count = 0;
  for (; !p.Ended() && !q.Ended(); ++count) {
    const std::int32_t a = (*p).Exp;
    const std::int32_t b = (*q).Exp;
    if (b <= a) p.Next();
    if (b >= a) q.Next();
  }
  for (; !p.Ended(); p.Next()) ++count;
  for (; !q.Ended(); q.Next()) ++count;
  return count;
}

// The rest of the merge from `from` on the threads of the current arena, for lists whose rests do
// not rise: each segment's terms of R counted (and both lists' order checked) on the threads,
// then R made in stretches of whole segments, each segment straight into its place. False, with
// nothing appended, where a list turns out to rise somewhere: the rules' merge is then not the
// segments'. `reached` is the share of the whole merge done before.
bool MergeInSegments(const Places& p, const Places& q, Cut from, ResultTail& out,
                     ProgressMeter& meter, double reached) {
  const std::vector<Cut> cuts = Segments(p, q, from);
  if (cuts.empty()) return false;
  const std::size_t segments = cuts.size() - 1;
  std::vector<std::size_t> counts(segments);
  std::atomic<bool> rises{false};
  {
    const std::uint64_t units = (p.Size() - from.p) + (q.Size() - from.q);
    ProgressPart part = meter.Part(reached + (1 - reached) * kCountShare);
    ParallelMeter counting(part.Get(), units, kCountCost);
    // Once a list is seen to rise, the segments left are only counted off: every segment
    // counts its terms whatever it does, so that progress is told the same shares however the
    // threads come to them.
    RunTasks(segments, counting, [&](std::size_t k) {
      const Cut from = cuts[k];
      const Cut to = cuts[k + 1];
      if (!rises.load(std::memory_order_relaxed)) {
        if (Falls(p, cuts[0].p, from.p, to.p) && Falls(q, cuts[0].q, from.q, to.q)) {
          counts[k] = MergedCount(Walk(p, from.p, to.p), Walk(q, from.q, to.q));
        } else {
          rises.store(true, std::memory_order_relaxed);
        }
      }
      counting.Advance((to.p - from.p) + (to.q - from.q));
    });
  }
  if (rises.load()) return false;
  std::size_t total = 0;
  for (const std::size_t count : counts) total += count;
  if (static_cast<std::uint64_t>(out.Count()) + total > std::uint64_t{MaxTerms})
    throw TooManyTermsError();

  meter.Stage(1.0, total, kTermCost);
  std::vector<Merge> merges;
  merges.reserve(segments);
  for (std::size_t k = 0; k < segments; ++k) {
    merges.push_back(Merge{Walk(p, cuts[k].p, cuts[k + 1].p), Walk(q, cuts[k].q, cuts[k + 1].q)});
  }
  std::vector<std::size_t> ends;
  for (std::size_t first = 0; first < segments;) {
    // A stretch of whole segments, as many as fit kStretch terms, at least one.
    ends.clear();
    std::size_t stretch = 0;
    std::size_t last = first;
    do {
      stretch += counts[last];
      ends.push_back(stretch);
      ++last;
    } while (last < segments && stretch + counts[last] <= kStretch);
    out.AppendParts(ends, [&](std::size_t part, TTerm* into, std::size_t room) {
      merges[first + part](into, room);
    });
    meter.Advance(stretch);
    first = last;
  }
  return true;
}

}  // namespace

void SumPoly(TPoly P, TPoly Q, TPoly R, Progress* progress) {
  const Places p(P);
  const Places q(Q);
  ResultTail out(R);
  ProgressMeter meter(progress);
  const std::size_t most = p.Size() + q.Size();
  Cut at{0, 0};
  if (most >= kParallelTerms && tbb::this_task_arena::max_concurrency() > 1) {
    meter.Stage(1.0, most, kTermCost);
    at = Heads(p, q, out, meter).Run();
    if (at.p < p.Size() || at.q < q.Size()) {
      // The heads' stage ends where they took the merge; the rest shares what is left.
      const double reached = static_cast<double>(at.p + at.q) / static_cast<double>(most);
      meter.Retarget(reached);
      if (MergeInSegments(p, q, at, out, meter, reached)) at = Cut{p.Size(), q.Size()};
    }
  }
  if (at.p < p.Size() || at.q < q.Size()) MergeInOrder(p, q, at, out, meter);
  meter.Finish();
  out.Commit();
}

}  // namespace poly
