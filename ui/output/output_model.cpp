/*
 * Holds the text as measured lines and turns edits into changes of those lines plus steps that can
 * reverse them. Replace puts its places in order, saves the text about to go and lets Apply change
 * the lines; Undo and Redo run the same Apply with a step's two texts in opposite roles. A step
 * stores only its start, as EndOfInsert works out the other end. Whatever changes the lines must
 * also bring widest_ up to date, and at least one line must remain.
 */
#include "ui/output/output_model.h"

#include <algorithm>

namespace ui::output {

// Columns are bytes, and after a line break only the bytes behind the last break count. From {2,
// 5}, "abc" ends at {2, 8} and "a\nbcd" at {3, 3}.
Position EndOfInsert(Position at, std::string_view text) noexcept {
  const std::size_t lastBreak = text.rfind('\n');
  if (lastBreak == std::string_view::npos) {
    return {at.line, at.column + static_cast<std::int64_t>(text.size())};
  }
  const auto breaks = std::count(text.begin(), text.end(), '\n');
  return {at.line + breaks, static_cast<std::int64_t>(text.size() - lastBreak - 1)};
}

OutputModel::OutputModel(const QFont& font) : widths_(font), lines_(1) {}

void OutputModel::SetFont(const QFont& font) {
  // The widths change first because the lines are measured with them.
  widths_ = CharWidths(font);
  for (TextLine& line : lines_) line.Remeasure(widths_);
  UpdateWidest();
}

void OutputModel::AppendLine(std::string bytes) {
  // Measured with the present widths, so the font test in the other overload finds nothing to
  // redo.
  AppendLine(PreparedLine{TextLine(std::move(bytes), widths_), widths_.Font()});
}

void OutputModel::AppendLine(PreparedLine prepared) {
  // A line prepared before a font change carries widths of the old font.
  if (prepared.font != widths_.Font()) prepared.line.Remeasure(widths_);
  if (Empty()) {
    lines_.front() = std::move(prepared.line);
    // An old step could otherwise mix with the new line: after "old" was deleted and "new"
    // appended, undoing the deletion would give "oldnew".
    undo_.clear();
    redo_.clear();
    mergeable_ = false;
  } else {
    lines_.push_back(std::move(prepared.line));
  }
  // An append takes no text away, so one comparison replaces the full scan.
  widest_ = std::max(widest_, lines_.back().Width());
}

// Scans every line, since the widest may be the one that just shrank or went.
void OutputModel::UpdateWidest() {
  widest_ = 0;
  for (const TextLine& line : lines_) widest_ = std::max(widest_, line.Width());
}

Position OutputModel::Clamp(Position position) const noexcept {
  // The line is settled first because the column is checked against it. A line past the end
  // becomes the last one but keeps its column as far as that line allows.
  position.line = std::clamp<std::int64_t>(position.line, 0, LineCount() - 1);
  position.column = Line(position.line).Boundary(position.column);
  return position;
}

// The line feed counts as one step: in "ab\ncd", {0, 2} leads to {1, 0}. The place must already
// lie in the text, as the line index is not checked.
Position OutputModel::Forward(Position position) const noexcept {
  const TextLine& line = Line(position.line);
  if (position.column < line.Size()) return {position.line, line.Next(position.column)};
  return position.line + 1 < LineCount() ? Position{position.line + 1, 0} : position;
}

Position OutputModel::Backward(Position position) const noexcept {
  if (position.column > 0) return {position.line, Line(position.line).Previous(position.column)};
  return position.line > 0 ? Position{position.line - 1, Line(position.line - 1).Size()} : position;
}

Position OutputModel::WordForward(Position position) const noexcept {
  const TextLine& line = Line(position.line);
  std::int64_t at = position.column;
  if (at >= line.Size()) return Forward(position);
  const bool word = IsWordPart(line.CharAt(at));
  // The test for a space ends a run of punctuation there, although both are non-word characters.
  // In "foo, bar" the stops from 0 are 3 and 5; in ", ;x" the first stop is 2, not 3.
  while (at < line.Size() && IsWordPart(line.CharAt(at)) == word && line.CharAt(at) != U' ') {
    at = line.Next(at);
  }
  while (at < line.Size() && line.CharAt(at) == U' ') at = line.Next(at);
  return {position.line, at};
}

Position OutputModel::WordBackward(Position position) const noexcept {
  const TextLine& line = Line(position.line);
  std::int64_t at = position.column;
  if (at == 0) return Backward(position);
  while (at > 0 && line.CharAt(line.Previous(at)) == U' ') at = line.Previous(at);
  // Only spaces lay before the place, so there is no character left to take the kind from.
  if (at == 0) return {position.line, 0};
  const bool word = IsWordPart(line.CharAt(line.Previous(at)));
  while (at > 0 && IsWordPart(line.CharAt(line.Previous(at))) == word &&
         line.CharAt(line.Previous(at)) != U' ') {
    at = line.Previous(at);
  }
  return {position.line, at};
}

std::string OutputModel::Text(Position from, Position to) const {
  if (to < from) std::swap(from, to);
  if (from.line == to.line) {
    return std::string(LineBytes(from.line).substr(
        static_cast<std::size_t>(from.column), static_cast<std::size_t>(to.column - from.column)));
  }
  // The rest of the first line, the head of the last and one line feed per line crossed; the loop
  // adds the whole lines between. From {0, 1} to {2, 1} in "ab\ncde\nf" that is 1 + 1 + 2 + 3 = 7
  // bytes.
  std::size_t size = static_cast<std::size_t>(Line(from.line).Size() - from.column + to.column +
                                              (to.line - from.line));
  for (std::int64_t line = from.line + 1; line < to.line; ++line) {
    size += static_cast<std::size_t>(Line(line).Size());
  }
  std::string text;
  text.reserve(size);
  text += LineBytes(from.line).substr(static_cast<std::size_t>(from.column));
  for (std::int64_t line = from.line + 1; line < to.line; ++line) {
    text += '\n';
    text += LineBytes(line);
  }
  text += '\n';
  text += LineBytes(to.line).substr(0, static_cast<std::size_t>(to.column));
  return text;
}

std::int64_t OutputModel::Utf16Length(Position from, Position to) const {
  return Utf16Offset(std::max(from, to)) - Utf16Offset(std::min(from, to));
}

// Adds up the lines above, so the cost grows with the line number. In "abc\nde", {1, 1} is 1 + 3 +
// 1 = 5.
std::int64_t OutputModel::Utf16Offset(Position position) const {
  std::int64_t offset = position.line;  // the line feeds before it
  for (std::int64_t line = 0; line < position.line; ++line) offset += Line(line).Utf16Size();
  return offset + Line(position.line).Utf16At(position.column);
}

Position OutputModel::PositionAtUtf16(std::int64_t offset) const {
  offset = std::max<std::int64_t>(offset, 0);
  for (std::int64_t line = 0; line < LineCount(); ++line) {
    const std::int64_t size = Line(line).Utf16Size();
    // An offset equal to the line's size is its end, before the line feed; one more is the next
    // line's start. In "ab\ncd", 2 gives {0, 2} and 3 gives {1, 0}. The last line takes whatever
    // lies beyond.
    if (offset <= size || line + 1 == LineCount()) {
      return {line, Line(line).ByteAtUtf16(std::min(offset, size))};
    }
    offset -= size + 1;
  }
  return End();
}

std::int64_t OutputModel::Utf16Size() const {
  std::int64_t size = LineCount() - 1;
  for (const TextLine& line : lines_) size += line.Utf16Size();
  return size;
}

// Expects ordered places on character boundaries. The text being replaced is lost here, so a
// caller that needs it copies it first.
Position OutputModel::Apply(Position from, Position to, std::string_view text) {
  const std::size_t firstBreak = text.find('\n');
  // A reference into lines_, so the work through it must be done before lines are erased or
  // inserted.
  TextLine& first = lines_[static_cast<std::size_t>(from.line)];
  if (firstBreak == std::string_view::npos) {
    if (from.line == to.line) {
      first.Replace(from.column, to.column, text, widths_);
    } else {
      // Joining lines: the shorter side is copied onto the longer one, so joining a huge line to
      // a short one costs little.
      TextLine& last = lines_[static_cast<std::size_t>(to.line)];
      if (from.column <= last.Size() - to.column) {
        std::string head(first.Bytes().substr(0, static_cast<std::size_t>(from.column)));
        head += text;
        last.Replace(0, to.column, head, widths_);
        // The joined text is in to's line; erasing the lines from from.line up to it moves it to
        // from.line.
        lines_.erase(lines_.begin() + from.line, lines_.begin() + to.line);
      } else {
        std::string tail(text);
        tail += last.Bytes().substr(static_cast<std::size_t>(to.column));
        first.Replace(from.column, first.Size(), tail, widths_);
        // Here from's line holds the joined text, so the erasing starts below it and takes to's
        // line too.
        lines_.erase(lines_.begin() + from.line + 1, lines_.begin() + to.line + 1);
      }
    }
    UpdateWidest();
    return {from.line, from.column + static_cast<std::int64_t>(text.size())};
  }

  // Line breaks in text: the first part ends from's line, the last part starts the line that
  // keeps what followed to, and the parts between become lines of their own.
  std::vector<std::string_view> parts;
  // Each line feed gives one part more, possibly empty: "a\n" gives "a" and "".
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<TextLine> added;
  added.reserve(parts.size() - 1);
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    added.emplace_back(std::string(parts[i]), widths_);
  }
  if (from.line == to.line) {
    // The tail is copied before first is cut short below. Replacing "bc" in "abcd" by "X\nY"
    // leaves "aX" and "Yd", and the returned place is {1, 1}.
    std::string tail(parts.back());
    tail += first.Bytes().substr(static_cast<std::size_t>(to.column));
    added.emplace_back(std::move(tail), widths_);
    first.Replace(from.column, first.Size(), parts.front(), widths_);
    lines_.insert(lines_.begin() + from.line + 1, std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
  } else {
    first.Replace(from.column, first.Size(), parts.front(), widths_);
    TextLine& last = lines_[static_cast<std::size_t>(to.line)];
    last.Replace(0, to.column, parts.back(), widths_);
    lines_.erase(lines_.begin() + from.line + 1, lines_.begin() + to.line);
    lines_.insert(lines_.begin() + from.line + 1, std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
  }
  UpdateWidest();
  return {from.line + static_cast<std::int64_t>(parts.size()) - 1,
          static_cast<std::int64_t>(parts.back().size())};
}

Position OutputModel::Replace(Position from, Position to, std::string_view text, bool merge) {
  from = Clamp(from);
  to = Clamp(to);
  if (to < from) std::swap(from, to);
  // Nothing changes, so this returns before the redo history is cleared.
  if (from == to && text.empty()) return from;
  redo_.clear();
  // Typing joins only if the last step was a mergeable pure insert ending exactly here and the new
  // text has no line feed. "a" at {0, 0} and then "b" at {0, 1} become one step, "ab".
  const bool joins = merge && mergeable_ && from == to && !undo_.empty() &&
                     undo_.back().removed.empty() &&
                     EndOfInsert(undo_.back().at, undo_.back().inserted) == from &&
                     text.find('\n') == std::string_view::npos;
  // Must be read before Apply overwrites it.
  std::string removed = Text(from, to);
  const Position end = Apply(from, to, text);
  if (joins) {
    undo_.back().inserted += text;
  } else {
    undo_.push_back(Step{from, std::move(removed), std::string(text)});
  }
  // An edit without merge also ends the run, so later typing starts a new step.
  mergeable_ = merge;
  return end;
}

Span OutputModel::Undo() {
  if (undo_.empty()) return {};
  Step step = std::move(undo_.back());
  undo_.pop_back();
  mergeable_ = false;
  // Swaps the inserted text for the removed one. A step at {0, 1} that turned "b" into "XY" puts
  // "b" back over columns 1 to 3, and the span returned is {0, 1} to {0, 2}.
  const Position end = Apply(step.at, EndOfInsert(step.at, step.inserted), step.removed);
  redo_.push_back(std::move(step));
  return {redo_.back().at, end};
}

Span OutputModel::Redo() {
  if (redo_.empty()) return {};
  Step step = std::move(redo_.back());
  redo_.pop_back();
  mergeable_ = false;
  // The step's removed text is what stands there now, so its end is found from that.
  const Position end = Apply(step.at, EndOfInsert(step.at, step.removed), step.inserted);
  undo_.push_back(std::move(step));
  return {end, end};
}

std::size_t OutputModel::Footprint() const noexcept {
  std::size_t bytes = lines_.capacity() * sizeof(TextLine);
  // A line's own footprint includes the object itself, which the capacity has already counted.
  for (const TextLine& line : lines_) bytes += line.Footprint() - sizeof(TextLine);
  return bytes;
}

// Line feeds are not stored and not counted: "ab\ncde" gives 5.
std::size_t OutputModel::TextBytes() const noexcept {
  std::size_t bytes = 0;
  for (const TextLine& line : lines_) bytes += static_cast<std::size_t>(line.Size());
  return bytes;
}

}  // namespace ui::output
