// The real roots of the graph's curves, sought on one worker thread of its own so that the
// window never waits for them: a job names the curves (shared, read-only), its result holds the
// roots of each. A newer job, or the finder's end, stops the one running at the roots' next
// look at their progress; its result then never comes. Nothing here touches Qt.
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

#include "ui/graph/graph_sampler.h"

namespace ui::graph {

struct RootsJob {
  std::uint64_t id = 0;
  std::vector<CurvePtr> curves;  // a null entry is a curve whose roots are not wanted
};

struct RootsFound {
  std::uint64_t id = 0;
  // Per curve, ascending; empty where the curve has none or its roots are not sought (past the
  // roots' limits, or memory ran out).
  std::vector<std::vector<double>> roots;
};

// The roots of job's curves wherever it is called; nothing when cancel is seen raised.
std::optional<RootsFound> FindCurveRoots(const RootsJob& job, const std::atomic<bool>* cancel);

class GraphRootsFinder {
 public:
  // done gets each result, on the worker's thread.
  explicit GraphRootsFinder(std::function<void(RootsFound)> done);
  GraphRootsFinder(const GraphRootsFinder&) = delete;
  GraphRootsFinder& operator=(const GraphRootsFinder&) = delete;
  // Stops what runs and waits for the worker to end.
  ~GraphRootsFinder();

  // Queues job in place of any job still waiting, and stops the one running.
  void Submit(RootsJob job);
  // Called on the worker's thread as each job starts: tests hold a job there.
  void SetStartHook(std::function<void(const RootsJob&)> hook);
  // Jobs that ended by being stopped.
  int CancelledJobs() const noexcept { return cancelledJobs_.load(); }
  // True while a job waits or runs.
  bool Busy() const;

 private:
  void Run();

  std::function<void(RootsFound)> done_;
  std::function<void(const RootsJob&)> startHook_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<RootsJob> waiting_;
  std::shared_ptr<std::atomic<bool>> runningCancel_;
  bool running_ = false;
  bool quit_ = false;
  std::atomic<int> cancelledJobs_{0};
  std::thread worker_;
};

}  // namespace ui::graph
