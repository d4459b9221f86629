#include "ui/graph/graph_sampler.h"

#include <new>

#include "rt/errors.h"

namespace ui::graph {

namespace {

bool Raised(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace

std::uint64_t GraphJob::Work() const {
  std::uint64_t terms = 0;
  for (const auto& list : this->terms) terms += list.size() + 1;
  for (const CurvePtr& curve : curves) terms += curve->Size() + 1;
  return terms * count;
}

std::optional<GraphFrame> ComputeFrame(GraphJob job, const std::atomic<bool>* cancel) {
  GraphFrame frame;
  frame.id = job.id;
  frame.first = job.first;
  try {
    if (job.first) {
      for (std::vector<poly::TTerm>& terms : job.terms) {
        frame.curves.push_back(std::make_shared<const analysis::GraphCurve>(std::move(terms)));
        if (Raised(cancel)) return std::nullopt;
      }
      std::vector<const analysis::GraphCurve*> shown;
      for (const CurvePtr& curve : frame.curves) shown.push_back(curve.get());
      frame.x = analysis::FirstXRange(shown);
    } else {
      frame.curves = std::move(job.curves);
      frame.x = job.x;
    }
    frame.values.resize(frame.curves.size());
    for (std::size_t i = 0; i < frame.curves.size(); ++i) {
      frame.values[i].resize(job.count);
      if (!frame.curves[i]->Sample(frame.x.lo, frame.x.hi, frame.values[i], cancel)) {
        return std::nullopt;
      }
    }
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
  if (job.first) {
    std::vector<std::span<const double>> samples(frame.values.begin(), frame.values.end());
    frame.scale = analysis::ChooseYScale(samples);
    frame.y = analysis::ScaledYRange(samples, frame.scale);
  }
  return frame;
}

GraphSampler::GraphSampler(std::function<void(GraphFrame)> done,
                           std::function<void(std::exception_ptr)> failed)
    : done_(std::move(done)), failed_(std::move(failed)), worker_([this] { Run(); }) {}

GraphSampler::~GraphSampler() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
    waiting_.reset();
    if (runningCancel_) runningCancel_->store(true);
  }
  wake_.notify_all();
  worker_.join();
}

void GraphSampler::Submit(GraphJob job) {
  {
    const std::lock_guard lock(mutex_);
    waiting_ = std::move(job);
    if (runningCancel_) runningCancel_->store(true);
  }
  wake_.notify_all();
}

void GraphSampler::CancelAll() {
  const std::lock_guard lock(mutex_);
  waiting_.reset();
  if (runningCancel_) runningCancel_->store(true);
}

void GraphSampler::SetStartHook(std::function<void(const GraphJob&)> hook) {
  const std::lock_guard lock(mutex_);
  startHook_ = std::move(hook);
}

bool GraphSampler::Busy() const {
  const std::lock_guard lock(mutex_);
  return running_ || waiting_.has_value();
}

void GraphSampler::Run() {
  while (true) {
    GraphJob job;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<void(const GraphJob&)> hook;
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
    std::optional<GraphFrame> frame;
    try {
      frame = ComputeFrame(std::move(job), cancel.get());
    } catch (...) {
      if (!cancel->load()) failed_(std::current_exception());
    }
    if (cancel->load()) {
      ++cancelledJobs_;
    } else if (frame) {
      done_(std::move(*frame));
    }
    const std::lock_guard lock(mutex_);
    runningCancel_.reset();
    running_ = false;
  }
}

}  // namespace ui::graph
