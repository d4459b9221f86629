// One line of the output area kept compactly: its UTF-8 bytes, with a mark about every kMarkStep
// bytes that records the x, in pixels, and the UTF-16 offset there, so any place deep inside a line
// of millions of characters is found by measuring at most one step of it. Marks and slack together
// stay under a tenth of the bytes. Widths are the sum of each character's own advance in the font,
// which is how the view draws them, so what is painted, hit and selected agree to the pixel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace ui::output {

// The advance of every character in one font. The ASCII ones are measured up front, the rest the
// first time they are asked for, so an instance is for one thread only. A copy shares nothing
// that measuring touches: it measures in a font object of its own, made from the description, so
// a copy made on the window's thread may measure on another.
class CharWidths {
 public:
  explicit CharWidths(const QFont& font);
  CharWidths(const CharWidths& other);
  CharWidths& operator=(const CharWidths& other);

  // The font as given, to compare with; measuring never goes through it.
  const QFont& Font() const noexcept { return font_; }
  int Advance(char32_t c) const { return c < 0x80 ? ascii_[c] : OtherAdvance(c); }
  const std::array<int, 0x80>& Ascii() const noexcept { return ascii_; }

 private:
  int OtherAdvance(char32_t c) const;
  const QFontMetrics& Metrics() const;

  QFont font_;
  QString description_;
  std::array<int, 0x80> ascii_{};
  // The characters of two UTF-8 bytes (Cyrillic, Greek, accented Latin) in a table, the rarer
  // ones in a map.
  mutable std::vector<int> twoByte_;
  mutable std::unordered_map<char32_t, int> others_;
  mutable std::unique_ptr<QFontMetrics> metrics_;
};

struct Mark {
  std::int64_t byte = 0;
  std::int64_t utf16 = 0;
  std::int64_t x = 0;
};

class TextLine {
 public:
  static constexpr std::int64_t kMarkStep = 1024;

  TextLine() : marks_{Mark{}} {}
  // Takes bytes, which must be UTF-8 (anything else is first mended through QString), and
  // measures them whole.
  TextLine(std::string bytes, const CharWidths& widths);

  std::string_view Bytes() const noexcept { return bytes_; }
  std::int64_t Size() const noexcept { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Width() const noexcept { return width_; }
  std::int64_t Utf16Size() const noexcept { return utf16_; }
  // Bytes held for this line, slack and marks included.
  std::size_t Footprint() const noexcept {
    return bytes_.capacity() + marks_.capacity() * sizeof(Mark) + sizeof(*this);
  }

  // x of the place before byte (a character boundary).
  std::int64_t XAt(std::int64_t byte, const CharWidths& widths) const;
  // UTF-16 offset of byte (a character boundary).
  std::int64_t Utf16At(std::int64_t byte) const;
  // The character boundary at UTF-16 offset (rounded down inside a surrogate pair).
  std::int64_t ByteAtUtf16(std::int64_t utf16) const;
  // The character under x: the last boundary whose x is at or before it.
  std::int64_t ByteAtX(std::int64_t x, const CharWidths& widths) const;
  // The boundaries next to byte, or byte itself at either end.
  std::int64_t Next(std::int64_t byte) const noexcept;
  std::int64_t Previous(std::int64_t byte) const noexcept;
  // byte moved back onto the start of the character it falls in.
  std::int64_t Boundary(std::int64_t byte) const noexcept;
  // The character starting at byte, and its length in bytes.
  char32_t CharAt(std::int64_t byte, int* length = nullptr) const noexcept;

  // Replaces bytes [from, to) (character boundaries) with text (UTF-8, no line break),
  // measuring only from the mark before from up to the first mark after to; the marks beyond
  // shift by what the edit added.
  void Replace(std::int64_t from, std::int64_t to, std::string_view text, const CharWidths& widths);
  // Measures everything afresh, as after a change of font.
  void Remeasure(const CharWidths& widths);

 private:
  // out gets the marks up to first, then those measured anew over bytes [marks_[first].byte,
  // end); returns the x and UTF-16 offset reached at end.
  Mark MeasureFrom(std::size_t first, std::int64_t end, const CharWidths& widths,
                   std::vector<Mark>& out) const;
  std::size_t MarkAtOrBefore(std::int64_t byte) const noexcept;

  std::string bytes_;
  std::vector<Mark> marks_;
  std::int64_t width_ = 0;
  std::int64_t utf16_ = 0;
};

// A line measured off the window's thread, ready for OutputModel::AppendLine to take over at once.
// Measuring a line of a hundred million bytes takes a while; appending the result does not.
struct PreparedLine {
  PreparedLine() = default;
  PreparedLine(TextLine measured, const QFont& measuredIn)
      : line(std::move(measured)), font(measuredIn) {}
  // Moved, never copied, also where a vector of lines grows: QFont declares no move of its own,
  // so without this promise the vector would copy each line, bytes and all (its font is only
  // shared, which cannot fail).
  PreparedLine(PreparedLine&&) noexcept = default;
  PreparedLine& operator=(PreparedLine&&) noexcept = default;

  TextLine line;
  QFont font;  // what it was measured in; a model in another font measures it again
};

// Thread-safe: measures bytes in a font of its own (a copy of widths), on whatever thread calls it.
PreparedLine PrepareLine(std::string bytes, const CharWidths& widths);

// Letters, digits and the underscore: what a word is made of, for double clicks, word moves and
// assistive tools alike.
bool IsWordPart(char32_t c) noexcept;

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text) noexcept;

}  // namespace ui::output
