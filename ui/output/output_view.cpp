/*
 * Carries out editing, cursor movement, scrolling and blinking for the view, on top of the text
 * kept in model_. The user's edits go through Edit, which changes the model and collapses the
 * selection; undo and redo take both ends from the model instead, and all three finish in Edited.
 * Moves that leave the text alone go through MoveCursor. The vertical bar counts lines and the
 * horizontal one pixels, and their values are the only record of what is on screen. Their ranges
 * must be brought up to date before a value is set, since a scroll bar cuts values to its range.
 */
#include "ui/output/output_view.h"

#include <algorithm>
#include <climits>

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QScrollBar>
#include <QStyleHints>

#include "ui/output/accessible_output.h"

namespace ui {

namespace {

// Scroll bars take int while the model counts in 64 bits. A negative difference, such as 3 lines
// less 10 visible ones, becomes 0, which leaves nothing to scroll.
int ClampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The pair must go before the lone carriage return: "a\r\nb" would otherwise end up with two line
// feeds and an empty line between.
std::string OutputView::ToUtf8(const QString& text) {
  QString plain = text;
  plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return plain.toStdString();
}

OutputView::OutputView(QWidget* parent) : QAbstractScrollArea(parent), model_(font()) {
  output::InstallAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  horizontalScrollBar()->setSingleStep(20);
  UpdateScrollBars();
}

OutputView::~OutputView() = default;

// At least 1, because VisibleLines and PositionAt divide by it.
int OutputView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

// Counts whole rows only: 100 pixels of height and 16-pixel lines give (100 - 4) / 16 = 6. The
// minimum of 1 keeps page moves moving in a tiny viewport.
int OutputView::VisibleLines() const {
  return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

QString OutputView::Line(qsizetype index) const { return FromUtf8(model_.LineBytes(index)); }

QString OutputView::toPlainText() const { return FromUtf8(model_.Text({0, 0}, model_.End())); }

QString OutputView::SelectedText() const { return FromUtf8(model_.Text(anchor_, cursor_)); }

void OutputView::AppendLine(const QString& line) { AppendLine(line.toStdString()); }

void OutputView::AppendLine(std::string_view utf8) {
  AppendLine(output::PreparedLine{output::TextLine(std::string(utf8), model_.Widths()),
                                  model_.Widths().Font()});
}

void OutputView::AppendLine(output::PreparedLine line) {
  const bool listening = output::AccessibilityListening();
  // Both are read before the append: the new text starts where the old text ended, and wasEmpty
  // decides whether a line break came with it.
  const bool wasEmpty = model_.Empty();
  const std::int64_t offset = listening ? model_.Utf16Size() : 0;
  model_.AppendLine(std::move(line));
  // A line is always appended below the cursor and the anchor, so both stay where they are.
  UpdateScrollBars();
  // The view follows the output to its last line, from that line's start.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  if (listening) {
    std::string inserted = wasEmpty ? std::string() : std::string("\n");
    inserted += model_.LineBytes(model_.LineCount() - 1);
    output::NotifyTextChanged(*this, offset, std::string(), inserted);
  }
  emit textChanged();
}

void OutputView::SetCursorPosition(Position position, bool keepAnchor) {
  MoveCursor(model_.Clamp(position), keepAnchor);
}

void OutputView::SetSelection(Position anchor, Position cursor) {
  anchor_ = model_.Clamp(anchor);
  MoveCursor(model_.Clamp(cursor), /*keepAnchor=*/true);
}

// Takes position as it is, so callers pass a place already clamped or one that came from the
// model. Only vertical moves set keepPreferredX; any other move forgets the remembered x.
void OutputView::MoveCursor(Position position, bool keepAnchor, bool keepPreferredX) {
  const bool hadSelection = HasSelection();
  const Position oldCursor = cursor_;
  const Position oldAnchor = anchor_;
  cursor_ = position;
  if (!keepAnchor) anchor_ = position;
  if (!keepPreferredX) preferredX_ = -1;
  model_.CloseStep();
  EnsureCursorVisible();
  RestartBlink();
  viewport()->update();
  if (cursor_ != oldCursor) output::NotifyCaretMoved(*this);
  // A plain move takes the anchor along and so counts as a change even with nothing selected. The
  // last test catches a selection shrinking to nothing: with the anchor at 3 and the cursor going
  // from 5 back to 3, the first two are false.
  if (anchor_ != oldAnchor || (HasSelection() && cursor_ != oldCursor) ||
      hadSelection != HasSelection()) {
    SelectionChanged();
  }
}

void OutputView::SelectionChanged() {
  output::NotifySelectionChanged(*this);
  // While the mouse drags, the selection is offered once, when the button comes up.
  if (!selecting_) OfferSelection();
}

// An empty selection leaves the primary selection as it was, so a mere click does not wipe it.
void OutputView::OfferSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection()) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

// Sorting the ends first lets a selection made from the end back to the start count too.
bool OutputView::AllSelected() const noexcept {
  return std::min(anchor_, cursor_) == Position{} && std::max(anchor_, cursor_) == model_.End();
}

void OutputView::selectAll() { SetSelection({0, 0}, model_.End()); }

void OutputView::copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void OutputView::cut() {
  if (!HasSelection()) return;
  // Copying comes first, as the deletion collapses the selection it reads.
  copy();
  deleteSelection();
}

void OutputView::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) InsertText(text);
}

void OutputView::deleteSelection() {
  if (HasSelection()) Edit(anchor_, cursor_, std::string(), false);
}

void OutputView::undo() {
  if (!model_.CanUndo()) return;
  const output::Span span = model_.Undo();
  anchor_ = span.anchor;
  cursor_ = span.cursor;
  Edited();
  if (output::AccessibilityListening()) {
    // The step just undone is now the next to redo. Its texts trade places: what it had inserted
    // is reported as removed, and the reverse.
    const output::OutputModel::Step& step = model_.LastRedoable();
    output::NotifyTextChanged(*this, model_.Utf16Offset(step.at), step.inserted, step.removed);
  }
}

void OutputView::redo() {
  if (!model_.CanRedo()) return;
  const output::Span span = model_.Redo();
  anchor_ = span.anchor;
  cursor_ = span.cursor;
  Edited();
  if (output::AccessibilityListening()) {
    const output::OutputModel::Step& step = model_.LastUndoable();
    output::NotifyTextChanged(*this, model_.Utf16Offset(step.at), step.removed, step.inserted);
  }
}

void OutputView::InsertText(const QString& text) {
  Edit(anchor_, cursor_, ToUtf8(text), /*merge=*/false);
}

void OutputView::ReplaceText(Position from, Position to, const QString& text) {
  Edit(model_.Clamp(from), model_.Clamp(to), ToUtf8(text), false);
}

// The ends may come in either order, as a selection made backwards has its anchor last. An empty
// range with no text returns early, so it emits no textChanged.
void OutputView::Edit(Position from, Position to, const std::string& text, bool merge) {
  from = model_.Clamp(from);
  to = model_.Clamp(to);
  if (from == to && text.empty()) return;
  // What assistive tools are told costs a pass over the text; nobody listening, nobody pays.
  const bool listening = output::AccessibilityListening();
  // Offset and removed text must be taken before Replace, which changes what they are read from.
  const std::int64_t offset = listening ? model_.Utf16Offset(std::min(from, to)) : 0;
  const std::string removed = listening ? model_.Text(from, to) : std::string();
  cursor_ = anchor_ = model_.Replace(from, to, text, merge);
  Edited();
  if (listening) output::NotifyTextChanged(*this, offset, removed, text);
}

// The ranges come before the scrolling: after a line is added at the end, the old maximum would
// stop the view short of the cursor.
void OutputView::Edited() {
  preferredX_ = -1;
  UpdateScrollBars();
  EnsureCursorVisible();
  RestartBlink();
  viewport()->update();
  if (HasSelection()) OfferSelection();
  emit textChanged();
}

void OutputView::UpdateScrollBars() {
  const int visible = VisibleLines();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setRange(0, ClampToInt(model_.LineCount() - visible));
  vertical->setPageStep(visible);
  vertical->setSingleStep(1);
  QScrollBar* horizontal = horizontalScrollBar();
  // A 200-pixel viewport leaves 192 for text; with a widest line of 500 the bar then runs to 500 +
  // 1 - 192 = 309.
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  // One pixel more than the widest line, for the cursor standing after its last character.
  horizontal->setRange(0, ClampToInt(model_.Widest() + 1 - room));
  horizontal->setPageStep(room);
}

void OutputView::EnsureCursorVisible() {
  QScrollBar* vertical = verticalScrollBar();
  const int visible = VisibleLines();
  if (cursor_.line < vertical->value()) {
    vertical->setValue(ClampToInt(cursor_.line));
  } else if (cursor_.line >= vertical->value() + visible) {
    vertical->setValue(ClampToInt(cursor_.line - visible + 1));
  }
  QScrollBar* horizontal = horizontalScrollBar();
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  const std::int64_t x = ColumnX(cursor_);
  if (x < horizontal->value()) {
    horizontal->setValue(ClampToInt(x - room / 4));
  } else if (x > std::int64_t{horizontal->value()} + room) {
    // Goes a quarter of the room further than needed, so that typing on does not scroll at every
    // character: x 1000 with room 400 gives 700, the cursor standing 300 pixels in.
    horizontal->setValue(ClampToInt(x - room + room / 4));
  }
}

void OutputView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void OutputView::scrollContentsBy(int, int) { viewport()->update(); }
void OutputView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void OutputView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  viewport()->update();
}

// The flash time covers one showing and one hiding, so the timer runs at half of it: 1000 ms
// toggles every 500. Below 2 the half would be 0, so the caret stays lit without a timer.
void OutputView::RestartBlink() {
  caretShown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash >= 2) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void OutputView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != blink_.timerId()) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  caretShown_ = !caretShown_;
  viewport()->update();
}

void OutputView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The model needs the new font first, since UpdateScrollBars reads the widest line from it.
    model_.SetFont(font());
    UpdateScrollBars();
    viewport()->update();
  }
}

}  // namespace ui
