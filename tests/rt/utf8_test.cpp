/*
 * Encodes code points with AppendUtf8 and reads them back, feeds malformed starts to the decoder,
 * and checks that the length reported for a first character agrees with the bytes the encoder
 * wrote.
 */
#include "rt/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, EveryLengthRoundTrips) {
  // The values stand on both sides of each change in length: U+007F and U+0080 part one byte from
  // two, U+07FF and U+0800 two from three, and U+10000 starts four.
  for (const char32_t c : {U'x', U'\u007F', U'\u0080', U'т', U'\u07FF', U'\u0800', U'\uFFFD',
                           U'\U00010000', U'😀', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string bytes;
    ASSERT_TRUE(rt::AppendUtf8(bytes, c));
    EXPECT_EQ(rt::FirstCodePoint(bytes + "tail"), c);
  }
}

TEST(Utf8, RefusesNonScalarsAndReplacesMalformedStarts) {
  std::string bytes;
  EXPECT_FALSE(rt::AppendUtf8(bytes, 0xD800));
  EXPECT_FALSE(rt::AppendUtf8(bytes, 0x110000));
  EXPECT_EQ(bytes, "");
  for (const std::string malformed :
       {"\x80", "\xC3", "\xE2\x82", "\xC3x", "\xFF", "\xF0\x9F\x98",
        // Overlong forms of "/", of U+07FF and of U+FFFF; a surrogate; past U+10FFFF.
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF"}) {
    SCOPED_TRACE(malformed);
    EXPECT_EQ(rt::FirstCodePoint(malformed), U'\uFFFD');
    EXPECT_EQ(rt::FirstCharacterBytes(malformed + "tail"), 1u);
  }
}

TEST(Utf8, ACharacterIsItsWholeSequence) {
  for (const char32_t c : {U'x', U'т', U'\u20AC', U'\uFFFD', U'😀', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string bytes;
    ASSERT_TRUE(rt::AppendUtf8(bytes, c));
    // The stray continuation byte must not be counted in: for 'x' the answer stays 1.
    EXPECT_EQ(rt::FirstCharacterBytes(bytes + "\x80tail"), bytes.size());
    EXPECT_EQ(rt::FirstCharacterBytes(bytes), bytes.size());
  }
}

}  // namespace
