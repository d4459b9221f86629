#include "ui/output/output_view.h"

#include <algorithm>
#include <climits>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include "ui/output/accessible_output.h"
#include "ui/output/context_menu.h"

namespace ui {

namespace {

// Room between the frame and the text, as a plain text box leaves it.
constexpr int kMargin = 4;

int ClampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
  QString plain = text;
  plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return plain.toStdString();
}

}  // namespace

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

int OutputView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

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

QRect OutputView::CharacterRect(Position position) const {
  const std::int64_t x = ColumnX(position) - horizontalScrollBar()->value() + kMargin;
  const std::int64_t row = position.line - verticalScrollBar()->value();
  const int width = position.column < model_.Line(position.line).Size()
                        ? static_cast<int>(model_.XAt(model_.Forward(position)) - ColumnX(position))
                        : 1;
  return QRect(
      static_cast<int>(std::clamp<std::int64_t>(x, INT_MIN / 2, INT_MAX / 2)),
      kMargin + static_cast<int>(std::clamp<std::int64_t>(row, -1, INT_MAX / 64)) * LineHeight(),
      std::max(1, width), LineHeight());
}

OutputView::Position OutputView::PositionAt(const QPoint& point) const {
  const std::int64_t line =
      std::clamp<std::int64_t>(verticalScrollBar()->value() + (point.y() - kMargin) / LineHeight() -
                                   (point.y() < kMargin ? 1 : 0),
                               0, model_.LineCount() - 1);
  const output::TextLine& text = model_.Line(line);
  const std::int64_t x = std::int64_t{horizontalScrollBar()->value()} + point.x() - kMargin;
  if (x <= 0) return {line, 0};
  std::int64_t column = model_.ColumnAtX(line, x);
  // A click past the middle of a character puts the cursor after it.
  if (column < text.Size()) {
    const std::int64_t left = model_.XAt({line, column});
    const std::int64_t next = text.Next(column);
    if (x - left > (model_.XAt({line, next}) - left) / 2) column = next;
  }
  return {line, column};
}

void OutputView::SetCursorPosition(Position position, bool keepAnchor) {
  MoveCursor(model_.Clamp(position), keepAnchor);
}

void OutputView::SetSelection(Position anchor, Position cursor) {
  anchor_ = model_.Clamp(anchor);
  MoveCursor(model_.Clamp(cursor), /*keepAnchor=*/true);
}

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

void OutputView::OfferSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection()) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

bool OutputView::AllSelected() const noexcept {
  return std::min(anchor_, cursor_) == Position{} && std::max(anchor_, cursor_) == model_.End();
}

void OutputView::selectAll() { SetSelection({0, 0}, model_.End()); }

void OutputView::copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void OutputView::cut() {
  if (!HasSelection()) return;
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

void OutputView::Edit(Position from, Position to, const std::string& text, bool merge) {
  from = model_.Clamp(from);
  to = model_.Clamp(to);
  if (from == to && text.empty()) return;
  // What assistive tools are told costs a pass over the text; nobody listening, nobody pays.
  const bool listening = output::AccessibilityListening();
  const std::int64_t offset = listening ? model_.Utf16Offset(std::min(from, to)) : 0;
  const std::string removed = listening ? model_.Text(from, to) : std::string();
  cursor_ = anchor_ = model_.Replace(from, to, text, merge);
  Edited();
  if (listening) output::NotifyTextChanged(*this, offset, removed, text);
}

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
    horizontal->setValue(ClampToInt(x - room + room / 4));
  }
}

void OutputView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPalette& colours = palette();
  painter.fillRect(event->rect(), colours.base());
  painter.setFont(font());
  const int lineHeight = LineHeight();
  const int ascent = fontMetrics().ascent();
  const int width = viewport()->width();
  const std::int64_t left = std::int64_t{horizontalScrollBar()->value()} - kMargin;
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);
  const int lineBreakWidth = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));

  int y = kMargin;
  for (std::int64_t index = verticalScrollBar()->value();
       index < model_.LineCount() && y < viewport()->height(); ++index, y += lineHeight) {
    const output::TextLine& line = model_.Line(index);
    if (HasSelection() && from.line <= index && index <= to.line) {
      const std::int64_t start = index == from.line ? ColumnX(from) : 0;
      const std::int64_t end =
          index == to.line ? ColumnX(to) : line.Width() + lineBreakWidth;  // the line break too
      const std::int64_t x0 = std::max<std::int64_t>(start - left, 0);
      const std::int64_t x1 = std::min<std::int64_t>(end - left, width);
      if (x1 > x0) {
        painter.fillRect(QRect(static_cast<int>(x0), y, static_cast<int>(x1 - x0), lineHeight),
                         colours.highlight());
      }
    }
    // Each character is drawn where the measurements put it, so what is painted, what is hit by
    // the mouse and what is selected agree to the pixel however long the line is.
    std::int64_t column = model_.ColumnAtX(index, std::max<std::int64_t>(left, 0));
    std::int64_t x = ColumnX({index, column});
    const output::CharWidths& widths = model_.Widths();
    while (column < line.Size() && x - left < width) {
      int length = 1;
      const char32_t c = line.CharAt(column, &length);
      const bool selected =
          HasSelection() && from <= Position{index, column} && Position{index, column} < to;
      painter.setPen(selected ? colours.color(QPalette::HighlightedText)
                              : colours.color(QPalette::Text));
      painter.drawText(QPoint(static_cast<int>(x - left), y + ascent), QString::fromUcs4(&c, 1));
      x += widths.Advance(c);
      column += length;
    }
  }

  if (hasFocus() && caretShown_) {
    const std::int64_t x = ColumnX(cursor_) - left;
    const std::int64_t row = cursor_.line - verticalScrollBar()->value();
    if (x >= 0 && x < width && row >= 0) {
      painter.fillRect(
          QRect(static_cast<int>(x), kMargin + static_cast<int>(row) * lineHeight, 1, lineHeight),
          colours.color(QPalette::Text));
    }
  }
}

void OutputView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void OutputView::scrollContentsBy(int, int) { viewport()->update(); }

namespace {

bool IsRedo(const QKeyEvent* event) {
  const QKeyCombination key = event->keyCombination();
  return event->matches(QKeySequence::Redo) ||
         key == QKeyCombination(Qt::ControlModifier, Qt::Key_Y) ||
         key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
}

bool IsPrintable(const QKeyEvent* event) {
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).category() != QChar::Other_Control &&
         !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

}  // namespace

bool OutputView::event(QEvent* event) {
  // The editing keys belong to the box while it has the focus, before any shortcut of the window.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Undo) || IsRedo(key) || key->matches(QKeySequence::Copy) ||
        key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste) ||
        key->matches(QKeySequence::SelectAll) || IsPrintable(key)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void OutputView::keyPressEvent(QKeyEvent* event) {
  const auto lineEnd = [this](std::int64_t line) { return model_.Line(line).Size(); };
  const auto verticalMove = [this](std::int64_t lines, bool keepAnchor) {
    if (preferredX_ < 0) preferredX_ = ColumnX(cursor_);
    const std::int64_t line =
        std::clamp<std::int64_t>(cursor_.line + lines, 0, model_.LineCount() - 1);
    const output::TextLine& text = model_.Line(line);
    std::int64_t column = model_.ColumnAtX(line, preferredX_);
    if (column < text.Size()) {
      const std::int64_t left = ColumnX({line, column});
      const std::int64_t next = text.Next(column);
      if (preferredX_ - left > (ColumnX({line, next}) - left) / 2) column = next;
    }
    MoveCursor({line, column}, keepAnchor, /*keepPreferredX=*/true);
  };
  const auto matches = [event](QKeySequence::StandardKey move, QKeySequence::StandardKey select) {
    return event->matches(move) || event->matches(select);
  };

  if (event->matches(QKeySequence::Undo)) {
    undo();
  } else if (IsRedo(event)) {
    redo();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::Cut)) {
    cut();
  } else if (event->matches(QKeySequence::Paste)) {
    paste();
  } else if (matches(QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord)) {
    MoveCursor(model_.WordForward(cursor_), event->matches(QKeySequence::SelectNextWord));
  } else if (matches(QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord)) {
    MoveCursor(model_.WordBackward(cursor_), event->matches(QKeySequence::SelectPreviousWord));
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    Edit(HasSelection() ? anchor_ : model_.WordBackward(cursor_), cursor_, std::string(), false);
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    Edit(HasSelection() ? anchor_ : model_.WordForward(cursor_), cursor_, std::string(), false);
  } else if (matches(QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar)) {
    MoveCursor(model_.Forward(cursor_), event->matches(QKeySequence::SelectNextChar));
  } else if (matches(QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar)) {
    MoveCursor(model_.Backward(cursor_), event->matches(QKeySequence::SelectPreviousChar));
  } else if (matches(QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine)) {
    verticalMove(1, event->matches(QKeySequence::SelectNextLine));
  } else if (matches(QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine)) {
    verticalMove(-1, event->matches(QKeySequence::SelectPreviousLine));
  } else if (matches(QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage)) {
    verticalMove(VisibleLines(), event->matches(QKeySequence::SelectNextPage));
  } else if (matches(QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage)) {
    verticalMove(-VisibleLines(), event->matches(QKeySequence::SelectPreviousPage));
  } else if (matches(QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine)) {
    MoveCursor({cursor_.line, 0}, event->matches(QKeySequence::SelectStartOfLine));
  } else if (matches(QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine)) {
    MoveCursor({cursor_.line, lineEnd(cursor_.line)},
               event->matches(QKeySequence::SelectEndOfLine));
  } else if (matches(QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument)) {
    MoveCursor({0, 0}, event->matches(QKeySequence::SelectStartOfDocument));
  } else if (matches(QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument)) {
    MoveCursor(model_.End(), event->matches(QKeySequence::SelectEndOfDocument));
  } else if (event->key() == Qt::Key_Backspace) {
    Edit(HasSelection() ? anchor_ : model_.Backward(cursor_), cursor_, std::string(), false);
  } else if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Delete) {
    Edit(HasSelection() ? anchor_ : model_.Forward(cursor_), cursor_, std::string(), false);
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Edit(anchor_, cursor_, "\n", false);
  } else if (IsPrintable(event)) {
    // Typed characters in a row undo together, as in the desktop's edit boxes.
    Edit(anchor_, cursor_, ToUtf8(event->text()), /*merge=*/!HasSelection());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

void OutputView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    // The primary selection goes where the middle button points, as elsewhere on such desktops.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    MoveCursor(PositionAt(event->position().toPoint()), false);
    if (!text.isEmpty()) InsertText(text);
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  selecting_ = true;
  MoveCursor(PositionAt(event->position().toPoint()),
             (event->modifiers() & Qt::ShiftModifier) != 0);
}

void OutputView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    MoveCursor(PositionAt(event->position().toPoint()), /*keepAnchor=*/true);
  }
}

void OutputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    return;  // its press pasted already
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  OfferSelection();
}

void OutputView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = PositionAt(event->position().toPoint());
  const output::TextLine& line = model_.Line(at.line);
  std::int64_t from = at.column;
  std::int64_t to = at.column;
  while (from > 0 && output::IsWordPart(line.CharAt(line.Previous(from))))
    from = line.Previous(from);
  while (to < line.Size() && output::IsWordPart(line.CharAt(to))) to = line.Next(to);
  SetSelection({at.line, from}, {at.line, to});
}

void OutputView::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu = CreateContextMenu();
  menu->exec(event->globalPos());
}

std::unique_ptr<QMenu> OutputView::CreateContextMenu() {
  output::EditActions can;
  can.undo = model_.CanUndo();
  can.redo = model_.CanRedo();
  can.cut = can.copy = can.remove = HasSelection();
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  can.paste = pasted != nullptr && pasted->hasText() && !pasted->text().isEmpty();
  can.selectAll = !model_.Empty() && !AllSelected();
  std::unique_ptr<QMenu> menu = output::MakeEditMenu(this, can);
  QObject::connect(menu->actions().at(output::kUndoEntry), &QAction::triggered, this,
                   &OutputView::undo);
  QObject::connect(menu->actions().at(output::kRedoEntry), &QAction::triggered, this,
                   &OutputView::redo);
  QObject::connect(menu->actions().at(output::kCutEntry), &QAction::triggered, this,
                   &OutputView::cut);
  QObject::connect(menu->actions().at(output::kCopyEntry), &QAction::triggered, this,
                   &OutputView::copy);
  QObject::connect(menu->actions().at(output::kPasteEntry), &QAction::triggered, this,
                   &OutputView::paste);
  QObject::connect(menu->actions().at(output::kDeleteEntry), &QAction::triggered, this,
                   &OutputView::deleteSelection);
  QObject::connect(menu->actions().at(output::kSelectAllEntry), &QAction::triggered, this,
                   &OutputView::selectAll);
  output::AddOwnActions(*menu, *this);
  return menu;
}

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
    model_.SetFont(font());
    UpdateScrollBars();
    viewport()->update();
  }
}

void OutputView::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty()) InsertText(event->commitString());
  event->accept();
}

QVariant OutputView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle: {
      QRect rect = CharacterRect(cursor_);
      rect.setWidth(1);
      return rect;
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace ui
