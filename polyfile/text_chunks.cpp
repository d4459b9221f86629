#include "polyfile/text_chunks.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace polyfile {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kReturn = '\r';
constexpr char kEndOfText = 26;  // Ctrl-Z
constexpr char kBlank = ' ';

// The next occurrence of c in [from, end), or end; counts the bytes it looked at.
const char* Find(const char* from, const char* end, char c, ScanCount& count) noexcept {
  const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
  const char* found = hit != nullptr ? static_cast<const char*>(hit) : end;
  count.bytes += static_cast<std::uint64_t>(found - from) + (found < end ? 1 : 0);
  return found;
}

// The last occurrence of c in [from, end), or nullptr; counts the bytes it looked at.
const char* FindLast(const char* from, const char* end, char c, ScanCount& count) noexcept {
  const void* hit = ::memrchr(from, c, static_cast<std::size_t>(end - from));
  const char* found = static_cast<const char*>(hit);
  count.bytes += static_cast<std::uint64_t>(end - (found != nullptr ? found : from));
  return found;
}

// Copies the bytes of [from, end) that are no carriage return to out, which may be from itself;
// returns the end of what it wrote. A byte at a time without a branch on it: runs of carriage
// returns and carriage returns between single bytes cost no more than plain text.
char* CopyWithoutReturns(const char* from, const char* end, char* out, ScanCount& count) noexcept {
  count.bytes += static_cast<std::uint64_t>(end - from);
  for (; from < end; ++from) {
    const char c = *from;
    *out = c;
    out += c != kReturn ? 1 : 0;
  }
  return out;
}

// Drops every carriage return of [text, text + size) in place; returns the new size. Text
// without one costs a memchr.
std::size_t DropReturns(char* text, std::size_t size, ScanCount& count) noexcept {
  const char* const end = text + size;
  char* const first = const_cast<char*>(Find(text, end, kReturn, count));
  if (first == end) return size;
  return static_cast<std::size_t>(CopyWithoutReturns(first, end, first, count) - text);
}

// The value of eight decimal digits, the first in the lowest byte as they lie in memory on a
// little-endian machine: each step joins neighbouring groups (digits into pairs, pairs into
// fours, fours into the whole) with one multiplication, where a digit at a time would chain eight.
constexpr std::uint64_t EightDigits(std::uint64_t chunk) noexcept {
  constexpr std::uint64_t kEveryFourth = 0x000000FF000000FF;
  std::uint64_t x = chunk - 0x3030303030303030;
  x = x * 10 + (x >> 8);  // each even byte: a pair's value, below 100
  return ((x & kEveryFourth) * (100 + (std::uint64_t{1000000} << 32)) +
          ((x >> 16) & kEveryFourth) * (1 + (std::uint64_t{10000} << 32))) >>
         32;
}
static_assert(EightDigits(0x3837363534333231) == 12345678);

// The bytes of an eight-byte chunk up to its first that is no decimal digit: a digit has high
// nibble 3, and adding 6 leaves it 3 (past '9' it becomes 4). The carry a byte of 0xFA or more
// makes reaches only bytes after it, which come after a byte no digit.
int LeadingDigits(std::uint64_t chunk) noexcept {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
  const std::uint64_t other =
      ((chunk & kHigh) | (((chunk + 0x0606060606060606) & kHigh) >> 4)) ^ 0x3333333333333333;
  return other == 0 ? 8 : std::countr_zero(other) / 8;
}

// The common token: an optional sign and one to ten decimal digits, ended by a blank. Returns the
// blank after it and sets value, or returns nullptr for any other shape (hexadecimal, a leading
// zero run, a zero byte, an unended token, a value out of range), which the full conversion then
// judges. The text must end with a byte that is not a digit, and kParseSlack bytes after the
// sign must be readable. Eight bytes are taken at once where the machine stores the first of them
// lowest; random coefficients would mispredict a branch on the sign and on the digits' count.
inline const char* ParseCommonToken(const char* p, std::int32_t& value) noexcept {
  const bool negative = *p == '-';
  p += negative || *p == '+' ? 1 : 0;
  std::uint64_t magnitude = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    const int digits = LeadingDigits(chunk);
    if (digits == 0) return nullptr;
    if (digits < 8) {
      // The digits moved up to the top bytes, with '0's below them: the same value.
      const int shift = 8 * (8 - digits);
      magnitude = EightDigits((chunk << shift) | (0x3030303030303030 >> (64 - shift)));
      p += digits;
    } else {
      magnitude = EightDigits(chunk);
      p += 8;
      // The ninth and tenth digits, if any.
      for (int k = 0; k < 2; ++k, ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) break;
        magnitude = magnitude * 10 + digit;
      }
    }
  } else {
    const char* const digits = p;
    for (int k = 0; k < 10; ++k, ++p) {
      const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (digit > 9) break;
      magnitude = magnitude * 10 + digit;
    }
    if (p == digits) return nullptr;
  }
  if (*p != kBlank) return nullptr;
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return nullptr;
  const auto pattern = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
  return p;
}

// The text the conversion reads: up to a zero byte.
std::string_view UpToZero(std::string_view token) noexcept {
  return token.substr(0, std::min(token.find('\0'), token.size()));
}

// The bytes of a bad token that its message needs: no more than it can show.
std::string ShownStart(std::string_view token) {
  return std::string(UpToZero(token.substr(0, std::min(token.size(), rt::kShownBytes))));
}

}  // namespace

std::size_t EndOfTextRule::Apply(char* text, std::size_t size, ScanCount& count) noexcept {
  const char* const end = text + size;
  const char* in = text;
  char* out = text;
  while (in < end && !ended_) {
    if (skipping_) {
      const char* lineEnd = Find(in, end, kLineFeed, count);
      if (Find(in, lineEnd, kEndOfText, count) < lineEnd) {
        ended_ = true;
        break;
      }
      in = lineEnd;
      // The line feed itself stays: it ends the line and counts it.
      if (lineEnd < end) skipping_ = false;
      continue;
    }
    const char* stop = Find(in, end, kEndOfText, count);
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

std::string CarriedToken::Shown(std::string_view rest) const {
  std::string text = head;
  if (!closed && text.size() < rt::kShownBytes)
    text += ShownStart(rest.substr(0, rt::kShownBytes - text.size()));
  return text;
}

void TokenStart::Add(const char* bytes, std::size_t size, ScanCount& count) {
  if (size == 0) return;
  carried_.started = true;
  const char* const end = bytes + size;
  rt::IntScanner& scanner = carried_.scanner;
  std::string& head = carried_.head;
  // The text goes to the conversion and the kept start in pieces of bounded size, carriage
  // returns taken out. Once the text has ended, or has failed with its message's bytes all kept,
  // nothing later changes what the token gives.
  char piece[4096];
  while (bytes < end && !carried_.closed && !(scanner.Failed() && head.size() >= rt::kShownBytes)) {
    const char* const stop =
        bytes + std::min<std::size_t>(static_cast<std::size_t>(end - bytes), sizeof piece);
    // A piece without a carriage return is taken where it stands.
    const std::string_view text =
        Find(bytes, stop, kReturn, count) == stop
            ? std::string_view(bytes, static_cast<std::size_t>(stop - bytes))
            : std::string_view(piece, static_cast<std::size_t>(
                                          CopyWithoutReturns(bytes, stop, piece, count) - piece));
    bytes = stop;
    if (head.size() < rt::kShownBytes) {
      const std::string_view room = text.substr(0, rt::kShownBytes - head.size());
      const std::string_view kept = UpToZero(room);
      count.bytes += kept.size();
      head.append(kept);
      if (kept.size() < room.size()) carried_.closed = true;
    }
    count.bytes += scanner.Feed(text);
    if (scanner.Ended()) carried_.closed = true;
  }
}

void ParsedChunk::Clear() noexcept {
  lead.clear();
  lineFed = false;
  terms = poly::NodeRun();
  moreTerms = poly::NodeRun();
  pending = false;
  pendingCoef = 0;
  lineFeeds = 0;
  failed = false;
  badText.clear();
  scanned = {};
}

std::size_t EndOfLastToken(const char* text, std::size_t size, ScanCount& count) noexcept {
  const char* const end = text + size;
  const char* const blank = FindLast(text, end, kBlank, count);
  const char* const from = blank != nullptr ? blank + 1 : text;
  const char* const lineFeed = FindLast(from, end, kLineFeed, count);
  const char* const last = lineFeed != nullptr ? lineFeed : blank;
  return last != nullptr ? static_cast<std::size_t>(last - text) + 1 : 0;
}

namespace {

// The end of the token that begins at p: the next blank or line feed (the text ends with one).
const char* TokenEnd(const char* p, ScanCount& count) noexcept {
  const char* end = p;
  while (*end != kBlank && *end != kLineFeed) ++end;
  count.bytes += static_cast<std::uint64_t>(end - p) + 1;
  return end;
}

// Cuts the text into tokens and hands each one's value, and each line feed, to sink in order.
// False when a token is no integer; its text for the message is then in badText.
template <typename Sink>
bool ParseTokens(char* text, std::size_t size, const CarriedToken& carried, Sink& sink,
                 std::string& badText, ScanCount& count) {
  size = DropReturns(text, size, count);
  const char* p = text;
  const char* const end = text + size;
  text[size] = kLineFeed;
  if (carried.started) {
    // The first token's text began in the chunks before; the conversion goes on from there.
    const char* const stop = TokenEnd(p, count);
    if (*stop == kLineFeed) {
      // Text after a line's last blank is no token.
      if (stop == end) return true;
      sink.LineFeed();
    } else {
      rt::IntScanner scanner = carried.scanner;
      const std::string_view rest(p, static_cast<std::size_t>(stop - p));
      count.bytes += scanner.Feed(rest);
      std::int32_t value;
      if (!scanner.Value(value)) {
        badText = carried.Shown(rest);
        return false;
      }
      sink.Value(value);
    }
    p = stop + 1;
  }
  while (p < end) {
    std::int32_t value;
    const char* blank = ParseCommonToken(p, value);
    if (blank != nullptr) {
      count.bytes += static_cast<std::uint64_t>(blank - p) + 1;
    } else {
      blank = TokenEnd(p, count);
      if (*blank == kLineFeed) {
        // Text after a line's last blank is no token.
        if (blank == end) break;
        sink.LineFeed();
        p = blank + 1;
        continue;
      }
      const std::string_view token(p, static_cast<std::size_t>(blank - p));
      count.bytes += token.size();
      if (!rt::TryStrToInt(token, value)) {
        badText = ShownStart(token);
        return false;
      }
    }
    sink.Value(value);
    p = blank + 1;
  }
  return true;
}

// The most terms a chunk's text of size bytes may end: each takes two tokens that end in it, each
// token one blank at least and all but the first one byte before it too.
std::size_t TermsAtMost(std::size_t size) noexcept { return size == 0 ? 0 : size / 4 + 2; }

// Keeps a chunk's tokens for joining later: values until the first line feed, terms after it.
// The terms go into a run as long as the text makes likely, and in the rare text of shorter
// terms on into a second as long as the rest may need: the address space a chunk holds stays near
// what its terms take.
class ChunkSink {
 public:
  ChunkSink(ParsedChunk& out, std::size_t most, poly::RunStock& stock) noexcept
      : out_(out), most_(most), stock_(stock) {}
  void Value(std::int32_t value) {
    if (!out_.lineFed) {
      out_.lead.push_back(value);
    } else if (out_.pending) {
      if (run_->Size() == run_->Capacity()) Overflow();
      run_->Add(out_.pendingCoef, value);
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
  void Overflow() {
    // Only the first run fills: the second has room for all the text may still hold.
    out_.moreTerms = stock_.Take(most_ - out_.terms.Size());
    run_ = &out_.moreTerms;
  }

  ParsedChunk& out_;
  std::size_t most_;
  poly::RunStock& stock_;
  poly::NodeRun* run_ = &out_.terms;
};

}  // namespace

void ParseChunk(char* text, std::size_t size, const CarriedToken& carried, ParsedChunk& out,
                poly::RunStock& stock) {
  // Every token the text gives ends with a blank of its own, so the blanks bound the terms: the
  // runs, taken before the parse, hold no more room than these terms, and runs that other threads
  // take meanwhile come right after. Sixteen bytes a term, what full-range coefficients and
  // exponents of a few digits take, is the first run's most.
  const auto blanks = static_cast<std::size_t>(std::count(text, text + size, kBlank));
  out.scanned.bytes += size;
  const std::size_t most = std::min(TermsAtMost(size), blanks / 2 + 1);
  out.terms = stock.Take(std::min(most, size / 16 + 64));
  ChunkSink sink(out, most, stock);
  out.failed = !ParseTokens(text, size, carried, sink, out.badText, out.scanned);
}

namespace {

// The runs' first block: as many bytes as the text, which its nodes take at sixteen bytes a term,
// or a few pages for an input of unknown size; later blocks double up to 8 MiB.
constexpr std::size_t kLargestBlock = std::size_t{8} << 20;

std::size_t FirstBlock(std::uint64_t bytes) noexcept {
  if (bytes == 0) return std::size_t{64} << 10;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(bytes, std::uint64_t{16} << 10, kLargestBlock));
}

}  // namespace

DirectTerms::DirectTerms(poly::TPoly L, ScanCount& scanned, std::uint64_t bytes)
    : tail_(L),
      stock_(FirstBlock(bytes), kLargestBlock),
      expected_(static_cast<std::int64_t>(bytes / 16)),
      scanned_(scanned) {}

DirectTerms::~DirectTerms() {
  stock_.Settle(run_);
  tail_.Join(run_);
}

void DirectTerms::NextRun() {
  stock_.Settle(run_);
  tail_.Join(run_);
  const std::int64_t room = std::int64_t{poly::MaxTerms} - tail_.Count();
  if (room <= 0) poly::CheckTermCount(std::int64_t{poly::MaxTerms} + 1);
  // Each run three times as long as the list so far, or as the terms a file of the size told
  // holds at sixteen bytes a term, from a few pages up to 8 MiB: a small file takes little more
  // than its terms, a large one comes soon in few runs. The room a run does not use is the next
  // one's, in the stock's blocks, whose huge pages each fault once instead of page by page.
  constexpr std::int64_t kFirstRun = 1024;
  // The longest fills a block whole, beside the heads of the block and the run.
  constexpr auto kLongestRun =
      static_cast<std::int64_t>((kLargestBlock - 128) / sizeof(poly::TTermNode));
  const std::int64_t length =
      std::clamp(std::max(3 * tail_.Count(), expected_), kFirstRun, kLongestRun);
  run_ = stock_.Take(static_cast<std::size_t>(length));
  runLimit_ = static_cast<std::size_t>(
      std::min<std::int64_t>(room, static_cast<std::int64_t>(run_.Capacity())));
}

bool DirectTerms::Parse(char* text, std::size_t size, const CarriedToken& carried,
                        std::string& badText) {
  // The pairing state lives in a local for the length of the chunk, so that it stays in
  // registers across the appends.
  struct Sink {
    DirectTerms& terms;
    bool pending;
    std::int32_t coef;
    std::int64_t line;
    void Value(std::int32_t value) {
      if (pending) {
        if (terms.run_.Size() == terms.runLimit_) terms.NextRun();
        terms.run_.Add(coef, value);
      } else {
        coef = value;
      }
      pending = !pending;
    }
    void LineFeed() noexcept {
      ++line;
      pending = false;
    }
  } sink{*this, pending_, coef_, line_};
  const bool parsed = ParseTokens(text, size, carried, sink, badText, scanned_);
  pending_ = sink.pending;
  coef_ = sink.coef;
  line_ = sink.line;
  return parsed;
}

}  // namespace polyfile
