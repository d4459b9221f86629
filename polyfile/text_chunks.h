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
#include "rt/errors.h"
#include "rt/int_text.h"

namespace polyfile {

// The bytes a scan looked at: counted by every search and walk over the text, so that tests can
// tell a reading that looks at each byte a bounded number of times from one that looks again.
struct ScanCount {
  std::uint64_t bytes = 0;
};

// A Ctrl-Z where a line begins (at the very start, or right after a line feed) ends the text; one
// inside a line ends that line, whose rest up to its line feed is dropped, and a further Ctrl-Z
// within that rest ends the text. Carriage returns count as bytes of their line here.
class EndOfTextRule {
 public:
  // Applies the rule to the next size raw bytes at text, in place: the bytes kept move to the
  // front, and their count is returned. Text without a Ctrl-Z costs one memchr.
  std::size_t Apply(char* text, std::size_t size, ScanCount& count) noexcept;
  // True once the text has ended; bytes after that are no part of it.
  bool Ended() const noexcept { return ended_; }

 private:
  bool atLineStart_ = true;  // the previous raw byte was a line feed, or there was none
  bool skipping_ = false;    // within the rest of a line that a Ctrl-Z ended
  bool ended_ = false;
};

// The start of a token that the chunks before this one cut off, as its end in this chunk needs
// it: the conversion's state after it, and its first bytes for the message.
struct CarriedToken {
  bool started = false;    // the chunk begins inside a token
  rt::IntScanner scanner;  // the conversion fed the start's text
  std::string head;        // the start's text, up to rt::kShownBytes bytes
  bool closed = false;     // a zero byte ended the text: later bytes are no part of it
  // The text the conversion's message shows for the token, whose end in this chunk is rest.
  std::string Shown(std::string_view rest) const;
};

// The start of a token cut by a chunk's end, in constant memory however long it grows: the text
// the conversion sees (carriage returns dropped, nothing after a zero byte) goes to the
// conversion's state as it comes, and only its first rt::kShownBytes bytes are kept, which is all
// that any message shows of it.
class TokenStart {
 public:
  // Adds raw bytes of the token: no blank, line feed or Ctrl-Z among them.
  void Add(const char* bytes, std::size_t size, ScanCount& count);
  void Clear() noexcept { carried_ = CarriedToken{}; }
  const CarriedToken& Carried() const noexcept { return carried_; }

 private:
  CarriedToken carried_;
};

// What one chunk's tokens give. Only after the chunk's first line feed is it known which token
// of a line is a coefficient, so the tokens before it are kept as values, in order.
struct ParsedChunk {
  std::vector<std::int32_t> lead;  // the tokens before the first line feed
  bool lineFed = false;            // the chunk holds a line feed
  poly::NodeRun terms;             // the terms of the lines after the first line feed ...
  poly::NodeRun moreTerms;         // ... and those that did not fit in that run
  bool pending = false;            // the chunk ends with a coefficient still waiting ...
  std::int32_t pendingCoef = 0;    // ... this one
  std::int64_t lineFeeds = 0;      // line feeds in the chunk (up to a failure)
  bool failed = false;             // a token is no integer: the values above come before it
  std::string badText;             // the conversion's text for it
  ScanCount scanned;               // the bytes the parse looked at
  void Clear() noexcept;
};

// The bytes past a chunk's text that its parse may read, though what they hold never matters:
// numbers are taken eight bytes at a time.
inline constexpr std::size_t kParseSlack = 16;

// Parses the text [text, text + size): carriage returns are dropped in place first, the byte
// at text[size] must be writable (it becomes the end's line feed), and kParseSlack bytes from
// there readable. The text ends right after a
// blank or a line feed, except the file's last chunk, whose text after its last blank is no token.
// carried describes the token start the text begins with. The terms go straight into nodes for
// the list, in runs taken from stock, no longer than the terms the text may hold. Throws
// OutOfMemoryError.
void ParseChunk(char* text, std::size_t size, const CarriedToken& carried, ParsedChunk& out,
                poly::RunStock& stock);

// The index just past the last blank or line feed of [text, text + size), or 0 without one.
std::size_t EndOfLastToken(const char* text, std::size_t size, ScanCount& count) noexcept;

// The same parse on one thread, the terms going straight to a list's nodes as they are read, the
// pairing and the line count going on from chunk to chunk. The nodes come in runs that grow with
// the list up to 8 MiB, one after another in blocks that take huge pages once large, each joined
// to the list once full, the last one when the reading ends however it ends: the terms before a
// failure are in the list then.
class DirectTerms {
 public:
  // The bytes each parse looks at are added to scanned; bytes is the size of the text, if known,
  // else 0.
  DirectTerms(poly::TPoly L, ScanCount& scanned, std::uint64_t bytes = 0);
  DirectTerms(const DirectTerms&) = delete;
  DirectTerms& operator=(const DirectTerms&) = delete;
  ~DirectTerms();
  // Parses a chunk as ParseChunk does; false when a token is no integer, whose text is then in
  // badText and whose line is Line(). Throws poly::TooManyTermsError at the term past MaxTerms,
  // OutOfMemoryError.
  bool Parse(char* text, std::size_t size, const CarriedToken& carried, std::string& badText);
  std::int64_t Line() const noexcept { return line_; }

 private:
  // Joins the full run and starts the next; throws poly::TooManyTermsError where the list has
  // no room left.
  void NextRun();

  poly::TermAppender tail_;
  poly::RunStock stock_;
  poly::NodeRun run_;
  std::size_t runLimit_ = 0;  // the terms the run may take: its room, or the list's if less
  std::int64_t expected_;     // the terms the text's size suggests
  bool pending_ = false;
  std::int32_t coef_ = 0;
  std::int64_t line_ = 1;
  ScanCount& scanned_;
};

}  // namespace polyfile
