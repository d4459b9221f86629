#include "poly/sum.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "poly/result_tail.h"

namespace poly {

namespace {

// The work of a term, walked and appended, by measurement.
constexpr std::uint64_t kTermCost = 6;
// R is made in stretches of at most this many terms, so that progress is told and a stop heard
// between them, each within a report's work; each long enough that its block takes huge pages.
constexpr std::size_t kStretch = std::size_t{1} << 19;

// A list's terms in order, walked through its runs of nodes rather than their links: the next
// node is found without waiting for the load of the link to it.
class Walk {
 public:
  explicit Walk(TPoly L) : runs_(NodeRuns(L)) { Enter(0); }
  bool Ended() const noexcept { return at_ == nullptr; }
  const TTermNode& operator*() const noexcept { return *at_; }
  void Next() noexcept {
    if (++at_ == end_) Enter(run_ + 1);
  }

 private:
  void Enter(std::size_t run) noexcept {
    run_ = run;
    if (run < runs_.size()) {
      at_ = runs_[run].data();
      end_ = at_ + runs_[run].size();
    } else {
      at_ = end_ = nullptr;
    }
  }

  std::vector<std::span<const TTermNode>> runs_;
  std::size_t run_ = 0;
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

}  // namespace

void SumPoly(TPoly P, TPoly Q, TPoly R, Progress* progress) {
  ResultTail out(R);
  ProgressMeter meter(progress);
  // Each term of R takes at least one of P and Q, so there are no more than both hold.
  const std::size_t most = static_cast<std::size_t>(TermCount(P)) + TermCount(Q);
  if (progress != nullptr) meter.Stage(1.0, most, kTermCost);
  Merge merge{Walk(P), Walk(Q)};
  for (std::size_t made = 0; !merge.Done();) {
    const std::size_t stretch = out.AppendMade(std::min(kStretch, most - made), merge);
    made += stretch;
    meter.Advance(stretch);
  }
  meter.Finish();
  out.Commit();
}

}  // namespace poly
