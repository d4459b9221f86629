#include "ui/graph/graph_window.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QGraphicsPolygonItem>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "analysis/graph_curve.h"
#include "analysis/view_ranges.h"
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
// Ticks this large, or this small, share a power of ten named in the axis title.
constexpr double kLargeTicks = 1e5;
constexpr double kSmallTicks = 1e-3;

// The axis title as the window sets it, before the shared power of ten.
const char* const kBaseTitle = "polycalcBaseTitle";
// The unit of the asinh scale an axis has, 0 or none for a linear axis.
const char* const kAsinhUnit = "polycalcAsinhUnit";
// Ticks of an asinh axis below this size, or from kLargeTicks up, are written as multiples of
// their own power of ten: one shared by the whole axis would not fit values decades apart.
constexpr double kSmallestPlain = 1e-3;
// A root's mark: a triangle standing on the x axis, this wide and high in pixels.
constexpr double kMarkWidth = 9;
constexpr double kMarkHeight = 8;
// Curves up to this size keep the roots found for an equal curve drawn before; longer ones have
// none anyway.
constexpr std::size_t kRootsCompared = 1 << 16;

// Ten to the power, in superscript digits: "10⁵", "10⁻³".
QString PowerOfTen(int power) {
  static const char* const kDigits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  QString text = QString::fromLatin1("10");
  const QString digits = QString::number(std::abs(power));
  if (power < 0) text += QString::fromUtf8("⁻");
  for (const QChar digit : digits) text += QString::fromUtf8(kDigits[digit.digitValue()]);
  return text;
}

// A tick's real value on an asinh axis in the user's locale: as it is between a thousandth and
// 10^5, else as a multiple of its own power of ten ("2×10⁶", "10⁻⁵"), never in exponent notation.
QString AsinhTickLabel(double value, const QLocale& locale) {
  const double magnitude = std::fabs(value);
  // Just as many decimals as the value has, which for a round value are few.
  const auto plain = [&locale](double v) {
    int decimals = 0;
    while (decimals < 15) {
      const double scaled = v * std::pow(10.0, decimals);
      if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, std::fabs(scaled))) break;
      ++decimals;
    }
    return locale.toString(v, 'f', decimals);
  };
  if (value == 0) return locale.toString(0);
  if (magnitude >= kSmallestPlain && magnitude < kLargeTicks) return plain(value);
  const int power = static_cast<int>(std::floor(std::log10(magnitude)));
  // Rounded to 12 digits, which leaves the quotient's own rounding out and keeps the digits of
  // ticks stepped evenly in a narrow view.
  const double mantissa = std::round(value / std::pow(10.0, power) * 1e12) / 1e12;
  if (std::fabs(mantissa) == 1) {
    return (mantissa < 0 ? locale.negativeSign() : QString()) + PowerOfTen(power);
  }
  return plain(mantissa) + QString::fromUtf8("×") + PowerOfTen(power);
}

// Ticks of an asinh axis at the round values AsinhTicks chooses, each label its real value; the
// axis title says which scale it is.
void PlaceAsinhTicks(QCategoryAxis* axis, analysis::YScale scale) {
  const QLocale locale;
  for (const QString& label : axis->categoriesLabels()) axis->remove(label);
  const analysis::GraphInterval positions{axis->min(), axis->max()};
  const std::vector<double> ticks =
      analysis::AsinhTicks(positions, scale, static_cast<int>(kTicks));
  axis->setStartValue(positions.lo - (positions.hi - positions.lo));
  for (const double tick : ticks) axis->append(AsinhTickLabel(tick, locale), scale.Position(tick));
  QString title = axis->property(kBaseTitle).toString();
  title +=
      (title.isEmpty() ? QString() : QString::fromLatin1(", ")) + QString::fromUtf8("шкала asinh");
  axis->setTitleText(title);
}

// Ticks at round values (1, 2 or 5 times a power of ten), labelled in the user's locale with just
// as many decimals as tell them apart; where they are large or small, as multiples of a power of
// ten that the axis title names once, never in exponent notation on every tick. The labels are
// the axis's categories, one ending at each tick.
void PlaceTicks(QCategoryAxis* axis) {
  if (const double unit = axis->property(kAsinhUnit).toDouble(); unit > 0) {
    PlaceAsinhTicks(axis, analysis::YScale::Asinh(unit));
    return;
  }
  const double lo = axis->min();
  const double hi = axis->max();
  const double span = hi - lo;
  if (!(span > 0) || !std::isfinite(span)) return;
  const double raw = span / kTicks;
  const int stepPower = static_cast<int>(std::floor(std::log10(raw)));
  const double power = std::pow(10.0, stepPower);
  double step = power;
  for (const double factor : {2.0, 5.0, 10.0}) {
    if (step >= raw) break;
    step = power * factor;
  }
  const int decimalsOfStep = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  int shared = 0;
  if (largest >= kLargeTicks || (largest < kSmallTicks && largest > 0)) {
    shared = static_cast<int>(std::floor(std::log10(largest)));
  }
  const double scale = std::pow(10.0, shared);
  const int decimals =
      std::clamp(static_cast<int>(std::ceil(-std::log10(step / scale) - 1e-9)), 0, 15);

  const QLocale locale;
  for (const QString& label : axis->categoriesLabels()) axis->remove(label);
  const double first = std::ceil(lo / step - 1e-9) * step;
  axis->setStartValue(first - step);
  for (int k = 0; k <= static_cast<int>(kTicks) * 3; ++k) {
    double tick = first + k * step;
    if (tick > hi + step * 1e-9) break;
    // Sums of steps leave a trace of rounding where zero is meant.
    if (std::fabs(tick) < step * 1e-9) tick = 0;
    const double shown = shared == 0 ? tick : tick / scale;
    QString label = locale.toString(shown, 'f', shared == 0 ? decimalsOfStep : decimals);
    if (label == locale.toString(-0.0, 'f', shared == 0 ? decimalsOfStep : decimals) &&
        label.startsWith(locale.negativeSign())) {
      label.remove(0, locale.negativeSign().size());
    }
    axis->append(label, tick);
  }
  QString title = axis->property(kBaseTitle).toString();
  if (shared != 0) {
    title += (title.isEmpty() ? QString() : QString::fromLatin1(", ")) + QString::fromUtf8("×") +
             PowerOfTen(shared);
  }
  axis->setTitleText(title);
}

// The window's title of axis, to which PlaceTicks adds the shared power of ten.
void SetBaseTitle(QCategoryAxis* axis, const QString& title) {
  axis->setProperty(kBaseTitle, title);
  PlaceTicks(axis);
}

// Changes the range; the range's own change places the ticks.
void SetAxisRange(QCategoryAxis* axis, double lo, double hi) {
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
  // The readout follows the pointer, not only a drag.
  setMouseTracking(true);
}

WheelAxes GraphView::AxesUnder(QPointF at, Qt::KeyboardModifiers modifiers) const {
  const QRectF plot = chart()->plotArea();
  const QPointF scene = mapToScene(at.toPoint());
  // Over an axis's labels, that axis alone, as plotting tools do.
  if (scene.x() < plot.left() && scene.y() >= plot.top() && scene.y() <= plot.bottom())
    return WheelAxes::kY;
  if (scene.y() > plot.bottom() && scene.x() >= plot.left() && scene.x() <= plot.right())
    return WheelAxes::kX;
  if ((modifiers & Qt::ShiftModifier) != 0) return WheelAxes::kX;
  if ((modifiers & Qt::ControlModifier) != 0) return WheelAxes::kY;
  return WheelAxes::kBoth;
}

void GraphView::wheelEvent(QWheelEvent* event) {
  // Some platforms turn the wheel with Shift held into a sideways one.
  const int delta =
      event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  const double notches = delta / 120.0;
  if (notches == 0) return;
  const double share = std::pow(kNotchZoom, notches);
  const WheelAxes axes = AxesUnder(event->position(), event->modifiers());
  // Each range shrinks about the value under the cursor, which keeps its place in the plot.
  const QPointF at = chart()->mapToValue(mapToScene(event->position().toPoint()));
  auto* axisX = qobject_cast<QCategoryAxis*>(chart()->axes(Qt::Horizontal).value(0));
  auto* axisY = qobject_cast<QCategoryAxis*>(chart()->axes(Qt::Vertical).value(0));
  if (axisX == nullptr || axisY == nullptr) return;
  // A range left alone keeps its very bounds, not ones recomputed with rounding.
  const auto zoomed = [share](double bound, double about, bool zooms) {
    return zooms ? about + (bound - about) * share : bound;
  };
  const bool zoomsX = axes != WheelAxes::kY;
  const bool zoomsY = axes != WheelAxes::kX;
  const double x0 = zoomed(axisX->min(), at.x(), zoomsX);
  const double x1 = zoomed(axisX->max(), at.x(), zoomsX);
  const double y0 = zoomed(axisY->min(), at.y(), zoomsY);
  const double y1 = zoomed(axisY->max(), at.y(), zoomsY);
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
  const QPointF scene = mapToScene(event->position().toPoint());
  if (chart()->plotArea().contains(scene)) {
    emit pointerAt(chart()->mapToValue(scene));
  } else {
    emit pointerLeft();
  }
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
      [this](const std::exception_ptr& failure) {
        QMetaObject::invokeMethod(
            this, [this, failure] { ShowFailure(failure); }, Qt::QueuedConnection);
      });
  rootsFinder_ = std::make_unique<GraphRootsFinder>([this](RootsFound found) {
    auto carried = std::make_shared<RootsFound>(std::move(found));
    QMetaObject::invokeMethod(
        this, [this, carried] { TakeRoots(std::move(*carried)); }, Qt::QueuedConnection);
  });
}

GraphWindow::~GraphWindow() {
  // The workers must be gone before the members their callbacks reach.
  sampler_.reset();
  rootsFinder_.reset();
}

void GraphWindow::BuildChart() {
  chart_ = new QChart();
  chart_->legend()->setVisible(true);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  chart_->setAnimationOptions(QChart::NoAnimation);
  axisX_ = new QCategoryAxis(chart_);
  axisY_ = new QCategoryAxis(chart_);
  for (QCategoryAxis* axis : {axisX_, axisY_}) {
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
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
    for (QLegendMarker* marker : chart_->legend()->markers(series)) {
      connect(marker, &QLegendMarker::clicked, this,
              [this, slot] { Application::RunCommand(this, [this, slot] { ToggleCurve(slot); }); });
    }
    auto* edge = new QGraphicsSimpleTextItem(chart_);
    edge->setBrush(QColor::fromRgb(kColours[slot]));
    edge->setZValue(10);
    edge->hide();
    edgeMarks_.push_back(edge);
  }
  hidden_.assign(series_.size(), false);
  realRoots_.resize(series_.size());
  rootMarks_.resize(series_.size());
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
  readout_ = new QLabel(this);
  readout_->setObjectName(QString::fromLatin1("Readout"));
  scaleBox_ = new QCheckBox(QString::fromUtf8("Шкала asinh"), this);
  scaleBox_->setObjectName(QString::fromLatin1("ScaleBox"));
  scaleBox_->setToolTip(
      QString::fromUtf8("Ось y в шкале asinh: кривые разных порядков видны вместе"));
  scaleBox_->setEnabled(false);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(readout_);
  buttons->addStretch(1);
  buttons->addWidget(scaleBox_);
  buttons->addWidget(resetButton_);
  buttons->addWidget(saveButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);

  connect(view_, &GraphView::viewChanged, this,
          [this] { Application::RunCommand(this, [this] { Resample(); }); });
  connect(view_, &GraphView::pointerAt, this, [this](QPointF value) { ShowReadout(value); });
  connect(view_, &GraphView::pointerLeft, this, [this] { readout_->clear(); });
  connect(view_, &GraphView::resetRequested, this,
          [this] { Application::RunCommand(this, [this] { ResetView(); }); });
  connect(resetButton_, &QPushButton::clicked, this,
          [this] { Application::RunCommand(this, [this] { ResetView(); }); });
  connect(saveButton_, &QPushButton::clicked, this,
          [this] { Application::RunCommand(this, [this] { SaveImage(); }); });
  connect(scaleBox_, &QCheckBox::clicked, this, [this](bool checked) {
    Application::RunCommand(this, [this, checked] { SetAsinhScale(checked); });
  });
  // The marks stand on the x axis at their roots through every pan, zoom and resize.
  connect(axisX_, &QValueAxis::rangeChanged, this, [this] { PlaceRootMarks(); });
  // A plot grown or shrunk by more than a little wants its own number of points.
  connect(chart_, &QChart::plotAreaChanged, this, [this] {
    PlaceRootMarks();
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
  SetBaseTitle(axisX_, letter);
  QStringList names;
  const std::size_t shown = std::max<std::size_t>(curves_.size(), 2);
  for (std::size_t slot = 0; slot < shown && slot < std::size(kNames); ++slot) {
    names << QString::fromLatin1(kNames[slot]) + QLatin1Char('(') + letter + QLatin1Char(')');
  }
  SetBaseTitle(axisY_, names.join(QString::fromLatin1(", ")));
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
  return {{axisX_->min(), axisX_->max()}, {axisY_->min(), axisY_->max()}, scale_};
}

void GraphWindow::SetScale(analysis::YScale scale) {
  scale_ = scale;
  axisY_->setProperty(kAsinhUnit, scale.Unit());
  scaleBox_->setChecked(!scale.Linear());
  PlaceTicks(axisY_);
}

void GraphWindow::ResetView() {
  if (curves_.empty()) return;
  scaleChosen_ = false;
  SetScale(firstView_.scale);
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
    hidden_.assign(series_.size(), false);
    firstView_ = {frame.x, frame.y, frame.scale};
    scaleChosen_ = false;
    SetScale(frame.scale);
    SetAxisRange(axisX_, frame.x.lo, frame.x.hi);
    SetAxisRange(axisY_, frame.y.lo, frame.y.hi);
    SetTitles();
    resetButton_->setEnabled(true);
    saveButton_->setEnabled(true);
    scaleBox_->setEnabled(true);
    SeekRoots();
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
    const bool shown = drawn && !hidden_[slot];
    if (shown && scale_.Linear()) {
      traced = analysis::TracePieces(sampledX_.lo, sampledX_.hi, values_[slot],
                                     curves_[slot]->HasPole(), band);
    } else if (shown) {
      std::vector<double> positions;
      positions.reserve(values_[slot].size());
      for (const double y : values_[slot]) positions.push_back(scale_.Position(y));
      traced = analysis::TracePieces(sampledX_.lo, sampledX_.hi, positions,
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
    for (QLegendMarker* marker : legend->markers(pieces.front())) {
      marker->setVisible(drawn);
      // A hidden curve's entry stays, greyed, to be clicked back.
      QColor label = chart_->legend()->labelColor();
      label.setAlphaF(shown ? 1.0 : 0.4);
      marker->setLabelBrush(label);
      QColor swatch = QColor::fromRgb(kColours[slot]);
      swatch.setAlphaF(shown ? 1.0 : 0.25);
      marker->setBrush(swatch);
      marker->setPen(QPen(swatch));
    }
    for (std::size_t p = 1; p < pieces.size(); ++p) {
      for (QLegendMarker* marker : legend->markers(pieces[p])) marker->setVisible(false);
    }
  }
  MarkEdges();
  PlaceRootMarks();
}

void GraphWindow::MarkEdges() {
  // A curve that leaves the view above or below is named at the edge where it first leaves, with
  // an arrow its way, so that no curve in the legend goes missing without a sign.
  const double lo = axisY_->min();
  const double hi = axisY_->max();
  // Curves that leave at the same place get their marks side by side, not on top of each other.
  std::vector<QRectF> placed;
  for (std::size_t slot = 0; slot < edgeMarks_.size(); ++slot) {
    QGraphicsSimpleTextItem* mark = edgeMarks_[slot];
    mark->hide();
    if (slot >= curves_.size() || hidden_[slot] || slot >= values_.size()) continue;
    const std::vector<double>& ys = values_[slot];
    const std::size_t count = ys.size();
    for (std::size_t i = 0; i < count; ++i) {
      const double x = analysis::SamplePoint(sampledX_.lo, sampledX_.hi, i, count);
      const double at = scale_.Position(ys[i]);
      if (!std::isfinite(at) || x < axisX_->min() || x > axisX_->max()) continue;
      if (at >= lo && at <= hi) continue;
      const bool above = at > hi;
      mark->setText(QString::fromLatin1(kNames[slot]) + QString::fromUtf8(above ? " ↑" : " ↓"));
      const QPointF edge = chart_->mapToPosition(QPointF(x, above ? hi : lo), series_[slot][0]);
      const QRectF box = mark->boundingRect();
      const QRectF plot = chart_->plotArea();
      QRectF where(QPointF(std::clamp(edge.x() + 3, plot.left(), plot.right() - box.width()),
                           above ? plot.top() + 2 : plot.bottom() - box.height() - 2),
                   box.size());
      for (bool moved = true; moved;) {
        moved = false;
        for (const QRectF& other : placed) {
          if (!where.intersects(other)) continue;
          where.moveLeft(other.right() + 4);
          moved = true;
        }
      }
      placed.push_back(where);
      mark->setPos(where.topLeft());
      mark->show();
      break;
    }
  }
}

QString GraphWindow::EdgeMark(std::size_t curve) const {
  const QGraphicsSimpleTextItem* mark = edgeMarks_.at(curve);
  return mark->isVisible() ? mark->text() : QString();
}

void GraphWindow::ToggleCurve(std::size_t curve) {
  if (curve >= curves_.size()) return;
  hidden_[curve] = !hidden_[curve];
  RefitToShown();
}

bool GraphWindow::CurveShown(std::size_t curve) const {
  return curve < curves_.size() && !hidden_.at(curve);
}

std::vector<std::span<const double>> GraphWindow::ShownValues() const {
  std::vector<std::span<const double>> shown;
  for (std::size_t slot = 0; slot < curves_.size() && slot < values_.size(); ++slot) {
    if (!hidden_[slot]) shown.emplace_back(values_[slot]);
  }
  return shown;
}

void GraphWindow::FitY(const std::vector<std::span<const double>>& shown) {
  if (shown.empty()) return;
  const analysis::GraphInterval y = analysis::ScaledYRange(shown, scale_);
  SetAxisRange(axisY_, y.lo, y.hi);
}

void GraphWindow::RefitToShown() {
  // The y-range the shown curves' samples ask for, over the x-range as it is, in the scale they
  // ask for unless the user chose one; the asinh unit follows the curves shown.
  const std::vector<std::span<const double>> shown = ShownValues();
  if (!shown.empty()) {
    if (!scaleChosen_) {
      SetScale(analysis::ChooseYScale(shown));
    } else if (!scale_.Linear()) {
      SetScale(analysis::AsinhScale(shown));
    }
  }
  FitY(shown);
  Redraw();
}

void GraphWindow::SetAsinhScale(bool asinh) {
  scaleChosen_ = true;
  const std::vector<std::span<const double>> shown = ShownValues();
  SetScale(asinh ? analysis::AsinhScale(shown) : analysis::YScale());
  FitY(shown);
  Redraw();
}

void GraphWindow::ShowReadout(QPointF value) {
  const QLocale locale;
  const QString letter = QString::fromUcs4(&letter_, 1);
  // The real value under the pointer, whatever the scale places it by.
  const double y = scale_.Value(value.y());
  readout_->setText(letter + QString::fromLatin1(" = ") + locale.toString(value.x(), 'g', 6) +
                    QString::fromLatin1(",  y = ") + locale.toString(y, 'g', 6));
}

namespace {

// The same function: the same sums at the same exponents. Only curves short enough for their
// roots to be sought are compared, so the comparison costs little.
bool SameFunction(const analysis::GraphCurve& a, const analysis::GraphCurve& b) {
  return std::ranges::equal(a.Exponents(), b.Exponents()) &&
         std::ranges::equal(a.Coefficients(), b.Coefficients());
}

}  // namespace

void GraphWindow::SeekRoots() {
  // A curve drawn before with its roots found keeps them (P and Q after an operation on them);
  // the others lose theirs, which come when found.
  std::vector<CurvePtr> wanted(curves_.size());
  rootsOf_.resize(series_.size());
  for (std::size_t slot = 0; slot < rootsOf_.size(); ++slot) {
    const bool kept = slot < curves_.size() && rootsOf_[slot] != nullptr &&
                      rootsOf_[slot]->Size() <= kRootsCompared &&
                      SameFunction(*rootsOf_[slot], *curves_[slot]);
    if (kept) {
      rootsOf_[slot] = curves_[slot];
      continue;
    }
    realRoots_[slot].clear();
    rootsOf_[slot] = nullptr;
    if (slot < curves_.size()) wanted[slot] = curves_[slot];
  }
  seeking_ = wanted;
  ++rootsId_;
  rootsPending_ =
      std::ranges::any_of(wanted, [](const CurvePtr& curve) { return curve != nullptr; });
  if (rootsPending_) rootsFinder_->Submit(RootsJob{rootsId_, std::move(wanted)});
  PlaceRootMarks();
  if (!rootsPending_) emit rootsMarked();
}

void GraphWindow::TakeRoots(RootsFound found) {
  if (found.id != rootsId_) return;
  rootsPending_ = false;
  for (std::size_t slot = 0; slot < seeking_.size() && slot < found.roots.size(); ++slot) {
    if (seeking_[slot] == nullptr) continue;
    realRoots_[slot] = std::move(found.roots[slot]);
    rootsOf_[slot] = seeking_[slot];
  }
  seeking_.clear();
  PlaceRootMarks();
  emit rootsMarked();
}

void GraphWindow::PlaceRootMarks() {
  // A triangle on the x axis at each real root inside the x-range of each curve shown; marks of
  // curves that share a root stand one on another rather than hide each other.
  const QRectF plot = chart_->plotArea();
  const double lo = axisX_->min();
  const double hi = axisX_->max();
  std::vector<QPointF> placed;
  for (std::size_t slot = 0; slot < rootMarks_.size(); ++slot) {
    std::vector<QGraphicsPolygonItem*>& marks = rootMarks_[slot];
    std::size_t used = 0;
    if (slot < curves_.size() && !hidden_[slot] && plot.width() > 0) {
      for (const double root : realRoots_[slot]) {
        if (!(root >= lo && root <= hi)) continue;
        const double x = chart_->mapToPosition(QPointF(root, axisY_->min()), series_[slot][0]).x();
        QPointF foot(x, plot.bottom());
        for (const QPointF& other : placed) {
          if (std::fabs(other.x() - x) < kMarkWidth && std::fabs(other.y() - foot.y()) < 1) {
            foot.ry() -= kMarkHeight;
          }
        }
        placed.push_back(foot);
        if (used == marks.size()) {
          QPolygonF triangle;
          triangle << QPointF(-kMarkWidth / 2, 0) << QPointF(kMarkWidth / 2, 0)
                   << QPointF(0, -kMarkHeight);
          auto* mark = new QGraphicsPolygonItem(triangle, chart_);
          mark->setBrush(QColor::fromRgb(kColours[slot]));
          mark->setPen(QPen(Qt::white, 1));
          mark->setZValue(11);
          marks.push_back(mark);
        }
        marks[used]->setPos(foot);
        marks[used]->show();
        ++used;
      }
    }
    for (std::size_t i = used; i < marks.size(); ++i) marks[i]->hide();
  }
}

std::vector<QPointF> GraphWindow::RootMarks(std::size_t curve) const {
  std::vector<QPointF> feet;
  for (const QGraphicsPolygonItem* mark : rootMarks_.at(curve)) {
    if (mark->isVisible()) feet.push_back(mark->pos());
  }
  return feet;
}

void GraphWindow::ShowFailure(const std::exception_ptr& failure) {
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
