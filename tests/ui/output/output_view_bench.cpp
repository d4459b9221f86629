// The output area with huge lines: appending a line of a million terms (about 10 MB), measured
// here or prepared beforehand on another thread (up to 2^24 terms), the appends after it, a
// keystroke and an undo inside it, select-all with copy, and QPlainTextEdit's append beside it for
// comparison. A Google Benchmark program of its own, since it needs a QApplication; never a test.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "huge_line.h"
#include "ui/output/output_view.h"

namespace {

using ui_testing::HugeLine;
using ui_testing::HugeUtf8Line;

// A view as large as the window's, shown, in the window's font.
template <typename View>
void Prepare(View& view) {
  view.setGeometry(0, 0, 513, 89);
  QFont font = view.font();
  font.setPixelSize(11);
  view.setFont(font);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) qWarning("the view was not exposed");
}

// Append and paint at once, as the user sees it when the command ends.
void AppendAndPaint(ui::OutputView& view, const QString& line) {
  view.AppendLine(line);
  view.viewport()->repaint();
}

// From the calculator's UTF-8 line on, as the window appends it.
void BM_AppendHugeLine(benchmark::State& state) {
  const std::string line = HugeUtf8Line(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ui::OutputView view;
    Prepare(view);
    view.AppendLine(QStringLiteral("P^2=R"));
    state.ResumeTiming();
    view.AppendLine(std::string_view(line));
    view.viewport()->repaint();
  }
  state.counters["chars"] = static_cast<double>(line.size());
}
BENCHMARK(BM_AppendHugeLine)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The line measured on a command's thread (as the window does it), then taken over here.
void BM_AppendPreparedHugeLine(benchmark::State& state) {
  const std::string line = HugeUtf8Line(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<ui::OutputView>();
    Prepare(*view);
    view->AppendLine("P^2=R");
    ui::output::PreparedLine prepared = ui::output::PrepareLine(line, view->Widths());
    state.ResumeTiming();
    view->AppendLine(std::move(prepared));
    view->viewport()->repaint();
    state.PauseTiming();
    // What the area holds for its lines against the bytes of their text.
    state.counters["footprint"] = static_cast<double>(view->Model().Footprint()) /
                                  static_cast<double>(view->Model().TextBytes());
    view.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_AppendPreparedHugeLine)
    ->Arg(1'000'000)
    ->Arg(1 << 24)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the command's thread spends preparing that line, for the record.
void BM_PrepareHugeLine(benchmark::State& state) {
  ui::OutputView view;
  Prepare(view);
  const std::string line = HugeUtf8Line(static_cast<int>(state.range(0)));
  const ui::output::CharWidths widths = view.Widths();
  for (auto _ : state) benchmark::DoNotOptimize(ui::output::PrepareLine(line, widths));
}
BENCHMARK(BM_PrepareHugeLine)
    ->Arg(1'000'000)
    ->Arg(1 << 24)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AppendAfterHugeLine(benchmark::State& state) {
  ui::OutputView view;
  Prepare(view);
  AppendAndPaint(view, HugeLine(1'000'000));
  for (auto _ : state) AppendAndPaint(view, QStringLiteral("R = 2*x+1"));
}
BENCHMARK(BM_AppendAfterHugeLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendSecondHugeLine(benchmark::State& state) {
  const QString line = HugeLine(1'000'000);
  ui::OutputView view;
  Prepare(view);
  AppendAndPaint(view, line);
  for (auto _ : state) AppendAndPaint(view, line);
}
BENCHMARK(BM_AppendSecondHugeLine)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeystrokeInsideHugeLine(benchmark::State& state) {
  ui::OutputView view;
  Prepare(view);
  const QString line = HugeLine(1'000'000);
  AppendAndPaint(view, line);
  view.SetCursorPosition({0, line.size() / 2});
  for (auto _ : state) {
    QTest::keyClick(&view, Qt::Key_A);
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_KeystrokeInsideHugeLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// Typing a letter inside the line, then undoing it: each undo takes back one such letter.
void BM_UndoInsideHugeLine(benchmark::State& state) {
  ui::OutputView view;
  Prepare(view);
  const QString line = HugeLine(1'000'000);
  AppendAndPaint(view, line);
  for (auto _ : state) {
    state.PauseTiming();
    view.SetCursorPosition({0, line.size() / 2});
    QTest::keyClick(&view, Qt::Key_A);
    state.ResumeTiming();
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_UndoInsideHugeLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectAllCopyHugeLine(benchmark::State& state) {
  ui::OutputView view;
  Prepare(view);
  AppendAndPaint(view, QStringLiteral("P^2=R"));
  AppendAndPaint(view, HugeLine(1'000'000));
  AppendAndPaint(view, QStringLiteral("R = 1"));
  qsizetype copied = 0;
  for (auto _ : state) {
    view.selectAll();
    view.copy();
    copied = QGuiApplication::clipboard()->text().size();
  }
  state.counters["chars"] = static_cast<double>(copied);
}
BENCHMARK(BM_SelectAllCopyHugeLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollAlongHugeLine(benchmark::State& state) {
  ui::OutputView view;
  Prepare(view);
  AppendAndPaint(view, HugeLine(1'000'000));
  QScrollBar* bar = view.horizontalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue(
        static_cast<int>((static_cast<std::int64_t>(bar->maximum()) * (step++ % 10)) / 10));
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_ScrollAlongHugeLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stock widget, for the record: it lays out the whole line on every append.
void BM_PlainTextEditAppendHugeLine(benchmark::State& state) {
  const QString line = HugeLine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    QPlainTextEdit view;
    view.setLineWrapMode(QPlainTextEdit::NoWrap);
    Prepare(view);
    state.ResumeTiming();
    view.appendPlainText(line);
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_PlainTextEditAppendHugeLine)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
