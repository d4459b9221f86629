/*
 * Checks the text an error box shows for a caught failure, by throwing samples, keeping each as an
 * exception_ptr and comparing the wording, including that of a thrown value that is no
 * std::exception.
 */
#include "rt/failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "rt/errors.h"

namespace {

// The throw copies the argument by its static type, so a sample passed through a base reference
// would be sliced. The returned pointer keeps the exception alive after the catch block ends.
template <class Failure>
std::exception_ptr Caught(const Failure& failure) {
  try {
    throw failure;
  } catch (...) {
    return std::current_exception();
  }
}

TEST(FailureText, WordsEveryKindOfFailureAsTheErrorBoxDoes) {
  const struct {
    const char* what;
    std::exception_ptr failure;
    std::string text;
  } cases[] = {
      {"no memory", Caught(std::bad_alloc()), "Out of memory."},
      {"no memory, ours", Caught(rt::OutOfMemoryError()), "Out of memory."},
      {"conversion", Caught(rt::ConvertError("abc")), "'abc' is not a valid integer value."},
      {"file", Caught(rt::InOutError(ENOSPC)), "Disk full."},
      {"ends in a full stop", Caught(std::runtime_error("Done.")), "Done."},
      {"ends below the full stop", Caught(std::runtime_error("(больше 16777216)")),
       "(больше 16777216)"},
      {"Cyrillic end", Caught(std::runtime_error("степени")), "степени."},
      {"no std::exception", Caught(42), "Unknown failure."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rt::FailureText(c.failure), c.text);
  }
}

}  // namespace
