// The graph window "График": the real-valued functions of P, Q and R (R once it exists) drawn on a
// Qt chart, each in its own colour with a legend, the axes titled with the variable letter. It
// draws copies of the lists it is given, so nothing it does touches the calculator's lists off the
// window's thread. The wheel zooms around the cursor (over an axis, or with Shift or Ctrl, that
// axis alone), dragging pans, a double-click or "Сбросить" brings the first view back; a click on
// a legend entry hides or shows its curve and fits the view to those shown; a curve that leaves
// the view is named at the edge where it goes, and a readout tells the values under the pointer.
// Ticks sit at round values labelled in the user's locale; every change of view samples the curves
// afresh over the visible range at about two points per pixel. Large curves are sampled on a worker
// thread (see graph_sampler.h), and a change of view cancels a sampling that is still under way.
// Where the curves' sizes lie far apart the y axis takes the asinh scale, so that none is drawn
// flat (a check box switches between it and the linear one); the real roots of each curve shown
// are marked on the x axis in its colour, sought on a thread of their own (see graph_roots.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QChartView>
#include <QPointF>
#include <QWidget>

#include "calc/calculator.h"
#include "ui/graph/graph_roots.h"
#include "ui/graph/graph_sampler.h"

class QCategoryAxis;
class QChart;
class QCheckBox;
class QGraphicsPolygonItem;
class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QPushButton;

namespace ui {
class Dialogs;
}

namespace ui::graph {

// Which ranges a turn of the wheel changes.
enum class WheelAxes { kBoth, kX, kY };

// The chart's view: turns the wheel, drags and double-clicks into changes of the axes' ranges.
class GraphView : public QChartView {
  Q_OBJECT

 public:
  explicit GraphView(QChart* chart, QWidget* parent = nullptr);

  // The wheel at at (in the view) with modifiers: over the y axis's labels or with Ctrl y alone,
  // over the x axis's or with Shift x alone, else both.
  WheelAxes AxesUnder(QPointF at, Qt::KeyboardModifiers modifiers) const;

 signals:
  // The pointer is over the plot, at value; or it has left it.
  void pointerAt(QPointF value);
  void pointerLeft();
  // The user zoomed or panned; the axes already show the new ranges.
  void viewChanged();
  // A double-click: the first view is wanted back.
  void resetRequested();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::optional<QPointF> dragFrom_;
};

struct View {
  analysis::GraphInterval x;
  analysis::GraphInterval y;  // positions on the y scale
  analysis::YScale scale;
  friend bool operator==(const View&, const View&) = default;
};

class GraphWindow : public QWidget {
  Q_OBJECT

 public:
  // dialogs asks where to save an image.
  explicit GraphWindow(Dialogs& dialogs, QWidget* parent = nullptr);
  ~GraphWindow() override;

  // Takes copies of the calculator's P, Q and R (those that exist) and its letter, and draws them
  // in a first view chosen for them. Throws rt::OutOfMemoryError; the window is then unchanged.
  void Follow(const calc::Calculator& calculator);
  // Titles the axes with letter.
  void SetLetter(char32_t letter);
  // The first view of the lists drawn now.
  void ResetView();
  // Asks for a file name and writes the chart there, as SVG for a name ending in ".svg", else PNG.
  void SaveImage();
  // Writes the chart to path. Throws rt::InOutError or rt::OutOfMemoryError; the file is then as
  // it was.
  void WriteImage(const QString& path);

  QChart* Chart() const noexcept { return chart_; }
  GraphView* ChartView() const noexcept { return view_; }
  // Value axes whose categories are the tick labels.
  QCategoryAxis* AxisX() const noexcept { return axisX_; }
  QCategoryAxis* AxisY() const noexcept { return axisY_; }
  QLabel* Readout() const noexcept { return readout_; }
  // "Шкала asinh": checked while the y axis has the asinh scale.
  QCheckBox* ScaleBox() const noexcept { return scaleBox_; }
  analysis::YScale Scale() const noexcept { return scale_; }
  // The asinh scale (true) or the linear one, as a click on the check box asks: the y-range is
  // fitted to the curves shown in it, and the scale then stays as chosen when curves are hidden
  // or shown, until the first view comes back.
  void SetAsinhScale(bool asinh);
  // Hides a shown curve or shows a hidden one, as a click on its legend entry does, and fits the
  // y-range to the curves then shown.
  void ToggleCurve(std::size_t curve);
  bool CurveShown(std::size_t curve) const;
  // The mark at the view's edge for a curve that leaves it ("P ↑"), empty when it has none.
  QString EdgeMark(std::size_t curve) const;
  QPushButton* ResetButton() const noexcept { return resetButton_; }
  QPushButton* SaveButton() const noexcept { return saveButton_; }
  // The series drawing curve i (0 P, 1 Q, 2 R): the first carries the name and the legend entry.
  std::vector<QLineSeries*> CurveSeries(std::size_t curve) const;
  // Where the marks of curve's real roots stand now, in the chart's scene: each the middle of a
  // mark's foot on the x axis (marks of curves with a root in common stand one on another).
  std::vector<QPointF> RootMarks(std::size_t curve) const;
  // True while the roots of the curves drawn are still sought.
  bool RootsPending() const noexcept { return rootsPending_; }
  GraphRootsFinder& RootsFinder() noexcept { return *rootsFinder_; }
  // How many curves are drawn now.
  std::size_t CurveCount() const noexcept { return curves_.size(); }
  View FirstView() const noexcept { return firstView_; }
  View CurrentView() const;
  // Frames drawn so far; each one emits framesDrawn.
  int DrawnFrames() const noexcept { return drawnFrames_; }
  // True while a sampling is under way off the window's thread.
  bool Sampling() const noexcept { return pendingId_ != 0; }
  GraphSampler& Sampler() noexcept { return *sampler_; }
  // Jobs of at most this many Horner steps run on the window's thread; larger ones on the worker.
  void SetInlineWork(std::uint64_t steps) noexcept { inlineWork_ = steps; }

  static constexpr std::uint64_t kInlineWork = 30'000'000;

 signals:
  void framesDrawn();
  // The roots of the curves drawn have come and are marked.
  void rootsMarked();

 private:
  void BuildChart();
  void Resample();
  void Start(GraphJob job);
  void Draw(GraphFrame frame);
  void Redraw();
  void ShowFailure(const std::exception_ptr& failure);
  std::size_t PointCount() const;
  void SetTitles();
  void MarkEdges();
  void RefitToShown();
  void ShowReadout(QPointF value);
  void SetScale(analysis::YScale scale);
  void FitY(const std::vector<std::span<const double>>& shown);
  std::vector<std::span<const double>> ShownValues() const;
  void SeekRoots();
  void TakeRoots(RootsFound found);
  void PlaceRootMarks();

  Dialogs& dialogs_;
  QChart* chart_;
  GraphView* view_;
  QCategoryAxis* axisX_;
  QCategoryAxis* axisY_;
  QLabel* readout_;
  QCheckBox* scaleBox_;
  std::vector<QGraphicsSimpleTextItem*> edgeMarks_;  // per curve slot
  std::vector<bool> hidden_;                         // per curve slot
  QPushButton* resetButton_;
  QPushButton* saveButton_;
  std::vector<std::vector<QLineSeries*>> series_;  // per curve slot, the first named
  std::vector<CurvePtr> curves_;
  std::vector<std::vector<double>> values_;
  analysis::GraphInterval sampledX_;
  View firstView_;
  analysis::YScale scale_;
  // The user chose the scale with the check box: hiding or showing curves keeps it.
  bool scaleChosen_ = false;
  std::vector<std::vector<double>> realRoots_;  // per curve slot
  std::vector<CurvePtr> rootsOf_;               // per slot, the curve realRoots_ are of
  std::vector<CurvePtr> seeking_;               // per slot, the curve whose roots are sought
  std::vector<std::vector<QGraphicsPolygonItem*>> rootMarks_;  // per curve slot
  std::uint64_t rootsId_ = 0;
  bool rootsPending_ = false;
  char32_t letter_ = U'x';
  std::uint64_t lastId_ = 0;
  std::uint64_t pendingId_ = 0;
  std::uint64_t inlineWork_ = kInlineWork;
  int drawnFrames_ = 0;
  std::unique_ptr<GraphSampler> sampler_;
  std::unique_ptr<GraphRootsFinder> rootsFinder_;
};

}  // namespace ui::graph
