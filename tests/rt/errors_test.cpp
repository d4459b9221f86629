#include "rt/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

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
      {EIO, "I/O error 5"},
      {EBUSY, "I/O error 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(rt::InOutMessage(c.errnum), c.text);
    EXPECT_EQ(rt::InOutError(c.errnum).code(), c.errnum);
  }
}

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
