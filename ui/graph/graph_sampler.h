// The sampling behind the graph window, apart from its widgets: a job names the curves (shared,
// read-only copies of the lists) or the raw terms to make them from, an x-range and a number of
// points; its frame holds the sampled values, and for a first view its ranges and y scale. Large
// jobs run on a worker thread of their own (latest_job_worker.h) so the window's thread never
// waits for them. Nothing here touches Qt or the
// calculator's lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/graph_curve.h"
#include "analysis/view_ranges.h"
#include "ui/graph/latest_job_worker.h"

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

// The sampling's worker: done gets each finished frame and failed the failure of a job, both on
// the worker's thread.
class GraphSampler : public LatestJobWorker<GraphJob, GraphFrame> {
 public:
  GraphSampler(std::function<void(GraphFrame)> done, std::function<void(std::exception_ptr)> failed)
      : LatestJobWorker(ComputeFrame, std::move(done), std::move(failed)) {}
};

}  // namespace ui::graph
