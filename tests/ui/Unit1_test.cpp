// TForm1 offscreen: the form description, then every command driven through the real buttons with
// the dialogs answered by a double, over real files in a temporary folder.
#include "ui/Unit1.h"

#include <QCursor>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTest>

#include "form_testing.h"
#include "rt/errors.h"
#include "ui/output/output_view.h"

namespace {

using ui_testing::FormTest;

// The captions are Cyrillic in UTF-8, so they must not go through fromLatin1, which serves only
// the ASCII names below.
QString U(const char* text) { return QString::fromUtf8(text); }

// One control as the form description gives it. kind is tested with inherits, so a subclass passes
// as well; text is compared for labels, line edits and push buttons, while Memo1's emptiness is
// checked on its own after the loop.
struct ComponentCase {
  const char* name;
  const char* kind;
  QRect geometry;
  const char* text;
  bool enabled;
};

// The bars' heights depend on style and font, so they are read from the widgets; only the client
// area has fixed numbers.
TEST_F(FormTest, WindowMatchesTheFormDescription) {
  EXPECT_EQ(form->windowTitle(), U("Многочлены"));
  EXPECT_EQ(form->objectName(), U("Form1"));
  EXPECT_EQ(form->pos(), QPoint(271, 172));
  // The client area is the form description's; the menu bar above it and the status bar below
  // add their heights to the window's.
  EXPECT_EQ(form->Client->size(), QSize(820, 273));
  EXPECT_EQ(form->Client->pos(), QPoint(0, form->MenuBar1->height()));
  EXPECT_EQ(form->StatusBar1->y(), form->MenuBar1->height() + 273);
  EXPECT_EQ(form->size(), QSize(820, form->MenuBar1->height() + 273 + form->StatusBar1->height()));
  EXPECT_GT(form->MenuBar1->height(), 0);
  EXPECT_GT(form->StatusBar1->height(), 0);
  EXPECT_EQ(form->backgroundRole(), QPalette::Button);
  EXPECT_TRUE(form->autoFillBackground());

  const ComponentCase cases[] = {
      {"Label1", "QLabel", {16, 32, 64, 13}, "Переменная", true},
      {"Memo1", "QAbstractScrollArea", {272, 32, 513, 89}, "", true},
      {"Edit1", "QLineEdit", {88, 32, 41, 21}, "x", true},
      {"Button1", "QPushButton", {152, 32, 75, 25}, "Изменить", true},
      {"Button2", "QPushButton", {24, 88, 89, 25}, "Открыть файл", true},
      {"Button3", "QPushButton", {136, 88, 89, 25}, "Создать файл", true},
      {"Button4", "QPushButton", {280, 144, 75, 25}, "Сравнение", false},
      {"Button5", "QPushButton", {480, 144, 107, 25}, "Значение в точке", false},
      {"Edit2", "QLineEdit", {600, 144, 57, 21}, "0", false},
      {"Button6", "QPushButton", {280, 184, 75, 25}, "Производная", false},
      {"Button7", "QPushButton", {280, 224, 75, 25}, "Сумма", false},
      {"Button8", "QPushButton", {376, 144, 75, 25}, "Квадрат", false},
      {"Button9", "QPushButton", {376, 184, 75, 25}, "P(x+1)-P(x)", false},
  };
  for (const ComponentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The search goes by object name through all descendants, so a renamed control fails here. The
    // ASSERT leaves the test before the pointer is used.
    auto* widget = form->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    // Geometry is relative to the parent, so the rectangles in the table hold only for direct
    // children of Client.
    EXPECT_EQ(widget->parentWidget(), form->Client);
    EXPECT_TRUE(widget->inherits(c.kind));
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_EQ(widget->isEnabled(), c.enabled);
    // isVisible is true only when every ancestor is shown too, so this needs the form itself to be
    // on show.
    EXPECT_TRUE(widget->isVisible());
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), U(c.text));
    }
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_EQ(field->text(), U(c.text));
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), U(c.text));
      // In a dialog, a default or auto-default button is pressed by Enter; neither flag may be set
      // on these buttons.
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
  }
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
}

TEST_F(FormTest, OutputAreaScrollsBothWaysDoesNotWrapAndTakesTyping) {
  ui::OutputView* memo = form->Memo1;
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  memo->setFocus();
  QTest::keyClicks(memo, QString::fromLatin1("typed"));
  EXPECT_EQ(Lines(), QStringList{QString::fromLatin1("typed")});

  // A line the system writes goes below what the user typed, never into it, and a line wider
  // than the box stays one line that scrolls sideways.
  std::string terms;
  // The file holds pairs of coefficient and exponent: "1 0 1 1 1 2 " and so on up to "1 199 ",
  // which prints as 1+x+x^2 and onward.
  for (int i = 0; i < 200; ++i) terms += "1 " + std::to_string(i) + " ";
  const QString p = WriteFile("p.txt", terms);
  Load(p, p);
  const QStringList lines = Lines();
  // One typed line, then one each for P and Q. A wrapped or merged line would change the count,
  // and the indexing below needs all three.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], U("typed"));
  EXPECT_TRUE(lines[1].startsWith(U("P = 1+x+x^2+x^3")));
  // A maximum above 0 means the text is wider than the viewport, so there is something to scroll
  // to.
  EXPECT_GT(memo->horizontalScrollBar()->maximum(), 0);
}

// Checks the order twice: first in the focus chain, which also holds disabled widgets and so can
// be read before a load, then with real Tab keys.
TEST_F(FormTest, TabOrderFollowsTheFormDescription) {
  const QWidget* const expected[] = {form->Memo1,   form->Edit1,   form->Button1, form->Button2,
                                     form->Button3, form->Button4, form->Button5, form->Edit2,
                                     form->Button6, form->Button7, form->Button8, form->Button9};
  std::vector<const QWidget*> chain;
  for (QWidget* w = form->Memo1; chain.size() < std::size(expected);) {
    chain.push_back(w);
    // The chain is circular and includes widgets that don't take Tab, such as the label; these are
    // stepped over. Reaching Memo1 ends the search even if nothing else takes Tab.
    do {
      w = w->nextInFocusChain();
    } while (w != form->Memo1 && !(w->focusPolicy() & Qt::TabFocus));
    // Back at the start: a chain with too few controls stays short and fails the comparison,
    // instead of being filled up with repeats.
    if (w == form->Memo1) break;
  }
  EXPECT_EQ(chain, std::vector<const QWidget*>(std::begin(expected), std::end(expected)));
  EXPECT_EQ(form->Label1->focusPolicy(), Qt::NoFocus);

  // The Tab key walks the same order once every control is enabled, leaving the output area too.
  const QString p = WriteFile("p.txt", "1 1 ");
  // Tab skips disabled widgets, so the operations must be enabled by a load before the keys can
  // visit all twelve controls.
  Load(p, p);
  form->activateWindow();
  // Without an active window QApplication::focusWidget() is null, and the key clicks below would
  // have no target.
  if (!QTest::qWaitForWindowActive(form.get())) GTEST_SKIP() << "no active window on this platform";
  form->Memo1->setFocus();
  for (std::size_t i = 1; i < std::size(expected); ++i) {
    // The key goes to whatever holds the focus now. The first press lands in Memo1, which must
    // pass it on and not insert a tab character.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected[i]) << "after " << i << " tabs";
  }
}

TEST_F(FormTest, EveryCaptionFitsItsControl) {
  EXPECT_EQ(form->font().pixelSize(), 11);
  const QFontMetrics metrics(form->font());
  // Room inside a push button: its width less the style's frame and margin on both sides.
  for (const QPushButton* button : form->findChildren<QPushButton*>()) {
    SCOPED_TRACE(button->objectName().toStdString());
    const QStyle* style = button->style();
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    // The frame counts twice and the style's margin once. With a frame of 1 and a margin of 6, for
    // example, a 75-pixel button leaves 67 pixels for its caption.
    EXPECT_LE(metrics.horizontalAdvance(button->text()) + 2 * frame + margin, button->width());
    EXPECT_LE(metrics.height(), button->height());
  }
  EXPECT_LE(metrics.horizontalAdvance(form->Label1->text()), form->Label1->width());
  EXPECT_LE(metrics.height(), form->Label1->height());
  // The program's own check must agree with the measurements made above.
  EXPECT_TRUE(ui::CaptionsFit(*form->Client));
}

TEST_F(FormTest, OpeningAskesForPThenQAndEnablesTheOperationsInOrder) {
  const QString p = WriteFile("p.txt", "3 2 -5 1 7 0 ");
  const QString q = WriteFile("q.txt", "1 3 -1 1 1 0 ");

  std::vector<QString> enabledOrder;
  // Notes the name of each watched control when its enabled state changes. Qt sends EnabledChange
  // on a real change only, so the list gives the order in which the controls were switched.
  struct Recorder : QObject {
    std::vector<QString>* order;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::EnabledChange) order->push_back(watched->objectName());
      // Returning false lets the event go on to the widget; true would swallow it.
      return false;
    }
  } recorder;
  recorder.order = &enabledOrder;
  // The casts give the braced list a single element type, which its deduction needs for a mix of
  // buttons and a line edit.
  for (QWidget* w : {static_cast<QWidget*>(form->Button4), static_cast<QWidget*>(form->Button5),
                     static_cast<QWidget*>(form->Button6), static_cast<QWidget*>(form->Button7),
                     static_cast<QWidget*>(form->Button8), static_cast<QWidget*>(form->Button9),
                     static_cast<QWidget*>(form->Edit2)}) {
    w->installEventFilter(&recorder);
  }

  Load(p, q);
  EXPECT_EQ(dialogs.openTitles,
            (std::vector<QString>{U("Файл с многочленом P"), U("Файл с многочленом Q")}));
  // Only a coefficient of exactly 1 is dropped before the variable, so -1 is written out as
  // "-1*x".
  EXPECT_EQ(Lines(), (QStringList{U("P = 3*x^2-5*x+7"), U("Q = x^3-1*x+1")}));
  EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, true));
  // Exact equality also shows that each control changed once: a control switched off and on again
  // would appear more than once.
  EXPECT_EQ(enabledOrder,
            (std::vector<QString>{U("Button4"), U("Button5"), U("Button6"), U("Button7"),
                                  U("Button8"), U("Button9"), U("Edit2")}));
  // The calculator holds paths as bytes in the file system's encoding, so the expected QString is
  // converted the same way.
  EXPECT_EQ(form->Calculator().FileP(), QFile::encodeName(p).toStdString());
  EXPECT_EQ(form->Calculator().FileQ(), QFile::encodeName(q).toStdString());
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(FormTest, CancellingEitherDialogChangesNothing) {
  const QString p = WriteFile("p.txt", "1 1 ");
  for (const bool cancelFirst : {true, false}) {
    SCOPED_TRACE(cancelFirst ? "cancel P" : "cancel Q");
    // Both rounds share one fixture, so the titles of the first would otherwise be counted in the
    // second.
    dialogs.openTitles.clear();
    // An empty optional answers the dialog as cancelled. In the second round P gets a real path
    // and only Q is cancelled.
    dialogs.openAnswers.push_back(cancelFirst ? std::nullopt : std::optional<QString>(p));
    if (!cancelFirst) dialogs.openAnswers.push_back(std::nullopt);
    Click(form->Button2);
    // Cancelling P ends the command, so Q is not asked for.
    EXPECT_EQ(dialogs.openTitles.size(), cancelFirst ? 1u : 2u);
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, false));
    EXPECT_FALSE(form->Calculator().Loaded());
    // Holds in the second round too, where P was already chosen: a path is kept only once the
    // command goes through.
    EXPECT_TRUE(form->Calculator().FileP().empty());
  }
}

TEST_F(FormTest, FailedLoadChangesNothingAndShowsTheErrorBox) {
  const QString good = WriteFile("good.txt", "2 1 ");
  const QString bad = WriteFile("bad.txt", "1 1 abc 0 ");

  // Before any load: the operations stay disabled.
  Load(good, bad);
  // P's file is valid here and Q's is not, so one good file of the two must leave no trace.
  EXPECT_EQ(dialogs.errors, std::vector<QString>{U("'abc' is not a valid integer value.")});
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, false));
  EXPECT_FALSE(form->Calculator().Loaded());

  // After a load and a result: P, Q, R, the paths and the output all stay as they were.
  Load(good, good);
  // The derivative gives R a value, so the failed load has something it could wrongly discard.
  Click(form->Button6);
  const QStringList before = Lines();
  // Kept as a pointer and compared by address below: the failed load must leave the very same list
  // in place, not an equal one.
  const poly::TPoly r = form->Calculator().PolyR();
  ASSERT_NE(r, nullptr);
  dialogs.errors.clear();
  Load(bad, good);
  EXPECT_EQ(dialogs.errors, std::vector<QString>{U("'abc' is not a valid integer value.")});
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form->Calculator().PolyR(), r);
  EXPECT_EQ(form->Calculator().FileP(), QFile::encodeName(good).toStdString());
  EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, true));

  // The window goes on: the next command works.
  Click(form->Button7);
  // The sum is 2*x+2*x, which shows both polynomials survived. Had the leading "1 1" of the bad
  // file replaced P, the result would be 3*x.
  EXPECT_EQ(Lines().mid(before.size()), (QStringList{U("Сумма P+Q=R"), U("R = 4*x")}));
}

// A token of megabytes is shown in the error box by its first characters, whole, and "…", so that
// the box has a few hundred characters to lay out, not the token.
TEST_F(FormTest, ALongBadTokenIsShownByItsStartInTheErrorBox) {
  // 2 << 20 is 2097152 letters of two UTF-8 bytes each, about 4 MiB. A two-byte letter also shows
  // that the cut falls between characters.
  std::string letters;
  for (int k = 0; k < (2 << 20); ++k) letters += "я";
  std::string shown;
  // kShownChars counts characters, not bytes, so the expected text holds twice that many bytes of
  // this letter.
  for (std::size_t k = 0; k < rt::kShownChars; ++k) shown += "я";
  const QString expected = U(("'" + shown + "…' is not a valid integer value.").c_str());
  const QString good = WriteFile("good.txt", "2 1 ");
  Load(good, WriteFile("long.txt", "1 1 " + letters + " 0 "));
  EXPECT_EQ(dialogs.errors, std::vector<QString>{expected});
  EXPECT_FALSE(form->Calculator().Loaded());

  Load(good, good);
  dialogs.errors.clear();
  // A QLineEdit takes 32767 characters by default, so the field gets a shorter token. substr
  // counts bytes: 20000 of them are 10000 whole letters, and an odd number would split the last
  // one.
  form->Edit2->setText(QString::fromStdString(letters.substr(0, 20000)));
  Click(form->Button5);
  EXPECT_EQ(dialogs.errors, std::vector<QString>{expected});
}

// Appending concerns the output area, where older lines stay; P, Q and R themselves are replaced
// or dropped.
TEST_F(FormTest, ReloadingAppendsAndDiscardsR) {
  const QString p1 = WriteFile("p1.txt", "3 2 ");
  const QString p2 = WriteFile("p2.txt", "5 3 1 0 ");
  Load(p1, p1);
  Click(form->Button6);
  ASSERT_NE(form->Calculator().PolyR(), nullptr);
  Load(p2, p1);
  EXPECT_EQ(form->Calculator().PolyR(), nullptr);
  Click(form->Button6);
  // The second derivative comes from the new P: 5*x^3 gives 15*x^2 and the constant 1 gives
  // nothing to print.
  EXPECT_EQ(Lines(), (QStringList{U("P = 3*x^2"), U("Q = 3*x^2"), U("Производная P'=R:"),
                                  U("R = 6*x"), U("P = 5*x^3+1"), U("Q = 3*x^2"),
                                  U("Производная P'=R:"), U("R = 15*x^2")}));
}

TEST_F(FormTest, ChangingTheLetterTakesTheFirstCharacterFromTheNextLineOn) {
  const QString p = WriteFile("p.txt", "3 2 ");
  struct LetterCase {
    const char* field;
    const char* line;
  };
  // The rows depend on their order, since the letter carries over: the empty field in the third
  // row keeps the "a" set by the second.
  const LetterCase cases[] = {{"t", "P = 3*t^2"},
                              {"abc", "P = 3*a^2"},
                              {"", "P = 3*a^2"},  // an empty field keeps the letter
                              {"ж", "P = 3*ж^2"}};
  for (const LetterCase& c : cases) {
    SCOPED_TRACE(c.field);
    const QStringList before = Lines();
    form->Edit1->setText(U(c.field));
    Click(form->Button1);
    // Changing the letter writes nothing and leaves earlier lines as they are; the new letter
    // shows at the next load.
    EXPECT_EQ(Lines(), before);
    Load(p, p);
    // The first new line is P's. value() gives an empty string when the line is missing, so the
    // check fails without an index out of range.
    EXPECT_EQ(Lines().value(before.size()), U(c.line));
  }
}

TEST_F(FormTest, RandomFileOpenedAsPAndQComparesEqual) {
  // A space and Cyrillic letters in the name take the path through its byte encoding on both
  // saving and opening.
  const QString path = dir.filePath(U("случайный файл.txt"));
  dialogs.saveAnswers.push_back(path);
  Click(form->Button3);
  EXPECT_EQ(dialogs.saveQuestions, 1);
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_FALSE(form->Calculator().Loaded());

  // A cancelled save dialog must still count as a question asked.
  dialogs.saveAnswers.push_back(std::nullopt);
  Click(form->Button3);
  EXPECT_EQ(dialogs.saveQuestions, 2);

  Load(path, path);
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(U("P = ")));
  // Skips the four characters of "P = " and "Q = ", since only the names may differ for the same
  // file.
  EXPECT_EQ(lines[0].mid(4), lines[1].mid(4));
  Click(form->Button4);
  EXPECT_EQ(dialogs.messages, std::vector<QString>{U("Многочлены P и Q равны")});
  // The comparison answers in a message box and adds nothing to the output.
  EXPECT_EQ(Lines(), lines);
}

TEST_F(FormTest, ComparisonSeesTheOrderOfTerms) {
  // x+2 and 2+x are equal as polynomials, but their term lists differ in order, so the answer is
  // "not equal".
  Load(WriteFile("p.txt", "1 1 2 0 "), WriteFile("q.txt", "2 0 1 1 "));
  Click(form->Button4);
  EXPECT_EQ(dialogs.messages, std::vector<QString>{U("Многочлены P и Q не равны")});
}

TEST_F(FormTest, ValueLineRepeatsTheFieldAsTyped) {
  // P is x and Q is 3*x^2-5*x+7, so a value taken from P by mistake would show: at 2 it would be
  // 2, not 12-10+7=9.
  Load(WriteFile("p.txt", "1 1 "), WriteFile("q.txt", "3 2 -5 1 7 0 "));
  struct ValueCase {
    const char* field;
    const char* line;  // null: the command fails with error
    const char* error;
  };
  // The field is echoed unchanged, with its leading space or its "$". That prefix marks
  // hexadecimal: $A is 10, and 300-50+7=257.
  const ValueCase cases[] = {
      {"2", "Значение многочлена Q(2)=9", nullptr},
      {" 3", "Значение многочлена Q( 3)=19", nullptr},
      {"$A", "Значение многочлена Q($A)=257", nullptr},
      {"", nullptr, "'' is not a valid integer value."},
      {"2.5", nullptr, "'2.5' is not a valid integer value."},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.field);
    const QStringList before = Lines();
    dialogs.errors.clear();
    form->Edit2->setText(U(c.field));
    Click(form->Button5);
    if (c.line != nullptr) {
      EXPECT_TRUE(dialogs.errors.empty());
      EXPECT_EQ(Lines().mid(before.size()), QStringList{U(c.line)});
    } else {
      EXPECT_EQ(dialogs.errors, std::vector<QString>{U(c.error)});
      // A failed conversion leaves no half-written line behind.
      EXPECT_EQ(Lines(), before);
    }
  }
}

TEST_F(FormTest, OperationsWriteTheirHeadingAndR) {
  Load(WriteFile("p.txt", "1 2 "), WriteFile("q.txt", "3 1 "));
  struct OperationCase {
    QPushButton* button;
    const char* heading;
    const char* line;
  };
  // The rows run in order on P = x^2 and Q = 3*x. In the difference the x^2 terms cancel, but a
  // zero term still heads the list, hence the leading "+" in "+2*x+1". The derivative appears
  // twice to show that it is taken from P and not from the R before it.
  const OperationCase cases[] = {
      {form->Button8, "P^2=R", "R = x^4"},  // R is still none here
      {form->Button9, "P(x+1)-P(x)=R", "R = +2*x+1"},
      {form->Button6, "Производная P'=R:", "R = 2*x"},
      {form->Button6, "Производная P'=R:", "R = 2*x"},
      {form->Button7, "Сумма P+Q=R", "R = x^2+3*x"},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.heading);
    const QStringList before = Lines();
    Click(c.button);
    EXPECT_EQ(Lines().mid(before.size()), (QStringList{U(c.heading), U(c.line)}));
  }
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(FormTest, LongOperationsShowTheWaitCursorWhileTheyRun) {
  Load(WriteFile("p.txt", "1 2 1 1 "), WriteFile("q.txt", "1 0 "));
  std::vector<bool> waiting;
  // The output changes while the command is still running, so this handler samples the cursor in
  // the middle of the work. It is connected after Load, whose lines are therefore not sampled.
  QObject::connect(form->Memo1, &ui::OutputView::textChanged, form.get(), [&] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    waiting.push_back(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
  });
  for (QPushButton* button : {form->Button8, form->Button9}) {
    waiting.clear();
    Click(button);
    // With no samples the loop below would pass without checking anything.
    ASSERT_FALSE(waiting.empty());
    for (const bool w : waiting) EXPECT_TRUE(w);
    // Null means the override was fully taken back; one left on the stack would keep the wait
    // cursor after the command.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
}

}  // namespace
