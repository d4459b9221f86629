// The output area's drawing and its geometry: where each place is drawn, and which place a point
// of the viewport falls on.
#include <algorithm>
#include <climits>

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include "ui/output/output_view.h"

namespace ui {

// The result is in viewport pixels: text x 120 with the bar at 100 gives 120 - 100 + 4 = 24. The
// width reaches to the next character's left edge, or is 1 at the end of a line, where there is
// none.
QRect OutputView::CharacterRect(Position position) const {
  const std::int64_t x = ColumnX(position) - horizontalScrollBar()->value() + kMargin;
  const std::int64_t row = position.line - verticalScrollBar()->value();
  const int width = position.column < model_.Line(position.line).Size()
                        ? static_cast<int>(model_.XAt(model_.Forward(position)) - ColumnX(position))
                        : 1;
  // Places far off screen are cut to what an int holds. Any row above the view becomes -1, just
  // over the top edge.
  return QRect(
      static_cast<int>(std::clamp<std::int64_t>(x, INT_MIN / 2, INT_MAX / 2)),
      kMargin + static_cast<int>(std::clamp<std::int64_t>(row, -1, INT_MAX / 64)) * LineHeight(),
      std::max(1, width), LineHeight());
}

OutputView::Position OutputView::PositionAt(const QPoint& point) const {
  // Division rounds toward zero, so the margin above the first row would count as row 0; the extra
  // 1 makes it the line above. With 16-pixel lines, y 0 gives 0 - 1, which lets a drag over the
  // top edge scroll upward.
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

// The cost follows the viewport and not the text: rows stop at the bottom edge, and characters
// start at the first one showing and stop at the right edge.
void OutputView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPalette& colours = palette();
  painter.fillRect(event->rect(), colours.base());
  painter.setFont(font());
  const int lineHeight = LineHeight();
  const int ascent = fontMetrics().ascent();
  const int width = viewport()->width();
  // Text x minus left is viewport x; at scroll 0 left is -4, which puts the line's start at the
  // margin.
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
      // Cut to the viewport in 64 bits before the casts, as a selected line may be wider than an
      // int can hold.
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
    // The character's own left edge, which may lie before the view's, so one cut by the edge is
    // still drawn in part.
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
      // Adds the same widths the line was measured with, which spares a ColumnX search for each
      // character.
      x += widths.Advance(c);
      column += length;
    }
  }

  // Drawn after the text so that nothing covers it, and only with focus, which is why
  // focusOutEvent need not clear caretShown_.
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

}  // namespace ui
