// The real roots of the graph's curves, sought on a worker thread of their own
// (latest_job_worker.h) so that the window never waits for them: a job names the curves (shared,
// read-only), its result holds the roots of each. A newer job, or the finder's end, stops the one
// running at the roots' next look at their progress; its result then never comes. Nothing here
// touches Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/graph/graph_sampler.h"
#include "ui/graph/latest_job_worker.h"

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

// The roots' worker: done gets each result, on the worker's thread.
class GraphRootsFinder : public LatestJobWorker<RootsJob, RootsFound> {
 public:
  explicit GraphRootsFinder(std::function<void(RootsFound)> done)
      : LatestJobWorker(FindCurveRoots, std::move(done)) {}
};

}  // namespace ui::graph
