#include "rt/float_text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/environment_testing.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// glibc's newlocale leaks its copy of LOCPATH on every call while that variable is set; the leak
// checker is told to look away for the calls that set it, since no caller can free it.
class GlibcLocpathLeakPause {
 public:
#if defined(__SANITIZE_ADDRESS__)
  GlibcLocpathLeakPause() { __lsan_disable(); }
  ~GlibcLocpathLeakPause() { __lsan_enable(); }
#endif
};

struct TextCase {
  double value;
  std::string text;
};

// Expected texts follow the digit rules worked by hand on the exact decimal value of each double.
TEST(FloatText, FifteenSignificantDigits) {
  const TextCase cases[] = {
      {9, "9"},
      {0.25, "0.25"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {120, "120"},
      {2.5, "2.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1e20, "1E20"},
      {1e15, "1E15"},
      {1e14, "100000000000000"},
      {999999999999999, "999999999999999"},
      {999999999999999.4, "999999999999999"},
      {999999999999999.9, "1E15"},  // d is taken after the carry
      {99999999999999.98, "100000000000000"},
      {1.5e16, "1.5E16"},
      {1e16, "1E16"},
      {1234567890123456, "1.23456789012346E15"},
      {123456789012345.6, "123456789012346"},
      {1e-5, "1E-5"},
      {0.0001, "0.0001"},
      {0.001, "0.001"},
      {0.00014285714285714284, "0.000142857142857143"},
      {9.999999999999995, "9.99999999999999"},  // exactly 9.99999999999999467...
      {9.999999999999996, "10"},                // exactly 9.99999999999999644...: carry
      {0.9999999999999996, "1"},
      {-2.5, "-2.5"},
      {-0.25, "-0.25"},
      {-1e300, "-1E300"},
      {-1e15, "-1E15"},
      {DBL_MAX, "1.79769313486232E308"},
      {DBL_MIN, "2.2250738585072E-308"},
      {2.225073858507201e-308, "2.2250738585072E-308"},  // the largest denormal
      {1e-320, "9.99988867182683E-321"},
      {4.9406564584124654e-324, "4.94065645841247E-324"},
      {-4.9406564584124654e-324, "-4.94065645841247E-324"},
      {0.0, "0"},
      {-0.0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rt::FloatText(c.value, "."), c.text);
  }
}

// The 15 digits come from the value rounded to 18 digits first, which differs from rounding the
// exact value to 15 digits when the 16th to 18th digits are 499 followed by 5 or more.
TEST(FloatText, RoundsToEighteenDigitsBeforeFifteen) {
  const TextCase cases[] = {
      {0x1.3c0ca428953e5p+0, "1.23456789007946"},  // 1.234567890079454999252...
      {0x1.3c0ca428958d2p+0, "1.23456789007974"},  // 1.234567890079734997499...
      {0x1.3c0ca428c5d1ep+0, "1.23456789012363"},  // 1.234567890123634992249...: stays
      {0x1.3c0ca428c620bp+0, "1.23456789012391"},  // 1.234567890123914990496...: stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rt::FloatText(c.value, "."), c.text);
  }
}

// A few hundred doubles chosen where the rules are easy to get wrong (around powers of ten, the
// 499 patterns, denormals) and at random, with texts from an exact decimal model of the rules.
TEST(FloatText, MatchesTheExactModelsTexts) {
  const std::string path = std::string(POLYCALC_TEST_DATA) + "/rt/float_texts.txt";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::string line;
  int checked = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.find(' ');
    std::string hex = line.substr(0, blank);
    const bool negative = hex[0] == '-';
    hex.erase(0, negative ? 3 : 2);  // from_chars reads hexadecimal digits without "0x"
    double value = 0;
    const auto parsed =
        std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex);
    ASSERT_EQ(parsed.ec, std::errc()) << line;
    if (negative) value = -value;
    EXPECT_EQ(rt::FloatText(value, "."), line.substr(blank + 1)) << line;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no cases in " << path;
}

TEST(FloatText, WritesTheGivenSeparator) {
  EXPECT_EQ(rt::FloatText(2.5, ","), "2,5");
  EXPECT_EQ(rt::FloatText(0.0001, ","), "0,0001");
  EXPECT_EQ(rt::FloatText(1.5e16, ","), "1,5E16");
  EXPECT_EQ(rt::FloatText(-1e-5, ","), "-1E-5");
  EXPECT_EQ(rt::FloatText(120, ","), "120");
  EXPECT_EQ(rt::FloatText(0.25, "\u00b7"), "0\u00b725");
}

class DecimalSeparatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClearNumericLocale(env_);
    const locale_t russian = newlocale(LC_NUMERIC_MASK, "ru_RU.UTF-8", locale_t{});
    ASSERT_NE(russian, locale_t{}) << "ru_RU.UTF-8 is missing: run scripts/setup";
    freelocale(russian);
  }

  testing_support::ScopedEnvironment env_;
};

TEST_F(DecimalSeparatorTest, FollowsTheEnvironmentsPrecedence) {
  using Value = std::optional<std::string>;
  struct Case {
    Value all, numeric, lang;
    std::string separator;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "."},
      {std::nullopt, std::nullopt, "ru_RU.UTF-8", ","},
      {std::nullopt, "C", "ru_RU.UTF-8", "."},
      {std::nullopt, "ru_RU.UTF-8", "C", ","},
      {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", "."},
      {"ru_RU.UTF-8", "C", "C", ","},
      {"", "ru_RU.UTF-8", "C", ","},  // an empty value counts as unset
      {"", "", "ru_RU.UTF-8", ","},
      {"xx_NOWHERE.UTF-8", "ru_RU.UTF-8", std::nullopt, "."},  // named but unreadable
      {std::nullopt, std::nullopt, "C.UTF-8", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.all.value_or("-") + " " + c.numeric.value_or("-") + " " + c.lang.value_or("-"));
    testing_support::ScopedEnvironment scope;
    scope.Set("LC_ALL", c.all);
    scope.Set("LC_NUMERIC", c.numeric);
    scope.Set("LANG", c.lang);
    EXPECT_EQ(rt::DecimalSeparator(), c.separator);
  }
}

TEST_F(DecimalSeparatorTest, ReadsTheEnvironmentAtEveryCallAndLeavesTheProcessLocale) {
  const std::string processLocale = setlocale(LC_ALL, nullptr);
  EXPECT_EQ(rt::DecimalSeparator(), ".");
  env_.Set("LC_ALL", "ru_RU.UTF-8");
  EXPECT_EQ(rt::DecimalSeparator(), ",");
  env_.Set("LC_ALL", std::nullopt);
  EXPECT_EQ(rt::DecimalSeparator(), ".");
  EXPECT_EQ(setlocale(LC_ALL, nullptr), processLocale);
  EXPECT_STREQ(localeconv()->decimal_point, ".");
}

// A locale whose decimal symbol is not ASCII, compiled from tests/data in two encodings: the
// separator is its one character, in UTF-8 either way.
TEST_F(DecimalSeparatorTest, NonAsciiSymbolIsOneCharacterInUtf8) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("polycalc-locale-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct RemoveDir {
    fs::path path;
    ~RemoveDir() { fs::remove_all(path); }
  } cleanup{dir};
  const std::string source = std::string(POLYCALC_TEST_DATA) + "/rt/middle_dot_locale";
  for (const char* charmap : {"UTF-8", "ISO-8859-1"}) {
    SCOPED_TRACE(charmap);
    const std::string name = std::string("middledot.") + charmap;
    // -c: the source defines only the categories that matter here.
    const std::string command = "localedef -c -i '" + source + "' -f " + charmap + " '" +
                                (dir / name).string() + "' >/dev/null 2>&1";
    std::system(command.c_str());
    if (!fs::exists(dir / name / "LC_NUMERIC")) GTEST_SKIP() << "localedef cannot build " << name;
    testing_support::ScopedEnvironment scope;
    scope.Set("LOCPATH", dir.string());
    scope.Set("LC_NUMERIC", name);
    [[maybe_unused]] const GlibcLocpathLeakPause pause;
    EXPECT_EQ(rt::DecimalSeparator(), "\u00b7");
  }
}

}  // namespace
