// The output area: a multi-line text box over OutputModel that stays quick with lines of millions
// of characters. Painting touches only the part on screen. No wrapping, both scroll bars; the
// user may select, copy, cut, paste, type, undo and redo in it, through keys, the mouse, the
// input method and its context menu, and the selection is offered as the primary selection where
// the platform has one. The program itself only ever appends whole lines at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include "ui/output/output_model.h"

class QMenu;

namespace ui {

class OutputView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // A place between two characters: line from 0, column in bytes of the line's UTF-8.
  using Position = output::Position;

  explicit OutputView(QWidget* parent = nullptr);
  ~OutputView() override;

  // Adds line below the last one; into the first line while the box is still empty.
  void AppendLine(const QString& line);
  void AppendLine(std::string_view utf8);
  void AppendLine(const char* utf8) { AppendLine(std::string_view(utf8)); }
  // A line measured beforehand, off this thread, with Widths(): taken over as it is.
  void AppendLine(output::PreparedLine line);
  // The view's character widths, to prepare lines with on another thread (copy it here first).
  const output::CharWidths& Widths() const noexcept { return model_.Widths(); }

  const output::OutputModel& Model() const noexcept { return model_; }
  // Always at least one line, empty at start.
  qsizetype LineCount() const noexcept { return static_cast<qsizetype>(model_.LineCount()); }
  QString Line(qsizetype index) const;
  // Every line, joined by line feeds.
  QString toPlainText() const;

  Position CursorPosition() const noexcept { return cursor_; }
  Position AnchorPosition() const noexcept { return anchor_; }
  // Moves the cursor to position (kept inside the text, on a character boundary); keepAnchor
  // extends the selection.
  void SetCursorPosition(Position position, bool keepAnchor = false);
  // Selects from anchor to cursor.
  void SetSelection(Position anchor, Position cursor);
  bool HasSelection() const noexcept { return anchor_ != cursor_; }
  QString SelectedText() const;

  void selectAll();
  void copy() const;
  void cut();
  void paste();
  void undo();
  void redo();
  // Removes the selection, as the menu's Delete does.
  void deleteSelection();
  // Replaces the selection (if any) by text, which may hold line breaks, as typing does.
  void InsertText(const QString& text);
  // Replaces the text between two places, as the user's own edit.
  void ReplaceText(Position from, Position to, const QString& text);

  // The width in pixels of line index as drawn.
  std::int64_t LineWidth(qsizetype index) const { return model_.Line(index).Width(); }
  // Where the left edge of the column lies on the line, in pixels from the line's start.
  std::int64_t ColumnX(Position position) const { return model_.XAt(position); }
  // Where a place is drawn in the viewport, and the place drawn under a point of it.
  QRect CharacterRect(Position position) const;
  Position PositionAt(const QPoint& point) const;

  // The context menu as it would open now: the standard entries, then the widget's own visible
  // actions. The caller owns it.
  std::unique_ptr<QMenu> CreateContextMenu();
  // The standard entries alone, enabled as they can act now, at the end of menu (the window's
  // "Правка" holds them too). They act on this view.
  void AddEditEntries(QMenu& menu);

 signals:
  // Any change of the text, the program's or the user's.
  void textChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  // Room between the frame and the text, as a plain text box leaves it.
  static constexpr int kMargin = 4;
  // text as the lines hold it: UTF-8, every kind of line break a line feed.
  static std::string ToUtf8(const QString& text);

  // The user's edit of [from, to) into text; merge joins a run of typing into one undo step.
  void Edit(Position from, Position to, const std::string& text, bool merge);
  void Edited();
  void MoveCursor(Position position, bool keepAnchor, bool keepPreferredX = false);
  void SelectionChanged();
  void OfferSelection() const;
  void UpdateScrollBars();
  void EnsureCursorVisible();
  int LineHeight() const;
  int VisibleLines() const;
  void RestartBlink();
  bool AllSelected() const noexcept;

  output::OutputModel model_;
  Position cursor_;
  Position anchor_;
  std::int64_t preferredX_ = -1;
  QBasicTimer blink_;
  bool caretShown_ = true;
  bool selecting_ = false;
};

}  // namespace ui
