// The real dialogs, answered from inside their own modal loops: the file dialogs' rules and their
// memory of the last path, and the two message boxes.
#include "ui/dialogs.h"

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "form_testing.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// Runs answer on the modal dialog that the next call opens, from inside its event loop.
void WhenModalOpens(std::function<void(QWidget*)> answer) {
  // The timer fires only once an event loop runs, so this has to come before the call that opens
  // the dialog: that call blocks, and its own loop runs the answer. The answer must close the
  // dialog, or the blocked call does not return.
  QTimer::singleShot(0, qApp, [answer = std::move(answer)] {
    // With one modal dialog above another this is the top one, which lets an answer queue a
    // further answer for a box that its own dialog opens.
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    answer(modal);
  });
}

QLineEdit* NameEdit(QWidget* dialog) {
  // This is the object name Qt gives the name box in its own widget dialog; where no child has
  // that name the result is null, which the callers check.
  return dialog->findChild<QLineEdit*>(QString::fromLatin1("fileNameEdit"));
}

QString NameBox(QWidget* dialog) {
  QLineEdit* edit = NameEdit(dialog);
  return edit != nullptr ? edit->text() : QString();
}

// Types path into the name box, as the user would, and presses the dialog's accept.
void ChooseByName(QFileDialog* dialog, const QString& path) {
  QLineEdit* edit = NameEdit(dialog);
  ASSERT_NE(edit, nullptr);
  edit->setText(path);
  // QFileDialog makes accept protected, while QDialog has it public. The call is virtual, so
  // through the base it still runs the file dialog's own checks of the name.
  static_cast<QDialog*>(dialog)->accept();
}

class QtDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(U("p.txt"));
    QFile file(path);
    // The file stays empty: these tests need only that it exists. It closes when SetUp returns.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    window.resize(200, 100);
    window.show();
  }
  QTemporaryDir dir;
  QString path;
  QWidget window;
  // Declared after window, whose address it takes, so that it is also destroyed before it.
  ui::QtDialogs dialogs{&window};
};

TEST_F(QtDialogsTest, FileDialogsHaveNoFilterAndTheirOwnRules) {
  QFileDialog* open = dialogs.OpenDialog1();
  QFileDialog* save = dialogs.SaveDialog1();
  EXPECT_EQ(open->objectName(), U("OpenDialog1"));
  EXPECT_EQ(save->objectName(), U("SaveDialog1"));
  for (QFileDialog* dialog : {open, save}) {
    SCOPED_TRACE(dialog->objectName().toStdString());
    // Qt may report its own catch-all filter when none was set, so both forms count as having no
    // filter.
    EXPECT_TRUE(dialog->nameFilters().isEmpty() ||
                dialog->nameFilters() == QStringList{QFileDialog::tr("All Files (*)")});
    EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
    EXPECT_TRUE(dialog->isSizeGripEnabled());
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
  }
  EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST_F(QtDialogsTest, OpenDialogKeepsTheLastPathAndRefusesMissingFiles) {
  QString title;
  // Starts out non-empty, so that the check for an empty name box fails if the answer never ran.
  QString firstNameBox = U("unset");
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    firstNameBox = NameBox(dialog);
    ChooseByName(dialog, path);
  });
  // The call returns only after the queued answer has accepted the dialog, so title and
  // firstNameBox may be read from here on.
  EXPECT_EQ(dialogs.OpenFile(U("Файл с многочленом P")), std::optional<QString>(path));
  EXPECT_EQ(title, U("Файл с многочленом P"));
  EXPECT_TRUE(firstNameBox.isEmpty());

  // The second question opens with the path just chosen; a name that does not exist is refused
  // (Qt says so in a box of its own) and the dialog stays open until cancelled.
  QStringList secondSelection;
  bool stayedOpen = false;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    secondSelection = dialog->selectedFiles();
    EXPECT_EQ(NameBox(dialog), U("p.txt"));
    bool refused = false;
    // Queued before the name is entered, because accept opens the refusal box at once and waits in
    // that box's loop. By the time ChooseByName returns, the box has come and gone and refused is
    // set.
    WhenModalOpens([&refused](QWidget* refusal) {
      auto* box = qobject_cast<QMessageBox*>(refusal);
      ASSERT_NE(box, nullptr);
      refused = true;
      box->accept();
    });
    ChooseByName(dialog, dir.filePath(U("missing.txt")));
    EXPECT_TRUE(refused);
    // An accepted dialog would be hidden by now. This one is still open and has to be rejected by
    // hand, or OpenFile would go on waiting.
    stayedOpen = dialog->isVisible();
    dialog->reject();
  });
  EXPECT_EQ(dialogs.OpenFile(U("Файл с многочленом Q")), std::nullopt);
  EXPECT_EQ(title, U("Файл с многочленом Q"));
  EXPECT_EQ(secondSelection, QStringList{path});
  EXPECT_TRUE(stayedOpen);
}

// Typing P and Q in leaves the open dialog's memory alone: the next question still opens with the
// path chosen last.
TEST_F(QtDialogsTest, TypedPolynomialsLeaveTheOpenDialogsPathAlone) {
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    ChooseByName(dialog, path);
  });
  ASSERT_EQ(dialogs.OpenFile(U("Файл с многочленом P")), std::optional<QString>(path));
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<ui::TypedInputDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->EditP->setText(U("x"));
    dialog->EditQ->setText(U("2*x"));
    dialog->accept();
  });
  // The typed dialog is a different class from the file dialogs, but it is modal too, so the same
  // helper answers it.
  const std::optional<ui::TypedPolys> typed = dialogs.TypePolys(&window, U'x');
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->q, U("2*x"));
  QString nameBox;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    nameBox = NameBox(dialog);
    dialog->reject();
  });
  EXPECT_EQ(dialogs.OpenFile(U("Файл с многочленом Q")), std::nullopt);
  EXPECT_EQ(nameBox, U("p.txt"));
}

TEST_F(QtDialogsTest, SaveDialogTakesANewNameWithoutAsking) {
  const QString target = dir.filePath(U("new.txt"));
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    ChooseByName(dialog, target);
  });
  EXPECT_EQ(dialogs.SaveFile(), std::optional<QString>(target));
  // An existing file is taken as it is, with no question before replacing it.
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selectedFiles(), QStringList{target});
    // This path exists since SetUp. No answer is queued for a further box, so a question about
    // replacing the file would hold the test here.
    ChooseByName(dialog, path);
  });
  EXPECT_EQ(dialogs.SaveFile(), std::optional<QString>(path));
}

// Unlike the random file's dialog, "Сохранить R" asks before replacing a file, and a No keeps
// it open; like the others it opens with the path chosen last.
TEST_F(QtDialogsTest, SaveRDialogAsksBeforeReplacingAndKeepsTheLastPath) {
  QFileDialog* saveR = dialogs.SaveRDialog();
  EXPECT_EQ(saveR->objectName(), U("SaveRDialog"));
  EXPECT_EQ(saveR->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_FALSE(saveR->testOption(QFileDialog::DontConfirmOverwrite));
  const QString target = dir.filePath(U("r.txt"));
  QString title;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    ChooseByName(dialog, target);
  });
  EXPECT_EQ(dialogs.SaveRFile(), std::optional<QString>(target));
  EXPECT_EQ(title, U("Сохранить R"));

  // No has to come first. It ends in a cancel, so target is still the remembered path when the Yes
  // round checks it; a Yes first would leave path remembered, and the check in the next round
  // would fail.
  for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
    bool asked = false;
    bool stayedOpen = false;
    WhenModalOpens([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      // A dialog left by Cancel keeps the path chosen before it.
      EXPECT_EQ(dialog->selectedFiles(), QStringList{target});
      // The question opens from inside accept, so its answer is queued before the name is entered.
      WhenModalOpens([&](QWidget* question) {
        auto* box = qobject_cast<QMessageBox*>(question);
        ASSERT_NE(box, nullptr);
        asked = true;
        box->button(answer)->click();
      });
      ChooseByName(dialog, path);
      // After Yes the dialog has closed itself with a result; after No it is still up, and only
      // then is it cancelled.
      stayedOpen = dialog->isVisible();
      if (stayedOpen) dialog->reject();
    });
    const std::optional<QString> chosen = dialogs.SaveRFile();
    EXPECT_TRUE(asked);
    EXPECT_EQ(stayedOpen, answer == QMessageBox::No);
    EXPECT_EQ(chosen, answer == QMessageBox::Yes ? std::optional<QString>(path) : std::nullopt);
  }
}

// The remembered name shows selected, so that typing a path replaces it instead of running on
// after it.
TEST_F(QtDialogsTest, TheRememberedNameIsSelectedSoTypingReplacesIt) {
  WhenModalOpens([&](QWidget* modal) { ChooseByName(qobject_cast<QFileDialog*>(modal), path); });
  ASSERT_EQ(dialogs.OpenFile(U("Файл с многочленом P")), std::optional<QString>(path));
  const QString q = dir.filePath(U("q.txt"));
  // Opening for writing creates the file, and the temporary object closes it again at the end of
  // the statement.
  QFile(q).open(QIODevice::WriteOnly);
  QString selected;
  QString typed;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    QLineEdit* name = NameEdit(dialog);
    ASSERT_NE(name, nullptr);
    // Read before the typing, which replaces the selection. Without a selection the keys would run
    // on after the old name and give "p.txt" followed by the whole path of q.
    selected = name->selectedText();
    QTest::keyClicks(name, q);
    typed = name->text();
    dialog->reject();
  });
  EXPECT_EQ(dialogs.OpenFile(U("Файл с многочленом Q")), std::nullopt);
  EXPECT_EQ(selected, U("p.txt"));
  EXPECT_EQ(typed, q);
}

// The save dialogs open in the folder of the file last opened or saved, in any of the dialogs.
TEST_F(QtDialogsTest, SaveDialogsStartInTheFolderOfTheLastFileOpenedOrSaved) {
  WhenModalOpens([&](QWidget* modal) { ChooseByName(qobject_cast<QFileDialog*>(modal), path); });
  ASSERT_EQ(dialogs.OpenFile(U("Файл с многочленом P")), std::optional<QString>(path));

  const QString inner = dir.filePath(U("inner"));
  // Only the folder is created, not random.txt: the save dialog takes a new name, but the folder
  // it lies in has to exist.
  ASSERT_TRUE(QDir().mkpath(inner));
  const QString random = inner + U("/random.txt");
  QString folder;
  QString name = U("unset");
  // Only records what the dialog shows and leaves it open, so each handler that calls it must
  // still accept or reject.
  const auto look = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    folder = dialog->directory().absolutePath();
    name = NameBox(dialog);
  };
  WhenModalOpens([&](QWidget* modal) {
    look(modal);
    ChooseByName(qobject_cast<QFileDialog*>(modal), random);
  });
  ASSERT_EQ(dialogs.SaveFile(), std::optional<QString>(random));
  // Both sides go through QDir::absolutePath, so a difference in how the same folder is written
  // does not count.
  EXPECT_EQ(folder, QDir(dir.path()).absolutePath()) << "where P was opened";
  // The dialogs share the folder but not the name: p.txt, chosen in the open dialog, must not be
  // offered here as a file to overwrite.
  EXPECT_TRUE(name.isEmpty());

  WhenModalOpens([&](QWidget* modal) {
    look(modal);
    qobject_cast<QFileDialog*>(modal)->reject();
  });
  EXPECT_EQ(dialogs.SaveRFile(), std::nullopt);
  // This dialog has chosen nothing yet, so the folder can only come from the save dialog before
  // it, which moved it from the temporary folder to inner.
  EXPECT_EQ(folder, QDir(inner).absolutePath()) << "where the random file was saved";
  EXPECT_TRUE(name.isEmpty());
}

TEST_F(QtDialogsTest, TheDetailColumnsFitTheirContents) {
  for (QFileDialog* dialog :
       {dialogs.OpenDialog1(), dialogs.SaveDialog1(), dialogs.SaveRDialog()}) {
    SCOPED_TRACE(dialog->objectName().toStdString());
    // The object name of the detailed list in Qt's own file dialog.
    auto* details = dialog->findChild<QTreeView*>(U("treeView"));
    ASSERT_NE(details, nullptr);
    const QHeaderView* header = details->header();
    ASSERT_GE(header->count(), 4);
    // The first column takes the width that the others leave, while each of the others is as wide
    // as its contents.
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column) {
      EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
    }
  }
}

// A copy of what a message box showed, since the box is closed before the test can check it. The
// default icon is neither of the two that the tests expect, and the other defaults fail their
// checks too, so a record that was never filled in does not pass.
struct BoxSeen {
  QMessageBox::Icon icon = QMessageBox::Information;
  QString title;
  QString text;
  int buttons = 0;
  bool okAnswersEnterAndEsc = false;
  QPoint centre;
};

// Records the box that opens next and closes it with key.
void SeeBox(BoxSeen& seen, Qt::Key key) {
  // The handler runs after SeeBox has returned, so key is captured by value. The reference to seen
  // reaches the caller's object, which must live until the box has closed.
  WhenModalOpens([&seen, key](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    seen.icon = box->icon();
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.buttons = static_cast<int>(box->buttons().size());
    // The count is tested first, so that first() is not called on an empty list. One button then
    // has to be both the default, which Enter presses, and the escape button.
    seen.okAnswersEnterAndEsc = box->buttons().size() == 1 &&
                                box->defaultButton() == box->buttons().first() &&
                                box->escapeButton() == box->buttons().first();
    seen.centre = box->geometry().center();
    QTest::keyClick(box, key);
  });
}

TEST_F(QtDialogsTest, MessageDialogIsPlainCentredAndClosesOnEnterOrEsc) {
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    BoxSeen seen;
    SeeBox(seen, key);
    dialogs.ShowMessage(U("Многочлены P и Q равны"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.title, U("Многочлены"));
    EXPECT_EQ(seen.text, U("Многочлены P и Q равны"));
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.okAnswersEnterAndEsc);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    // manhattanLength adds the horizontal and vertical distances, which leaves a little room for
    // rounding: 2 and 2 pixels pass, 3 and 2 do not.
    EXPECT_LE((seen.centre - screenCentre).manhattanLength(), 4);
  }
}

TEST_F(QtDialogsTest, ErrorBoxHasTheStopIconAndOneOk) {
  BoxSeen seen;
  SeeBox(seen, Qt::Key_Return);
  dialogs.ShowError(U("'' is not a valid integer value."));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.title, U("Многочлены"));
  EXPECT_EQ(seen.text, U("'' is not a valid integer value."));
  EXPECT_TRUE(seen.okAnswersEnterAndEsc);
}

// A short text must not make the box so narrow that its title bar cuts the title.
TEST_F(QtDialogsTest, BothBoxesAreWideEnoughForTheirTitle) {
  const QString before = QGuiApplication::applicationDisplayName();
  // The display name belongs to the whole application, so it is put back at the end. The checks in
  // between are all EXPECT, which do not leave the test early, so that line is reached.
  QGuiApplication::setApplicationDisplayName(
      U("Многочлены: калькулятор многочленов с целыми коэффициентами"));
  // Qt can hold a separate font for a widget class; the title is measured in the one for title
  // bars and not in the font of the box's text.
  const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
  for (const bool error : {false, true}) {
    SCOPED_TRACE(error ? "error box" : "message box");
    // Zero cannot pass the width check, so a box that was never seen counts as a failure.
    int width = 0;
    QString title;
    WhenModalOpens([&](QWidget* modal) {
      width = modal->width();
      title = modal->windowTitle();
      QTest::keyClick(modal, Qt::Key_Return);
    });
    if (error) {
      // The text is kept to a character or two so that it cannot be what makes the box wide
      // enough.
      dialogs.ShowError(U("1."));
    } else {
      dialogs.ShowMessage(U("1"));
    }
    EXPECT_EQ(title, QGuiApplication::applicationDisplayName());
    EXPECT_GT(width, metrics.horizontalAdvance(title));
  }
  QGuiApplication::setApplicationDisplayName(before);
}

}  // namespace
