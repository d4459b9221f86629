// The output area's context menu and its editing keys: which entries can act in each state, the
// words next to Qt's own line edit's in either language, the widget's own actions after them,
// undo and redo by key and by menu, the primary selection, and the menus of the form's fields
// drawn in the form's font.
#include "ui/output/context_menu.h"

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "form_testing.h"
#include "output/output_view_testing.h"
#include "ui/output/output_view.h"
#include "ui/translations.h"

namespace {

// Decoding is always UTF-8, so the Cyrillic action names below and plain ASCII words take the same
// path.
QString U(const char* text) { return QString::fromUtf8(text); }

// The entries' words without their shortcuts, separators left out.
QStringList Words(const QMenu& menu) {
  // The mnemonic ampersand stays in, so "&Undo\tCtrl+Z" gives "&Undo" and a comparison of two
  // menus covers the access keys too.
  QStringList words;
  for (const QAction* action : menu.actions()) {
    if (!action->isSeparator()) words << action->text().section(QLatin1Char('\t'), 0, 0);
  }
  return words;
}

QStringList Enabled(const QMenu& menu) {
  // Unlike Words, this also drops the ampersand: the expected lists can name plain words, and
  // "&Undo\tCtrl+Z" becomes "Undo".
  QStringList enabled;
  for (const QAction* action : menu.actions()) {
    if (!action->isSeparator() && action->isEnabled()) {
      enabled << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    }
  }
  return enabled;
}

// The index counts separators as well, since it goes straight into actions(). The action belongs
// to the menu, so the pointer must not outlive it.
QAction* Entry(QMenu& menu, int index) { return menu.actions().at(index); }

class ContextMenuTest : public ui_testing::ShownOutputViewTest {
 protected:
  void SetUp() override {
    ShownOutputViewTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here before going on.
    if (HasFatalFailure()) return;
    // The clipboard is shared by the whole process; text left by an earlier test would enable
    // Paste.
    QGuiApplication::clipboard()->clear();
  }
};

TEST_F(ContextMenuTest, EntriesAreEnabledOnlyWhenTheyCanAct) {
  struct Case {
    const char* state;
    // Brings a fresh, empty box into the state under test; the menu is built only afterwards.
    std::function<void(ui::OutputView&)> reach;
    QStringList enabled;
  };
  // The lists follow menu order. Appending a line leaves Undo disabled while typing enables it,
  // and Select All is off both when the box is empty and when everything is already selected.
  const std::vector<Case> cases = {
      {"empty, nothing to paste", [](ui::OutputView&) {}, {}},
      {"empty, text to paste",
       [](ui::OutputView&) { QGuiApplication::clipboard()->setText(U("1")); },
       {U("Paste")}},
      {"a line, nothing selected",
       [](ui::OutputView& v) { v.AppendLine(U("P = x")); },
       {U("Select All")}},
      {"part selected",
       [](ui::OutputView& v) {
         v.AppendLine(U("P = x"));
         v.SetSelection({0, 0}, {0, 1});
       },
       {U("Cut"), U("Copy"), U("Delete"), U("Select All")}},
      {"all selected",
       [](ui::OutputView& v) {
         v.AppendLine(U("P = x"));
         v.selectAll();
       },
       {U("Cut"), U("Copy"), U("Delete")}},
      {"typed",
       [](ui::OutputView& v) { QTest::keyClicks(&v, U("ZZZ")); },
       {U("Undo"), U("Select All")}},
      {"typed and undone",
       [](ui::OutputView& v) {
         QTest::keyClicks(&v, U("ZZZ"));
         // Undoing takes back all three letters, so the box is empty again and Redo alone is left.
         v.undo();
       },
       {U("Redo")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ui::OutputView box;
    // SetUp clears the clipboard once per test, not per case: the "1" of the second case would
    // otherwise enable Paste in all the later ones.
    QGuiApplication::clipboard()->clear();
    c.reach(box);
    const std::unique_ptr<QMenu> menu = box.CreateContextMenu();
    EXPECT_EQ(Enabled(*menu), c.enabled);
  }
}

TEST_F(ContextMenuTest, WordsAreTheLineEditsInEitherLanguage) {
  for (const char* locale : {"C", "ru_RU"}) {
    SCOPED_TRACE(locale);
    const std::unique_ptr<QTranslator> translator = ui::LoadQtTranslations(QLocale(locale));
    // The translator has to be in place before either menu is built, because the line edit's menu
    // takes its words at creation.
    if (translator) QCoreApplication::installTranslator(translator.get());
    QLineEdit field;
    const std::unique_ptr<QMenu> theirs(field.createStandardContextMenu());
    const std::unique_ptr<QMenu> ours = view.CreateContextMenu();
    // The seven words are Undo, Redo, Cut, Copy, Paste, Delete and Select All; mid keeps anything
    // the line edit adds after them out of the comparison.
    EXPECT_EQ(Words(*ours), Words(*theirs).mid(0, 7));
    // The check follows whether a translator was loaded, not the locale's name: without one the
    // English source words must appear.
    if (translator) {
      EXPECT_NE(Words(*ours).front(), U("&Undo"));
      QCoreApplication::removeTranslator(translator.get());
    } else {
      EXPECT_EQ(Words(*ours).front(), U("&Undo"));
    }
  }
  // The shortcuts stand beside the words.
  const std::unique_ptr<QMenu> menu = view.CreateContextMenu();
  EXPECT_TRUE(Entry(*menu, ui::output::kUndoEntry)->text().endsWith(U("\tCtrl+Z")));
  EXPECT_TRUE(Entry(*menu, ui::output::kRedoEntry)->text().endsWith(U("\tCtrl+Shift+Z")));
  EXPECT_TRUE(Entry(*menu, ui::output::kSelectAllEntry)->text().endsWith(U("\tCtrl+A")));
  EXPECT_EQ(menu->font(), view.font());
}

TEST_F(ContextMenuTest, TheWidgetsOwnVisibleActionsFollowASeparator) {
  QAction save(U("Сохранить R…"));
  QAction hidden(U("hidden"));
  hidden.setVisible(false);
  QAction graph(U("График…"));
  graph.setEnabled(false);
  view.addAction(&save);
  view.addAction(&hidden);
  view.addAction(&graph);
  const std::unique_ptr<QMenu> menu = view.CreateContextMenu();
  const QList<QAction*> actions = menu->actions();
  // Nine entries of the menu's own, counting two separators, then one more separator and the two
  // visible actions: 9 + 1 + 2 = 12. The hidden action is left out, the disabled one stays.
  ASSERT_EQ(actions.size(), 12);
  EXPECT_TRUE(actions[9]->isSeparator());
  // Pointers are compared: the menu must hold the widget's own action objects, not copies, so that
  // triggering an entry triggers the original.
  EXPECT_EQ(actions[10], &save);
  EXPECT_EQ(actions[11], &graph);
  EXPECT_FALSE(actions[11]->isEnabled());

  // Without any, the menu ends with Select All.
  ui::OutputView plain;
  EXPECT_EQ(plain.CreateContextMenu()->actions().size(), 9);
}

TEST_F(ContextMenuTest, EntriesActOnTheText) {
  view.AppendLine(U("P = x"));
  view.AppendLine(U("Q = 1"));
  // The menu is rebuilt before each step so that its entries match the state just reached;
  // trigger() does nothing on a disabled action.
  std::unique_ptr<QMenu> menu = view.CreateContextMenu();
  Entry(*menu, ui::output::kSelectAllEntry)->trigger();
  EXPECT_EQ(view.SelectedText(), U("P = x\nQ = 1"));
  // Columns 0 to 4 cover "P = ", which Cut moves to the clipboard, leaving "x" on the first line.
  view.SetSelection({0, 0}, {0, 4});
  menu = view.CreateContextMenu();
  Entry(*menu, ui::output::kCutEntry)->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), U("P = "));
  EXPECT_EQ(view.toPlainText(), U("x\nQ = 1"));
  // Column 5 is the end of "Q = 1", so the pasted "P = " makes it "Q = 1P = ".
  view.SetCursorPosition({1, 5});
  menu = view.CreateContextMenu();
  Entry(*menu, ui::output::kPasteEntry)->trigger();
  EXPECT_EQ(view.toPlainText(), U("x\nQ = 1P = "));
  view.SetSelection({1, 0}, {1, 2});
  menu = view.CreateContextMenu();
  Entry(*menu, ui::output::kDeleteEntry)->trigger();
  EXPECT_EQ(view.toPlainText(), U("x\n= 1P = "));
  menu = view.CreateContextMenu();
  Entry(*menu, ui::output::kUndoEntry)->trigger();
  EXPECT_EQ(view.toPlainText(), U("x\nQ = 1P = "));
  EXPECT_EQ(view.SelectedText(), U("Q "));  // what came back is selected
  menu = view.CreateContextMenu();
  Entry(*menu, ui::output::kRedoEntry)->trigger();
  EXPECT_EQ(view.toPlainText(), U("x\n= 1P = "));
}

TEST_F(ContextMenuTest, UndoAndRedoKeysTakeBackTypingButNotAppends) {
  struct Case {
    const char* name;
    QKeyCombination redo;
  };
  for (const Case& c : {Case{"Ctrl+Shift+Z", Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z},
                        Case{"Ctrl+Y", Qt::ControlModifier | Qt::Key_Y}}) {
    SCOPED_TRACE(c.name);
    // Each shortcut gets its own box, so the redo is tried on a history that holds nothing from
    // the previous round.
    ui::OutputView box;
    box.show();
    box.AppendLine(U("P = x"));
    box.SetCursorPosition({0, 5});
    QTest::keyClicks(&box, U("ZZZ"));
    // The append comes after the typing on purpose: undo must remove "ZZZ" from the line above and
    // leave "R = 1" alone.
    box.AppendLine(U("R = 1"));
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box.toPlainText(), U("P = x\nR = 1"));
    QTest::keyClick(&box, c.redo.key(), c.redo.keyboardModifiers());
    EXPECT_EQ(box.toPlainText(), U("P = xZZZ\nR = 1"));
  }
}

TEST_F(ContextMenuTest, TheSelectionIsThePrimarySelection) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Not every platform has a selection clipboard separate from the ordinary one; there the test
  // has nothing to check.
  if (!clipboard->supportsSelection()) GTEST_SKIP() << "no primary selection on this platform";
  view.AppendLine(U("P = 3*x^2"));
  QTest::keyClick(&view, Qt::Key_Home);
  QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(clipboard->text(QClipboard::Selection), U("P = 3*x^2"));
  // A selection set from code must reach the primary selection just as one made by keys does;
  // columns 4 to 5 hold the "3".
  view.SetSelection({0, 4}, {0, 5});
  EXPECT_EQ(clipboard->text(QClipboard::Selection), U("3"));
  // The middle button pastes it where it points.
  QTest::mouseClick(view.viewport(), Qt::MiddleButton, {}, QPoint(4 + 1, 4 + 2));
  // The click lands at the start of the line, so the "3" goes in before "P".
  EXPECT_EQ(view.toPlainText(), U("3P = 3*x^2"));
}

// Opens widget's context menu through a real right-click event and hands the menu shown to look
// before closing it.
void WithContextMenu(QWidget* widget, const std::function<void(QMenu&)>& look) {
  bool seen = false;
  // Queued before the event is sent, because a menu that runs its own event loop keeps sendEvent
  // from returning until it closes. The timer fires inside that loop. It holds seen and look by
  // reference, so it must run before this function ends.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu != nullptr) {
      seen = true;
      look(*menu);
      // Closing ends the menu's loop and lets sendEvent return.
      menu->close();
    }
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                          widget->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(widget, &event);
  // Fails when no popup opened, or when it was not a QMenu; look was then never called, and its
  // checks would have been skipped silently.
  EXPECT_TRUE(seen);
}

using FormMenuTest = ui_testing::FormTest;

TEST_F(FormMenuTest, EveryContextMenuOfTheFormIsInTheFormsFont) {
  // Spelling out the element type converts each field to QWidget*, so one loop can take them all.
  for (QWidget* widget : std::initializer_list<QWidget*>{form->Memo1, form->Edit1, form->Edit2}) {
    SCOPED_TRACE(widget->objectName().toStdString());
    // A disabled widget ignores context menu events, so no menu would open.
    widget->setEnabled(true);
    // A scroll area takes the mouse on its viewport.
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    WithContextMenu(area != nullptr ? area->viewport() : widget, [&](QMenu& menu) {
      EXPECT_EQ(menu.font(), form->font());
      // Equality alone would also hold if form and menu shared a wrong font, so the size is pinned
      // as well.
      EXPECT_EQ(menu.font().pixelSize(), 11);
      EXPECT_FALSE(menu.actions().isEmpty());
    });
  }
}

}  // namespace
