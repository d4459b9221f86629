// The window on long work: commands run off the window's thread, the progress dialog shows only
// for work that runs past the delay, Cancel changes nothing, the window paints meanwhile and
// refuses clicks and closing until the work is over. Every wait is for an event, never a time.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <random>
#include <string>

#include "calc/calculator.h"
#include "form_testing.h"
#include "poly/difference.h"
#include "rt/errors.h"
#include "support/poly_testing.h"
#include "ui/output_view.h"

namespace {

using testing_support::TermsOf;
using ui_testing::FormTest;

QString U(const char* text) { return QString::fromUtf8(text); }

// n terms with full-range coefficients and exponents below span, in random order: for span wider
// than four times n the square streams all n^2/2 products into few sums, which takes long while
// R stays small.
std::string Terms(std::size_t n, std::uint32_t span, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += std::to_string(static_cast<std::int32_t>(rng())) + ' ' + std::to_string(rng() % span);
    text += i % 16 == 15 ? " \n" : " ";
  }
  return text;
}

// The lines a calculator of its own writes for the same command, to compare the window with.
class CalcLines : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override { lines << QString::fromUtf8(line); }
  QStringList lines;
};

// Sees the form paint while a command runs, and then runs a reaction once.
class PaintWatcher : public QObject {
 public:
  PaintWatcher(ui::TForm1& form, std::function<void()> reaction)
      : form_(form), reaction_(std::move(reaction)) {
    form_.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && form_.Busy() && !painted) {
      painted = true;
      reaction_();
    }
    return false;
  }
  bool painted = false;

 private:
  ui::TForm1& form_;
  std::function<void()> reaction_;
};

class LongWorkTest : public FormTest {
 protected:
  // No dialog, no modal window, no cursor of ours and no event loop of ours remain.
  void ExpectNothingLeftBehind() const {
    EXPECT_FALSE(form->Busy());
    EXPECT_TRUE(form->findChildren<QProgressDialog*>().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QThread::currentThread()->loopLevel(), 0);
  }
};

TEST_F(LongWorkTest, CancellingALongSquareChangesNothingAndTheWindowGoesOn) {
  // 2*10^10 products, seconds of squaring on every thread of a large machine when left alone;
  // the test cancels it as soon as the dialog, shown after the real delay, is up and the window
  // has painted behind it.
  const QString p = WriteFile("p.txt", Terms(200000, 1000000, 1));
  const QString q = WriteFile("q.txt", "5 1 ");
  Load(p, q);
  Click(form->Button6);
  const QStringList before = Lines();
  const poly::TPoly r = form->Calculator().PolyR();
  const testing_support::Terms termsR = TermsOf(r);

  QProgressDialog* shown = nullptr;
  bool closed = true;
  PaintWatcher watcher(*form, [&] {
    // The window neither closes nor takes a click while the work runs on its state.
    closed = form->close();
    form->Button6->click();
    ASSERT_NE(shown, nullptr);
    ui_testing::PressCancelSoon(*shown);
  });
  dialogs.onProgress = [&](QProgressDialog& dialog) {
    shown = &dialog;
    EXPECT_EQ(dialog.parentWidget(), form.get());
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.windowTitle(), U("Многочлены"));
    EXPECT_EQ(dialog.findChild<QPushButton*>()->text(), U("Отмена"));
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    form->update();
  };
  Click(form->Button8);

  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Вычисление квадрата…")});
  EXPECT_TRUE(watcher.painted);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form->Calculator().PolyR(), r);
  EXPECT_EQ(TermsOf(form->Calculator().PolyR()), termsR);
  ExpectNothingLeftBehind();

  Click(form->Button7);
  EXPECT_EQ(Lines().mid(before.size()).value(0), U("Сумма P+Q=R"));
  EXPECT_EQ(Lines().size(), before.size() + 2);
}

TEST_F(LongWorkTest, ALongSquareLeftAloneAppendsItsLines) {
  form->SetProgressDelay(std::chrono::milliseconds(0));
  const QString p = WriteFile("p.txt", Terms(6000, 30000, 2));
  const QString q = WriteFile("q.txt", "1 0 ");
  Load(p, q);
  const QStringList before = Lines();
  Click(form->Button8);

  calc::Calculator alone;
  CalcLines expected;
  alone.OpenFiles(QFile::encodeName(p).toStdString(), QFile::encodeName(q).toStdString(), expected);
  expected.lines.clear();
  alone.Square(expected);
  // Reading so small a pair may end before the dialog is due; the square cannot.
  ASSERT_FALSE(dialogs.progressLabels.empty());
  EXPECT_EQ(dialogs.progressLabels.back(), U("Вычисление квадрата…"));
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(Lines().mid(before.size()), expected.lines);
  EXPECT_EQ(TermsOf(form->Calculator().PolyR()), TermsOf(alone.PolyR()));
  ExpectNothingLeftBehind();
}

TEST_F(LongWorkTest, ShortCommandsShowNoDialog) {
  Load(WriteFile("p.txt", "1 2 1 1 "), WriteFile("q.txt", "1 0 "));
  for (QPushButton* button : {form->Button6, form->Button7, form->Button8, form->Button9})
    Click(button);
  EXPECT_TRUE(dialogs.progressLabels.empty());
  EXPECT_EQ(Lines().size(), 2 + 4 * 2);
  ExpectNothingLeftBehind();
}

TEST_F(LongWorkTest, CancellingALoadChangesNothing) {
  form->SetProgressDelay(std::chrono::milliseconds(0));
  const QString big = WriteFile("big.txt", Terms(2000000, 1u << 30, 3));
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  Load(big, big);
  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Чтение файлов…")});
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_FALSE(form->Calculator().Loaded());
  EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, false));
  ExpectNothingLeftBehind();
}

TEST_F(LongWorkTest, AFailureOffTheWindowsThreadShowsTheErrorBox) {
  Load(WriteFile("p.txt", "1 2 3 -1 "), WriteFile("q.txt", "1 0 "));
  const QStringList before = Lines();
  Click(form->Button9);
  EXPECT_EQ(dialogs.errors, std::vector<QString>{QString::fromStdString(
                                rt::ErrorBoxText(poly::NotPolynomialError().what()))});
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form->Calculator().PolyR(), nullptr);
  ExpectNothingLeftBehind();
}

}  // namespace
