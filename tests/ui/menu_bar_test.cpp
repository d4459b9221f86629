// The window's menu bar and status bar: every item with its mnemonic and shortcut, enabled exactly
// when its button or command may run and doing what that does; "Правка" holding the output area's
// own entries; the status bar telling what a save, a creation and a change of letter did and how
// many terms P, Q and R hold; the output area growing with the window.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <vector>

#include "form_testing.h"
#include "ui/graph/graph_window.h"
#include "ui/output/context_menu.h"
#include "ui/output/output_view.h"

namespace {

using ui_testing::FormTest;

QString U(const char* text) { return QString::fromUtf8(text); }

// The texts of a menu's entries, separators as "-".
QStringList Entries(const QMenu& menu) {
  QStringList texts;
  for (const QAction* action : menu.actions()) {
    texts << (action->isSeparator() ? QString::fromLatin1("-") : action->text());
  }
  return texts;
}

class MenuBarTest : public FormTest {
 protected:
  // Each item of the bar with whether it may run now, the order of the bar's menus.
  std::vector<bool> ItemsEnabled() const {
    return {form->ActionOpen->isEnabled(),  form->ActionCreate->isEnabled(),
            form->ActionSaveR->isEnabled(), form->ActionExit->isEnabled(),
            form->GraphAction->isEnabled(), form->ActionAbout->isEnabled()};
  }
  QString Status() const { return form->StatusBar1->currentMessage(); }
  QString Counts() const { return form->TermCounts->text(); }
  QString Native(const QString& path) const { return QDir::toNativeSeparators(path); }
};

TEST_F(MenuBarTest, TheBarHoldsItsMenusAndItemsWithMnemonicsAndStandardKeys) {
  QStringList titles;
  for (const QAction* menu : form->MenuBar1->actions()) titles << menu->text();
  EXPECT_EQ(titles,
            (QStringList{U("&Файл"), U("&Правка"), U("&Вид"), U("В&ычисления"), U("&Справка")}));
  EXPECT_EQ(Entries(*form->MenuCalc),
            (QStringList{U("&Ввести P и Q…"), U("-"), U("&Произведение P*Q"), U("-"), U("Корни &P"),
                         U("Корни &Q"), U("Корни &R")}));
  EXPECT_EQ(Entries(*form->MenuFile), (QStringList{U("&Открыть файл…"), U("&Создать файл…"),
                                                   U("Со&хранить R…"), U("-"), U("В&ыход")}));
  EXPECT_EQ(Entries(*form->MenuView), QStringList{U("&График…")});
  EXPECT_EQ(Entries(*form->MenuHelp), QStringList{U("&О программе")});

  struct KeyCase {
    QAction* action;
    QKeySequence key;
  };
  const KeyCase keys[] = {
      {form->ActionOpen, QKeySequence(QKeySequence::Open)},
      {form->ActionCreate, QKeySequence(QKeySequence::New)},
      {form->ActionSaveR, QKeySequence(QKeySequence::Save)},
      {form->ActionExit, QKeySequence(QKeySequence::Quit)},
      {form->GraphAction, QKeySequence(Qt::CTRL | Qt::Key_G)},
  };
  for (const KeyCase& c : keys) {
    SCOPED_TRACE(c.action->objectName().toStdString());
    EXPECT_EQ(c.action->shortcut(), c.key);
    EXPECT_EQ(c.action->shortcutContext(), Qt::WindowShortcut);
    EXPECT_TRUE(form->actions().contains(c.action));
  }
  // Every mnemonic of a menu is its own.
  for (const QMenu* menu : {form->MenuFile, form->MenuView, form->MenuHelp}) {
    QStringList marks;
    for (const QAction* action : menu->actions()) {
      const qsizetype at = action->text().indexOf(QLatin1Char('&'));
      if (action->isSeparator()) continue;
      ASSERT_GE(at, 0) << action->text().toStdString();
      marks << action->text().mid(at + 1, 1).toLower();
    }
    EXPECT_EQ(marks.removeDuplicates(), 0);
  }
}

// A later capability adds its menu and its entries in one call each; "Справка" stays last.
TEST_F(MenuBarTest, AMenuAddedLaterStandsBeforeHelpAndItsItemsFollowTheState) {
  QMenu* more = form->AddMenu("&Анализ", "MenuAnalysis");
  int runs = 0;
  QAction* item = form->AddMenuItem(
      more, "&Корни…", "ActionRoots", QKeySequence(),
      [this] { return form->Calculator().Loaded(); }, [&runs] { ++runs; });
  QStringList titles;
  for (const QAction* menu : form->MenuBar1->actions()) titles << menu->text();
  EXPECT_EQ(titles, (QStringList{U("&Файл"), U("&Правка"), U("&Вид"), U("В&ычисления"),
                                 U("&Анализ"), U("&Справка")}));
  EXPECT_EQ(Entries(*more), QStringList{U("&Корни…")});
  EXPECT_EQ(item->objectName(), U("ActionRoots"));
  EXPECT_TRUE(form->actions().contains(item));
  EXPECT_FALSE(form->Memo1->actions().contains(item));
  EXPECT_FALSE(item->isEnabled());
  item->trigger();
  EXPECT_EQ(runs, 0);
  const QString p = WriteFile("p.txt", "1 1 ");
  Load(p, p);
  EXPECT_TRUE(item->isEnabled());
  item->trigger();
  EXPECT_EQ(runs, 1);
}

TEST_F(MenuBarTest, EachItemIsEnabledExactlyWhenItsCommandMayRun) {
  // Open, create, exit and about may always run; the graph once P and Q are loaded, as the
  // operation buttons; saving R while R exists.
  EXPECT_EQ(ItemsEnabled(), (std::vector<bool>{true, true, false, true, false, true}));
  const QString p = WriteFile("p.txt", "3 2 1 0 ");
  Load(p, p);
  EXPECT_TRUE(form->Button4->isEnabled());
  EXPECT_EQ(ItemsEnabled(), (std::vector<bool>{true, true, false, true, true, true}));
  Click(form->Button7);
  EXPECT_EQ(ItemsEnabled(), (std::vector<bool>{true, true, true, true, true, true}));
  Load(p, p);
  EXPECT_EQ(ItemsEnabled(), (std::vector<bool>{true, true, false, true, true, true}));
  // A shortcut of a disabled item does nothing.
  form->ActionSaveR->trigger();
  EXPECT_EQ(dialogs.saveRQuestions, 0);
}

TEST_F(MenuBarTest, OpenAndCreateDoWhatTheirButtonsDo) {
  const QString p = WriteFile("p.txt", "3 2 -5 1 7 0 ");
  const QString q = WriteFile("q.txt", "1 3 ");
  dialogs.openAnswers = {p, q};
  form->ActionOpen->trigger();
  EXPECT_EQ(dialogs.openTitles,
            (std::vector<QString>{U("Файл с многочленом P"), U("Файл с многочленом Q")}));
  EXPECT_EQ(Lines(), (QStringList{U("P = 3*x^2-5*x+7"), U("Q = x^3")}));
  EXPECT_TRUE(form->Button4->isEnabled());

  // Cancelled, it leaves the window as it was, as the button does.
  dialogs.openAnswers = {std::nullopt};
  form->ActionOpen->trigger();
  EXPECT_EQ(Lines().size(), 2);

  const QString created = dir.filePath(U("random.txt"));
  dialogs.saveAnswers = {created};
  form->ActionCreate->trigger();
  EXPECT_EQ(dialogs.saveQuestions, 1);
  EXPECT_TRUE(QFile::exists(created));
  EXPECT_EQ(Status(), U("Создан файл ") + Native(created));
  EXPECT_EQ(Lines().size(), 2) << "creating a file writes nothing into the output area";
}

TEST_F(MenuBarTest, TheGraphAndAboutItemsRunTheirCommands) {
  const QString p = WriteFile("p.txt", "1 2 ");
  Load(p, p);
  form->GraphAction->trigger();
  ASSERT_NE(form->GraphForm(), nullptr);
  EXPECT_TRUE(form->GraphForm()->isVisible());
  form->GraphForm()->close();

  form->ActionAbout->trigger();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].contains(QApplication::applicationVersion()));
  EXPECT_TRUE(dialogs.messages[0].contains(U("многочлен")));
}

// The typed pair replaces P and Q as a loaded pair does, R with them; a cancelled or wrong
// answer leaves the window as it was.
TEST_F(MenuBarTest, EnterPolysLoadsTheTypedPairAsALoadDoes) {
  EXPECT_TRUE(form->ActionEnterPolys->isEnabled());
  const QString p = WriteFile("p.txt", "1 2 ");
  Load(p, p);
  Click(form->Button8);
  const QStringList before = Lines();
  dialogs.typedAnswers = {std::nullopt};
  form->ActionEnterPolys->trigger();
  EXPECT_EQ(Lines(), before);

  dialogs.typedAnswers = {ui::TypedPolys{U("3*x^2-5*x+7"), U("R = x^3-1*x+1")}};
  form->ActionEnterPolys->trigger();
  EXPECT_EQ(dialogs.typedLetters, (std::vector<char32_t>{U'x', U'x'}));
  QStringList expected = before;
  expected << U("P = 3*x^2-5*x+7") << U("Q = x^3-1*x+1");
  EXPECT_EQ(Lines(), expected);
  EXPECT_FALSE(form->ActionSaveR->isEnabled()) << "the typed pair releases R";
  EXPECT_EQ(form->Calculator().FileP(), "") << "a typed P has no file";
}

// "Произведение P*Q" is enabled exactly when the sum's button is, and writes the heading and the
// line of R as the calculator does, leaving R for the items that need it.
TEST_F(MenuBarTest, TheProductItemRunsWithTheSumAndWritesPTimesQ) {
  EXPECT_FALSE(form->ActionProduct->isEnabled());
  EXPECT_EQ(form->ActionProduct->isEnabled(), form->Button7->isEnabled());
  form->ActionProduct->trigger();
  EXPECT_TRUE(Lines().isEmpty()) << "nothing runs before a load";
  Load(WriteFile("p.txt", "3 2 -5 1 7 0 "), WriteFile("q.txt", "1 3 -1 1 1 0 "));
  EXPECT_TRUE(form->ActionProduct->isEnabled());
  EXPECT_EQ(form->ActionProduct->isEnabled(), form->Button7->isEnabled());
  EXPECT_FALSE(form->ActionSaveR->isEnabled());
  const QStringList before = Lines();
  form->ActionProduct->trigger();
  EXPECT_EQ(Lines().mid(before.size()),
            (QStringList{U("Произведение P*Q=R"), U("R = 3*x^5+4*x^3+8*x^2-5*x^4-12*x+7")}));
  EXPECT_TRUE(form->ActionSaveR->isEnabled());
  EXPECT_TRUE(form->ActionRootsR->isEnabled());
  EXPECT_EQ(form->ActionProduct->parent(), form.get());
}

// The roots of P, Q and R under their headings, each item enabled once its list exists.
TEST_F(MenuBarTest, TheRootsItemsWriteTheRootsOfTheirList) {
  EXPECT_FALSE(form->ActionRootsP->isEnabled());
  Load(WriteFile("p.txt", "1 2 -4 0 "), WriteFile("q.txt", "1 1 "));
  EXPECT_TRUE(form->ActionRootsP->isEnabled());
  EXPECT_TRUE(form->ActionRootsQ->isEnabled());
  EXPECT_FALSE(form->ActionRootsR->isEnabled());
  form->ActionRootsP->trigger();
  form->ActionRootsQ->trigger();
  Click(form->Button8);
  ASSERT_TRUE(form->ActionRootsR->isEnabled());
  form->ActionRootsR->trigger();
  const QStringList lines = Lines();
  ASSERT_GE(lines.size(), 12) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(lines.mid(2, 6), (QStringList{U("Корни P"), U("x = -2"), U("x = 2"), U("Корни Q"),
                                          U("x = 0"), U("P^2=R")}));
  EXPECT_EQ(lines.mid(9),
            (QStringList{U("Корни R"), U("x = -2 (кратность 2)"), U("x = 2 (кратность 2)")}));
}

TEST_F(MenuBarTest, ExitClosesTheWindow) {
  form->ActionExit->trigger();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MenuBarTest, EditHoldsTheOutputAreasEntriesAndTheyActOnIt) {
  form->Memo1->AppendLine("P = 1");
  // The menu is made as it opens, from the output area as it is then.
  emit form->MenuEdit->aboutToShow();
  const std::unique_ptr<QMenu> context = form->Memo1->CreateContextMenu();
  const QList<QAction*> edit = form->MenuEdit->actions();
  ASSERT_LE(ui::output::kSelectAllEntry, edit.size() - 1);
  for (int i = 0; i <= ui::output::kSelectAllEntry; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(edit[i]->text(), context->actions()[i]->text());
    EXPECT_EQ(edit[i]->isEnabled(), context->actions()[i]->isEnabled());
  }
  EXPECT_FALSE(edit[ui::output::kCopyEntry]->isEnabled()) << "nothing is selected yet";
  edit[ui::output::kSelectAllEntry]->trigger();
  EXPECT_EQ(form->Memo1->SelectedText(), U("P = 1"));

  emit form->MenuEdit->aboutToShow();
  EXPECT_TRUE(form->MenuEdit->actions()[ui::output::kCopyEntry]->isEnabled());
  EXPECT_FALSE(form->MenuEdit->actions()[ui::output::kSelectAllEntry]->isEnabled());
}

TEST_F(MenuBarTest, TheStatusBarTellsWhatSavingAndChangingTheLetterDid) {
  EXPECT_TRUE(Status().isEmpty());
  EXPECT_TRUE(Counts().isEmpty());
  const QString p = WriteFile("p.txt", "3 2 -5 1 7 0 ");
  const QString q = WriteFile("q.txt", "1 3 1 0 ");
  Load(p, q);
  EXPECT_EQ(Counts(), U("Членов: P 3, Q 2"));

  struct OperationCase {
    QPushButton* button;
    const char* counts;
  };
  const OperationCase operations[] = {
      {form->Button6, "Членов: P 3, Q 2, R 3"},
      {form->Button7, "Членов: P 3, Q 2, R 4"},
      {form->Button8, "Членов: P 3, Q 2, R 5"},
      {form->Button9, "Членов: P 3, Q 2, R 3"},
  };
  for (const OperationCase& c : operations) {
    SCOPED_TRACE(c.button->objectName().toStdString());
    Click(c.button);
    EXPECT_EQ(Counts(), U(c.counts));
  }

  const QStringList before = Lines();
  const QString saved = dir.filePath(U("r.txt"));
  dialogs.saveRAnswers = {saved};
  form->ActionSaveR->trigger();
  EXPECT_TRUE(QFile::exists(saved));
  EXPECT_EQ(Status(), U("R сохранён в ") + Native(saved));

  form->Edit1->setText(U("t"));
  Click(form->Button1);
  EXPECT_EQ(Status(), U("Буква переменной: t"));
  // An empty field keeps the letter, and the bar says which it is.
  form->Edit1->clear();
  Click(form->Button1);
  EXPECT_EQ(Status(), U("Буква переменной: t"));
  EXPECT_EQ(Lines(), before) << "the output area's lines stay as the commands write them";

  // A new load forgets R.
  Load(q, p);
  EXPECT_EQ(Counts(), U("Членов: P 2, Q 3"));
}

TEST_F(MenuBarTest, TheOutputAreaGrowsWithTheWindowAndTheRestKeepsItsPlaces) {
  const int bars = form->height() - form->Client->height();
  form->resize(form->width() + 100, form->height() + 60);
  QApplication::processEvents();
  ASSERT_EQ(form->Client->size(), QSize(920, 333));
  EXPECT_EQ(form->Memo1->geometry(), QRect(272, 32, 613, 149));
  struct PlaceCase {
    QWidget* widget;
    QRect place;
  };
  const PlaceCase places[] = {
      {form->Label1, {16, 32, 64, 13}},     {form->Edit1, {88, 32, 41, 21}},
      {form->Button1, {152, 32, 75, 25}},   {form->Button2, {24, 88, 89, 25}},
      {form->Button3, {136, 88, 89, 25}},   {form->Button4, {280, 204, 75, 25}},
      {form->Button5, {480, 204, 107, 25}}, {form->Edit2, {600, 204, 57, 21}},
      {form->Button6, {280, 244, 75, 25}},  {form->Button7, {280, 284, 75, 25}},
      {form->Button8, {376, 204, 75, 25}},  {form->Button9, {376, 244, 75, 25}},
  };
  for (const PlaceCase& c : places) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->geometry(), c.place);
  }
  // Back at the form's size, everything is where the form description puts it.
  form->resize(820, 273 + bars);
  QApplication::processEvents();
  EXPECT_EQ(form->Memo1->geometry(), QRect(272, 32, 513, 89));
  EXPECT_EQ(form->Button7->geometry(), QRect(280, 224, 75, 25));
}

}  // namespace
