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

GraphRootsFinder::GraphRootsFinder(std::function<void(RootsFound)> done)
    : done_(std::move(done)), worker_([this] { Run(); }) {}

GraphRootsFinder::~GraphRootsFinder() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
    waiting_.reset();
    if (runningCancel_) runningCancel_->store(true);
  }
  wake_.notify_all();
  worker_.join();
}

void GraphRootsFinder::Submit(RootsJob job) {
  {
    const std::lock_guard lock(mutex_);
    waiting_ = std::move(job);
    if (runningCancel_) runningCancel_->store(true);
  }
  wake_.notify_all();
}

void GraphRootsFinder::SetStartHook(std::function<void(const RootsJob&)> hook) {
  const std::lock_guard lock(mutex_);
  startHook_ = std::move(hook);
}

bool GraphRootsFinder::Busy() const {
  const std::lock_guard lock(mutex_);
  return running_ || waiting_.has_value();
}

void GraphRootsFinder::Run() {
  while (true) {
    RootsJob job;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<void(const RootsJob&)> hook;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || waiting_.has_value(); });
      if (quit_) return;
      job = std::move(*waiting_);
      waiting_.reset();
      cancel = std::make_shared<std::atomic<bool>>(false);
      runningCancel_ = cancel;
      running_ = true;
      hook = startHook_;
    }
    if (hook) hook(job);
    std::optional<RootsFound> found = FindCurveRoots(job, cancel.get());
    if (cancel->load() || !found) {
      ++cancelledJobs_;
    } else {
      done_(std::move(*found));
    }
    const std::lock_guard lock(mutex_);
    runningCancel_.reset();
    running_ = false;
  }
}

}  // namespace ui::graph
