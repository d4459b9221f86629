/*
 * Pins the wording of run-time failures: the message for an errno value, the cut of a long text
 * for display, and the full stop an error box adds. The tests share no state and compare with
 * literal texts or with texts built from the library's own limits, so a changed limit moves the
 * cases with it while a changed wording fails them. The cut is checked both directly and through
 * ConvertError, which quotes the shortened text.
 */
#include "rt/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Different errno values may share a wording, so code() must keep the number it was given: ENOENT
// and ENOTDIR both read "File not found". A value without a wording of its own is shown by number,
// as EIO gives "I/O error 5".
TEST(InOutMessage, WordsErrnoByMeaning) {
  const struct {
    int errnum;
    const char* text;
  } cases[] = {
      {ENOENT, "File not found"},
      {ENOTDIR, "File not found"},
      {ENAMETOOLONG, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {EISDIR, "File access denied"},
      {ENOSPC, "Disk full"},
      {EDQUOT, "Disk full"},
      {EPIPE, "Broken pipe"},
      {EIO, "I/O error 5"},
      {EBUSY, "I/O error 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(rt::InOutMessage(c.errnum), c.text);
    EXPECT_EQ(rt::InOutError(c.errnum).code(), c.errnum);
  }
}

// Repeats a whole multi-byte character, which std::string(n, c) cannot do.
std::string Repeated(const std::string& text, std::size_t times) {
  std::string repeated;
  for (std::size_t k = 0; k < times; ++k) repeated += text;
  return repeated;
}

// A message shows a text of up to kShownChars characters whole and a longer one by its first
// kShownChars characters and "…", never splitting a character's bytes.
TEST(ShownText, CutsLongTextsAtACharacterBoundary) {
  const std::size_t n = rt::kShownChars;
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"empty", "", ""},
      {"short", "abc", "abc"},
      {"exactly the shown length", std::string(n, 'a'), std::string(n, 'a')},
      {"one character more", std::string(n + 1, 'a'), std::string(n, 'a') + "…"},
      {"far longer", std::string(100 * n, '7'), std::string(n, '7') + "…"},
      {"two-byte letters", Repeated("я", n + 1), Repeated("я", n) + "…"},
      {"two-byte letters, exactly the shown length", Repeated("я", n), Repeated("я", n)},
      {"a letter across the cut", std::string(n - 1, 'a') + "€€", std::string(n - 1, 'a') + "€…"},
      {"four-byte characters", Repeated("😀", n + 3), Repeated("😀", n) + "…"},
      {"malformed bytes count one each", std::string(n + 1, '\x80'), std::string(n, '\x80') + "…"},
      {"a lead byte without its rest", std::string(n - 1, 'a') + "\xE2\x82" + "bc",
       std::string(n - 1, 'a') + "\xE2…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rt::ShownText(c.text), c.shown);
    EXPECT_EQ(rt::ConvertError(c.text).what(), "'" + c.shown + "' is not a valid integer value");
  }
}

// The first kShownBytes bytes of any text show as the whole text does, so that a caller may
// keep only those.
TEST(ShownText, TheFirstShownBytesShowAsTheWholeText) {
  for (const std::string unit : {"a", "я", "€", "😀", "\xFF"}) {
    SCOPED_TRACE(unit);
    // Twice kShownBytes units are longer than the kept part even at one byte a unit, so substr
    // really drops something each time.
    const std::string text = Repeated(unit, 2 * rt::kShownBytes);
    EXPECT_EQ(rt::ShownText(text.substr(0, rt::kShownBytes)), rt::ShownText(text));
  }
}

// The outcome turns on how the last character orders against '.', 0x2E: ')' is 0x29 and '-' is
// 0x2D, so they get nothing, while '5', 0x35, gets a stop. The bytes of a Cyrillic letter are 0x80
// or more and must count as above it, which a comparison of signed chars would get wrong.
TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersAboveIt) {
  EXPECT_EQ(rt::ErrorBoxText("'' is not a valid integer value"),
            "'' is not a valid integer value.");
  EXPECT_EQ(rt::ErrorBoxText("Disk full."), "Disk full.");
  EXPECT_EQ(rt::ErrorBoxText("I/O error 5"), "I/O error 5.");
  EXPECT_EQ(rt::ErrorBoxText("ends with -"), "ends with -");
  EXPECT_EQ(rt::ErrorBoxText("ends with )"), "ends with )");
  EXPECT_EQ(rt::ErrorBoxText("Слишком много членов (больше 16777216)"),
            "Слишком много членов (больше 16777216)");
  EXPECT_EQ(rt::ErrorBoxText("в P есть отрицательные степени"), "в P есть отрицательные степени.");
  EXPECT_EQ(rt::ErrorBoxText(""), "");
}

}  // namespace
