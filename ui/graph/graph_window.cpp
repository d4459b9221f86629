#include "ui/graph/graph_window.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QChart>
#include <QHBoxLayout>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include "rt/errors.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/graph/graph_image.h"

namespace ui::graph {

namespace {

constexpr const char* kNames[] = {"P", "Q", "R"};
// Colours told apart also by most colour-blind eyes: blue, vermilion, bluish green.
constexpr QRgb kColours[] = {0x0072b2, 0xd55e00, 0x009e73};
constexpr int kPenWidth = 2;
// One notch of the wheel shows this share of the range.
constexpr double kNotchZoom = 0.8;
// The narrowest and widest ranges the view zooms to: below, doubles no longer tell the samples
// apart; above, the axes' own arithmetic overflows.
constexpr double kNarrowest = 1e-12;
constexpr double kWidest = 1e300;
// Points per pixel of the plot's width, and the count used before the plot has a size.
constexpr double kPointsPerPixel = 2;
constexpr std::size_t kUnsizedPoints = 1600;

// About this many ticks along each axis, at steps of 1, 2 or 5 times a power of ten.
constexpr double kTicks = 8;

// Ticks at round values, with labels of just as many digits as tell them apart. The axis counts
// its ticks out from the anchor by the interval, so it never sees an interval from one range with
// another: it holds a fixed number of ticks while both change, and the anchor sits next to the
// range.
void PlaceTicks(QValueAxis* axis) {
  const double lo = axis->min();
  const double span = axis->max() - lo;
  if (!(span > 0) || !std::isfinite(span)) return;
  const double raw = span / kTicks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double factor : {2.0, 5.0, 10.0}) {
    if (step >= raw) break;
    step = power * factor;
  }
  const double largest = std::max(std::fabs(lo), std::fabs(axis->max()));
  const int digits = std::clamp(
      static_cast<int>(std::ceil(std::log10(std::max(largest, step) / step))) + 1, 1, 15);
  if (axis->tickType() == QValueAxis::TicksDynamic && axis->tickInterval() == step) return;
  axis->setTickType(QValueAxis::TicksFixed);
  axis->setTickInterval(step);
  axis->setTickAnchor(std::floor(lo / step) * step);
  axis->setLabelFormat(QString::fromLatin1("%.") + QString::number(digits) +
                       QString::fromLatin1("g"));
  axis->setTickType(QValueAxis::TicksDynamic);
}

// Changes the range with the ticks fixed in number meanwhile; the range's own change places them.
void SetAxisRange(QValueAxis* axis, double lo, double hi) {
  axis->setTickType(QValueAxis::TicksFixed);
  axis->setRange(lo, hi);
  PlaceTicks(axis);
}

QPen CurvePen(std::size_t slot) {
  QPen pen(QColor::fromRgb(kColours[slot]));
  pen.setWidth(kPenWidth);
  return pen;
}

bool Usable(double lo, double hi) {
  const double width = hi - lo;
  const double scale = std::max({1.0, std::fabs(lo), std::fabs(hi)});
  return std::isfinite(width) && width >= kNarrowest * scale && width <= kWidest;
}

}  // namespace

GraphView::GraphView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
  setRubberBand(QChartView::NoRubberBand);
  setRenderHint(QPainter::Antialiasing);
  setFrameShape(QFrame::NoFrame);
  setCursor(Qt::OpenHandCursor);
}

void GraphView::wheelEvent(QWheelEvent* event) {
  const double notches = event->angleDelta().y() / 120.0;
  if (notches == 0) return;
  const double share = std::pow(kNotchZoom, notches);
  // Each range shrinks about the value under the cursor, which keeps its place in the plot.
  const QPointF at = chart()->mapToValue(mapToScene(event->position().toPoint()));
  auto* axisX = qobject_cast<QValueAxis*>(chart()->axes(Qt::Horizontal).value(0));
  auto* axisY = qobject_cast<QValueAxis*>(chart()->axes(Qt::Vertical).value(0));
  if (axisX == nullptr || axisY == nullptr) return;
  const double x0 = at.x() + (axisX->min() - at.x()) * share;
  const double x1 = at.x() + (axisX->max() - at.x()) * share;
  const double y0 = at.y() + (axisY->min() - at.y()) * share;
  const double y1 = at.y() + (axisY->max() - at.y()) * share;
  if (!Usable(x0, x1) || !Usable(y0, y1)) return;
  SetAxisRange(axisX, x0, x1);
  SetAxisRange(axisY, y0, y1);
  event->accept();
  emit viewChanged();
}

void GraphView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragFrom_ = event->position();
  setCursor(Qt::ClosedHandCursor);
  event->accept();
}

void GraphView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_ || (event->buttons() & Qt::LeftButton) == 0) return;
  const QPointF delta = event->position() - *dragFrom_;
  dragFrom_ = event->position();
  if (delta.isNull()) return;
  chart()->scroll(-delta.x(), delta.y());
  event->accept();
  emit viewChanged();
}

void GraphView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragFrom_.reset();
  setCursor(Qt::OpenHandCursor);
  event->accept();
}

void GraphView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  event->accept();
  emit resetRequested();
}

GraphWindow::GraphWindow(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs) {
  setObjectName(QString::fromLatin1("GraphForm"));
  setWindowTitle(QString::fromUtf8("График"));
  BuildChart();
  resize(800, 560);

  sampler_ = std::make_unique<GraphSampler>(
      [this](GraphFrame frame) {
        // The frame crosses to the window's thread as an event; it is dropped with the window.
        auto carried = std::make_shared<GraphFrame>(std::move(frame));
        QMetaObject::invokeMethod(
            this,
            [this, carried] {
              Application::RunCommand(this, [this, carried] { Draw(std::move(*carried)); });
            },
            Qt::QueuedConnection);
      },
      [this](std::exception_ptr failure) {
        QMetaObject::invokeMethod(
            this, [this, failure] { ShowFailure(failure); }, Qt::QueuedConnection);
      });
}

GraphWindow::~GraphWindow() {
  // The worker must be gone before the members its callbacks reach.
  sampler_.reset();
}

void GraphWindow::BuildChart() {
  chart_ = new QChart();
  chart_->legend()->setVisible(true);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  chart_->setAnimationOptions(QChart::NoAnimation);
  axisX_ = new QValueAxis(chart_);
  axisY_ = new QValueAxis(chart_);
  for (QValueAxis* axis : {axisX_, axisY_}) {
    SetAxisRange(axis, -2, 2);
    connect(axis, &QValueAxis::rangeChanged, this, [axis] { PlaceTicks(axis); });
  }
  chart_->addAxis(axisX_, Qt::AlignBottom);
  chart_->addAxis(axisY_, Qt::AlignLeft);
  series_.resize(std::size(kNames));
  for (std::size_t slot = 0; slot < series_.size(); ++slot) {
    auto* series = new QLineSeries(chart_);
    series->setName(QString::fromLatin1(kNames[slot]));
    series->setPen(CurvePen(slot));
    chart_->addSeries(series);
    series->attachAxis(axisX_);
    series->attachAxis(axisY_);
    series->setVisible(false);
    series_[slot].push_back(series);
  }
  SetTitles();

  view_ = new GraphView(chart_, this);
  view_->setObjectName(QString::fromLatin1("GraphView"));
  resetButton_ = new QPushButton(QString::fromUtf8("Сбросить"), this);
  resetButton_->setObjectName(QString::fromLatin1("ResetButton"));
  saveButton_ = new QPushButton(QString::fromUtf8("Сохранить изображение…"), this);
  saveButton_->setObjectName(QString::fromLatin1("SaveButton"));
  for (QPushButton* button : {resetButton_, saveButton_}) {
    button->setAutoDefault(false);
    button->setEnabled(false);
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(resetButton_);
  buttons->addWidget(saveButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);

  connect(view_, &GraphView::viewChanged, this,
          [this] { Application::RunCommand(this, [this] { Resample(); }); });
  connect(view_, &GraphView::resetRequested, this,
          [this] { Application::RunCommand(this, [this] { ResetView(); }); });
  connect(resetButton_, &QPushButton::clicked, this,
          [this] { Application::RunCommand(this, [this] { ResetView(); }); });
  connect(saveButton_, &QPushButton::clicked, this,
          [this] { Application::RunCommand(this, [this] { SaveImage(); }); });
  // A plot grown or shrunk by more than a little wants its own number of points.
  connect(chart_, &QChart::plotAreaChanged, this, [this] {
    if (curves_.empty() || values_.empty()) return;
    const auto wanted = static_cast<double>(PointCount());
    const auto have = static_cast<double>(values_.front().size());
    if (std::fabs(wanted - have) > 0.02 * have) {
      Application::RunCommand(this, [this] { Resample(); });
    }
  });
}

void GraphWindow::SetTitles() {
  const QString letter = QString::fromUcs4(&letter_, 1);
  axisX_->setTitleText(letter);
  QStringList names;
  const std::size_t shown = std::max<std::size_t>(curves_.size(), 2);
  for (std::size_t slot = 0; slot < shown && slot < std::size(kNames); ++slot) {
    names << QString::fromLatin1(kNames[slot]) + QLatin1Char('(') + letter + QLatin1Char(')');
  }
  axisY_->setTitleText(names.join(QString::fromLatin1(", ")));
}

void GraphWindow::SetLetter(char32_t letter) {
  letter_ = letter;
  SetTitles();
}

void GraphWindow::Follow(const calc::Calculator& calculator) {
  GraphJob job;
  job.first = true;
  for (const poly::TPoly list : {calculator.PolyP(), calculator.PolyQ(), calculator.PolyR()}) {
    if (list != nullptr) job.terms.push_back(analysis::CopyTerms(list));
  }
  job.count = PointCount();
  letter_ = calculator.VarChar();
  SetTitles();
  Start(std::move(job));
}

std::size_t GraphWindow::PointCount() const {
  const double width = chart_->plotArea().width();
  if (!(width >= 16)) return kUnsizedPoints;
  return static_cast<std::size_t>(std::lround(width * kPointsPerPixel)) + 1;
}

View GraphWindow::CurrentView() const {
  return {{axisX_->min(), axisX_->max()}, {axisY_->min(), axisY_->max()}};
}

void GraphWindow::ResetView() {
  if (curves_.empty()) return;
  SetAxisRange(axisX_, firstView_.x.lo, firstView_.x.hi);
  SetAxisRange(axisY_, firstView_.y.lo, firstView_.y.hi);
  Resample();
}

void GraphWindow::Resample() {
  if (curves_.empty()) return;
  GraphJob job;
  job.curves = curves_;
  job.x = {axisX_->min(), axisX_->max()};
  job.count = PointCount();
  Start(std::move(job));
}

void GraphWindow::Start(GraphJob job) {
  job.id = ++lastId_;
  if (job.Work() <= inlineWork_) {
    // Quick enough to do at once: nothing on the worker may overtake it.
    sampler_->CancelAll();
    pendingId_ = 0;
    std::optional<GraphFrame> frame = ComputeFrame(std::move(job), nullptr);
    Draw(std::move(*frame));
    return;
  }
  pendingId_ = job.id;
  sampler_->Submit(std::move(job));
}

void GraphWindow::Draw(GraphFrame frame) {
  // A frame overtaken by a newer job is of no use any more.
  if (frame.id != lastId_) return;
  pendingId_ = 0;
  if (frame.first) {
    curves_ = std::move(frame.curves);
    firstView_ = {frame.x, frame.y};
    SetAxisRange(axisX_, frame.x.lo, frame.x.hi);
    SetAxisRange(axisY_, frame.y.lo, frame.y.hi);
    SetTitles();
    resetButton_->setEnabled(true);
    saveButton_->setEnabled(true);
  }
  values_ = std::move(frame.values);
  sampledX_ = frame.x;
  Redraw();
  ++drawnFrames_;
  emit framesDrawn();
}

void GraphWindow::Redraw() {
  const double height = axisY_->max() - axisY_->min();
  // Segments are cut a view's height above and below it: far enough that a cut is never seen.
  const analysis::GraphInterval band{axisY_->min() - height, axisY_->max() + height};
  QLegend* legend = chart_->legend();
  for (std::size_t slot = 0; slot < series_.size(); ++slot) {
    std::vector<QLineSeries*>& pieces = series_[slot];
    std::vector<std::vector<analysis::GraphPoint>> traced;
    const bool drawn = slot < curves_.size();
    if (drawn) {
      traced = analysis::TracePieces(sampledX_.lo, sampledX_.hi, values_[slot],
                                     curves_[slot]->HasPole(), band);
    }
    while (pieces.size() < traced.size()) {
      auto* series = new QLineSeries(chart_);
      series->setPen(CurvePen(slot));
      chart_->addSeries(series);
      series->attachAxis(axisX_);
      series->attachAxis(axisY_);
      for (QLegendMarker* marker : legend->markers(series)) marker->setVisible(false);
      pieces.push_back(series);
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      QList<QPointF> points;
      if (p < traced.size()) {
        points.reserve(static_cast<qsizetype>(traced[p].size()));
        for (const analysis::GraphPoint& point : traced[p]) points.append({point.x, point.y});
      }
      pieces[p]->replace(points);
      // The first series stays shown while its curve is, for the legend, even when empty.
      pieces[p]->setVisible(p == 0 ? drawn : !points.isEmpty());
    }
    for (QLegendMarker* marker : legend->markers(pieces.front())) marker->setVisible(drawn);
    for (std::size_t p = 1; p < pieces.size(); ++p) {
      for (QLegendMarker* marker : legend->markers(pieces[p])) marker->setVisible(false);
    }
  }
}

void GraphWindow::ShowFailure(std::exception_ptr failure) {
  pendingId_ = 0;
  Application::RunCommand(this, [failure] { std::rethrow_exception(failure); });
}

std::vector<QLineSeries*> GraphWindow::CurveSeries(std::size_t curve) const {
  return series_.at(curve);
}

void GraphWindow::SaveImage() {
  const std::optional<QString> path = dialogs_.SaveImageFile(this);
  if (path) WriteImage(*path);
}

void GraphWindow::WriteImage(const QString& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QSize size = view_->size();
  if (path.endsWith(QString::fromLatin1(".svg"), Qt::CaseInsensitive)) {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(windowTitle());
    QPainter painter(&svg);
    view_->render(&painter);
  } else {
    // Encoding into memory fails only for want of it.
    if (!view_->grab().toImage().save(&buffer, "PNG")) throw rt::OutOfMemoryError();
  }
  buffer.close();
  WriteImageFile(path, bytes);
}

}  // namespace ui::graph
