#include "polyfile/text_chunks.h"

#include <algorithm>
#include <cstring>

#include "rt/int_text.h"

namespace polyfile {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kReturn = '\r';
constexpr char kEndOfText = 26;  // Ctrl-Z
constexpr char kBlank = ' ';

// The next occurrence of c in [from, end), or end.
const char* Find(const char* from, const char* end, char c) noexcept {
  const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

// Drops every carriage return of [text, text + size) in place; returns the new size.
std::size_t DropReturns(char* text, std::size_t size) noexcept {
  const char* const end = text + size;
  const char* in = Find(text, end, kReturn);
  char* out = const_cast<char*>(in);
  while (in < end) {
    ++in;  // the carriage return
    const char* next = Find(in, end, kReturn);
    std::memmove(out, in, static_cast<std::size_t>(next - in));
    out += next - in;
    in = next;
  }
  return static_cast<std::size_t>(out - text);
}

// The common token: an optional sign and one to ten decimal digits, ended by a blank. Returns the
// blank after it and sets value, or returns nullptr for any other shape (hexadecimal, a leading
// zero run, a zero byte, an unended token, a value out of range), which the full conversion then
// judges. The text must end with a byte that is not a digit.
inline const char* ParseCommonToken(const char* p, std::int32_t& value) noexcept {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  const char* const digits = p;
  std::uint64_t magnitude = 0;
  for (int k = 0; k < 10; ++k, ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    magnitude = magnitude * 10 + digit;
  }
  if (p == digits || *p != kBlank) return nullptr;
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return nullptr;
  const auto pattern = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
  return p;
}

// The text the conversion reads: up to a zero byte.
std::string_view UpToZero(std::string_view token) noexcept {
  return token.substr(0, std::min(token.find('\0'), token.size()));
}

}  // namespace

std::size_t EndOfTextRule::Apply(char* text, std::size_t size) noexcept {
  const char* const end = text + size;
  const char* in = text;
  char* out = text;
  while (in < end && !ended_) {
    if (skipping_) {
      const char* lineEnd = Find(in, end, kLineFeed);
      if (Find(in, lineEnd, kEndOfText) < lineEnd) {
        ended_ = true;
        break;
      }
      in = lineEnd;
      // The line feed itself stays: it ends the line and counts it.
      if (lineEnd < end) skipping_ = false;
      continue;
    }
    const char* stop = Find(in, end, kEndOfText);
    if (stop > in) {
      atLineStart_ = stop[-1] == kLineFeed;
      // Writing never overtakes reading, so the bytes still to be read stay as they were.
      if (out != in) std::memmove(out, in, static_cast<std::size_t>(stop - in));
      out += stop - in;
      in = stop;
    }
    if (in == end) break;
    if (atLineStart_) {
      ended_ = true;
      break;
    }
    skipping_ = true;
    atLineStart_ = false;
    ++in;
  }
  return static_cast<std::size_t>(out - text);
}

std::string CarriedToken::Shown(std::string_view token) const {
  std::string text(UpToZero(token));
  if (zerosTaken > 0 && zerosAt <= text.size()) {
    text.insert(zerosAt, static_cast<std::size_t>(std::min<std::uint64_t>(zerosTaken, longest)),
                '0');
  }
  if (longest > 0 && (cut || text.size() > longest)) {
    text.resize(std::min(text.size(), longest));
    text += "…";
  }
  return text;
}

void TokenStart::Add(const char* bytes, std::size_t size) {
  const char* const end = bytes + size;
  while (bytes < end && !closed_ && !carried_.cut) {
    const char* next = std::min(Find(bytes, end, kReturn), Find(bytes, end, '\0'));
    text_.append(bytes, next);
    if (next < end && *next == '\0') {
      text_ += '\0';
      closed_ = true;
    }
    bytes = next + (next < end ? 1 : 0);
    if (text_.size() > carried_.longest) Shorten();
  }
}

void TokenStart::Shorten() {
  // Only a number's leading zeros can make a long token that is still a number: a sign, a
  // hexadecimal prefix, then the zeros. Two of them are kept, so no "0x" prefix can form.
  std::size_t at = 0;
  if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
  if (at < text_.size() && (text_[at] == '$' || text_[at] == 'x' || text_[at] == 'X')) {
    ++at;
  } else if (at + 1 < text_.size() && text_[at] == '0' &&
             (text_[at + 1] == 'x' || text_[at + 1] == 'X')) {
    at += 2;
  }
  std::size_t zeros = 0;
  while (at + zeros < text_.size() && text_[at + zeros] == '0') ++zeros;
  if (zeros > 2) {
    text_.erase(at, zeros - 2);
    if (carried_.zerosTaken == 0) carried_.zerosAt = at;
    carried_.zerosTaken += zeros - 2;
  }
  if (text_.size() > carried_.longest) {
    text_.resize(carried_.longest);
    text_.shrink_to_fit();
    carried_.cut = true;
  }
}

TokenStart::TokenStart(std::size_t longest) noexcept {
  carried_.longest = std::max(longest, kShortestTokenCut);
}

void TokenStart::Clear() noexcept {
  text_.clear();
  closed_ = false;
  carried_ = CarriedToken{.longest = carried_.longest};
}

void ParsedChunk::Clear() noexcept {
  lead.clear();
  lineFed = false;
  terms.clear();
  pending = false;
  pendingCoef = 0;
  lineFeeds = 0;
  failed = false;
  badText.clear();
}

namespace {

// Cuts the text into tokens and hands each one's value, and each line feed, to sink in order.
// False when a token is no integer; its text for the message is then in badText.
template <typename Sink>
bool ParseTokens(char* text, std::size_t size, const CarriedToken& carried, Sink& sink,
                 std::string& badText) {
  size = DropReturns(text, size);
  const char* p = text;
  const char* const end = text + size;
  text[size] = kLineFeed;
  while (p < end) {
    std::int32_t value;
    const char* blank = ParseCommonToken(p, value);
    if (blank == nullptr) {
      blank = p;
      while (*blank != kBlank && *blank != kLineFeed) ++blank;
      if (*blank == kLineFeed) {
        // Text after a line's last blank is no token.
        if (blank == end) break;
        sink.LineFeed();
        p = blank + 1;
        continue;
      }
      const std::string_view token(p, static_cast<std::size_t>(blank - p));
      if (!rt::TryStrToInt(token, value)) {
        badText = p == text ? carried.Shown(token) : std::string(UpToZero(token));
        return false;
      }
    }
    sink.Value(value);
    p = blank + 1;
  }
  return true;
}

// Keeps a chunk's tokens for joining later: values until the first line feed, terms after it.
class ChunkSink {
 public:
  explicit ChunkSink(ParsedChunk& out) noexcept : out_(out) {}
  void Value(std::int32_t value) {
    if (!out_.lineFed) {
      out_.lead.push_back(value);
    } else if (out_.pending) {
      out_.terms.push_back({out_.pendingCoef, value});
      out_.pending = false;
    } else {
      out_.pendingCoef = value;
      out_.pending = true;
    }
  }
  void LineFeed() noexcept {
    // A coefficient still waiting for its exponent goes with its line.
    ++out_.lineFeeds;
    out_.lineFed = true;
    out_.pending = false;
  }

 private:
  ParsedChunk& out_;
};

}  // namespace

void ParseChunk(char* text, std::size_t size, const CarriedToken& carried, ParsedChunk& out) {
  ChunkSink sink(out);
  out.failed = !ParseTokens(text, size, carried, sink, out.badText);
}

DirectTerms::DirectTerms(poly::TPoly L) : tail_(L) {}

bool DirectTerms::Parse(char* text, std::size_t size, const CarriedToken& carried,
                        std::string& badText) {
  // The pairing state lives in a local for the length of the chunk, so that it stays in
  // registers across the appends, which the compiler cannot see into.
  struct Sink {
    poly::TermAppender& tail;
    bool pending;
    std::int32_t coef;
    std::int64_t line;
    void Value(std::int32_t value) {
      if (pending) {
        poly::CheckTermCount(tail.Count() + 1);
        tail.Append(coef, value);
      } else {
        coef = value;
      }
      pending = !pending;
    }
    void LineFeed() noexcept {
      ++line;
      pending = false;
    }
  } sink{tail_, pending_, coef_, line_};
  const bool parsed = ParseTokens(text, size, carried, sink, badText);
  pending_ = sink.pending;
  coef_ = sink.coef;
  line_ = sink.line;
  return parsed;
}

}  // namespace polyfile
