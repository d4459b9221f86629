// The output area on its own: appending, the user's editing through real key and mouse events,
// selection and the clipboard, and a line of a million terms that is still whole when copied.
#include "ui/output/output_view.h"
#include "output/output_view_testing.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "form_testing.h"
#include "huge_line.h"

namespace {

using Position = ui::OutputView::Position;

QString U(const char* text) { return QString::fromUtf8(text); }

using ui_testing::HugeLine;

// Types text key by key, as a keyboard with those letters would; QTest's own helper knows ASCII
// only.
void Type(QWidget* widget, const QString& text) {
  // The loop goes by UTF-16 unit, and each event carries its letter only as text under
  // Qt::Key_unknown, so the view has to take the input from the event's text and not from the key
  // code.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

QStringList LinesOf(const ui::OutputView& view) {
  QStringList lines;
  // A line is read through Line() one at a time, so an untouched view, which counts one line,
  // gives a list with one empty string.
  for (qsizetype i = 0; i < view.LineCount(); ++i) lines << view.Line(i);
  return lines;
}

// How many pixels of the view's viewport differ from its background.
int InkedPixels(ui::OutputView& view) {
  const QImage image = view.viewport()->grab().toImage();
  // Any pixel that is not exactly the Base colour counts, antialiased edges included; the callers
  // only ask whether the sum is above zero.
  const QRgb base = view.palette().color(QPalette::Base).rgb();
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) inked += image.pixel(x, y) != base ? 1 : 0;
  }
  return inked;
}

class OutputViewTest : public ui_testing::ShownOutputViewTest {};

TEST_F(OutputViewTest, AppendsWholeLinesBelowEverything) {
  // An untouched view already counts one empty line. The first append fills it instead of starting
  // below it, which is why four appends give four lines further down.
  EXPECT_EQ(view.LineCount(), 1);
  EXPECT_TRUE(view.toPlainText().isEmpty());
  view.AppendLine(U("P = 3*x^2"));
  // An empty line appended after the first text is kept as a line of its own and shows up as the
  // double line break in toPlainText().
  view.AppendLine(U(""));
  view.AppendLine("Q = ж");  // UTF-8, as the calculator writes it
  view.AppendLine(std::string("R = 1"));
  EXPECT_EQ(LinesOf(view), (QStringList{U("P = 3*x^2"), U(""), U("Q = ж"), U("R = 1")}));
  EXPECT_EQ(view.toPlainText(), U("P = 3*x^2\n\nQ = ж\nR = 1"));

  // Ten lines do not fit: the view follows the output down to its last line.
  for (int i = 0; i < 10; ++i) view.AppendLine(QString::number(i));
  // Without this check the next one could pass as 0 == 0, with nothing to scroll.
  EXPECT_GT(view.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

TEST_F(OutputViewTest, TypingEditsWhereTheCursorStands) {
  view.AppendLine(U("P = 1"));
  view.AppendLine(U("Q = 2"));
  // Column 4 is just before the "1", so the typed "7+" goes between "P = " and "1".
  view.SetCursorPosition({0, 4});
  QTest::keyClicks(&view, U("7+"));
  EXPECT_EQ(LinesOf(view), (QStringList{U("P = 7+1"), U("Q = 2")}));

  // Backspace takes the "+", Return then splits the line after the "7", and the second Backspace,
  // now at the start of "1", joins the two lines again.
  QTest::keyClick(&view, Qt::Key_Backspace);
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(LinesOf(view), (QStringList{U("P = 7"), U("1"), U("Q = 2")}));
  QTest::keyClick(&view, Qt::Key_Backspace);
  EXPECT_EQ(LinesOf(view), (QStringList{U("P = 71"), U("Q = 2")}));

  // Shift with the arrows selects; typing replaces the selection, across a line break too.
  QTest::keyClick(&view, Qt::Key_End);
  QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(view.SelectedText(), U("\nQ = 2"));
  // Shift+Left moves only the cursor end of the selection, back over the "2". That digit therefore
  // survives when "ё" replaces the break and "Q = ".
  QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(view.SelectedText(), U("\nQ = "));
  Type(&view, U("ё"));
  EXPECT_EQ(LinesOf(view), (QStringList{U("P = 71ё2")}));

  QTest::keyClick(&view, Qt::Key_Home);
  QTest::keyClick(&view, Qt::Key_Delete);
  EXPECT_EQ(LinesOf(view), (QStringList{U(" = 71ё2")}));
}

TEST_F(OutputViewTest, SelectAllCopyAndPasteGoThroughTheClipboard) {
  view.AppendLine(U("P = x"));
  view.AppendLine(U("Q = 1"));
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), U("P = x\nQ = 1"));

  // Ctrl+End also drops the selection, which the paste would otherwise replace. The first pasted
  // line then continues "Q = 1", and the pasted break starts the third line.
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(LinesOf(view), (QStringList{U("P = x"), U("Q = 1P = x"), U("Q = 1")}));

  QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), U("1"));
  EXPECT_EQ(view.Line(2), U("Q = "));
}

TEST_F(OutputViewTest, MouseClicksAndDragsLandOnTheCharacterUnderThem) {
  view.AppendLine(U("P = 3*x^2-5*x+7"));
  const qsizetype column = 6;  // before "x"
  // ColumnX() measures from the start of the line's text; adding 4 turns that into a viewport x,
  // and 1 more puts the pointer just inside the "x".
  const int x = static_cast<int>(view.ColumnX({0, column})) + 4 + 1;
  const int y = 4 + view.fontMetrics().height() / 2;
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(x, y));
  EXPECT_EQ(view.CursorPosition(), (Position{0, column}));

  const int x2 = static_cast<int>(view.ColumnX({0, 9})) + 4 + 1;
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(x, y));
  // A move has no button of its own, so the held left button is passed in the button state, which
  // makes it a drag. It extends the selection from column 6 to column 9, over "x^2".
  QMouseEvent move(QEvent::MouseMove, QPointF(x2, y), view.viewport()->mapToGlobal(QPointF(x2, y)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(x2, y));
  EXPECT_EQ(view.SelectedText(), U("x^2"));

  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(4 + 1, y));
  EXPECT_EQ(view.SelectedText(), U("P"));
}

TEST_F(OutputViewTest, WordKeysMoveAndDeleteWordByWord) {
  view.AppendLine(U("P = 3*x^2 + жи_1"));
  view.AppendLine(U("Q"));
  view.SetCursorPosition({0, 0});
  // Columns count UTF-8 bytes: "жи_1" starts at 12 and takes 2+2+1+1 bytes, so the line ends at
  // 18. A stop skips the spaces after a word or sign, as from 0 to 2 over "P ", and the last step
  // crosses to the next line.
  const std::vector<Position> forward = {{0, 2}, {0, 4},  {0, 5},  {0, 6},  {0, 7},
                                         {0, 8}, {0, 10}, {0, 12}, {0, 18}, {1, 0}};
  for (const Position& expected : forward) {
    QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(view.CursorPosition(), expected) << "forward to " << expected.column;
  }
  const std::vector<Position> backward = {{0, 18}, {0, 12}, {0, 10}, {0, 8}};
  for (const Position& expected : backward) {
    QTest::keyClick(&view, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(view.CursorPosition(), expected) << "back to " << expected.column;
  }
  // The cursor was left at 8, so the selection runs to the next forward stop, 10, and takes the
  // space with the digit.
  QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view.SelectedText(), U("2 "));

  view.SetCursorPosition({0, 18});
  QTest::keyClick(&view, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(view.Line(0), U("P = 3*x^2 + "));
  view.SetCursorPosition({0, 0});
  QTest::keyClick(&view, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(view.Line(0), U("= 3*x^2 + "));
  // Each word deletion is an undo step of its own: the first undo brings back "P ", the second
  // "жи_1".
  QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(view.Line(0), U("P = 3*x^2 + жи_1"));
}

TEST_F(OutputViewTest, SurrogatePairsMoveAsOneCharacter) {
  view.AppendLine(U("a\U0001D465b"));  // a, mathematical italic x (four bytes), b
  // The italic x fills bytes 1 to 4, so column 3 falls inside it and the cursor snaps back to 1.
  // Right then passes all four bytes to 5, and Backspace removes them together.
  view.SetCursorPosition({0, 3});
  EXPECT_EQ(view.CursorPosition(), (Position{0, 1}));  // never inside a character
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(view.CursorPosition(), (Position{0, 5}));
  QTest::keyClick(&view, Qt::Key_Backspace);
  EXPECT_EQ(view.Line(0), U("ab"));
}

TEST_F(OutputViewTest, AMillionTermLineIsDrawnCopiedAndEditedWhole) {
  const QString huge = HugeLine(1000000);
  ASSERT_GT(huge.size(), 9'000'000);
  view.AppendLine(U("heading"));
  view.AppendLine(huge);
  view.AppendLine(U("R = 1"));
  EXPECT_EQ(view.LineCount(), 3);
  EXPECT_GT(view.horizontalScrollBar()->maximum(), 1'000'000);
  EXPECT_GT(InkedPixels(view), 0);

  // Far along the line the characters are still drawn and the mouse still finds them.
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
  // With the view at its top, "heading" is the first row and the huge line the second, which the y
  // below relies on.
  view.verticalScrollBar()->setValue(0);
  EXPECT_GT(InkedPixels(view), 0);
  const int y = 4 + view.fontMetrics().lineSpacing() + view.fontMetrics().height() / 2;
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(200, y));
  const Position clicked = view.CursorPosition();
  EXPECT_EQ(clicked.line, 1);
  // The bar stands halfway, but characters differ in width, so the column is only required to be
  // past a third.
  EXPECT_GT(clicked.column, huge.size() / 3);
  // Scroll value plus 200 less 4 is the clicked x within the line. The cursor lands on a character
  // boundary, hence the tolerance of 10 pixels.
  EXPECT_NEAR(static_cast<double>(view.ColumnX(clicked)),
              view.horizontalScrollBar()->value() + 200 - 4, 10.0);

  // Typing there changes that one place only.
  QTest::keyClicks(&view, U("#"));
  QString edited = huge;
  // A byte column serves as a QString index only while the text before it is ASCII.
  edited.insert(clicked.column, QLatin1Char('#'));
  // EXPECT_TRUE on the comparison keeps a failure from printing two strings of millions of
  // characters.
  EXPECT_TRUE(view.Line(1) == edited);

  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  const QString copied = QGuiApplication::clipboard()->text();
  // "heading" and its break make 8 characters, a break and "R = 1" make 6.
  EXPECT_EQ(copied.size(), 8 + edited.size() + 6);
  EXPECT_TRUE(copied == U("heading\n") + edited + U("\nR = 1"));
}

TEST_F(OutputViewTest, EditedLongLinesMeasureAsIfFreshlyAppended) {
  // Edits re-measure a line only from the edited place on; a view given the edited text afresh
  // must agree with it at every mark and at the end of the line.
  const unsigned seed = std::random_device{}();
  // The seed changes with each run, so a failure has to report it to be repeatable.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // The pieces mix characters of one, two and four bytes, wide and narrow, so an edit shifts both
  // byte offsets and widths.
  const QString pieces[] = {U("3*x^2"), U("+"), U("ж"), U("\U0001D465"), U("W"), U("i")};
  QString text;
  for (int i = 0; i < 1500; ++i) text += pieces[random() % std::size(pieces)];
  view.AppendLine(text);
  for (int edit = 0; edit < 40; ++edit) {
    const qsizetype size = view.Line(0).size();
    // QString's size counts UTF-16 units, never more than the UTF-8 bytes, so the column stays
    // within the line.
    qsizetype column = static_cast<qsizetype>(random() % static_cast<unsigned>(size + 1));
    view.SetCursorPosition({0, column});
    // The column is read back because the view moves one that falls inside a character.
    column = view.CursorPosition().column;
    if (random() % 2 == 0) {
      view.InsertText(pieces[random() % std::size(pieces)]);
    } else {
      // Passing true keeps the anchor, selecting up to four bytes, and inserting an empty string
      // deletes them. The selection may be empty, and the measurements must agree then too.
      view.SetCursorPosition({0, column + static_cast<qsizetype>(random() % 5)}, true);
      view.InsertText(QString());
    }
    ui::OutputView fresh;
    // Widths depend on the font, so the fresh view needs the same one before the two are compared
    // for exact equality.
    fresh.setFont(view.font());
    fresh.AppendLine(view.Line(0));
    ASSERT_EQ(fresh.Line(0), view.Line(0));
    ASSERT_EQ(view.LineWidth(0), fresh.LineWidth(0)) << "after edit " << edit;
    for (qsizetype at = 0; at <= view.Line(0).size(); at += 337) {
      ASSERT_EQ(view.ColumnX({0, at}), fresh.ColumnX({0, at})) << "column " << at;
    }
  }
}

TEST_F(OutputViewTest, TabLeavesTheViewInsteadOfTypingATab) {
  QWidget window;
  auto* inside = new ui::OutputView(&window);
  auto* next = new QWidget(&window);
  // Tab only moves to a widget that accepts focus by Tab, which a plain QWidget does not by
  // default.
  next->setFocusPolicy(Qt::StrongFocus);
  window.show();
  window.activateWindow();
  // Keyboard focus needs an active window, so without one the test is skipped and not failed.
  if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "no active window on this platform";
  inside->setFocus();
  QTest::keyClick(inside, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), next);
  EXPECT_TRUE(inside->toPlainText().isEmpty());
}

}  // namespace
