// The byte rules of the polynomial file applied to its text a chunk at a time: the Ctrl-Z rules
// over the raw bytes as they come (in order), the start of a token that a chunk's end cut off
// (carried into the next chunk), and the parse of one chunk's whole tokens into values and terms,
// which needs nothing from the chunks around it and so runs on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "poly/term_list.h"

namespace polyfile {

// A Ctrl-Z where a line begins (at the very start, or right after a line feed) ends the text; one
// inside a line ends that line, whose rest up to its line feed is dropped, and a further Ctrl-Z
// within that rest ends the text. Carriage returns count as bytes of their line here.
class EndOfTextRule {
 public:
  // Applies the rule to the next size raw bytes at text, in place: the bytes kept move to the
  // front, and their count is returned. Text without a Ctrl-Z costs one memchr.
  std::size_t Apply(char* text, std::size_t size) noexcept;
  // True once the text has ended; bytes after that are no part of it.
  bool Ended() const noexcept { return ended_; }

 private:
  bool atLineStart_ = true;  // the previous raw byte was a line feed, or there was none
  bool skipping_ = false;    // within the rest of a line that a Ctrl-Z ended
  bool ended_ = false;
};

// How the front of a chunk stands for the token started in the chunks before it, when that start
// was too long to keep as it was (see TokenStart).
struct CarriedToken {
  std::size_t longest = 0;       // the most bytes of a token's text kept (see TokenStart)
  std::size_t zerosAt = 0;       // where leading zeros were taken out of the token's text
  std::uint64_t zerosTaken = 0;  // how many
  bool cut = false;              // the text was cut short at longest bytes
  // The text the conversion's message shows for token, the chunk's first, which begins with
  // the carried start: the zeros put back, and a text longer than longest cut there, marked "…".
  std::string Shown(std::string_view token) const;
};

// The fewest bytes a token's text may be cut to: a sign, a two-byte prefix, two zeros and ten
// digits still fit, so no number is ever cut.
inline constexpr std::size_t kShortestTokenCut = 16;

// The start of a token cut by a chunk's end: its text as the conversion sees it (carriage returns
// dropped, nothing after a zero byte but a zero byte marking that), kept within longest bytes
// (at least kShortestTokenCut): a longer run of leading zeros is shortened (the value stays, the
// message gets them back) and a longer text that no run of zeros explains can be no number, so
// only its start is kept.
class TokenStart {
 public:
  explicit TokenStart(std::size_t longest) noexcept;
  // Adds raw bytes of the token: no blank, line feed or Ctrl-Z among them.
  void Add(const char* bytes, std::size_t size);
  void Clear() noexcept;
  const std::string& Text() const noexcept { return text_; }
  const CarriedToken& Carried() const noexcept { return carried_; }

 private:
  void Shorten();

  std::string text_;
  bool closed_ = false;  // a zero byte ended the text; later bytes change nothing
  CarriedToken carried_;
};

// What one chunk's tokens give. Only after the chunk's first line feed is it known which token
// of a line is a coefficient, so the tokens before it are kept as values, in order.
struct ParsedChunk {
  std::vector<std::int32_t> lead;  // the tokens before the first line feed
  bool lineFed = false;            // the chunk holds a line feed
  std::vector<poly::TTerm> terms;  // the terms of the lines after the first line feed
  bool pending = false;            // the chunk ends with a coefficient still waiting ...
  std::int32_t pendingCoef = 0;    // ... this one
  std::int64_t lineFeeds = 0;      // line feeds in the chunk (up to a failure)
  bool failed = false;             // a token is no integer: the values above come before it
  std::string badText;             // the conversion's text for it
  void Clear() noexcept;
};

// Parses the text [text, text + size): carriage returns are dropped in place first, and the byte
// at text[size] must be writable (it becomes the end's line feed). The text ends right after a
// blank or a line feed, except the file's last chunk, whose text after its last blank is no token.
// carried describes the token start the text begins with.
void ParseChunk(char* text, std::size_t size, const CarriedToken& carried, ParsedChunk& out);

// The same parse on one thread, the terms going straight to a list as they are read, the pairing
// and the line count going on from chunk to chunk.
class DirectTerms {
 public:
  explicit DirectTerms(poly::TPoly L);
  // Parses a chunk as ParseChunk does; false when a token is no integer, whose text is then in
  // badText and whose line is Line(). Throws poly::TooManyTermsError at the term past MaxTerms.
  bool Parse(char* text, std::size_t size, const CarriedToken& carried, std::string& badText);
  std::int64_t Line() const noexcept { return line_; }

 private:
  poly::TermAppender tail_;
  bool pending_ = false;
  std::int32_t coef_ = 0;
  std::int64_t line_ = 1;
};

}  // namespace polyfile
