// The sampling behind the graph window, apart from its widgets: a job names the curves (shared,
// read-only copies of the lists) or the raw terms to make them from, an x-range and a number of
// points; its frame holds the sampled values, and for a first view its ranges and y scale. Large
// jobs run on one worker thread of their own so the window's thread never waits for them; a newer
// job cancels the one running, whose frame then never comes. Nothing here touches Qt or the
// calculator's lists.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/graph_curve.h"
#include "analysis/view_ranges.h"

namespace ui::graph {

using CurvePtr = std::shared_ptr<const analysis::GraphCurve>;

struct GraphJob {
  std::uint64_t id = 0;
  // A first view: the curves are made from terms, the x-range and y-range chosen from them.
  bool first = false;
  std::vector<std::vector<poly::TTerm>> terms;  // for a first view
  std::vector<CurvePtr> curves;                 // otherwise
  analysis::GraphInterval x;                    // otherwise
  std::size_t count = 0;                        // points per curve
  // Horner steps the job takes, for choosing where it runs.
  std::uint64_t Work() const;
};

struct GraphFrame {
  std::uint64_t id = 0;
  bool first = false;
  std::vector<CurvePtr> curves;
  analysis::GraphInterval x;
  analysis::GraphInterval y;                // chosen for a first view only, in its scale
  analysis::YScale scale;                   // chosen for a first view only
  std::vector<std::vector<double>> values;  // per curve, `count` points over x
};

// Runs job wherever it is called; nothing when cancel is seen raised. Throws rt::OutOfMemoryError.
std::optional<GraphFrame> ComputeFrame(GraphJob job, const std::atomic<bool>* cancel);

class GraphSampler {
 public:
  // done gets each finished frame, on the worker's thread; failed gets the failure of a job.
  GraphSampler(std::function<void(GraphFrame)> done,
               std::function<void(std::exception_ptr)> failed);
  GraphSampler(const GraphSampler&) = delete;
  GraphSampler& operator=(const GraphSampler&) = delete;
  // Cancels what runs and waits for the worker to end.
  ~GraphSampler();

  // Queues job in place of any job still waiting, and cancels the one running.
  void Submit(GraphJob job);
  // Cancels the running job and drops the waiting one.
  void CancelAll();
  // Called on the worker's thread as each job starts, before any sampling: tests hold a job there
  // to act while it is under way.
  void SetStartHook(std::function<void(const GraphJob&)> hook);
  // Jobs that ended by being cancelled.
  int CancelledJobs() const noexcept { return cancelledJobs_.load(); }
  // True while a job waits or runs.
  bool Busy() const;

 private:
  void Run();

  std::function<void(GraphFrame)> done_;
  std::function<void(std::exception_ptr)> failed_;
  std::function<void(const GraphJob&)> startHook_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<GraphJob> waiting_;
  std::shared_ptr<std::atomic<bool>> runningCancel_;
  bool running_ = false;
  bool quit_ = false;
  std::atomic<int> cancelledJobs_{0};
  std::thread worker_;
};

}  // namespace ui::graph
