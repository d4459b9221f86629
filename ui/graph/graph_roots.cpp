#include "ui/graph/graph_roots.h"

#include <cstdint>
#include <exception>

#include "analysis/curve_roots.h"
#include "poly/progress.h"

namespace ui::graph {

namespace {

// Curves whose exponents span more than this are solved under a progress that hears a stop.
constexpr std::int64_t kWatchedSpan = 64;

// Tells the roots to stop once cancel is raised.
class CancelFlag final : public poly::Progress {
 public:
  explicit CancelFlag(const std::atomic<bool>* cancel) noexcept : cancel_(cancel) {}
  bool Continue(double /*done*/) override {
    return cancel_ == nullptr || !cancel_->load(std::memory_order_relaxed);
  }

 private:
  const std::atomic<bool>* cancel_;
};

}  // namespace

std::optional<RootsFound> FindCurveRoots(const RootsJob& job, const std::atomic<bool>* cancel) {
  RootsFound found;
  found.id = job.id;
  found.roots.resize(job.curves.size());
  CancelFlag flag(cancel);
  for (std::size_t i = 0; i < job.curves.size(); ++i) {
    if (job.curves[i] == nullptr) continue;
    const analysis::GraphCurve& curve = *job.curves[i];
    // A short curve's roots come in far sooner than a stop could be heard, so they are sought
    // without a progress, which would set the solver a watching thread of its own; the stop is
    // then heard after the curve.
    const std::int64_t span =
        curve.Size() == 0 ? 0 : std::int64_t{curve.Exponents().front()} - curve.Exponents().back();
    poly::Progress* progress = span > kWatchedSpan ? &flag : nullptr;
    try {
      std::optional<std::vector<double>> roots = analysis::CurveRealRoots(curve, progress);
      if (roots) found.roots[i] = std::move(*roots);
    } catch (const poly::Cancelled&) {
      return std::nullopt;
    } catch (const std::exception&) {
      // The marks are a help to the eye: a curve whose roots cannot be had (memory ran out) goes
      // without them, and the window without an error box for it.
    }
    if (!flag.Continue(0)) return std::nullopt;
  }
  return found;
}

}  // namespace ui::graph
