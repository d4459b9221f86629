/*
 * Answers an assistive tool's questions about the output view and turns the view's changes into
 * accessibility events. Offsets from the tool pass through At to become model places, and places
 * go back through Offset, so answers come from the model as it is at the call and no text is
 * cached. The calls for text before, at and after an offset share Segment, which finds a piece,
 * and Piece, which hands out its bounds and text. The Notify functions build events on the stack
 * and pass them to Send.
 */
#include "ui/output/accessible_output.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <utility>

#include <QAccessibleWidget>
#include <QScrollBar>

#include "ui/output/output_view.h"

namespace ui::output {

namespace {

// The whole text as the value is given only up to this size; the text interface serves the rest
// piece by piece.
constexpr std::int64_t kValueLimit = 1 << 20;

// Qt's accessibility interfaces count in int while the model counts in 64 bits. Pinning keeps a
// large offset from wrapping to a negative one: 3,000,000,000 becomes 2,147,483,647.
int ToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class AccessibleOutput : public QAccessibleWidget,
                         public QAccessibleTextInterface,
                         public QAccessibleEditableTextInterface {
 public:
  explicit AccessibleOutput(OutputView* view)
      : QAccessibleWidget(view, QAccessible::EditableText) {}

  // The result travels as void*, and each base class sits at its own address inside the object, so
  // the cast to the exact interface must come first. Returning plain this would make the caller
  // use the wrong virtual table.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) {
      return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) {
      return text(0, ToInt(std::min<std::int64_t>(Model().Utf16Size(), kValueLimit)));
    }
    return QAccessibleWidget::text(kind);
  }

  // The text interface.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    // Both results are zero by now, so an unknown index or a missing selection reads as an empty
    // range.
    if (index != 0 || !View()->HasSelection()) return;
    const Position anchor = View()->AnchorPosition();
    const Position cursor = View()->CursorPosition();
    *start = Offset(std::min(anchor, cursor));
    *end = Offset(std::max(anchor, cursor));
  }
  int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
  // The view has at most one selection, so adding one replaces it.
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) View()->SetCursorPosition(View()->CursorPosition());
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) View()->SetSelection(At(start), At(end));
  }
  int cursorPosition() const override { return Offset(View()->CursorPosition()); }
  void setCursorPosition(int position) override { View()->SetCursorPosition(At(position)); }
  QString text(int start, int end) const override {
    // Without this test a reversed range would still give text, since the model's Text swaps its
    // ends.
    if (end <= start) return QString();
    return FromUtf8(Model().Text(At(start), At(end)));
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                           int* end) const override {
    // The piece before is the one holding the unit just ahead of this piece's start. In "ab cd",
    // offset 4 lies in the word {3, 5}, so offset 2 is looked up and gives the space, {2, 3}.
    const auto [from, to] = Segment(offset, boundary);
    if (from <= 0) {
      *start = *end = from;
      return QString();
    }
    return Piece(Segment(from - 1, boundary), start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                          int* end) const override {
    const auto [from, to] = Segment(offset, boundary);
    // Spans exclude their end, so to is already the first offset of the next piece unless the text
    // ends there.
    if (to >= characterCount()) {
      *start = *end = to;
      return QString();
    }
    return Piece(Segment(to, boundary), start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                       int* end) const override {
    return Piece(Segment(offset, boundary), start, end);
  }
  int characterCount() const override { return ToInt(Model().Utf16Size()); }
  QRect characterRect(int offset) const override {
    // The view answers in viewport coordinates and the tool expects screen coordinates; only the
    // corner needs mapping, as the size stays the same.
    const QRect rect = View()->CharacterRect(At(offset));
    return QRect(View()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = View()->viewport()->mapFromGlobal(point);
    // Tested before the lookup, so a point outside the viewport gets -1, meaning no character,
    // rather than some nearby place.
    if (!View()->viewport()->rect().contains(local)) return -1;
    return Offset(View()->PositionAt(local));
  }
  void scrollToSubstring(int start, int) override { View()->SetCursorPosition(At(start)); }
  // Reports one run without attributes over the whole text, so a tool stepping from run to run
  // ends after the first.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return QString();
  }

  // The editable text interface: edits as the user's own, undone the same way.
  void deleteText(int start, int end) override { View()->ReplaceText(At(start), At(end), {}); }
  void insertText(int offset, const QString& text) override {
    View()->ReplaceText(At(offset), At(offset), text);
  }
  void replaceText(int start, int end, const QString& text) override {
    View()->ReplaceText(At(start), At(end), text);
  }

 private:
  OutputView* View() const { return static_cast<OutputView*>(widget()); }
  const OutputModel& Model() const { return View()->Model(); }
  // The model pins offsets outside the text to its start or end, so an offset the tool kept from
  // before a deletion still gives a valid place.
  Position At(int offset) const { return Model().PositionAtUtf16(offset); }
  int Offset(Position position) const { return ToInt(Model().Utf16Offset(position)); }

  QString Piece(std::pair<int, int> span, int* start, int* end) const {
    *start = span.first;
    *end = span.second;
    return text(span.first, span.second);
  }

  // The piece of the given kind around offset, as UTF-16 offsets: a character, a run of word
  // characters or of others, or a line (with its line feed). Only that piece is looked at.
  std::pair<int, int> Segment(int offset, QAccessible::TextBoundaryType boundary) const {
    const int count = characterCount();
    if (boundary == QAccessible::NoBoundary) return {0, count};
    // Clamped here as well as in At, because the line-end cases below return offset itself.
    offset = std::clamp(offset, 0, count);
    const Position at = At(offset);
    const TextLine& line = Model().Line(at.line);
    const std::int64_t lineStart = Model().Utf16Offset({at.line, 0});
    const bool lastLine = at.line + 1 == Model().LineCount();
    if (boundary == QAccessible::CharBoundary) {
      // At the end of a line the character is its line feed, which has no column of its own. In
      // "ab\ncd" offset 2 gives {2, 3}, while offset 5, with no line feed after it, gives the
      // empty {5, 5}.
      if (at.column >= line.Size()) return {offset, lastLine ? offset : offset + 1};
      // The end comes from the model's next place, not from offset + 1, because a character may
      // take two UTF-16 units.
      return {Offset(at), Offset(Model().Forward(at))};
    }
    if (boundary == QAccessible::WordBoundary) {
      if (at.column >= line.Size()) return {offset, lastLine ? offset : offset + 1};
      const bool word = IsWordPart(line.CharAt(at.column));
      std::int64_t from = at.column;
      std::int64_t to = line.Next(at.column);
      // Both ends grow from the character at offset while its kind stays the same, and stop at the
      // line's ends. Spaces and punctuation are one kind: in "ab, cd" offset 2 gives {2, 4}, the
      // comma with the space.
      while (from > 0 && IsWordPart(line.CharAt(line.Previous(from))) == word) {
        from = line.Previous(from);
      }
      while (to < line.Size() && IsWordPart(line.CharAt(to)) == word) to = line.Next(to);
      return {Offset({at.line, from}), Offset({at.line, to})};
    }
    // Sentences and paragraphs are lines here: the output has one statement per line.
    return {ToInt(lineStart), ToInt(lineStart + line.Utf16Size() + (lastLine ? 0 : 1))};
  }
};

// Null tells Qt that this factory does not serve the class, so it can look further. A created
// interface passes to Qt, which keeps and deletes it.
QAccessibleInterface* MakeInterface(const QString& className, QObject* object) {
  if (className == QLatin1String(OutputView::staticMetaObject.className())) {
    if (auto* view = qobject_cast<OutputView*>(object)) return new AccessibleOutput(view);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  // A local static is initialized once even when threads arrive together, which keeps the factory
  // from being registered twice.
  static const bool installed = [] {
    QAccessible::installFactory(&MakeInterface);
    return true;
  }();
  (void)installed;
}

namespace {

std::atomic<AccessibilityEventSink> eventSink{nullptr};

void Send(QAccessibleEvent& event) {
  // Loaded once into a local, so the null test and the call see the same sink even if it is
  // changed in between. The event lives on the caller's stack, so a sink must not keep the
  // pointer.
  if (const AccessibilityEventSink sink = eventSink.load()) sink(&event);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

void SetAccessibilityEventSink(AccessibilityEventSink sink) { eventSink.store(sink); }

bool AccessibilityListening() { return eventSink.load() != nullptr || QAccessible::isActive(); }

// Does not ask AccessibilityListening itself; a caller that wants to spare the conversions to
// UTF-16 asks first. offset must already be in UTF-16 units.
void NotifyTextChanged(OutputView& view, std::int64_t offset, std::string_view removed,
                       std::string_view inserted) {
  const int at = ToInt(offset);
  if (removed.empty()) {
    QAccessibleTextInsertEvent event(&view, at, FromUtf8(inserted));
    Send(event);
  } else if (inserted.empty()) {
    QAccessibleTextRemoveEvent event(&view, at, FromUtf8(removed));
    Send(event);
  } else {
    QAccessibleTextUpdateEvent event(&view, at, FromUtf8(removed), FromUtf8(inserted));
    Send(event);
  }
}

void NotifyCaretMoved(OutputView& view) {
  // Asked first because finding the offset walks the lines above the caret.
  if (!AccessibilityListening()) return;
  QAccessibleTextCursorEvent event(&view, ToInt(view.Model().Utf16Offset(view.CursorPosition())));
  Send(event);
}

void NotifySelectionChanged(OutputView& view) {
  if (!AccessibilityListening()) return;
  const Position anchor = view.AnchorPosition();
  const Position cursor = view.CursorPosition();
  // The ends go out in text order, so a selection made upwards is reported like one made
  // downwards.
  QAccessibleTextSelectionEvent event(&view,
                                      ToInt(view.Model().Utf16Offset(std::min(anchor, cursor))),
                                      ToInt(view.Model().Utf16Offset(std::max(anchor, cursor))));
  Send(event);
}

}  // namespace ui::output
