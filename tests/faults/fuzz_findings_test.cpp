// Every input the fuzz targets start from (tests/fuzz/corpus/<target>/) and every input they ever
// found wrong (tests/data/fuzz/<target>/), run through the target's check in the ordinary build,
// so that a fault once found stays fixed without a fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "support/file_testing.h"

namespace {

namespace fs = std::filesystem;

// Runs every file under root/<target>/ through the check of that target; returns how many ran.
int ReplayFolder(const fs::path& root) {
  int replayed = 0;
  if (!fs::is_directory(root)) return replayed;
  for (const auto& folder : fs::directory_iterator(root)) {
    const std::string target = folder.path().filename().string();
    const fuzz_checks::Check check = fuzz_checks::CheckFor(target);
    if (check == nullptr) {
      ADD_FAILURE() << "no fuzz target named " << target << " for " << folder.path();
      continue;
    }
    for (const auto& input : fs::directory_iterator(folder.path())) {
      SCOPED_TRACE(input.path().string());
      EXPECT_EQ(check(testing_support::ReadBytes(input.path().string())), "");
      ++replayed;
    }
  }
  return replayed;
}

TEST(FuzzFindings, TheSeedInputsPass) {
  EXPECT_GT(ReplayFolder(POLYCALC_FUZZ_CORPUS), 0) << "no seed inputs in " << POLYCALC_FUZZ_CORPUS;
}

// A missing folder would pass by replaying nothing.
TEST(FuzzFindings, EveryFoundInputPasses) {
  const fs::path found = fs::path(POLYCALC_TEST_DATA) / "fuzz";
  ASSERT_TRUE(fs::is_directory(found)) << "no folder of found inputs at " << found;
  EXPECT_GT(ReplayFolder(found), 0) << "no found inputs in " << found;
}

}  // namespace
