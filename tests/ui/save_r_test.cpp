// "Сохранить R…" in the window: the action on the window and the output area, enabled exactly
// while R exists, Ctrl+S saving R after each operation so that loading the file gives R back, a
// failure in the error box with the run-time library's text, and a long save that shows its
// progress dialog and is cancelled with nothing written.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "form_testing.h"
#include "polyfile/reader.h"
#include "polyfile/safe_replace.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
#include "ui/output/output_view.h"

namespace {

using testing_support::TermsOf;
using ui_testing::FormTest;

QString U(const char* text) { return QString::fromUtf8(text); }

class SaveRTest : public FormTest {
 protected:
  // Presses Ctrl+S on the window, as the user would.
  void PressCtrlS() {
    // A shortcut of the window reaches it only while it is the active window.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
  }
  // The terms a file holds, read as the window reads P.
  static testing_support::Terms TermsIn(const QString& path) {
    poly::PolyGuard list;
    polyfile::ReadPoly(QFile::encodeName(path).toStdString(), list.Get());
    return TermsOf(list.Get());
  }
  std::vector<std::string> Entries() const {
    return testing_support::EntriesOf(QFile::encodeName(dir.path()).toStdString());
  }
};

TEST_F(SaveRTest, TheActionIsOnTheWindowAndTheOutputAreaWithCtrlS) {
  QAction* action = form->ActionSaveR;
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->objectName(), U("ActionSaveR"));
  EXPECT_EQ(action->text(), U("Со&хранить R…"));
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
  EXPECT_TRUE(form->actions().contains(action));
  EXPECT_TRUE(form->Memo1->actions().contains(action));
  EXPECT_TRUE(action->isVisible());
  EXPECT_FALSE(action->isEnabled());
  // Disabled, Ctrl+S asks nothing.
  PressCtrlS();
  EXPECT_EQ(dialogs.saveRQuestions, 0);
}

TEST_F(SaveRTest, EnabledOnceAnOperationMakesRAndDisabledAgainByALoad) {
  QAction* action = form->ActionSaveR;
  const QString p = WriteFile("p.txt", "3 2 -5 -1 ");
  const QString q = WriteFile("q.txt", "1 0 ");
  Load(p, q);
  EXPECT_FALSE(action->isEnabled());
  Click(form->Button4);  // the comparison makes no R
  Click(form->Button5);  // nor does the value
  EXPECT_FALSE(action->isEnabled());
  Click(form->Button9);  // refused: P has a negative exponent, and R stays none
  EXPECT_EQ(dialogs.errors.size(), 1u);
  EXPECT_FALSE(action->isEnabled());
  for (QPushButton* button : {form->Button6, form->Button7, form->Button8}) {
    Load(p, q);
    EXPECT_FALSE(action->isEnabled());
    Click(button);
    EXPECT_TRUE(action->isEnabled()) << button->text().toStdString();
  }
  // A load that fails changes nothing, R included.
  Load(p, dir.filePath(U("missing.txt")));
  EXPECT_TRUE(action->isEnabled());
  EXPECT_EQ(dialogs.errors.size(), 2u);
  Load(p, q);
  EXPECT_FALSE(action->isEnabled());
  dialogs.messages.clear();
}

TEST_F(SaveRTest, CtrlSAfterEachOperationSavesRAsLoadingGivesItBack) {
  const QString p = WriteFile("p.txt", "0 5 3 2 -5 1 7 0 0 0 ");
  const QString q = WriteFile("q.txt", "1 3 -1 1 1 0 ");
  const QString saved = dir.filePath(U("r.txt"));
  Load(p, q);
  for (QPushButton* button : {form->Button6, form->Button7, form->Button8, form->Button9}) {
    SCOPED_TRACE(button->text().toStdString());
    Click(button);
    const QStringList lines = Lines();
    dialogs.saveRAnswers.push_back(saved);
    PressCtrlS();
    EXPECT_EQ(dialogs.saveRQuestions, 1);
    dialogs.saveRQuestions = 0;
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(Lines(), lines) << "saving writes nothing into the output area";
    EXPECT_EQ(TermsIn(saved), TermsOf(form->Calculator().PolyR()));
  }
  // The output area's own action, as its context menu would trigger it; a cancelled dialog
  // saves nothing.
  dialogs.saveRAnswers.push_back(std::nullopt);
  const QString before =
      QString::fromStdString(testing_support::ReadBytes(QFile::encodeName(saved).toStdString()));
  const QList<QAction*> own = form->Memo1->actions();
  const auto save = std::find(own.begin(), own.end(), form->ActionSaveR);
  ASSERT_NE(save, own.end()) << "the output area offers the save";
  (*save)->trigger();
  EXPECT_EQ(dialogs.saveRQuestions, 1);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"p.txt", "q.txt", "r.txt"}));
  EXPECT_EQ(
      QString::fromStdString(testing_support::ReadBytes(QFile::encodeName(saved).toStdString())),
      before);
}

TEST_F(SaveRTest, AFailedSaveShowsTheRunTimeTextAndChangesNothing) {
  Load(WriteFile("p.txt", "3 2 "), WriteFile("q.txt", "1 0 "));
  Click(form->Button6);
  const QStringList lines = Lines();
  const poly::TPoly r = form->Calculator().PolyR();
  dialogs.saveRAnswers.push_back(dir.filePath(U("no such folder/r.txt")));
  PressCtrlS();
  EXPECT_EQ(dialogs.errors, std::vector<QString>{U("File not found.")});
  EXPECT_EQ(Lines(), lines);
  EXPECT_EQ(form->Calculator().PolyR(), r);
  EXPECT_TRUE(form->ActionSaveR->isEnabled());
}

// The save's work waits at its first report until the user cancels, so the test does not depend
// on how long writing takes: the progress dialog shows after the real delay, Cancel gives the
// window back and stops the save, and once it has ended the old file is all that is left, with
// unnamed and with named new files alike.
TEST_F(SaveRTest, ALongSaveShowsItsProgressAndCancelLeavesTheOldFile) {
  Load(WriteFile("p.txt", "3 2 -5 1 7 0 "), WriteFile("q.txt", "1 0 "));
  Click(form->Button8);
  const QStringList lines = Lines();
  const testing_support::Terms r = TermsOf(form->Calculator().PolyR());
  const QString saved = WriteFile("r.txt", "1 1 \n");
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<const void> saving = token;
    form->SetProgressGate([token = std::move(token)](poly::Progress& window, double done) {
      while (window.Continue(done)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return false;
    });
    polyfile::UseNamedTemporariesForTesting(named);
    dialogs.saveRAnswers.push_back(saved);
    PressCtrlS();
    form->SetProgressGate(nullptr);
    // The save left behind hears the cancel at its next report and cleans up as it ends.
    ui_testing::WaitUntilReleased(saving);
    polyfile::UseNamedTemporariesForTesting(false);
    EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Сохранение R…")});
    dialogs.progressLabels.clear();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(Lines(), lines);
    EXPECT_EQ(TermsOf(form->Calculator().PolyR()), r);
    EXPECT_EQ(testing_support::ReadBytes(QFile::encodeName(saved).toStdString()), "1 1 \n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"p.txt", "q.txt", "r.txt"}));
    EXPECT_TRUE(form->ActionSaveR->isEnabled());
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

}  // namespace
