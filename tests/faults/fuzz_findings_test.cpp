// Every input the fuzz targets start from (tests/fuzz/corpus/<target>/) and every input they ever
// found wrong (tests/data/fuzz/<target>/), run through the target's check in the ordinary build,
// so that a fault once found stays fixed without a fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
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

// Seeded random texts over the conversion's own characters, long runs of zeros among them, each
// checked against the literal model as the fuzzer checks its inputs.
TEST(FuzzFindings, RandomIntegerTextsAgreeWithTheModel) {
  const std::uint32_t seed = 20261225;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const std::string units[] = {
      "0", "0", "0", "00000000000",        "1",       "7", "9", "a", "F", "g", "x", "X", "$",
      "+", "-", " ", std::string(1, '\0'), "\xD1\x8F"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = rng() % 14;
    for (std::size_t k = 0; k < length; ++k) text += units[rng() % std::size(units)];
    EXPECT_EQ(fuzz_checks::CheckIntText(text), "");
  }
}

// Seeded random lines over the typed syntax's own parts, mistakes among them, each held to the
// checks the fuzzer holds its inputs to.
TEST(FuzzFindings, RandomTypedLinesReadAsTheFuzzerChecksThem) {
  const std::uint32_t seed = 20261226;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const std::string units[] = {"3",
                               "0",
                               "12",
                               "2147483647",
                               "2147483648",
                               "x",
                               "x",
                               "*",
                               "^",
                               "^-",
                               "+",
                               "-",
                               " ",
                               "\t",
                               "P",
                               "R",
                               " = ",
                               "\xD1\x82",
                               "\xF0\x9D\x91\xA5",
                               "\xFF",
                               "?"};
  for (int round = 0; round < 20000; ++round) {
    std::string input(1, static_cast<char>(rng() % 6));
    const std::size_t length = rng() % 12;
    for (std::size_t k = 0; k < length; ++k) input += units[rng() % std::size(units)];
    EXPECT_EQ(fuzz_checks::CheckPolyParse(input), "");
  }
}

// A missing folder would pass by replaying nothing.
TEST(FuzzFindings, EveryFoundInputPasses) {
  const fs::path found = fs::path(POLYCALC_TEST_DATA) / "fuzz";
  ASSERT_TRUE(fs::is_directory(found)) << "no folder of found inputs at " << found;
  EXPECT_GT(ReplayFolder(found), 0) << "no found inputs in " << found;
}

}  // namespace
