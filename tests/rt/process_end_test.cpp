#include "rt/process_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The run's own status is the process's, and nothing that an ordinary end would run (exit
// handlers, the destructors of statics) runs before it: that is where the time goes. The handler
// would write to the standard error, which must stay empty.
TEST(EndProcessNow, EndsWithTheStatusAndRunsNoExitHandler) {
  // A fork of this test program holds gtest's threads only in the parent; "threadsafe" re-runs
  // the test in a fresh process instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int status : {0, 1, 3}) {
    SCOPED_TRACE(status);
    EXPECT_EXIT(
        {
          std::atexit([] { std::fputs("exit handler ran\n", stderr); });
          rt::EndProcessNow(status);
        },
        ::testing::ExitedWithCode(status), "^$");
  }
}

}  // namespace
