// The text of the output area without any widget: its lines (see text_line.h), the places in it,
// the user's edits with their undo history, and the program's appends. Places are (line, byte)
// with the byte on a character boundary of the line's UTF-8. Appending a line is never an undo
// step and leaves the history as it was: appends only ever add lines below everything, so every
// step recorded above them still finds its text where it left it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>

#include "ui/output/text_line.h"

namespace ui::output {

struct Position {
  std::int64_t line = 0;
  std::int64_t column = 0;  // bytes from the line's start
  friend bool operator==(const Position&, const Position&) = default;
  friend auto operator<=>(const Position&, const Position&) = default;
};

// A selection: from anchor to cursor, either way round.
struct Span {
  Position anchor;
  Position cursor;
};

class OutputModel {
 public:
  explicit OutputModel(const QFont& font);

  // Always at least one line, empty at start.
  std::int64_t LineCount() const noexcept { return static_cast<std::int64_t>(lines_.size()); }
  const TextLine& Line(std::int64_t index) const { return lines_[static_cast<std::size_t>(index)]; }
  std::string_view LineBytes(std::int64_t index) const { return Line(index).Bytes(); }
  std::int64_t Widest() const noexcept { return widest_; }
  Position End() const noexcept { return {LineCount() - 1, lines_.back().Size()}; }
  bool Empty() const noexcept { return lines_.size() == 1 && lines_.front().Size() == 0; }

  const CharWidths& Widths() const noexcept { return widths_; }
  // Measures every line again in font.
  void SetFont(const QFont& font);

  // Adds a line below the last one; into the first line while the box is still empty, and then
  // the history goes (nothing is left for it to act on that the line would not disturb).
  void AppendLine(std::string bytes);
  void AppendLine(PreparedLine prepared);

  // The place moved into the text and back onto a character boundary.
  Position Clamp(Position position) const noexcept;
  // One character on, or back, across line breaks; the ends stay where they are.
  Position Forward(Position position) const noexcept;
  Position Backward(Position position) const noexcept;
  // To the start of the next word (past the spaces after this one), or back to the start of this
  // or the previous one; across a line break when at its end.
  Position WordForward(Position position) const noexcept;
  Position WordBackward(Position position) const noexcept;

  std::int64_t XAt(Position position) const {
    return Line(position.line).XAt(position.column, widths_);
  }
  // The character under x on line.
  std::int64_t ColumnAtX(std::int64_t line, std::int64_t x) const {
    return Line(line).ByteAtX(x, widths_);
  }

  // The text between two places, lines joined by line feeds.
  std::string Text(Position from, Position to) const;
  // Its length in UTF-16 units, without building it.
  std::int64_t Utf16Length(Position from, Position to) const;
  // Places as offsets into the whole text in UTF-16 units (line feeds count one), and back.
  std::int64_t Utf16Offset(Position position) const;
  Position PositionAtUtf16(std::int64_t offset) const;
  std::int64_t Utf16Size() const;

  // The user's edit: replaces [from, to) (either order) by text (UTF-8, line feeds break lines)
  // as one undo step; a run of typing (merge) at the place the last typing ended joins that step.
  // Returns the place after the inserted text. Clears what could be redone.
  Position Replace(Position from, Position to, std::string_view text, bool merge = false);
  // A later edit no longer joins the last typing step.
  void CloseStep() noexcept { mergeable_ = false; }

  bool CanUndo() const noexcept { return !undo_.empty(); }
  bool CanRedo() const noexcept { return !redo_.empty(); }
  // Each returns the text it brought back, selected, or an empty span where text went.
  Span Undo();
  Span Redo();

  // What the lines hold, slack and marks included, and the bytes of their text alone.
  std::size_t Footprint() const noexcept;
  std::size_t TextBytes() const noexcept;

  // One step of the history: at `at`, removed gave way to inserted.
  struct Step {
    Position at;
    std::string removed;
    std::string inserted;
  };
  // The step the last Undo took back, and the one the last Redo (or edit) made.
  const Step& LastRedoable() const { return redo_.back(); }
  const Step& LastUndoable() const { return undo_.back(); }

 private:
  // Replaces [from, to) (ordered) by text; returns the place after it. No history.
  Position Apply(Position from, Position to, std::string_view text);
  void UpdateWidest();

  CharWidths widths_;
  std::vector<TextLine> lines_;
  std::int64_t widest_ = 0;
  std::vector<Step> undo_;
  std::vector<Step> redo_;
  bool mergeable_ = false;
};

// Where text inserted at `at` ends.
Position EndOfInsert(Position at, std::string_view text) noexcept;

}  // namespace ui::output
