// The one way a polynomial is written for the user: "P = 3*x^2-5*x+7", the terms in list order,
// zero terms left out, and ShowPoly, which appends that line wherever the front end shows lines.
// Long lists on several threads are measured first and then written by all of them into a buffer
// of the line's exact size, or piece by piece into a stream without ever being held whole; on one
// thread, or for a short list, a line is written in one pass over the list instead. The text is
// the same for any number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

class PolyLine;

// Where finished lines go: the window's output area, or stdout in the batch front end.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // One whole line, UTF-8, without its line break.
  virtual void AppendLine(std::string_view line) = 0;
  // True for outputs that take a polynomial's line in pieces (a stream), so that it need not be
  // made whole first; such outputs override AppendPolyLine.
  virtual bool TakesLinesInPieces() const noexcept { return false; }
  // One polynomial's line. By default its whole text goes to AppendLine.
  virtual void AppendPolyLine(const PolyLine& line);
  // True for outputs that keep a polynomial's text as a string of their own, so that it is made
  // as one (kString) and taken over whole; such outputs override TakePolyLine.
  virtual bool TakesText() const noexcept { return false; }
  // One polynomial's line, whose text the output may take (PolyLine::TakeText), leaving the line
  // without it. By default it goes to AppendPolyLine.
  virtual void TakePolyLine(PolyLine& line) { AppendPolyLine(line); }
};

// The line of a list, made either at once (kWhole: the text is held, as a caller that must not
// fail later needs; kString: held as a string for an output to take over whole, written by the
// calling thread while the others make the next piece where threads share the work) or when
// written (kPieces: nothing is held but the measures where threads share
// the writing, and the list is read again when the line is written, so it must stay unchanged and
// alive until then; what writing it needs is allocated here). Measuring and making the text throw
// Cancelled when progress asks them to stop, OutOfMemoryError.
class PolyLine {
 public:
  enum class Making { kWhole, kPieces, kString };

  PolyLine(TPoly L, char32_t VarChar, char Name, Making making, Progress* progress = nullptr);
  PolyLine(const PolyLine&) = delete;
  PolyLine& operator=(const PolyLine&) = delete;
  PolyLine(PolyLine&&) noexcept;
  PolyLine& operator=(PolyLine&&) noexcept;
  ~PolyLine();

  // Bytes of the line, without a line break; a line to be written in one pass is measured on
  // the first call.
  std::size_t size() const noexcept;
  // The text made at once (kWhole), or nothing.
  std::optional<std::string_view> Held() const noexcept;
  // The whole text: the one held, or a fresh one of exactly size() bytes.
  std::string Text() const;
  // The text held as a string (kString), moved out: the line then holds no text, and Held() is
  // empty. Any other line gives Text().
  std::string TakeText();
  // Hands the text over in order, in pieces of about a MiB, each written by several threads into
  // a buffer made with the measures while the one before is handed over (on one thread, pieces
  // of a few hundred KiB made as the list is read), so that it takes no memory of its own; a
  // piece's view stays valid only during the call that receives it.
  void WritePieces(const std::function<void(std::string_view)>& write) const;

 private:
  friend std::string PolyText(TPoly, char32_t, char, Progress*);
  struct Layout;
  std::unique_ptr<Layout> layout_;
};

// The line of L (a list) under the name letter, with VarChar (a Unicode code point) as the
// variable. A negative exponent is written like any exponent of two or more: "4*x^-2". Throws
// Cancelled when progress asks it to stop. A string's bytes are all written by the calling thread
// (appended piece by piece while the other threads make the next piece), which bounds a long
// line on many threads; a long line made with PolyLine (kWhole) is written by all of them. On one
// thread the string is appended to in one pass, reserved for the longest text the terms can take.
std::string PolyText(TPoly L, char32_t VarChar, char Name, Progress* progress = nullptr);

// Appends the line of L to out: whole, or in pieces where out takes them so.
void ShowPoly(TextOutput& out, TPoly L, char32_t VarChar, char Name);

}  // namespace poly
