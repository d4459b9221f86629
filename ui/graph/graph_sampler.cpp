/*
 * Turns a job into a frame in one pass: a first view builds its curves and picks x from them, a
 * later one takes both from the job, and then every curve is sampled over that x. Only a first
 * view goes on to choose a y scale and range, which need the samples.
 */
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
  // The extra one makes even an empty curve cost a step per point: lists of 3 and 5 terms at 1600
  // points give (4 + 6) * 1600 = 16000.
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
    // The scale comes first because the range is expressed in it.
    frame.scale = analysis::ChooseYScale(samples);
    frame.y = analysis::ScaledYRange(samples, frame.scale);
  }
  return frame;
}

}  // namespace ui::graph
