// The parallel library before any of Qt's headers: Qt's emit macro would rename a function of its.
#include <oneapi/tbb/parallel_for.h>

#include "ui/output/text_line.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <QFontMetrics>
#include <QString>

namespace ui::output {

namespace {

constexpr char32_t kTableEnd = 0x800;  // the characters of two UTF-8 bytes

bool IsContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Decodes the well-formed character at p; length gets its bytes.
char32_t Decode(const unsigned char* p, int& length) noexcept {
  const unsigned char c = p[0];
  if (c < 0x80) {
    length = 1;
    return c;
  }
  if (c < 0xE0) {
    length = 2;
    return (char32_t{c & 0x1Fu} << 6) | (p[1] & 0x3Fu);
  }
  if (c < 0xF0) {
    length = 3;
    return (char32_t{c & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
  }
  length = 4;
  return (char32_t{c & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
         (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
}

QString CharText(char32_t c) {
  const char32_t text[] = {c};
  return QString::fromUcs4(text, 1);
}

// The bytes a thread measures of a long line at a time, a whole number of mark steps.
constexpr std::int64_t kShareBytes = std::int64_t{4} << 20;
static_assert(kShareBytes % TextLine::kMarkStep == 0);

// Lines are mostly ASCII, taken eight bytes at a time while no byte has its high bit.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
std::uint64_t EightBytes(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether a long text is plain ASCII, as the lines of polynomials are, checked in shares on the
// threads: one thread alone would take about as long as measuring the whole line on all of them.
bool IsAsciiOnThreads(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto size = static_cast<std::int64_t>(text.size());
  std::atomic<bool> other{false};
  tbb::parallel_for(std::int64_t{0}, (size + kShareBytes - 1) / kShareBytes, [&](std::int64_t k) {
    if (other.load(std::memory_order_relaxed)) return;
    const std::int64_t begin = k * kShareBytes;
    const std::int64_t end = std::min(size, begin + kShareBytes);
    std::uint64_t bits = 0;
    std::int64_t i = begin;
    for (; end - i >= 8; i += 8) bits |= EightBytes(p + i);
    for (; i < end; ++i) bits |= p[i];
    if ((bits & kHighBits) != 0) other.store(true, std::memory_order_relaxed);
  });
  return !other.load();
}

}  // namespace

bool IsWordPart(char32_t c) noexcept { return c == U'_' || QChar::isLetterOrNumber(c); }

bool IsUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (static_cast<std::int64_t>(size) >= 2 * kShareBytes) {
    try {
      if (IsAsciiOnThreads(text)) return true;
    } catch (...) {
      // No task could be started: the walk below tells the same on this thread.
    }
  }
  for (std::size_t i = 0; i < size;) {
    while (size - i >= 8 && (EightBytes(p + i) & kHighBits) == 0) i += 8;
    if (i == size) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t least = 0;
    if (c >= 0xC2 && c < 0xE0) {
      length = 2;
      least = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
      length = 3;
      least = 0x800;
    } else if (c >= 0xF0 && c < 0xF5) {
      length = 4;
      least = 0x10000;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (!IsContinuation(p[i + k])) return false;
    }
    int decoded = 0;
    const char32_t value = Decode(p + i, decoded);
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return false;
    i += length;
  }
  return true;
}

CharWidths::CharWidths(const QFont& font) : font_(font), description_(font.toString()) {
  for (char32_t c = 0; c < 0x80; ++c) ascii_[c] = Metrics().horizontalAdvance(QChar(c));
}

CharWidths::CharWidths(const CharWidths& other)
    : font_(other.font_),
      description_(other.description_),
      ascii_(other.ascii_),
      twoByte_(other.twoByte_),
      others_(other.others_) {}

CharWidths& CharWidths::operator=(const CharWidths& other) {
  if (this == &other) return *this;
  font_ = other.font_;
  description_ = other.description_;
  ascii_ = other.ascii_;
  twoByte_ = other.twoByte_;
  others_ = other.others_;
  metrics_.reset();
  return *this;
}

const QFontMetrics& CharWidths::Metrics() const {
  if (!metrics_) {
    // A font object shared with another thread caches its glyphs in itself; this one is ours.
    QFont own;
    own.fromString(description_);
    metrics_ = std::make_unique<QFontMetrics>(own);
  }
  return *metrics_;
}

int CharWidths::OtherAdvance(char32_t c) const {
  if (c < kTableEnd) {
    if (twoByte_.empty()) twoByte_.assign(kTableEnd, -1);
    int& advance = twoByte_[c];
    if (advance < 0) advance = Metrics().horizontalAdvance(QChar(c));
    return advance;
  }
  const auto [at, added] = others_.try_emplace(c, 0);
  if (added) at->second = Metrics().horizontalAdvance(CharText(c));
  return at->second;
}

namespace {

// Measures bytes [at.byte, end) of p on from the mark at, appending to out a mark about every
// kMarkStep bytes after it; returns the mark reached at end.
Mark MeasureSpan(const unsigned char* p, Mark at, std::int64_t end, const CharWidths& widths,
                 std::vector<Mark>& out) {
  const std::array<int, 0x80>& ascii = widths.Ascii();
  std::int64_t next = at.byte + TextLine::kMarkStep;
  std::int64_t i = at.byte;
  std::int64_t x = at.x;
  std::int64_t utf16 = at.utf16;
  while (i < end) {
    if (i >= next) {
      out.push_back(Mark{i, utf16, x});
      next = i + TextLine::kMarkStep;
    }
    // Lines are mostly ASCII: run through it until the next mark without decoding, eight bytes
    // at a time while none has its high bit, their widths summed apart so that no add waits on
    // the one before.
    const std::int64_t stop = std::min(end, next);
    while (stop - i >= 8 && (EightBytes(p + i) & kHighBits) == 0) {
      const unsigned char* b = p + i;
      x += (ascii[b[0]] + ascii[b[1]]) + (ascii[b[2]] + ascii[b[3]]) +
           ((ascii[b[4]] + ascii[b[5]]) + (ascii[b[6]] + ascii[b[7]]));
      i += 8;
      utf16 += 8;
    }
    while (i < stop && p[i] < 0x80) {
      x += ascii[p[i]];
      ++i;
      ++utf16;
    }
    if (i < stop) {
      int length = 1;
      const char32_t c = Decode(p + i, length);
      x += widths.Advance(c);
      utf16 += c >= 0x10000 ? 2 : 1;
      i += length;
    }
  }
  return Mark{i, utf16, x};
}

}  // namespace

TextLine::TextLine(std::string bytes, const CharWidths& widths) {
  if (!IsUtf8(bytes)) {
    const QString mended = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    bytes = mended.toStdString();
  }
  bytes_ = std::move(bytes);
  // A string built by appending holds up to twice its size; the line keeps only what it needs.
  if (bytes_.capacity() > bytes_.size() + bytes_.size() / 32 + 64) bytes_.shrink_to_fit();
  Remeasure(widths);
}

void TextLine::Remeasure(const CharWidths& widths) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
  std::vector<Mark> marks;
  Mark end;
  if (Size() < 2 * kShareBytes) {
    marks.reserve(static_cast<std::size_t>(Size() / kMarkStep) + 1);
    marks.push_back(Mark{});
    end = MeasureSpan(p, Mark{}, Size(), widths, marks);
  } else {
    // A long line is measured in shares by several threads, each from the first character that
    // starts in it, with x and the UTF-16 offset counted from there, then laid end to end. The
    // shares are fixed by the bytes alone, so the marks are the same on any number of threads.
    const auto shares = static_cast<std::size_t>((Size() + kShareBytes - 1) / kShareBytes);
    auto startOf = [&](std::size_t k) {
      std::int64_t at = std::min(Size(), static_cast<std::int64_t>(k) * kShareBytes);
      while (at < Size() && IsContinuation(p[at])) ++at;
      return at;
    };
    std::vector<std::vector<Mark>> parts(shares);
    std::vector<Mark> ends(shares);
    tbb::parallel_for(std::size_t{0}, shares, [&](std::size_t k) {
      // A copy each, as measuring characters outside ASCII fills the copy's own tables.
      const CharWidths own(widths);  // NOLINT(performance-unnecessary-copy-initialization)
      const Mark from{startOf(k), 0, 0};
      std::vector<Mark>& part = parts[k];
      part.reserve(static_cast<std::size_t>(kShareBytes / kMarkStep) + 2);
      part.push_back(from);
      ends[k] = MeasureSpan(p, from, startOf(k + 1), own, part);
    });
    std::size_t count = 0;
    for (const auto& part : parts) count += part.size();
    marks.reserve(count);
    Mark base;
    for (std::size_t k = 0; k < shares; ++k) {
      for (const Mark& m : parts[k])
        marks.push_back(Mark{m.byte, base.utf16 + m.utf16, base.x + m.x});
      base = Mark{ends[k].byte, base.utf16 + ends[k].utf16, base.x + ends[k].x};
      std::vector<Mark>().swap(parts[k]);
    }
    end = base;
  }
  marks_ = std::move(marks);
  width_ = end.x;
  utf16_ = end.utf16;
}

Mark TextLine::MeasureFrom(std::size_t first, std::int64_t end, const CharWidths& widths,
                           std::vector<Mark>& out) const {
  out.assign(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(first) + 1);
  out.reserve(out.size() + static_cast<std::size_t>((end - marks_[first].byte) / kMarkStep) + 1);
  return MeasureSpan(reinterpret_cast<const unsigned char*>(bytes_.data()), marks_[first], end,
                     widths, out);
}

std::size_t TextLine::MarkAtOrBefore(std::int64_t byte) const noexcept {
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), byte,
                                      [](std::int64_t b, const Mark& m) { return b < m.byte; });
  return static_cast<std::size_t>(after - marks_.begin()) - 1;
}

std::int64_t TextLine::XAt(std::int64_t byte, const CharWidths& widths) const {
  const Mark& mark = marks_[MarkAtOrBefore(byte)];
  std::int64_t x = mark.x;
  for (std::int64_t i = mark.byte; i < byte;) {
    int length = 1;
    x += widths.Advance(CharAt(i, &length));
    i += length;
  }
  return x;
}

std::int64_t TextLine::Utf16At(std::int64_t byte) const {
  const Mark& mark = marks_[MarkAtOrBefore(byte)];
  std::int64_t utf16 = mark.utf16;
  for (std::int64_t i = mark.byte; i < byte;) {
    int length = 1;
    utf16 += CharAt(i, &length) >= 0x10000 ? 2 : 1;
    i += length;
  }
  return utf16;
}

std::int64_t TextLine::ByteAtUtf16(std::int64_t utf16) const {
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), utf16,
                                      [](std::int64_t u, const Mark& m) { return u < m.utf16; });
  const Mark& mark = *(after - 1);
  std::int64_t at = mark.utf16;
  std::int64_t i = mark.byte;
  while (i < Size()) {
    int length = 1;
    const int units = CharAt(i, &length) >= 0x10000 ? 2 : 1;
    if (at + units > utf16) break;
    at += units;
    i += length;
  }
  return i;
}

std::int64_t TextLine::ByteAtX(std::int64_t x, const CharWidths& widths) const {
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), x,
                                      [](std::int64_t v, const Mark& m) { return v < m.x; });
  const Mark& mark = after == marks_.begin() ? marks_.front() : *(after - 1);
  std::int64_t left = mark.x;
  std::int64_t i = mark.byte;
  while (i < Size()) {
    int length = 1;
    const int advance = widths.Advance(CharAt(i, &length));
    if (left + advance > x) break;
    left += advance;
    i += length;
  }
  return i;
}

std::int64_t TextLine::Next(std::int64_t byte) const noexcept {
  if (byte >= Size()) return Size();
  int length = 1;
  CharAt(byte, &length);
  return byte + length;
}

std::int64_t TextLine::Previous(std::int64_t byte) const noexcept {
  if (byte <= 0) return 0;
  return Boundary(byte - 1);
}

std::int64_t TextLine::Boundary(std::int64_t byte) const noexcept {
  byte = std::clamp<std::int64_t>(byte, 0, Size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
  while (byte > 0 && byte < Size() && IsContinuation(p[byte])) --byte;
  return byte;
}

char32_t TextLine::CharAt(std::int64_t byte, int* length) const noexcept {
  int decoded = 1;
  const char32_t c = Decode(reinterpret_cast<const unsigned char*>(bytes_.data()) + byte, decoded);
  if (length != nullptr) *length = decoded;
  return c;
}

void TextLine::Replace(std::int64_t from, std::int64_t to, std::string_view text,
                       const CharWidths& widths) {
  const std::int64_t grown = Size() - (to - from) + static_cast<std::int64_t>(text.size());
  if (static_cast<std::size_t>(grown) > bytes_.capacity()) {
    // A string grows by doubling on its own; a little slack here keeps typing cheap without ever
    // holding much more than the line.
    std::string bigger;
    bigger.reserve(static_cast<std::size_t>(grown + grown / 32 + 64));
    bigger.append(bytes_, 0, static_cast<std::size_t>(from));
    bigger.append(text);
    bigger.append(bytes_, static_cast<std::size_t>(to));
    bytes_ = std::move(bigger);
  } else {
    bytes_.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), text);
    if (bytes_.capacity() > bytes_.size() + bytes_.size() / 16 + 4096) bytes_.shrink_to_fit();
  }

  // The first mark at or after to that lies past from survives, shifted; everything between the
  // mark before from and it is measured again.
  const std::size_t first = MarkAtOrBefore(from);
  std::size_t kept = first + 1;
  while (kept < marks_.size() && marks_[kept].byte < to) ++kept;
  const std::int64_t added = static_cast<std::int64_t>(text.size()) - (to - from);
  std::vector<Mark> marks;
  if (kept == marks_.size()) {
    const Mark end = MeasureFrom(first, Size(), widths, marks);
    width_ = end.x;
    utf16_ = end.utf16;
  } else {
    const Mark old = marks_[kept];
    const Mark reached = MeasureFrom(first, old.byte + added, widths, marks);
    const std::int64_t dx = reached.x - old.x;
    const std::int64_t du = reached.utf16 - old.utf16;
    marks.reserve(marks.size() + (marks_.size() - kept));
    for (std::size_t k = kept; k < marks_.size(); ++k) {
      const Mark& m = marks_[k];
      marks.push_back(Mark{m.byte + added, m.utf16 + du, m.x + dx});
    }
    width_ += dx;
    utf16_ += du;
  }
  marks_ = std::move(marks);
}

PreparedLine PrepareLine(std::string bytes, const CharWidths& widths) {
  // A copy, not a reference: the fonts and metrics of Qt may not be shared between threads.
  const CharWidths own(widths);  // NOLINT(performance-unnecessary-copy-initialization)
  return PreparedLine{TextLine(std::move(bytes), own), own.Font()};
}

}  // namespace ui::output
