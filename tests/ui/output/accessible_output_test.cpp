// The window as assistive tools find it, through QAccessible::queryAccessibleInterface offscreen:
// the fields' names, the output area as an editable text with its text around any offset (checked
// against the QString of the whole text), its caret and selection, edits through the interface,
// and the events that tell of appends and edits.
#include "ui/output/accessible_output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "form_testing.h"
#include "huge_line.h"
#include "output/output_view_testing.h"
#include "ui/output/output_view.h"

namespace {

// Decodes UTF-8 into UTF-16, and the offsets in these tests count UTF-16 units: "ж" takes one,
// U+1D465 takes two.
QString U(const char* text) { return QString::fromUtf8(text); }

// A null is reported but still returned, since ASSERT_NE cannot stand in a function that returns a
// value.
QAccessibleInterface* Of(QObject* object) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
  EXPECT_NE(face, nullptr);
  return face;
}

using AccessibleFormTest = ui_testing::FormTest;

TEST_F(AccessibleFormTest, FieldsAreNamedAndTheOutputAreaIsAnEditableText) {
  // Qt names a field after the label whose buddy it is when the field has no accessible name of
  // its own, so losing the buddy would lose the name checked next.
  EXPECT_EQ(form->Label1->buddy(), form->Edit1);
  EXPECT_EQ(Of(form->Edit1)->text(QAccessible::Name), U("Переменная"));
  EXPECT_EQ(Of(form->Edit2)->text(QAccessible::Name), U("Значение в точке"));
  EXPECT_EQ(Of(form->Edit1)->role(), QAccessible::EditableText);

  QAccessibleInterface* memo = Of(form->Memo1);
  EXPECT_EQ(memo->role(), QAccessible::EditableText);
  EXPECT_TRUE(memo->state().editable);
  EXPECT_TRUE(memo->state().multiLine);
  EXPECT_TRUE(memo->state().focusable);
  ASSERT_NE(memo->textInterface(), nullptr);
  EXPECT_NE(memo->editableTextInterface(), nullptr);

  EXPECT_EQ(memo->text(QAccessible::Name), U("Вывод"));

  // It hangs in the window's tree where the window shows it: in the client area, under the
  // window, which assistive tools see as a window named by its caption.
  QAccessibleInterface* window = Of(form.get());
  QAccessibleInterface* client = Of(form->Client);
  // Qt caches one interface per object, so comparing the pointers is enough to tell that both ways
  // lead to the same node.
  EXPECT_EQ(memo->parent(), client);
  EXPECT_GE(client->indexOfChild(memo), 0);
  EXPECT_EQ(client->parent(), window);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), U("Многочлены"));

  // The files hold coefficient and exponent pairs, so the loaded P has two terms and Q is a
  // constant. The interface was queried before the load and must still answer with the text as it
  // is now.
  Load(WriteFile("p.txt", "3 2 1 1 "), WriteFile("q.txt", "1 0 "));
  EXPECT_EQ(memo->text(QAccessible::Value), form->Memo1->toPlainText());
  // The end offset is exclusive: 0 to 4 gives the four units before the first coefficient.
  EXPECT_EQ(memo->textInterface()->text(0, 4), U("P = "));
}

class AccessibleOutputTest : public ui_testing::ShownOutputViewTest {
 protected:
  void SetUp() override {
    ShownOutputViewTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before the view is used.
    if (HasFatalFailure()) return;
    view.AppendLine(U("P = 3*x^2+ж"));
    view.AppendLine(U("Q = \U0001D465_1+1"));
    view.AppendLine(U(""));
    view.AppendLine(U("R = 7"));
    text = Of(&view)->textInterface();
    ASSERT_NE(text, nullptr);
    // A snapshot that does not follow later edits, so tests can compare against it after an undo.
    whole = view.toPlainText();
  }
  QAccessibleTextInterface* text = nullptr;
  QString whole;
};

// Tells whether the character starting at i belongs to a word: a letter, a digit or an underscore,
// so the piece from 16 to 19, U+1D465 with "_1", is one word. For a pair, i must be its high half;
// a low half alone counts as no letter, which is why callers step back from it first.
bool IsWordPart(const QString& s, qsizetype i) {
  const char32_t c = QChar::surrogateToUcs4(s.at(i), i + 1 < s.size() ? s.at(i + 1) : QChar());
  const char32_t code = s.at(i).isHighSurrogate() ? c : s.at(i).unicode();
  return code == U'_' || QChar::isLetterOrNumber(code);
}

// Works out each expected boundary from the plain string, independently of the interface, and
// compares the two at every offset, including both halves of the pair and the line feeds.
TEST_F(AccessibleOutputTest, TextAroundEveryOffsetIsTheWholeTextsPiece) {
  ASSERT_EQ(text->characterCount(), whole.size());
  EXPECT_EQ(text->text(0, text->characterCount()), whole);
  for (int offset = 0; offset < whole.size(); ++offset) {
    SCOPED_TRACE(offset);
    int start = -1;
    int end = -1;
    // A character: a surrogate pair whole.
    const QString c = text->textAtOffset(offset, QAccessible::CharBoundary, &start, &end);
    // Offset 17 is the low half of the pair, so the character must start at 16 and end at 18.
    const int pairStart = whole.at(offset).isLowSurrogate() ? offset - 1 : offset;
    EXPECT_EQ(start, pairStart);
    EXPECT_EQ(c, whole.mid(start, end - start));
    EXPECT_EQ(end - start, whole.at(pairStart).isHighSurrogate() ? 2 : 1);

    // A line, with its line feed.
    const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
    // The search starts one before the offset so that a feed belongs to the line it ends: offset
    // 11 gives line start 0, offset 12 gives 12. Offset 0 is apart because lastIndexOf takes -1 as
    // the last character of the string.
    const int lineStart =
        offset == 0 ? 0 : static_cast<int>(whole.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
    const qsizetype feed = whole.indexOf(QLatin1Char('\n'), offset);
    EXPECT_EQ(start, lineStart);
    // The last line has no feed and ends with the text.
    EXPECT_EQ(end, feed < 0 ? whole.size() : feed + 1);
    EXPECT_EQ(line, whole.mid(start, end - start));

    // A word: the longest run of word characters or of others around the offset, in its line.
    if (whole.at(offset) != QLatin1Char('\n')) {
      const QString word = text->textAtOffset(offset, QAccessible::WordBoundary, &start, &end);
      EXPECT_EQ(word, whole.mid(start, end - start));
      EXPECT_LE(start, offset);
      EXPECT_GT(end, offset);
      // Taken at the start of the pair, so its low half is judged as the same letter.
      const bool kind = IsWordPart(whole, pairStart);
      for (int i = start; i < end; ++i) {
        if (!whole.at(i).isLowSurrogate()) {
          EXPECT_EQ(IsWordPart(whole, i), kind) << i;
        }
      }
      // The run must be the longest: the character just before it, unless it is a feed, has to be
      // of the other kind. The check after the end does the same on the right.
      if (start > 0 && whole.at(start - 1) != QLatin1Char('\n')) {
        const int before = whole.at(start - 1).isLowSurrogate() ? start - 2 : start - 1;
        EXPECT_NE(IsWordPart(whole, before), kind);
      }
      if (end < whole.size() && whole.at(end) != QLatin1Char('\n')) {
        EXPECT_NE(IsWordPart(whole, end), kind);
      }
    }
  }
  int start = -1;
  int end = -1;
  EXPECT_EQ(text->textAfterOffset(2, QAccessible::LineBoundary, &start, &end),
            U("Q = \U0001D465_1+1\n"));
  EXPECT_EQ(text->textBeforeOffset(whole.indexOf(U("Q")), QAccessible::LineBoundary, &start, &end),
            U("P = 3*x^2+ж\n"));
  EXPECT_EQ(start, 0);
  // Nothing stands before the first word, so the answer is empty.
  EXPECT_EQ(text->textBeforeOffset(0, QAccessible::WordBoundary, &start, &end), QString());
  // The word at 0 is "P"; the run after it is made of non-word characters and counts as a piece
  // too.
  EXPECT_EQ(text->textAfterOffset(0, QAccessible::WordBoundary, &start, &end), U(" = "));
  EXPECT_EQ(text->textAtOffset(3, QAccessible::NoBoundary, &start, &end), whole);
}

TEST_F(AccessibleOutputTest, CaretAndSelectionAreTheViews) {
  view.SetCursorPosition({1, 4});
  EXPECT_EQ(text->cursorPosition(), whole.indexOf(U("\U0001D465")));
  text->setCursorPosition(3);
  EXPECT_EQ(view.CursorPosition(), (ui::OutputView::Position{0, 3}));
  EXPECT_EQ(text->selectionCount(), 0);

  // The end is exclusive: units 4 to 8 are selected, and the same 4 and 9 must be read back.
  text->setSelection(0, 4, 9);
  EXPECT_EQ(view.SelectedText(), U("3*x^2"));
  ASSERT_EQ(text->selectionCount(), 1);
  int start = -1;
  int end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 9);
  text->removeSelection(0);
  EXPECT_EQ(text->selectionCount(), 0);

  // Where a character is drawn, the point finds it again.
  for (const int offset : {0, 4, 12, 16}) {
    SCOPED_TRACE(offset);
    const QRect rect = text->characterRect(offset);
    EXPECT_FALSE(rect.isEmpty());
    // A quarter of the width left of the centre keeps the point in the character's left half,
    // where the nearest gap between characters is also the one before it.
    EXPECT_EQ(text->offsetAtPoint(rect.center() - QPoint(rect.width() / 4, 0)), offset);
  }
}

// Each of the three calls has to be an undo step of its own, so three undos bring back the
// snapshot exactly.
TEST_F(AccessibleOutputTest, EditsThroughTheInterfaceAreTheUsersOwn) {
  QAccessibleEditableTextInterface* edit = Of(&view)->editableTextInterface();
  ASSERT_NE(edit, nullptr);
  edit->insertText(4, U("ж"));
  EXPECT_EQ(view.Line(0), U("P = ж3*x^2+ж"));
  edit->replaceText(0, 1, U("S"));
  // The insertion made the text 30 units long while the snapshot still has 29, so the range 29 to
  // 30 is the final "7".
  edit->deleteText(static_cast<int>(whole.size()), static_cast<int>(whole.size() + 1));
  EXPECT_EQ(view.toPlainText(), U("S = ж3*x^2+ж\nQ = \U0001D465_1+1\n\nR = "));
  view.undo();
  view.undo();
  view.undo();
  EXPECT_EQ(view.toPlainText(), whole);
}

TEST_F(AccessibleOutputTest, AHugeLineIsServedPieceByPiece) {
  const QString huge = ui_testing::HugeLine(1'000'000);
  view.AppendLine(huge);
  // One more than the old length, for the feed that joins the new line to the text: the huge line
  // starts at 30.
  const int start = static_cast<int>(whole.size()) + 1;
  ASSERT_EQ(text->characterCount(), start + huge.size());
  const int middle = start + static_cast<int>(huge.size() / 2);
  int from = -1;
  int to = -1;
  const QString word = text->textAtOffset(middle, QAccessible::WordBoundary, &from, &to);
  // A short word from the middle shows that the piece ends at the word's own bounds, however long
  // the line is.
  EXPECT_LT(word.size(), 10);
  EXPECT_EQ(word, huge.mid(from - start, to - from));
  EXPECT_EQ(text->text(middle, middle + 20), huge.mid(middle - start, 20));
  // The value stops at a bound; the text interface has all of it.
  EXPECT_LT(Of(&view)->text(QAccessible::Value).size(), huge.size());
}

// What one event told; fields its type does not carry keep these defaults. A null QString equals
// an empty one, so the comparisons with "" below hold.
struct SeenEvent {
  QAccessible::Event type = QAccessible::InvalidEvent;
  int position = -1;
  QString removed;
  QString inserted;
};
// Record is given nothing but the event, so it finds the current recorder's list through this
// pointer, which is null while no recorder lives.
std::vector<SeenEvent>* seenEvents = nullptr;

// Copies out of the event what the tests compare. The type decides the cast; other types, such as
// a selection change, are kept with their type alone.
void Record(QAccessibleEvent* event) {
  SeenEvent seen;
  seen.type = event->type();
  switch (event->type()) {
    case QAccessible::TextInserted: {
      auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
      seen.position = e->changePosition();
      seen.inserted = e->textInserted();
      break;
    }
    case QAccessible::TextRemoved: {
      auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
      seen.position = e->changePosition();
      seen.removed = e->textRemoved();
      break;
    }
    case QAccessible::TextUpdated: {
      auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
      seen.position = e->changePosition();
      seen.removed = e->textRemoved();
      seen.inserted = e->textInserted();
      break;
    }
    case QAccessible::TextCaretMoved:
      seen.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
      break;
    default:
      break;
  }
  if (seenEvents != nullptr) seenEvents->push_back(seen);
}

// Collects the output area's events for the length of a scope.
class EventRecorder {
 public:
  // The list is set before the sink, and the destructor clears them in the opposite order, so
  // Record is not installed without a list. One recorder at a time: a second would take over both.
  EventRecorder() {
    seenEvents = &events;
    ui::output::SetAccessibilityEventSink(&Record);
  }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;
  ~EventRecorder() {
    ui::output::SetAccessibilityEventSink(nullptr);
    seenEvents = nullptr;
  }
  // The text events only.
  std::vector<SeenEvent> TextEvents() const {
    std::vector<SeenEvent> text;
    for (const SeenEvent& e : events) {
      if (e.type == QAccessible::TextInserted || e.type == QAccessible::TextRemoved ||
          e.type == QAccessible::TextUpdated) {
        text.push_back(e);
      }
    }
    return text;
  }
  std::vector<SeenEvent> events;
};

// The recorder is made after the view is shown, so it starts with the first append, and it is
// destroyed before the view, so the view's end is not recorded.
TEST(AccessibleEventsTest, AppendsAndEditsTellWhatChangedWhere) {
  ui::OutputView view;
  view.show();
  const EventRecorder recorder;
  view.AppendLine(U("P = x"));
  view.AppendLine(U("Q = ж"));
  // The end of the first line, offset 5, just before the feed.
  view.SetCursorPosition({0, 5});
  QTest::keyClicks(&view, U("Z"));
  QTest::keyClick(&view, Qt::Key_Backspace);
  // Typing over a selection is to be told as one update, not as a removal and an insertion, and
  // undoing it as the reverse update.
  view.SetSelection({1, 0}, {1, 1});
  view.InsertText(U("R"));
  view.undo();

  struct Expected {
    QAccessible::Event type;
    int position;
    const char* removed;
    const char* inserted;
  };
  // An append to a text that is not empty brings its feed with it, so the second one is inserted
  // at 5, not 6. "Q" then stands at 6, after the five units of the first line and the feed.
  const Expected expected[] = {
      {QAccessible::TextInserted, 0, "", "P = x"}, {QAccessible::TextInserted, 5, "", "\nQ = ж"},
      {QAccessible::TextInserted, 5, "", "Z"},     {QAccessible::TextRemoved, 5, "Z", ""},
      {QAccessible::TextUpdated, 6, "Q", "R"},     {QAccessible::TextUpdated, 6, "R", "Q"},
  };
  const std::vector<SeenEvent> seen = recorder.TextEvents();
  // Fatal, because the loop indexes both lists by the same i; it also rules out extra text events.
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].type, expected[i].type);
    EXPECT_EQ(seen[i].position, expected[i].position);
    EXPECT_EQ(seen[i].removed, U(expected[i].removed));
    EXPECT_EQ(seen[i].inserted, U(expected[i].inserted));
  }
  // The caret's moves and the selection's changes are told too.
  bool caret = false;
  bool selection = false;
  for (const SeenEvent& e : recorder.events) {
    caret = caret || (e.type == QAccessible::TextCaretMoved && e.position == 5);
    selection = selection || e.type == QAccessible::TextSelectionChanged;
  }
  EXPECT_TRUE(caret);
  EXPECT_TRUE(selection);
}

}  // namespace
