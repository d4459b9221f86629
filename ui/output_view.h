// The output area: a multi-line text box over a list of lines that stays quick with lines of
// millions of characters. Appending a line costs one pass over that line only; painting touches
// only the part on screen. No wrapping, both scroll bars, and the user may select, copy, cut,
// paste and type in it; the program itself only ever appends whole lines at the end.
#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

namespace ui {

class OutputView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // A place between two characters: line from 0, column from 0 (UTF-16 units).
  struct Position {
    qsizetype line = 0;
    qsizetype column = 0;
    friend bool operator==(const Position&, const Position&) = default;
    friend auto operator<=>(const Position&, const Position&) = default;
  };

  explicit OutputView(QWidget* parent = nullptr);

  // Adds line below the last one; into the first line while the box is still empty.
  void AppendLine(const QString& line);

  // Always at least one line, empty at start.
  qsizetype LineCount() const noexcept { return static_cast<qsizetype>(lines_.size()); }
  const QString& Line(qsizetype index) const {
    return lines_[static_cast<std::size_t>(index)].text;
  }
  // Every line, joined by line feeds.
  QString toPlainText() const;

  Position CursorPosition() const noexcept { return cursor_; }
  // Moves the cursor to position (kept inside the text, before a surrogate pair rather than inside
  // it); keepAnchor extends the selection.
  void SetCursorPosition(Position position, bool keepAnchor = false);
  bool HasSelection() const noexcept { return anchor_ != cursor_; }
  QString SelectedText() const;

  void selectAll();
  void copy() const;
  void cut();
  void paste();
  // Replaces the selection (if any) by text, which may hold line breaks, as typing does.
  void InsertText(const QString& text);

  // The width in pixels of line index as drawn.
  std::int64_t LineWidth(qsizetype index) const {
    return lines_[static_cast<std::size_t>(index)].width;
  }
  // Where the left edge of the column lies on the line, in pixels from the line's start.
  std::int64_t ColumnX(Position position) const;

 signals:
  // Any change of the text, the program's or the user's.
  void textChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  // One line with the x of every kMarkStep-th column, so a place deep inside a long line is found
  // without measuring everything before it.
  struct TextLine {
    QString text;
    std::vector<std::int64_t> marks;
    std::int64_t width = 0;
  };
  static constexpr qsizetype kMarkStep = 1024;

  int Advance(const QString& text, qsizetype column) const;
  // Measures line from column from on; the marks before it must be those of the same text.
  void Measure(TextLine& line, qsizetype from = 0) const;
  void RemeasureAll();
  void UpdateWidest();
  qsizetype ColumnAt(const TextLine& line, std::int64_t x) const;
  Position PositionAt(const QPoint& point) const;
  qsizetype NextColumn(Position position) const;
  qsizetype PreviousColumn(Position position) const;
  void MoveCursor(Position position, bool keepAnchor, bool keepPreferredX = false);
  void DeleteSelection();
  void TextEdited();
  void UpdateScrollBars();
  void EnsureCursorVisible();
  int LineHeight() const;
  int VisibleLines() const;
  void RestartBlink();

  std::vector<TextLine> lines_;
  std::int64_t widest_ = 0;
  Position cursor_;
  Position anchor_;
  std::int64_t preferredX_ = -1;
  mutable std::vector<int> advances_;
  QBasicTimer blink_;
  bool caretShown_ = true;
};

}  // namespace ui
