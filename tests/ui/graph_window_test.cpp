// The graph window driven through the real form, offscreen: what it draws is read back from the
// rendered image at the pixels the chart itself maps values to.
#include "ui/graph/graph_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <semaphore>
#include <string>

#include "analysis/roots.h"
#include "form_testing.h"
#include "support/reference_graph.h"
#include "ui/output/output_view.h"

namespace {

using ui::graph::GraphWindow;

// The colours of P, Q and R as the window draws them.
const QColor kP = QColor::fromRgb(0x0072b2);
const QColor kQ = QColor::fromRgb(0xd55e00);
const QColor kR = QColor::fromRgb(0x009e73);

bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 50 && std::abs(a.green() - b.green()) < 50 &&
         std::abs(a.blue() - b.blue()) < 50;
}

// Any pixel of colour within radius pixels of at.
bool ColourNear(const QImage& image, QPoint at, QColor colour, int radius = 2) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint p = at + QPoint(dx, dy);
      if (image.rect().contains(p) && Near(image.pixelColor(p), colour)) return true;
    }
  }
  return false;
}

int CountColour(const QImage& image, QColor colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += Near(image.pixelColor(x, y), colour);
  }
  return count;
}

std::string Dense(const std::vector<std::int32_t>& coefs) {
  std::string text;
  for (std::size_t k = 0; k < coefs.size(); ++k) {
    if (coefs[k] != 0) text += std::to_string(coefs[k]) + ' ' + std::to_string(k) + ' ';
  }
  return text;
}

class GraphTest : public ui_testing::FormTest {
 protected:
  // Loads P and Q from texts.
  void LoadTexts(const std::string& p, const std::string& q) {
    const QString name = QString::number(++loads_);
    Load(WriteFile(QString::fromLatin1("p") + name + ".txt", p),
         WriteFile(QString::fromLatin1("q") + name + ".txt", q));
  }

  // Ctrl+G on the main window; the graph window once it shows, its first frame drawn.
  GraphWindow* Open() {
    // The shortcut belongs to the main window, so it must be the active one, as for a user.
    QApplication::setActiveWindow(form.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
    GraphWindow* graph = form->GraphForm();
    if (graph == nullptr) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(graph));
    WaitDrawn(graph);
    return graph;
  }

  // Lets the event loop run until no sampling is under way; it never guesses how long that takes.
  static void WaitDrawn(GraphWindow* graph) {
    QSignalSpy drawn(graph, &GraphWindow::framesDrawn);
    while (graph->Sampling()) drawn.wait(100);
    QApplication::processEvents();
  }

  static QImage Image(GraphWindow* graph) { return graph->ChartView()->grab().toImage(); }

  // The pixel of the view's image where the chart puts value.
  static QPoint Pixel(GraphWindow* graph, QPointF value) {
    const QPointF scene = graph->Chart()->mapToPosition(value, graph->CurveSeries(0).front());
    return graph->ChartView()->mapFromScene(scene);
  }

  // Every point drawn for curve, piece after piece.
  static std::vector<std::vector<QPointF>> Pieces(GraphWindow* graph, std::size_t curve) {
    std::vector<std::vector<QPointF>> pieces;
    for (const QLineSeries* series : graph->CurveSeries(curve)) {
      if (!series->isVisible() || series->count() == 0) continue;
      const QList<QPointF> points = series->points();
      pieces.emplace_back(points.begin(), points.end());
    }
    return pieces;
  }

  static QStringList LegendNames(GraphWindow* graph) {
    QStringList names;
    for (const QLegendMarker* marker : graph->Chart()->legend()->markers()) {
      if (marker->isVisible()) names << marker->label();
    }
    return names;
  }

  static void Wheel(GraphWindow* graph, QPoint at, int notches) {
    QWidget* port = graph->ChartView()->viewport();
    QWheelEvent event(QPointF(at), QPointF(port->mapToGlobal(at)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(port, &event);
  }

  static void Mouse(GraphWindow* graph, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QWidget* port = graph->ChartView()->viewport();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(port->mapToGlobal(at)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(port, &event);
  }

  int loads_ = 0;
};

TEST_F(GraphTest, OpensOnceFromTheActionOnceBothListsAreLoaded) {
  QAction* action = form->GraphAction;
  EXPECT_EQ(action->text(), QString::fromUtf8("&График…"));
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
  EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
  EXPECT_TRUE(form->actions().contains(action));
  EXPECT_TRUE(form->Memo1->actions().contains(action));
  EXPECT_FALSE(action->isEnabled());
  QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(form->GraphForm(), nullptr) << "nothing to draw before a load";

  LoadTexts("1 2 -1 0 ", "1 3 ");
  EXPECT_TRUE(action->isEnabled());
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->windowTitle(), QString::fromUtf8("График"));
  EXPECT_TRUE(graph->isWindow());
  EXPECT_FALSE(graph->isModal());
  EXPECT_EQ(graph->ResetButton()->text(), QString::fromUtf8("Сбросить"));
  EXPECT_EQ(graph->SaveButton()->text(), QString::fromUtf8("Сохранить изображение…"));
  EXPECT_EQ(graph->AxisX()->titleText(), QString::fromLatin1("x"));
  EXPECT_EQ(graph->AxisY()->titleText(), QString::fromLatin1("P(x), Q(x)"));
  EXPECT_EQ(LegendNames(graph), (QStringList{"P", "Q"}));

  // The main window still answers while the graph is open; the action from the menu opens the
  // same window again.
  Click(form->Button4);
  EXPECT_EQ(dialogs.messages.size(), 1U);
  action->trigger();
  EXPECT_EQ(form->GraphForm(), graph);
  EXPECT_EQ(form->findChildren<GraphWindow*>().size(), 1);

  // Closing the main window closes the graph with it.
  form->close();
  EXPECT_FALSE(graph->isVisible());
}

TEST_F(GraphTest, CurvesCrossAndPassWhereTheirValuesSay) {
  LoadTexts("1 2 -1 0 ", "1 3 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  const ui::graph::View first = graph->FirstView();
  EXPECT_EQ(first.x, (analysis::GraphInterval{-2, 2}));
  EXPECT_EQ(graph->CurrentView(), first);
  EXPECT_LE(first.y.lo, -8);
  EXPECT_GE(first.y.hi, 8);

  const QImage image = Image(graph);
  for (const double root : {-1.0, 1.0}) {
    SCOPED_TRACE(testing::Message() << "x^2-1 at " << root);
    EXPECT_TRUE(ColourNear(image, Pixel(graph, {root, 0}), kP));
    // Beside the root, a pixel column away, but not on the axis far from it.
    EXPECT_FALSE(ColourNear(image, Pixel(graph, {root, 2.5}), kP));
  }
  EXPECT_TRUE(ColourNear(image, Pixel(graph, {0, -1}), kP));
  EXPECT_TRUE(ColourNear(image, Pixel(graph, {2, 8}), kQ));
  EXPECT_TRUE(ColourNear(image, Pixel(graph, {1, 1}), kQ));
  EXPECT_TRUE(ColourNear(image, Pixel(graph, {-1.5, -3.375}), kQ));
  EXPECT_FALSE(ColourNear(image, Pixel(graph, {-1.5, 3.375}), kQ));

  // The data itself: x^2-1 changes sign exactly twice, next to -1 and 1; x^3 ends on (2, 8).
  const auto pieces = Pieces(graph, 0);
  ASSERT_EQ(pieces.size(), 1U);
  std::vector<double> crossings;
  for (std::size_t i = 1; i < pieces[0].size(); ++i) {
    if ((pieces[0][i - 1].y() < 0) != (pieces[0][i].y() < 0)) crossings.push_back(pieces[0][i].x());
  }
  ASSERT_EQ(crossings.size(), 2U);
  const double step = 4.0 / static_cast<double>(pieces[0].size() - 1);
  EXPECT_NEAR(crossings[0], -1, step);
  EXPECT_NEAR(crossings[1], 1, step);
  const auto cube = Pieces(graph, 1);
  ASSERT_EQ(cube.size(), 1U);
  EXPECT_EQ(cube[0].back(), QPointF(2, 8));
  // About two points per pixel of the plot's width.
  const double width = graph->Chart()->plotArea().width();
  EXPECT_NEAR(static_cast<double>(cube[0].size()), 2 * width, 0.02 * 2 * width);
}

TEST_F(GraphTest, APoleLeavesAGapAndKeepsTheRangeNearTheRest) {
  LoadTexts("1 -1 ", "1 1 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  const ui::graph::View first = graph->FirstView();
  EXPECT_LE(first.y.lo, -2);
  EXPECT_GE(first.y.hi, 2);
  EXPECT_GE(first.y.lo, -50);
  EXPECT_LE(first.y.hi, 50);
  const auto pieces = Pieces(graph, 0);
  ASSERT_EQ(pieces.size(), 2U);
  for (const auto& piece : pieces) {
    const bool left = piece.front().x() < 0;
    for (const QPointF& point : piece) EXPECT_EQ(point.x() < 0, left) << point.x();
  }
  // No line of P's colour stands at x = 0 inside the view, away from Q's line through the origin.
  const QImage image = Image(graph);
  for (double y = first.y.lo * 0.9; y < first.y.hi * 0.9; y += (first.y.hi - first.y.lo) / 50) {
    if (std::fabs(y) < 0.15 * first.y.hi) continue;
    EXPECT_FALSE(ColourNear(image, Pixel(graph, {0, y}), kP, 1)) << "y " << y;
  }
  EXPECT_TRUE(ColourNear(image, Pixel(graph, {0.5, 2}), kP));
  EXPECT_TRUE(ColourNear(image, Pixel(graph, {-0.25, -4}), kP));
}

// The first view holds every real root of random polynomials of degree up to 20; each load
// redraws the open window with a first view of its own.
TEST_F(GraphTest, FirstViewHoldsEveryRealRootOfEachLoad) {
  GraphWindow* graph = nullptr;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 generator(seed);
    const std::vector<std::int32_t> dense = testing_support::RandomDensePoly(generator, 20);
    SCOPED_TRACE(Dense(dense));
    LoadTexts(Dense(dense), "1 0 ");
    if (graph == nullptr) graph = Open();
    ASSERT_NE(graph, nullptr);
    WaitDrawn(graph);
    const ui::graph::View view = graph->CurrentView();
    EXPECT_EQ(view, graph->FirstView());
    const std::vector<long double> coefs(dense.begin(), dense.end());
    for (const long double root : testing_support::ReferenceRealRoots(coefs)) {
      EXPECT_TRUE(root >= view.x.lo && root <= view.x.hi) << static_cast<double>(root);
    }
  }
}

TEST_F(GraphTest, FollowsEachNewResultLoadAndLetter) {
  LoadTexts("1 2 -1 0 ", "1 3 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->CurveCount(), 2U);

  Click(form->Button7);  // R = x^3 + x^2 - 1
  WaitDrawn(graph);
  ASSERT_EQ(graph->CurveCount(), 3U);
  EXPECT_EQ(LegendNames(graph), (QStringList{"P", "Q", "R"}));
  EXPECT_EQ(graph->AxisY()->titleText(), QString::fromLatin1("P(x), Q(x), R(x)"));
  for (const auto& piece : Pieces(graph, 2)) {
    for (const QPointF& point : piece) {
      const double x = point.x();
      EXPECT_NEAR(point.y(), x * x * x + x * x - 1, 1e-9 * (1 + std::fabs(point.y())));
    }
  }
  EXPECT_TRUE(ColourNear(Image(graph), Pixel(graph, {1, 1}), kR));

  // A new R while the window is closed shows when it opens again.
  graph->close();
  Click(form->Button6);  // R = 2x
  EXPECT_FALSE(graph->isVisible());
  ASSERT_EQ(Open(), graph);
  ASSERT_EQ(graph->CurveCount(), 3U);
  EXPECT_TRUE(ColourNear(Image(graph), Pixel(graph, {0.5, 1}), kR));

  // A new load has no R.
  LoadTexts("1 1 ", "-1 1 ");
  WaitDrawn(graph);
  EXPECT_EQ(graph->CurveCount(), 2U);
  EXPECT_EQ(LegendNames(graph), (QStringList{"P", "Q"}));
  for (const auto& piece : Pieces(graph, 0)) {
    for (const QPointF& point : piece) EXPECT_DOUBLE_EQ(point.y(), point.x());
  }

  form->Edit1->setText(QString::fromLatin1("t"));
  Click(form->Button1);
  EXPECT_EQ(graph->AxisX()->titleText(), QString::fromLatin1("t"));
  EXPECT_EQ(graph->AxisY()->titleText(), QString::fromLatin1("P(t), Q(t)"));

  // A failed load changes nothing.
  const int drawn = graph->DrawnFrames();
  LoadTexts("1 2 abc ", "1 0 ");
  EXPECT_EQ(dialogs.errors.size(), 1U);
  EXPECT_EQ(graph->DrawnFrames(), drawn);
  EXPECT_EQ(graph->CurveCount(), 2U);
}

TEST_F(GraphTest, WheelZoomsAboutTheCursorDragPansDoubleClickResets) {
  LoadTexts("1 2 -1 0 ", "1 3 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  const ui::graph::View first = graph->FirstView();
  const QPoint at = Pixel(graph, {1, 0});
  const QPointF under = graph->Chart()->mapToValue(graph->ChartView()->mapToScene(at));

  Wheel(graph, at, 1);
  WaitDrawn(graph);
  const ui::graph::View zoomed = graph->CurrentView();
  EXPECT_NEAR(zoomed.x.hi - zoomed.x.lo, 0.8 * (first.x.hi - first.x.lo), 1e-9);
  EXPECT_NEAR(zoomed.y.hi - zoomed.y.lo, 0.8 * (first.y.hi - first.y.lo), 1e-9);
  // The value under the cursor keeps its share of each range.
  EXPECT_NEAR((under.x() - zoomed.x.lo) / (under.x() - first.x.lo), 0.8, 1e-9);
  EXPECT_NEAR((zoomed.y.hi - under.y()) / (first.y.hi - under.y()), 0.8, 1e-9);
  // Sampled afresh over just the visible range.
  const auto cube = Pieces(graph, 1);
  ASSERT_FALSE(cube.empty());
  EXPECT_DOUBLE_EQ(cube.front().front().x(), zoomed.x.lo);
  const double pixels = graph->Chart()->plotArea().width();
  EXPECT_NEAR(static_cast<double>(cube.front().size()), 2 * pixels, 0.02 * 2 * pixels);

  // Dragging 40 pixels to the right shows what lay 40 pixels to the left.
  const double perPixel = (zoomed.x.hi - zoomed.x.lo) / graph->Chart()->plotArea().width();
  Mouse(graph, QEvent::MouseButtonPress, at, Qt::LeftButton);
  Mouse(graph, QEvent::MouseMove, at + QPoint(20, 0), Qt::LeftButton);
  Mouse(graph, QEvent::MouseMove, at + QPoint(40, 0), Qt::LeftButton);
  Mouse(graph, QEvent::MouseButtonRelease, at + QPoint(40, 0), Qt::NoButton);
  WaitDrawn(graph);
  const ui::graph::View panned = graph->CurrentView();
  EXPECT_NEAR(panned.x.lo, zoomed.x.lo - 40 * perPixel, 1e-9);
  EXPECT_NEAR(panned.y.lo, zoomed.y.lo, 1e-9);
  EXPECT_DOUBLE_EQ(Pieces(graph, 1).front().front().x(), panned.x.lo);

  QTest::mouseDClick(graph->ChartView()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  WaitDrawn(graph);
  EXPECT_EQ(graph->CurrentView(), first);

  Wheel(graph, at, -2);
  WaitDrawn(graph);
  EXPECT_NEAR(graph->CurrentView().x.hi - graph->CurrentView().x.lo,
              (first.x.hi - first.x.lo) / 0.64, 1e-9);
  Click(graph->ResetButton());
  WaitDrawn(graph);
  EXPECT_EQ(graph->CurrentView(), first);
  EXPECT_EQ(Pieces(graph, 1).front().back(), QPointF(2, 8));
}

// A zoom while a sampling runs off the window's thread cancels it: its frame never comes, the
// newer one does, and the main window answers meanwhile.
TEST_F(GraphTest, AZoomCancelsTheSamplingUnderWay) {
  LoadTexts("1 2 -1 0 ", "1 3 ");
  form->GraphAction->trigger();
  GraphWindow* graph = form->GraphForm();
  ASSERT_NE(graph, nullptr);
  WaitDrawn(graph);
  graph->SetInlineWork(0);

  std::binary_semaphore entered{0};
  std::binary_semaphore release{0};
  std::atomic<std::uint64_t> held{0};
  graph->Sampler().SetStartHook([&](const ui::graph::GraphJob& job) {
    std::uint64_t none = 0;
    if (!held.compare_exchange_strong(none, job.id)) return;
    entered.release();
    release.acquire();
  });
  const int drawn = graph->DrawnFrames();
  const QPoint at = Pixel(graph, {0, 0});
  Wheel(graph, at, 1);
  entered.acquire();
  EXPECT_TRUE(graph->Sampling());

  Click(form->Button4);
  EXPECT_EQ(dialogs.messages.size(), 1U) << "the main window answers while the graph samples";

  Wheel(graph, at, 1);
  const ui::graph::View wanted = graph->CurrentView();
  release.release();
  WaitDrawn(graph);
  graph->Sampler().SetStartHook(nullptr);
  while (graph->Sampler().Busy()) QTest::qWait(1);
  QApplication::processEvents();
  EXPECT_EQ(graph->Sampler().CancelledJobs(), 1);
  EXPECT_EQ(graph->DrawnFrames(), drawn + 1);
  EXPECT_EQ(graph->CurrentView(), wanted);
  EXPECT_DOUBLE_EQ(Pieces(graph, 1).front().front().x(), wanted.x.lo);
}

TEST_F(GraphTest, SavesPngAndSvgThatDecode) {
  LoadTexts("1 2 -1 0 ", "1 3 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  const QString png = dir.filePath("graph.png");
  const QString svg = dir.filePath("graph.svg");
  dialogs.imageAnswers = {png, svg, std::nullopt, dir.filePath("missing/graph.png")};
  Click(graph->SaveButton());
  Click(graph->SaveButton());
  QImage image;
  ASSERT_TRUE(image.load(png, "PNG"));
  EXPECT_EQ(image.size(), graph->ChartView()->size());
  EXPECT_GT(CountColour(image, kP), 100);
  EXPECT_GT(CountColour(image, kQ), 100);

  QSvgRenderer renderer(svg);
  ASSERT_TRUE(renderer.isValid());
  QImage drawn(graph->ChartView()->size(), QImage::Format_ARGB32);
  drawn.fill(Qt::white);
  QPainter painter(&drawn);
  renderer.render(&painter);
  painter.end();
  EXPECT_GT(CountColour(drawn, kP), 100);
  EXPECT_GT(CountColour(drawn, kQ), 100);

  // Cancelled: nothing; a folder that does not exist: the error box, and no file.
  Click(graph->SaveButton());
  EXPECT_TRUE(dialogs.errors.empty());
  Click(graph->SaveButton());
  ASSERT_EQ(dialogs.errors.size(), 1U);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4)
      << "p1, q1, the two images, no temporaries";
}

}  // namespace

namespace {

// How many of the points drawn for curve lie inside the plot, by the chart's own mapping.
qsizetype PointsInsidePlot(GraphWindow* graph, std::size_t curve) {
  const QRectF plot = graph->Chart()->plotArea();
  qsizetype inside = 0;
  for (QLineSeries* series : graph->CurveSeries(curve)) {
    if (!series->isVisible()) continue;
    for (const QPointF& point : series->points()) {
      inside += plot.contains(graph->Chart()->mapToPosition(point, series)) ? 1 : 0;
    }
  }
  return inside;
}

void WheelWith(GraphWindow* graph, QPoint at, int notches, Qt::KeyboardModifiers modifiers) {
  QWidget* port = graph->ChartView()->viewport();
  QWheelEvent event(QPointF(at), QPointF(port->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches),
                    Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(port, &event);
}

// Restores the default locale when a test that set another ends.
class DefaultLocale {
 public:
  explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  DefaultLocale(const DefaultLocale&) = delete;
  DefaultLocale& operator=(const DefaultLocale&) = delete;
  ~DefaultLocale() { QLocale::setDefault(before_); }

 private:
  QLocale before_;
};

// A curve far larger than the others (the square of a long P beside Q, or two curves 10^6 apart)
// still has its points inside the plot, and so do the others: none is in the legend with
// nothing drawn.
TEST_F(GraphTest, TheFirstViewDrawsEveryCurveHoweverTheirSizesDiffer) {
  const struct {
    const char* name;
    std::string p;
    std::string q;
    bool square;
  } cases[] = {
      {"the square of 4096 dense terms", Dense(std::vector<std::int32_t>(4096, 1)), "1 3 -1 1 1 0 ",
       true},
      {"curves 10^6 apart", "1000000 2 1000000 0 ", "1 2 -1 0 ", false},
      {"curves 10^6 apart, the small one first", "1 2 -1 0 ", "1000000 3 1000000 0 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadTexts(c.p, c.q);
    if (c.square) Click(form->Button8);
    GraphWindow* graph = Open();
    ASSERT_NE(graph, nullptr);
    graph->ResetView();
    WaitDrawn(graph);
    for (std::size_t curve = 0; curve < graph->CurveCount(); ++curve) {
      SCOPED_TRACE(curve);
      EXPECT_GT(PointsInsidePlot(graph, curve), 10);
    }
  }
}

TEST_F(GraphTest, ALegendEntryHidesAndShowsItsCurveAndTheViewRefits) {
  LoadTexts("1 2 -1 0 ", "1 3 ");
  Click(form->Button8);
  // R = x^4 - 2x^2 + 1 beside P = x^2 - 1, made a million times larger than both.
  LoadTexts("1000 2 -1000 0 ", "1 2 -1 0 ");
  Click(form->Button8);
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->CurveCount(), 3u);
  // Sizes this far apart take the asinh scale; the refit is watched here on the linear one, which
  // the user's choice keeps while curves are hidden and shown.
  ASSERT_TRUE(graph->ScaleBox()->isChecked());
  graph->ScaleBox()->click();
  ASSERT_TRUE(graph->Scale().Linear());
  const ui::graph::View before = graph->CurrentView();

  QLegendMarker* rEntry = graph->Chart()->legend()->markers(graph->CurveSeries(2).front()).front();
  emit rEntry->clicked();
  EXPECT_FALSE(graph->CurveShown(2));
  EXPECT_EQ(PointsInsidePlot(graph, 2), 0) << "a hidden curve draws nothing";
  EXPECT_TRUE(LegendNames(graph).contains(QString::fromLatin1("R"))) << "its entry stays";
  const ui::graph::View hidden = graph->CurrentView();
  EXPECT_EQ(hidden.x, before.x);
  EXPECT_LT(hidden.y.hi - hidden.y.lo, (before.y.hi - before.y.lo) / 100)
      << "the view fits P and Q once R is hidden";
  EXPECT_GT(PointsInsidePlot(graph, 0), 10);
  EXPECT_GT(PointsInsidePlot(graph, 1), 10);

  emit rEntry->clicked();
  EXPECT_TRUE(graph->CurveShown(2));
  EXPECT_GT(PointsInsidePlot(graph, 2), 10);
  const ui::graph::View shown = graph->CurrentView();
  const double height = before.y.hi - before.y.lo;
  EXPECT_NEAR(shown.y.lo, before.y.lo, height * 0.01);
  EXPECT_NEAR(shown.y.hi, before.y.hi, height * 0.01);
}

TEST_F(GraphTest, TickLabelsAreRoundNumbersInTheUsersLocale) {
  const DefaultLocale russian(QLocale(QString::fromLatin1("ru_RU")));
  LoadTexts("1 2 ", "1 0 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  struct RangeCase {
    double lo;
    double hi;
    const char* someLabel;
    const char* titleEnd;
  };
  const RangeCase ranges[] = {
      {-1.3, 2.7, "0,5", "Q(x)"},      {-1300, 50, "-1 000", "Q(x)"},
      {-200, 35000, "35 000", "Q(x)"}, {-200, 350000, "3,5", "×10⁵"},
      {0.0001, 0.0009, "5", "×10⁻⁴"},
  };
  for (const RangeCase& c : ranges) {
    SCOPED_TRACE(c.someLabel);
    graph->AxisY()->setRange(c.lo, c.hi);
    const QStringList labels = graph->AxisY()->categoriesLabels();
    ASSERT_GE(labels.size(), 3);
    EXPECT_TRUE(labels.contains(QString::fromUtf8(c.someLabel))) << labels.join(' ').toStdString();
    for (const QString& label : labels) {
      EXPECT_FALSE(label.contains(QLatin1Char('e'))) << label.toStdString();
      EXPECT_FALSE(label.contains(QLatin1Char('.'))) << label.toStdString();
    }
    EXPECT_TRUE(graph->AxisY()->titleText().endsWith(QString::fromUtf8(c.titleEnd)))
        << graph->AxisY()->titleText().toStdString();
  }
}

TEST_F(GraphTest, TheWheelOverAnAxisZoomsThatAxisAloneAndShiftOrCtrlChoose) {
  LoadTexts("1 2 -1 0 ", "1 3 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  const QRectF plot = graph->Chart()->plotArea();
  const QPoint overY =
      graph->ChartView()->mapFromScene(QPointF(plot.left() - 10, plot.center().y()));
  const QPoint overX =
      graph->ChartView()->mapFromScene(QPointF(plot.center().x(), plot.bottom() + 10));
  const QPoint inside = graph->ChartView()->mapFromScene(plot.center());
  const struct {
    const char* name;
    QPoint at;
    Qt::KeyboardModifiers modifiers;
    bool xChanges;
    bool yChanges;
  } cases[] = {
      {"over the y axis", overY, Qt::NoModifier, false, true},
      {"over the x axis", overX, Qt::NoModifier, true, false},
      {"over the plot", inside, Qt::NoModifier, true, true},
      {"over the plot with Shift", inside, Qt::ShiftModifier, true, false},
      {"over the plot with Ctrl", inside, Qt::ControlModifier, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graph->ResetView();
    WaitDrawn(graph);
    const ui::graph::View before = graph->CurrentView();
    WheelWith(graph, c.at, 2, c.modifiers);
    WaitDrawn(graph);
    const ui::graph::View after = graph->CurrentView();
    EXPECT_EQ(after.x != before.x, c.xChanges);
    EXPECT_EQ(after.y != before.y, c.yChanges);
  }
}

TEST_F(GraphTest, ACurveLeavingTheViewIsMarkedAtTheEdgeAndTheReadoutFollowsThePointer) {
  LoadTexts("1 2 ", "-1 2 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->EdgeMark(0), QString());
  EXPECT_EQ(graph->EdgeMark(1), QString());
  // Zoomed in on y, x^2 leaves above and -x^2 below.
  graph->AxisY()->setRange(-0.5, 0.5);
  graph->ResetView();
  graph->AxisY()->setRange(-0.5, 0.5);
  QApplication::processEvents();
  graph->ToggleCurve(0);
  graph->ToggleCurve(0);
  graph->AxisY()->setRange(-0.5, 0.5);
  graph->ToggleCurve(1);
  graph->ToggleCurve(1);
  // Refitting puts the whole of both back in view; a zoom by the wheel over the y axis leaves
  // them running off.
  const QRectF plot = graph->Chart()->plotArea();
  const QPoint overY =
      graph->ChartView()->mapFromScene(QPointF(plot.left() - 10, plot.center().y()));
  WheelWith(graph, overY, 10, Qt::NoModifier);
  WaitDrawn(graph);
  EXPECT_EQ(graph->EdgeMark(0), QString::fromUtf8("P ↑"));
  EXPECT_EQ(graph->EdgeMark(1), QString::fromUtf8("Q ↓"));

  const QPoint centre = graph->ChartView()->mapFromScene(plot.center());
  Mouse(graph, QEvent::MouseMove, centre, Qt::NoButton);
  EXPECT_TRUE(graph->Readout()->text().startsWith(QString::fromLatin1("x = ")))
      << graph->Readout()->text().toStdString();
  EXPECT_TRUE(graph->Readout()->text().contains(QString::fromLatin1("y = ")));
}

}  // namespace

namespace {

// The height in pixels between the lowest and the highest point drawn for curve inside the plot,
// by the chart's own mapping: how much of the plot the curve's shape takes.
double DrawnHeight(GraphWindow* graph, std::size_t curve) {
  const QRectF plot = graph->Chart()->plotArea();
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (QLineSeries* series : graph->CurveSeries(curve)) {
    if (!series->isVisible()) continue;
    for (const QPointF& point : series->points()) {
      const QPointF at = graph->Chart()->mapToPosition(point, series);
      if (!plot.contains(at)) continue;
      lo = std::min(lo, at.y());
      hi = std::max(hi, at.y());
    }
  }
  return hi >= lo ? hi - lo : 0;
}

std::string DenseOf(std::size_t terms, std::uint64_t seed, std::int32_t largest) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int32_t> coef(-largest, largest);
  std::vector<std::int32_t> coefs(terms);
  for (std::int32_t& c : coefs) {
    do c = coef(random);
    while (c == 0);
  }
  return Dense(coefs);
}

// The value a tick label of an asinh axis names: a number in the locale, or a power of ten in
// superscript digits with its multiple ("2×10⁶", "-10⁴").
double TickValue(const QString& label) {
  static const QString kSuperscripts = QString::fromUtf8("⁰¹²³⁴⁵⁶⁷⁸⁹");
  const QString minus = QString::fromUtf8("⁻");
  const qsizetype times = label.indexOf(QString::fromUtf8("×"));
  qsizetype ten = -1;
  for (qsizetype i = 0; i + 2 < label.size(); ++i) {
    if (label.mid(i, 2) == QString::fromLatin1("10") &&
        (kSuperscripts.contains(label[i + 2]) || label.mid(i + 2, 1) == minus)) {
      ten = i;
      break;
    }
  }
  if (ten < 0) return QLocale().toDouble(label);
  qsizetype exponent = 0;
  bool negative = false;
  for (const QChar ch : label.mid(ten + 2)) {
    if (QString(ch) == minus) negative = true;
    if (kSuperscripts.contains(ch)) exponent = exponent * 10 + kSuperscripts.indexOf(ch);
  }
  double mantissa = 1;
  if (times >= 0) {
    mantissa = QLocale().toDouble(label.left(times));
  } else if (label.startsWith(QLocale().negativeSign())) {
    mantissa = -1;
  }
  return mantissa * std::pow(10.0, static_cast<double>(negative ? -exponent : exponent));
}

// Where the curves' sizes lie far apart the first view takes the asinh scale, and every curve then
// takes a good share of the plot's height; alike curves keep the linear scale.
TEST_F(GraphTest, SizesFarApartTakeTheAsinhScaleAndEveryCurveTakesAShareOfTheHeight) {
  const struct {
    const char* name;
    std::string p;
    std::string q;
    bool square;
    bool asinh;
  } cases[] = {
      {"the square of 4096 dense terms", Dense(std::vector<std::int32_t>(4096, 1)), "1 3 -1 1 1 0 ",
       true, true},
      {"the square of 4096 random terms", DenseOf(4096, 5, 1000), "1 3 -1 1 1 0 ", true, true},
      {"P about 10^3, Q = x^3-x+1, R = P^2", "1000 2 -1000 0 ", "1 3 -1 1 1 0 ", true, true},
      {"curves 10^6 apart", "1000000 2 1000000 0 ", "1 2 -1 0 ", false, true},
      {"curves 10^6 apart, the small one first", "1 2 -1 0 ", "1000000 3 1000000 0 ", false, true},
      {"alike", "1 2 -1 0 ", "1 3 ", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadTexts(c.p, c.q);
    if (c.square) Click(form->Button8);
    GraphWindow* graph = Open();
    ASSERT_NE(graph, nullptr);
    graph->ResetView();
    WaitDrawn(graph);
    EXPECT_EQ(!graph->Scale().Linear(), c.asinh);
    EXPECT_EQ(graph->ScaleBox()->isChecked(), c.asinh);
    EXPECT_EQ(graph->AxisY()->titleText().endsWith(QString::fromUtf8(", шкала asinh")), c.asinh)
        << graph->AxisY()->titleText().toStdString();
    const double height = graph->Chart()->plotArea().height();
    for (std::size_t curve = 0; curve < graph->CurveCount(); ++curve) {
      SCOPED_TRACE(curve);
      EXPECT_GT(PointsInsidePlot(graph, curve), 10);
      const double drawn = DrawnHeight(graph, curve);
      std::printf("%s, curve %zu: %.0f of %.0f pixels on the %s scale\n", c.name, curve, drawn,
                  height, graph->Scale().Linear() ? "linear" : "asinh");
      EXPECT_GT(drawn, 0.05 * height) << "drawn flat";
    }
    if (!c.asinh) continue;
    // On one linear scale, for comparison, some curve is flat: under a hundredth of the height.
    graph->SetAsinhScale(false);
    double flattest = height;
    for (std::size_t curve = 0; curve < graph->CurveCount(); ++curve) {
      const double drawn = DrawnHeight(graph, curve);
      std::printf("%s, curve %zu: %.0f of %.0f pixels on the linear scale\n", c.name, curve, drawn,
                  height);
      flattest = std::min(flattest, drawn);
    }
    EXPECT_LT(flattest, 0.01 * height);
  }
}

// The check box switches between the scales; ticks, the readout and the wheel keep to real
// values; a choice of the user's stays while curves are hidden, and the first view brings the
// chosen scale back.
TEST_F(GraphTest, TheScaleBoxSwitchesScalesAndTheReadoutAndWheelKeepWorking) {
  LoadTexts("1000000 2 1000000 0 ", "1 2 -1 0 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  QCheckBox* box = graph->ScaleBox();
  EXPECT_EQ(box->text(), QString::fromUtf8("Шкала asinh"));
  EXPECT_TRUE(box->isEnabled());
  ASSERT_TRUE(box->isChecked());
  const analysis::YScale asinh = graph->Scale();
  EXPECT_EQ(asinh.Unit(), 1);
  // Ticks at round real values, 0 among them, none in exponent notation.
  const QStringList labels = graph->AxisY()->categoriesLabels();
  EXPECT_TRUE(labels.contains(QString::fromLatin1("0"))) << labels.join(' ').toStdString();
  EXPECT_GE(labels.size(), 4);
  for (const QString& label : labels) EXPECT_FALSE(label.contains(QLatin1Char('e')));
  // Each label stands where the scale puts its value.
  for (const QString& label : labels) {
    SCOPED_TRACE(label.toStdString());
    const double at = graph->AxisY()->endValue(label);
    EXPECT_NEAR(at, asinh.Position(TickValue(label)), 1e-9 * (1 + std::fabs(at)));
  }

  // The readout tells the real value under the pointer, not its place on the axis.
  const QRectF plot = graph->Chart()->plotArea();
  const QPointF scene(plot.center().x(), plot.top() + plot.height() * 0.2);
  const QPoint pixel = graph->ChartView()->mapFromScene(scene);
  Mouse(graph, QEvent::MouseMove, pixel, Qt::NoButton);
  const QPointF under = graph->Chart()->mapToValue(graph->ChartView()->mapToScene(pixel));
  EXPECT_TRUE(graph->Readout()->text().endsWith(QString::fromLatin1("y = ") +
                                                QLocale().toString(asinh.Value(under.y()), 'g', 6)))
      << graph->Readout()->text().toStdString();
  EXPECT_GT(asinh.Value(under.y()), 100 * under.y());

  // The wheel over the y axis zooms the positions about the pointer; the scale stays.
  const ui::graph::View first = graph->CurrentView();
  const QPoint overY =
      graph->ChartView()->mapFromScene(QPointF(plot.left() - 10, plot.center().y()));
  WheelWith(graph, overY, 1, Qt::NoModifier);
  WaitDrawn(graph);
  const ui::graph::View zoomed = graph->CurrentView();
  EXPECT_EQ(zoomed.scale, asinh);
  EXPECT_EQ(zoomed.x, first.x);
  EXPECT_NEAR(zoomed.y.hi - zoomed.y.lo, 0.8 * (first.y.hi - first.y.lo), 1e-9);
  EXPECT_GT(PointsInsidePlot(graph, 0), 10);
  EXPECT_GT(PointsInsidePlot(graph, 1), 10);

  // Linear: the title says nothing of asinh, and the small curve is flat beside the large one.
  box->click();
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(graph->Scale().Linear());
  EXPECT_FALSE(graph->AxisY()->titleText().contains(QString::fromLatin1("asinh")));
  EXPECT_LT(DrawnHeight(graph, 1), 0.01 * plot.height());
  Mouse(graph, QEvent::MouseMove, pixel, Qt::NoButton);
  const QPointF linearUnder = graph->Chart()->mapToValue(graph->ChartView()->mapToScene(pixel));
  EXPECT_TRUE(graph->Readout()->text().endsWith(QString::fromLatin1("y = ") +
                                                QLocale().toString(linearUnder.y(), 'g', 6)));
  // Hiding and showing a curve keeps the scale the user chose.
  graph->ToggleCurve(1);
  graph->ToggleCurve(1);
  EXPECT_TRUE(graph->Scale().Linear());

  box->click();
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(graph->Scale(), asinh);
  EXPECT_GT(DrawnHeight(graph, 1), 0.05 * plot.height());

  box->click();
  Click(graph->ResetButton());
  WaitDrawn(graph);
  EXPECT_EQ(graph->CurrentView(), first);
  EXPECT_TRUE(box->isChecked());
}

// Hiding the large curves refits to those left, on the linear scale when they are alike; showing
// them again brings the asinh scale back.
TEST_F(GraphTest, HidingTheLargeCurvesGoesBackToTheLinearScale) {
  LoadTexts("1000 2 -1000 0 ", "1 3 -1 1 1 0 ");
  Click(form->Button8);
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->CurveCount(), 3U);
  ASSERT_FALSE(graph->Scale().Linear());
  const ui::graph::View first = graph->CurrentView();
  graph->ToggleCurve(2);
  EXPECT_FALSE(graph->Scale().Linear()) << "P is still 1000 times Q";
  graph->ToggleCurve(0);
  EXPECT_TRUE(graph->Scale().Linear());
  EXPECT_FALSE(graph->ScaleBox()->isChecked());
  const ui::graph::View alone = graph->CurrentView();
  EXPECT_EQ(alone.x, first.x);
  EXPECT_GT(DrawnHeight(graph, 1), 0.5 * graph->Chart()->plotArea().height());
  EXPECT_EQ(PointsInsidePlot(graph, 0), 0);
  graph->ToggleCurve(0);
  graph->ToggleCurve(2);
  const ui::graph::View again = graph->CurrentView();
  EXPECT_EQ(again.scale, first.scale);
  EXPECT_EQ(again.x, first.x);
  const double height = first.y.hi - first.y.lo;
  EXPECT_NEAR(again.y.lo, first.y.lo, height * 0.01);
  EXPECT_NEAR(again.y.hi, first.y.hi, height * 0.01);
}

// Lets the event loop run until the roots of the curves drawn have come.
void WaitRoots(GraphWindow* graph) {
  QSignalSpy marked(graph, &GraphWindow::rootsMarked);
  while (graph->RootsPending()) marked.wait(100);
  QApplication::processEvents();
}

// The x values at which curve's marks stand, by the chart's own mapping.
std::vector<double> MarkedRoots(GraphWindow* graph, std::size_t curve) {
  std::vector<double> xs;
  for (const QPointF& foot : graph->RootMarks(curve)) {
    xs.push_back(graph->Chart()->mapToValue(foot, graph->CurveSeries(curve).front()).x());
  }
  std::sort(xs.begin(), xs.end());
  return xs;
}

TEST_F(GraphTest, RealRootsAreMarkedOnTheXAxisInTheirCurvesColour) {
  LoadTexts("1 3 -2 2 -5 1 6 0 ", "1 2 1 0 ");  // (x-1)(x+2)(x-3) and x^2+1
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  WaitRoots(graph);
  const ui::graph::View view = graph->CurrentView();
  const double pixel = (view.x.hi - view.x.lo) / graph->Chart()->plotArea().width();
  const std::vector<double> roots = {-2, 1, 3};
  std::vector<double> marked = MarkedRoots(graph, 0);
  ASSERT_EQ(marked.size(), roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(marked[i], roots[i], pixel);
  EXPECT_TRUE(graph->RootMarks(1).empty()) << "x^2+1 has no real root";
  // Each mark stands on the x axis, drawn in P's colour.
  const QImage image = Image(graph);
  for (const QPointF& foot : graph->RootMarks(0)) {
    EXPECT_NEAR(foot.y(), graph->Chart()->plotArea().bottom(), 0.5);
    const QPoint at = graph->ChartView()->mapFromScene(foot + QPointF(0, -3));
    EXPECT_TRUE(ColourNear(image, at, kP, 1)) << foot.x();
  }

  // Marks follow hide and show, and only roots inside the x-range are marked.
  graph->ToggleCurve(0);
  EXPECT_TRUE(graph->RootMarks(0).empty());
  graph->ToggleCurve(0);
  EXPECT_EQ(graph->RootMarks(0).size(), 3U);
  graph->AxisX()->setRange(0, 2);
  marked = MarkedRoots(graph, 0);
  ASSERT_EQ(marked.size(), 1U);
  EXPECT_NEAR(marked[0], 1, 2.0 / graph->Chart()->plotArea().width());
  graph->ResetView();
  WaitDrawn(graph);

  // R = P^2 has the same roots: its marks stand on P's. P and Q, drawn again as they were, keep
  // the roots found for them, and only R's are sought.
  std::vector<bool> sought;
  graph->RootsFinder().SetStartHook([&](const ui::graph::RootsJob& job) {
    for (const ui::graph::CurvePtr& curve : job.curves) sought.push_back(curve != nullptr);
  });
  Click(form->Button8);
  WaitDrawn(graph);
  EXPECT_EQ(graph->RootMarks(0).size(), 3U);
  WaitRoots(graph);
  graph->RootsFinder().SetStartHook(nullptr);
  EXPECT_EQ(sought, (std::vector<bool>{false, false, true}));
  marked = MarkedRoots(graph, 2);
  ASSERT_EQ(marked.size(), 3U);
  for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(marked[i], roots[i], 2 * pixel);
  for (const QPointF& foot : graph->RootMarks(2)) {
    EXPECT_LT(foot.y(), graph->Chart()->plotArea().bottom() - 4) << "on top of P's mark";
  }
}

// The roots are sought beside the window, which answers meanwhile; a curve with more distinct
// exponents than the roots' limit allows gets no marks and costs no search.
TEST_F(GraphTest, RootsAreSoughtBesideTheWindowAndLongCurvesGetNone) {
  LoadTexts(Dense(std::vector<std::int32_t>(analysis::kRootsSpanLimit + 2, 1)), "1 2 -1 0 ");
  form->GraphAction->trigger();
  GraphWindow* graph = form->GraphForm();
  ASSERT_NE(graph, nullptr);
  WaitDrawn(graph);
  WaitRoots(graph);
  EXPECT_TRUE(graph->RootMarks(0).empty());
  const std::vector<double> marked = MarkedRoots(graph, 1);
  ASSERT_EQ(marked.size(), 2U);
  EXPECT_NEAR(marked[0], -1, 0.01);
  EXPECT_NEAR(marked[1], 1, 0.01);

  // A search held on the worker: the window draws and the main window answers meanwhile; a newer
  // load stops the held search, whose roots never come.
  std::binary_semaphore entered{0};
  std::binary_semaphore release{0};
  std::atomic<bool> holding{true};
  graph->RootsFinder().SetStartHook([&](const ui::graph::RootsJob&) {
    if (!holding.exchange(false)) return;
    entered.release();
    release.acquire();
  });
  LoadTexts("1 3 -2 2 -5 1 6 0 ", "1 2 1 0 ");
  entered.acquire();
  WaitDrawn(graph);
  EXPECT_TRUE(graph->RootsPending());
  EXPECT_TRUE(graph->RootMarks(1).empty()) << "the roots of the earlier Q are gone";
  Click(form->Button4);
  EXPECT_EQ(dialogs.messages.size(), 1U);
  LoadTexts("1 2 -4 0 ", "1 2 1 0 ");
  release.release();
  WaitDrawn(graph);
  WaitRoots(graph);
  graph->RootsFinder().SetStartHook(nullptr);
  while (graph->RootsFinder().Busy()) QTest::qWait(1);
  EXPECT_EQ(MarkedRoots(graph, 0).size(), 2U) << "x^2-4";
  EXPECT_EQ(graph->RootsFinder().CancelledJobs(), 1);

  // A longer curve is solved under a progress that would hear a stop: x^100 - 1 beside x^2 + 1.
  LoadTexts("1 100 -1 0 ", "1 2 1 0 ");
  WaitDrawn(graph);
  WaitRoots(graph);
  const std::vector<double> ends = MarkedRoots(graph, 0);
  ASSERT_EQ(ends.size(), 2U);
  EXPECT_NEAR(ends[0], -1, 0.01);
  EXPECT_NEAR(ends[1], 1, 0.01);
  EXPECT_TRUE(graph->RootMarks(1).empty());
}

}  // namespace

namespace {

// Ticks of the asinh axis in ru_RU: "," as the decimal separator, no exponent notation, and
// distinct labels however narrow the view, each standing where the scale puts its value.
TEST_F(GraphTest, AsinhTickLabelsAreInTheUsersLocale) {
  const DefaultLocale russian(QLocale(QString::fromLatin1("ru_RU")));
  LoadTexts("1000000 2 1000000 0 ", "1 2 -1 0 ");
  GraphWindow* graph = Open();
  ASSERT_NE(graph, nullptr);
  const analysis::YScale scale = graph->Scale();
  ASSERT_FALSE(scale.Linear());
  const struct {
    const char* name;
    double lo;
    double hi;
    const char* someLabel;
  } views[] = {
      {"the first view", graph->CurrentView().y.lo, graph->CurrentView().y.hi, "0"},
      {"near 0", -0.01, 0.01, "0,005"},
      {"a decade far from 0", 14.5, 16.2, "2×10⁶"},
      {"narrow far from 0", 14.5, 14.52, "1,005×10⁶"},
      {"large values below 0", -16, -11, "-10⁶"},
      {"tiny values", -1e-5, 1e-5, "5×10⁻⁶"},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.name);
    graph->AxisY()->setRange(v.lo, v.hi);
    const QStringList labels = graph->AxisY()->categoriesLabels();
    SCOPED_TRACE(labels.join(QLatin1Char(' ')).toStdString());
    ASSERT_GE(labels.size(), 3);
    EXPECT_TRUE(labels.contains(QString::fromUtf8(v.someLabel)));
    for (const QString& label : labels) {
      EXPECT_FALSE(label.contains(QLatin1Char('e'))) << label.toStdString();
      EXPECT_FALSE(label.contains(QLatin1Char('.'))) << label.toStdString();
      const double at = graph->AxisY()->endValue(label);
      EXPECT_NEAR(at, scale.Position(TickValue(label)), 1e-9 * (1 + std::fabs(at)))
          << label.toStdString();
    }
    EXPECT_TRUE(graph->AxisY()->titleText().endsWith(QString::fromUtf8("шкала asinh")));
  }
}

}  // namespace
