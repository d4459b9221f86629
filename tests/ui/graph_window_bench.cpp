// The graph window as the user meets it: a redraw after a wheel zoom with P, Q and R of 10^4
// terms each (sampling, pieces, series, painting), and the first graph of a 10^6-term P from
// Follow to the painted frame. A Google Benchmark program of its own (it needs a QApplication);
// never a test. Targets: 30 ms for the redraw, 1 s for the first graph on 4 cores.
#include <cstdio>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChart>
#include <QLineSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "calc/calculator.h"
#include "poly/poly_text.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/graph/graph_window.h"

namespace {

// No questions are asked here.
class NoDialogs : public ui::Dialogs {
 public:
  std::optional<QString> OpenFile(const QString&) override { return std::nullopt; }
  std::optional<QString> SaveFile() override { return std::nullopt; }
  std::optional<QString> SaveRFile() override { return std::nullopt; }
  void ShowMessage(const QString&) override {}
  void ShowError(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
  void ShowProgress(QProgressDialog&) override {}
};

class Discard : public poly::TextOutput {
 public:
  void AppendLine(std::string_view) override {}
};

// A file of `terms` dense terms with full-range coefficients; its path.
std::string WriteTerms(const QTemporaryDir& dir, const char* name, int terms, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string text;
  for (int i = 0; i < terms; ++i) {
    text += std::to_string(static_cast<std::int32_t>(random())) + ' ' +
            std::to_string(terms - 1 - i) + ' ';
  }
  std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

void WaitDrawn(ui::graph::GraphWindow& graph) {
  QSignalSpy drawn(&graph, &ui::graph::GraphWindow::framesDrawn);
  while (graph.Sampling()) drawn.wait(1);
  graph.ChartView()->viewport()->repaint();
}

void Zoom(ui::graph::GraphWindow& graph, int notches) {
  QWidget* port = graph.ChartView()->viewport();
  const QPoint at = port->rect().center();
  QWheelEvent event(QPointF(at), QPointF(port->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(port, &event);
}

void BM_GraphRedrawAfterZoom(benchmark::State& state) {
  QTemporaryDir dir;
  calc::Calculator calculator;
  Discard out;
  const int terms = static_cast<int>(state.range(0));
  calculator.OpenFiles(WriteTerms(dir, "p", terms, 1), WriteTerms(dir, "q", terms, 2), out);
  calculator.Sum(out);
  NoDialogs dialogs;
  ui::graph::GraphWindow graph(dialogs);
  graph.show();
  if (!QTest::qWaitForWindowExposed(&graph)) state.SkipWithError("not exposed");
  graph.Follow(calculator);
  WaitDrawn(graph);
  // In and out again, so every zoom samples the same ranges.
  int notches = 1;
  for (auto _ : state) {
    Zoom(graph, notches);
    WaitDrawn(graph);
    notches = -notches;
  }
  double drawn = 0;
  for (const QLineSeries* series : graph.CurveSeries(2)) drawn += series->count();
  state.counters["R_points"] = drawn;
  state.counters["plot_px"] = graph.Chart()->plotArea().width();
}
BENCHMARK(BM_GraphRedrawAfterZoom)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphFirstOfMillionTerms(benchmark::State& state) {
  QTemporaryDir dir;
  calc::Calculator calculator;
  Discard out;
  calculator.OpenFiles(WriteTerms(dir, "p", 1000000, 3), WriteTerms(dir, "q", 10, 4), out);
  NoDialogs dialogs;
  ui::graph::GraphWindow graph(dialogs);
  graph.show();
  if (!QTest::qWaitForWindowExposed(&graph)) state.SkipWithError("not exposed");
  for (auto _ : state) {
    graph.Follow(calculator);
    WaitDrawn(graph);
  }
}
BENCHMARK(BM_GraphFirstOfMillionTerms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The window's commands run through the application object's notify, as in the program.
  ui::Application application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
