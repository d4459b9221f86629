/*
 * Shows lines of text in a scroll area and lets the user select and edit them, with x positions
 * held in 64 bits and cut down to int only for scroll bars and painting. Each line keeps its text,
 * its width and a mark of the x at every kMarkStep columns, so a change of text must be followed
 * by Measure before x or column is asked for. Keys, mouse and input methods end in MoveCursor or
 * in an edit; edits finish in TextEdited, which renews the widest line, then the scroll ranges,
 * then the view.
 */
#include "ui/output_view.h"

#include <algorithm>
#include <climits>

#include <QClipboard>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

namespace ui {

namespace {

// Room between the frame and the text, as a plain text box leaves it.
constexpr int kMargin = 4;

// Scroll bars take int while line counts and widths are 64-bit. A negative value, as when all
// lines fit, becomes 0, and 3,000,000,000 becomes INT_MAX rather than wrapping to a negative
// number.
int Clamp(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

// Looks at one UTF-16 unit, so half of a surrogate pair is not a word part. A word therefore ends
// beside a pair and never inside one.
bool IsWordPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

}  // namespace

// Starts with one empty line, since the cursor code indexes lines_ without asking whether there is
// one. Measuring it gives it the mark for column 0, which ColumnX and ColumnAt read even in empty
// text.
OutputView::OutputView(QWidget* parent) : QAbstractScrollArea(parent), lines_(1) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  horizontalScrollBar()->setSingleStep(20);
  Measure(lines_.front());
  UpdateScrollBars();
}

// At least 1, because VisibleLines and PositionAt divide by it and the row loop in paintEvent
// advances by it.
int OutputView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

// Counts whole rows only, and at least one, so a page move still moves when the viewport is
// shorter than a line.
int OutputView::VisibleLines() const {
  return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

// Gives the width of one UTF-16 unit so that sums over columns come out right: the first half of a
// surrogate pair carries the width of the whole character and the second half adds 0. Other units
// are measured alone, without regard to their neighbours.
int OutputView::Advance(const QString& text, qsizetype column) const {
  const QChar c = text.at(column);
  if (c.isHighSurrogate() && column + 1 < text.size() && text.at(column + 1).isLowSurrogate()) {
    return fontMetrics().horizontalAdvance(text.mid(column, 2));
  }
  if (c.isLowSurrogate() && column > 0 && text.at(column - 1).isHighSurrogate()) return 0;
  // One slot for each UTF-16 unit, made on first use; -1 means not yet measured. RemeasureAll
  // empties the table when the font changes, and the next call builds it again.
  if (advances_.empty()) advances_.assign(0x10000, -1);
  int& advance = advances_[c.unicode()];
  if (advance < 0) advance = fontMetrics().horizontalAdvance(c);
  return advance;
}

// Rebuilds marks and width from the last mark that an edit at from cannot have changed. Afterwards
// marks[i] is the x of column i * kMarkStep and there are size / kMarkStep + 1 of them. With a
// step of 4, an edit at column 9 keeps marks 0 and 1 and measures again from column 8; an edit at
// column 8 goes back to column 4.
void OutputView::Measure(TextLine& line, qsizetype from) const {
  // Everything before the mark at or below from (less one: a character's width may depend on the
  // one after it, the two halves of a surrogate pair) is unchanged, and so are the marks there.
  const qsizetype keep = line.marks.empty()
                             ? 0
                             : std::min<qsizetype>(std::max<qsizetype>(from - 1, 0) / kMarkStep,
                                                   static_cast<qsizetype>(line.marks.size()) - 1);
  // Read before the resize below, which drops this mark too; the loop's first pass, or the push
  // after it, puts it back.
  std::int64_t x = line.marks.empty() ? 0 : line.marks[static_cast<std::size_t>(keep)];
  line.marks.resize(static_cast<std::size_t>(keep));
  const qsizetype size = line.text.size();
  line.marks.reserve(static_cast<std::size_t>(size / kMarkStep + 1));
  qsizetype column = keep * kMarkStep;
  for (; column < size; ++column) {
    if (column % kMarkStep == 0) line.marks.push_back(x);
    x += Advance(line.text, column);
  }
  // A text whose length is a multiple of the step needs a mark at its very end. With a step of 4
  // and 8 characters, ColumnX for column 8 reads marks[2], which the loop does not reach.
  if (column % kMarkStep == 0) line.marks.push_back(x);
  line.width = x;
}

void OutputView::RemeasureAll() {
  // Must go before any line is measured, or Advance would hand out widths of the former font.
  advances_.clear();
  for (TextLine& line : lines_) {
    line.marks.clear();
    Measure(line);
  }
  UpdateWidest();
  UpdateScrollBars();
  viewport()->update();
}

// Looks through the widths of all lines, since an edit may have shortened or removed the widest
// one. It reads only stored widths and measures nothing.
void OutputView::UpdateWidest() {
  widest_ = 0;
  for (const TextLine& line : lines_) widest_ = std::max(widest_, line.width);
}

// Starts from the mark at or before the column and adds fewer than kMarkStep advances, however
// long the line. The position must lie in the text, its end included, and the line must have been
// measured since its last change.
std::int64_t OutputView::ColumnX(Position position) const {
  const TextLine& line = lines_[static_cast<std::size_t>(position.line)];
  const qsizetype mark = position.column / kMarkStep;
  std::int64_t x = line.marks[static_cast<std::size_t>(mark)];
  for (qsizetype column = mark * kMarkStep; column < position.column; ++column) {
    x += Advance(line.text, column);
  }
  return x;
}

qsizetype OutputView::ColumnAt(const TextLine& line, std::int64_t x) const {
  // The character under x: the last column whose left edge is at or before x.
  const auto mark = std::upper_bound(line.marks.begin(), line.marks.end(), x) - line.marks.begin();
  // upper_bound gives the first mark beyond x, so the one before it is where to start. For a
  // negative x there is none before, and the search starts at column 0.
  qsizetype column = std::max<qsizetype>(0, mark - 1) * kMarkStep;
  std::int64_t left = line.marks[static_cast<std::size_t>(column / kMarkStep)];
  while (column < line.text.size()) {
    const int advance = Advance(line.text, column);
    // Stepping on when the right edge equals x puts a boundary with the character after it, and
    // passes characters of width 0. With advances of 10, x = 19 gives column 1 and x = 20 gives
    // column 2.
    if (left + advance > x) break;
    left += advance;
    ++column;
  }
  // Never between the two halves of a surrogate pair.
  if (column > 0 && column < line.text.size() && line.text.at(column).isLowSurrogate() &&
      line.text.at(column - 1).isHighSurrogate()) {
    --column;
  }
  return column;
}

// Takes points outside the viewport as well, as a drag delivers them, and holds the line within
// the text. Division rounds towards zero, so a point above the margin needs one row less: with
// rows of 20 pixels, y = -10 gives -14 / 20 = 0, then -1, the line above the top one.
OutputView::Position OutputView::PositionAt(const QPoint& point) const {
  const qsizetype line =
      std::clamp<qsizetype>(verticalScrollBar()->value() + (point.y() - kMargin) / LineHeight() -
                                (point.y() < kMargin ? 1 : 0),
                            0, LineCount() - 1);
  const TextLine& text = lines_[static_cast<std::size_t>(line)];
  const std::int64_t x = std::int64_t{horizontalScrollBar()->value()} + point.x() - kMargin;
  if (x <= 0) return {line, 0};
  qsizetype column = ColumnAt(text, x);
  // A click past the middle of a character puts the cursor after it.
  if (column < text.text.size()) {
    const std::int64_t left = ColumnX({line, column});
    // For a character 10 pixels wide, 5 pixels in still puts the cursor before it and 6 puts it
    // after.
    if (x - left > Advance(text.text, column) / 2) column = NextColumn({line, column});
  }
  if (column > 0 && text.text.at(column - 1).isHighSurrogate()) --column;
  return {line, column};
}

// Steps over both halves of a surrogate pair at once. At the end of the text it stays there; going
// on to the next line is left to the caller.
qsizetype OutputView::NextColumn(Position position) const {
  const QString& text = Line(position.line);
  qsizetype column = position.column + 1;
  if (column < text.size() && text.at(column).isLowSurrogate() &&
      text.at(column - 1).isHighSurrogate()) {
    ++column;
  }
  return std::min(column, text.size());
}

// From column 0 the intermediate value is -1; the test for column > 0 keeps it from being used as
// an index and the last line brings it back to 0.
qsizetype OutputView::PreviousColumn(Position position) const {
  const QString& text = Line(position.line);
  qsizetype column = position.column - 1;
  if (column > 0 && text.at(column).isLowSurrogate() && text.at(column - 1).isHighSurrogate()) {
    --column;
  }
  return std::max<qsizetype>(column, 0);
}

// Puts the text in place of a sole empty line, so that output does not begin with a blank one. The
// cursor and selection stay where they are; only the view moves.
void OutputView::AppendLine(const QString& line) {
  if (lines_.size() == 1 && lines_.front().text.isEmpty()) {
    lines_.front().text = line;
    Measure(lines_.front(), 0);
  } else {
    TextLine added{line, {}, 0};
    Measure(added);
    lines_.push_back(std::move(added));
  }
  // Comparing with the new line is enough here, as no other line changed. This spares the walk
  // through all lines that UpdateWidest makes on each append.
  widest_ = std::max(widest_, lines_.back().width);
  // The range has to include the new line before the value is set to the maximum, or the view
  // would stop one line short.
  UpdateScrollBars();
  // The view follows the output to its last line, from that line's start.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  emit textChanged();
}

QString OutputView::toPlainText() const {
  // One line break fewer than there are lines. Adding up the size first lets the text be built
  // with a single allocation.
  qsizetype size = LineCount() - 1;
  for (const TextLine& line : lines_) size += line.text.size();
  QString text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += QLatin1Char('\n');
    text += lines_[i].text;
  }
  return text;
}

// The anchor may stand on either side of the cursor, so the two are ordered first. Lines are
// joined with a single line feed; without a selection the result is empty.
QString OutputView::SelectedText() const {
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);
  if (from.line == to.line) return Line(from.line).mid(from.column, to.column - from.column);
  // The end of the first line, the start of the last and one break for each line crossed; the loop
  // adds the whole lines between.
  qsizetype size = Line(from.line).size() - from.column + to.column + (to.line - from.line);
  for (qsizetype line = from.line + 1; line < to.line; ++line) size += Line(line).size();
  QString text;
  text.reserve(size);
  text += QStringView(Line(from.line)).mid(from.column);
  for (qsizetype line = from.line + 1; line < to.line; ++line) {
    text += QLatin1Char('\n');
    text += Line(line);
  }
  text += QLatin1Char('\n');
  text += QStringView(Line(to.line)).left(to.column);
  return text;
}

// Takes any position and brings it into the text. MoveCursor does no such check, so positions from
// outside have to come through here.
void OutputView::SetCursorPosition(Position position, bool keepAnchor) {
  position.line = std::clamp<qsizetype>(position.line, 0, LineCount() - 1);
  const QString& text = Line(position.line);
  position.column = std::clamp<qsizetype>(position.column, 0, text.size());
  if (position.column > 0 && position.column < text.size() &&
      text.at(position.column).isLowSurrogate() && text.at(position.column - 1).isHighSurrogate()) {
    --position.column;  // never between the halves of a pair
  }
  MoveCursor(position, keepAnchor);
}

// The position must already be a valid one, since EnsureCursorVisible looks up its x at once.
// Leaving the anchor behind makes or extends a selection; moving it along ends one. Moves other
// than vertical ones forget the preferred x.
void OutputView::MoveCursor(Position position, bool keepAnchor, bool keepPreferredX) {
  cursor_ = position;
  if (!keepAnchor) anchor_ = position;
  if (!keepPreferredX) preferredX_ = -1;
  EnsureCursorVisible();
  RestartBlink();
  viewport()->update();
}

void OutputView::selectAll() {
  anchor_ = {0, 0};
  cursor_ = {LineCount() - 1, Line(LineCount() - 1).size()};
  viewport()->update();
}

void OutputView::copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void OutputView::cut() {
  if (!HasSelection()) return;
  // The copy has to come first, as deleting collapses the selection.
  copy();
  DeleteSelection();
  TextEdited();
}

void OutputView::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) InsertText(text);
}

// Removes the text and measures the joined line, but leaves widest_, the scroll bars and the
// signal alone, so callers finish with TextEdited. Cursor and anchor both end at the start of the
// removed range.
void OutputView::DeleteSelection() {
  if (!HasSelection()) return;
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);
  TextLine& first = lines_[static_cast<std::size_t>(from.line)];
  if (from.line == to.line) {
    first.text.remove(from.column, to.column - from.column);
  } else {
    first.text.truncate(from.column);
    // The rest of the last line is taken over before the erase below removes that line. The erase
    // begins after first, so the reference to it stays good.
    first.text += QStringView(Line(to.line)).mid(to.column);
    lines_.erase(lines_.begin() + from.line + 1, lines_.begin() + to.line + 1);
  }
  Measure(first, from.column);
  cursor_ = anchor_ = from;
}

// Replaces the selection, if there is one, and splits the text at line breaks. Typing "x", a break
// and "y" between "ab" and "cd" leaves the lines "abx" and "ycd", with the cursor at column 1 of
// the second.
void OutputView::InsertText(const QString& typed) {
  QString text = typed;
  // Pairs go first: if the lone carriage returns were replaced before them, each "\r\n" would turn
  // into two breaks.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  DeleteSelection();
  const QStringList parts = text.split(QLatin1Char('\n'));
  // Taken only after DeleteSelection, which moves cursor_ and may erase lines. The reference is
  // not used after the insert below, which can move the whole vector.
  TextLine& current = lines_[static_cast<std::size_t>(cursor_.line)];
  if (parts.size() == 1) {
    current.text.insert(cursor_.column, parts.front());
    Measure(current, cursor_.column);
    cursor_.column += parts.front().size();
  } else {
    const QString tail = current.text.mid(cursor_.column);
    current.text.truncate(cursor_.column);
    current.text += parts.front();
    Measure(current, cursor_.column);
    // The new lines are gathered first and inserted in one go, so the lines below shift once and
    // not once per pasted line.
    std::vector<TextLine> added;
    added.reserve(static_cast<std::size_t>(parts.size() - 1));
    for (qsizetype i = 1; i < parts.size(); ++i) {
      TextLine line{parts[i], {}, 0};
      // What stood after the cursor goes behind the last pasted part.
      if (i + 1 == parts.size()) line.text += tail;
      Measure(line);
      added.push_back(std::move(line));
    }
    lines_.insert(lines_.begin() + cursor_.line + 1, std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
    cursor_ = {cursor_.line + parts.size() - 1, parts.back().size()};
  }
  anchor_ = cursor_;
  TextEdited();
}

// The order matters: the horizontal range depends on widest_, and a scroll bar refuses values
// beyond its range, so both must be renewed before the view can follow the cursor.
void OutputView::TextEdited() {
  preferredX_ = -1;
  UpdateWidest();
  UpdateScrollBars();
  EnsureCursorVisible();
  RestartBlink();
  viewport()->update();
  emit textChanged();
}

// Depends on the line count, widest_ and the viewport's size, and has to run again when one of
// them changes. With a widest line of 500 pixels and room for 300, the horizontal bar ends at 201.
void OutputView::UpdateScrollBars() {
  const int visible = VisibleLines();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setRange(0, Clamp(LineCount() - visible));
  vertical->setPageStep(visible);
  vertical->setSingleStep(1);
  QScrollBar* horizontal = horizontalScrollBar();
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  // One pixel more than the widest line, for the cursor standing after its last character.
  horizontal->setRange(0, Clamp(widest_ + 1 - room));
  horizontal->setPageStep(room);
}

// Scrolls only when the cursor is out of view, and vertically by no more than needed. Sideways it
// leaves a quarter of the room beyond the cursor, so that typing or moving on does not scroll at
// each character: with room 200 and value 0, x = 250 scrolls to 100.
void OutputView::EnsureCursorVisible() {
  QScrollBar* vertical = verticalScrollBar();
  const int visible = VisibleLines();
  if (cursor_.line < vertical->value()) {
    vertical->setValue(Clamp(cursor_.line));
  } else if (cursor_.line >= vertical->value() + visible) {
    vertical->setValue(Clamp(cursor_.line - visible + 1));
  }
  QScrollBar* horizontal = horizontalScrollBar();
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  const std::int64_t x = ColumnX(cursor_);
  if (x < horizontal->value()) {
    horizontal->setValue(Clamp(x - room / 4));
  } else if (x > std::int64_t{horizontal->value()} + room) {
    horizontal->setValue(Clamp(x - room + room / 4));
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
  // The text x at the viewport's left edge, margin included, so x - left is a place in the
  // viewport. It is negative while the view is not scrolled sideways.
  const std::int64_t left = std::int64_t{horizontalScrollBar()->value()} - kMargin;
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);
  const int lineBreakWidth = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));

  int y = kMargin;
  for (qsizetype index = verticalScrollBar()->value();
       index < LineCount() && y < viewport()->height(); ++index, y += lineHeight) {
    const TextLine& line = lines_[static_cast<std::size_t>(index)];
    if (HasSelection() && from.line <= index && index <= to.line) {
      const std::int64_t start = index == from.line ? ColumnX(from) : 0;
      const std::int64_t end =
          index == to.line ? ColumnX(to) : line.width + lineBreakWidth;  // the line break too
      // Cut to the viewport while still 64-bit, as the ends of a long line may not fit the int
      // that QRect takes.
      const std::int64_t x0 = std::max<std::int64_t>(start - left, 0);
      const std::int64_t x1 = std::min<std::int64_t>(end - left, width);
      if (x1 > x0) {
        painter.fillRect(QRect(static_cast<int>(x0), y, static_cast<int>(x1 - x0), lineHeight),
                         colours.highlight());
      }
    }
    // Each character is drawn where the measurements put it, so what is painted, what is hit by
    // the mouse and what is selected agree to the pixel however long the line is.
    qsizetype column = ColumnAt(line, std::max<std::int64_t>(left, 0));
    // Looked up once per row; from here each character's advance is added, and the loop stops at
    // the right edge, so the cost follows what is visible and not the length of the line.
    std::int64_t x = ColumnX({index, column});
    while (column < line.text.size() && x - left < width) {
      const qsizetype next = NextColumn({index, column});
      const bool selected =
          HasSelection() && from <= Position{index, column} && Position{index, column} < to;
      painter.setPen(selected ? colours.color(QPalette::HighlightedText)
                              : colours.color(QPalette::Text));
      // fromRawData makes a string over the line's own characters without copying them. It is good
      // only while line.text stays unchanged, which holds for this one call.
      painter.drawText(QPoint(static_cast<int>(x - left), y + ascent),
                       QString::fromRawData(line.text.constData() + column, next - column));
      x += Advance(line.text, column);
      column = next;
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

// Both page steps and both ranges come from the viewport's size.
void OutputView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

// paintEvent works out every place from the scroll bars' values, so a scroll needs only a repaint
// and no shifting of pixels.
void OutputView::scrollContentsBy(int, int) { viewport()->update(); }

// Standard key sequences are tried before plain text. In the paired tests the second match tells
// whether the anchor stays, that is, whether the move selects.
void OutputView::keyPressEvent(QKeyEvent* event) {
  const Position start{0, 0};
  const Position end{LineCount() - 1, Line(LineCount() - 1).size()};
  const auto lineEnd = [this](qsizetype line) { return Line(line).size(); };
  const auto verticalMove = [this](qsizetype lines, bool keepAnchor) {
    if (preferredX_ < 0) preferredX_ = ColumnX(cursor_);
    const qsizetype line = std::clamp<qsizetype>(cursor_.line + lines, 0, LineCount() - 1);
    const TextLine& text = lines_[static_cast<std::size_t>(line)];
    qsizetype column = ColumnAt(text, preferredX_);
    if (column < text.text.size() &&
        preferredX_ - ColumnX({line, column}) > Advance(text.text, column) / 2) {
      column = NextColumn({line, column});
    }
    MoveCursor({line, column}, keepAnchor, /*keepPreferredX=*/true);
  };
  // At the end of a line the next place is the start of the following one, which is how Delete
  // joins two lines. At the end of the text it returns the cursor itself, and the selection made
  // from it is empty.
  const auto forward = [&]() -> Position {
    if (cursor_.column < lineEnd(cursor_.line)) return {cursor_.line, NextColumn(cursor_)};
    return cursor_.line + 1 < LineCount() ? Position{cursor_.line + 1, 0} : cursor_;
  };
  // The counterpart of forward: from column 0 it goes to the end of the line above, so Backspace
  // there joins the two lines.
  const auto backward = [&]() -> Position {
    if (cursor_.column > 0) return {cursor_.line, PreviousColumn(cursor_)};
    return cursor_.line > 0 ? Position{cursor_.line - 1, lineEnd(cursor_.line - 1)} : cursor_;
  };

  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::Cut)) {
    cut();
  } else if (event->matches(QKeySequence::Paste)) {
    paste();
  } else if (event->matches(QKeySequence::MoveToNextChar) ||
             event->matches(QKeySequence::SelectNextChar)) {
    MoveCursor(forward(), event->matches(QKeySequence::SelectNextChar));
  } else if (event->matches(QKeySequence::MoveToPreviousChar) ||
             event->matches(QKeySequence::SelectPreviousChar)) {
    MoveCursor(backward(), event->matches(QKeySequence::SelectPreviousChar));
  } else if (event->matches(QKeySequence::MoveToNextLine) ||
             event->matches(QKeySequence::SelectNextLine)) {
    verticalMove(1, event->matches(QKeySequence::SelectNextLine));
  } else if (event->matches(QKeySequence::MoveToPreviousLine) ||
             event->matches(QKeySequence::SelectPreviousLine)) {
    verticalMove(-1, event->matches(QKeySequence::SelectPreviousLine));
  } else if (event->matches(QKeySequence::MoveToNextPage) ||
             event->matches(QKeySequence::SelectNextPage)) {
    verticalMove(VisibleLines(), event->matches(QKeySequence::SelectNextPage));
  } else if (event->matches(QKeySequence::MoveToPreviousPage) ||
             event->matches(QKeySequence::SelectPreviousPage)) {
    verticalMove(-VisibleLines(), event->matches(QKeySequence::SelectPreviousPage));
  } else if (event->matches(QKeySequence::MoveToStartOfLine) ||
             event->matches(QKeySequence::SelectStartOfLine)) {
    MoveCursor({cursor_.line, 0}, event->matches(QKeySequence::SelectStartOfLine));
  } else if (event->matches(QKeySequence::MoveToEndOfLine) ||
             event->matches(QKeySequence::SelectEndOfLine)) {
    MoveCursor({cursor_.line, lineEnd(cursor_.line)},
               event->matches(QKeySequence::SelectEndOfLine));
  } else if (event->matches(QKeySequence::MoveToStartOfDocument) ||
             event->matches(QKeySequence::SelectStartOfDocument)) {
    MoveCursor(start, event->matches(QKeySequence::SelectStartOfDocument));
  } else if (event->matches(QKeySequence::MoveToEndOfDocument) ||
             event->matches(QKeySequence::SelectEndOfDocument)) {
    MoveCursor(end, event->matches(QKeySequence::SelectEndOfDocument));
  } else if (event->key() == Qt::Key_Backspace) {
    // Without a selection, the character before the cursor is made one, so a single path does the
    // deleting.
    if (!HasSelection()) anchor_ = backward();
    DeleteSelection();
    TextEdited();
  } else if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Delete) {
    if (!HasSelection()) anchor_ = forward();
    DeleteSelection();
    TextEdited();
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Handled before the text branch because the text of this key is a control character, which
    // would be turned away there.
    InsertText(QString(QLatin1Char('\n')));
  } else {
    const QString text = event->text();
    const bool printable = !text.isEmpty() && text.at(0).category() != QChar::Other_Control &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    // Control characters and combinations with Ctrl or Meta are not typed text; the base class
    // gets them and the event is not accepted here.
    if (!printable) {
      QAbstractScrollArea::keyPressEvent(event);
      return;
    }
    InsertText(text);
  }
  event->accept();
}

void OutputView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  // With Shift the anchor stays, so the click extends the selection from where it began.
  MoveCursor(PositionAt(event->position().toPoint()),
             (event->modifiers() & Qt::ShiftModifier) != 0);
}

void OutputView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    // A point beyond the viewport yields a line or column out of view, and MoveCursor scrolls to
    // it; this is how a drag selects past the edges.
    MoveCursor(PositionAt(event->position().toPoint()), /*keepAnchor=*/true);
  }
}

void OutputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) QAbstractScrollArea::mouseReleaseEvent(event);
}

// Widens both ways from the place hit, so a click on the right half of a word's last letter still
// finds the word: in "foo bar", column 3 reaches back to 0 and selects "foo". Away from any word
// the selection is empty.
void OutputView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = PositionAt(event->position().toPoint());
  const QString& text = Line(at.line);
  qsizetype from = at.column;
  qsizetype to = at.column;
  while (from > 0 && IsWordPart(text.at(from - 1))) --from;
  while (to < text.size() && IsWordPart(text.at(to))) ++to;
  anchor_ = {at.line, from};
  MoveCursor({at.line, to}, /*keepAnchor=*/true);
}

void OutputView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void OutputView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // The caret is painted only with focus, so toggling it now would cause needless repaints.
  blink_.stop();
  viewport()->update();
}

// Shows the caret at once, so it does not vanish while it is being moved, and begins a fresh
// phase.
void OutputView::RestartBlink() {
  caretShown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  // The flash time covers one showing and one hiding, so 1000 ms toggles every 500. Below 2 the
  // half would not be a usable interval; the timer stops and the caret stays lit.
  if (hasFocus() && flash >= 2) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void OutputView::timerEvent(QTimerEvent* event) {
  // Timers other than the caret's belong to the base class.
  if (event->timerId() != blink_.timerId()) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  caretShown_ = !caretShown_;
  viewport()->update();
}

void OutputView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // Stored widths and marks hold for one font only, so all lines are measured again.
  if (event->type() == QEvent::FontChange) RemeasureAll();
}

void OutputView::inputMethodEvent(QInputMethodEvent* event) {
  // Only committed text goes into the lines, replacing a selection as typing does; text still
  // being composed is not inserted.
  if (!event->commitString().isEmpty()) InsertText(event->commitString());
  event->accept();
}

QVariant OutputView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    // Tells the input method where the caret is, by the same sums as paintEvent, so that its own
    // windows can open beside it.
    case Qt::ImCursorRectangle: {
      const std::int64_t x = ColumnX(cursor_) - horizontalScrollBar()->value() + kMargin;
      const std::int64_t row = cursor_.line - verticalScrollBar()->value();
      return QRect(static_cast<int>(x), kMargin + static_cast<int>(row) * LineHeight(), 1,
                   LineHeight());
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace ui
