#include "support/reference_reader.h"

#include "rt/errors.h"
#include "rt/int_text.h"

namespace testing_support {

ReadResult ReferenceRead(std::string_view bytes) {
  constexpr char kEndOfText = 26;
  ReadResult result;
  std::size_t pos = 0;
  bool text_ended = false;
  long long line = 1;
  // The end of the text: the end of the bytes, or a Ctrl-Z where a line would begin.
  auto at_end = [&] { return text_ended || pos >= bytes.size() || bytes[pos] == kEndOfText; };
  try {
    while (!at_end()) {
      // Read one line: up to a line feed, dropping carriage returns; a Ctrl-Z ends the line's
      // text, and the rest up to the line feed is passed over unless another Ctrl-Z comes first.
      std::string line_text;
      while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != kEndOfText) {
        if (bytes[pos] != '\r') line_text += bytes[pos];
        ++pos;
      }
      if (pos < bytes.size() && bytes[pos] == kEndOfText) {
        ++pos;
        while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != kEndOfText) ++pos;
        if (pos >= bytes.size() || bytes[pos] == kEndOfText) text_ended = true;
      }
      const long long this_line = line;
      if (pos < bytes.size() && bytes[pos] == '\n') {
        ++pos;
        ++line;
      }

      int i = 0;
      std::int32_t pending = 0;
      for (auto n = line_text.find(' '); n != std::string::npos; n = line_text.find(' '), ++i) {
        std::int32_t v = 0;
        try {
          v = rt::StrToInt(line_text.substr(0, n));
        } catch (const rt::Error&) {
          result.line = this_line;
          throw;
        }
        if (i % 2 == 0) {
          pending = v;
        } else {
          result.terms.push_back({pending, v});
        }
        line_text.erase(0, n + 1);
      }
    }
  } catch (const rt::Error& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace testing_support
