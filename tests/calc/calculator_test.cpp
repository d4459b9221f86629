#include "calc/calculator.h"

#include "analysis/roots.h"
#include "analysis/roots_loader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "calc/file_failure.h"
#include "calc/typed_failure.h"
#include "poly/poly_text.h"
#include "rt/errors.h"
#include "support/environment_testing.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/reference_text_line.h"
#include "support/thread_testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Terms;
using testing_support::TermsOf;

class Lines : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

class CalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("polycalc-calc-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
  Lines out_;
  calc::Calculator calc_;
};

TEST_F(CalculatorTest, StartsWithNothingLoadedAndTheLetterX) {
  EXPECT_FALSE(calc_.Loaded());
  EXPECT_EQ(calc_.PolyP(), nullptr);
  EXPECT_EQ(calc_.PolyQ(), nullptr);
  EXPECT_EQ(calc_.PolyR(), nullptr);
  EXPECT_EQ(calc_.VarChar(), U'x');
  EXPECT_EQ(calc_.FileP(), "");
}

TEST_F(CalculatorTest, ReloadAppendsTwoLinesAndDiscardsR) {
  const auto p1 = File("p1", "3 2 ");
  const auto q1 = File("q1", "1 0 ");
  calc_.OpenFiles(p1, q1, out_);
  calc_.Sum(out_);
  ASSERT_NE(calc_.PolyR(), nullptr);

  const auto p2 = File("p2", "5 1 ");
  calc_.OpenFiles(p2, p2, out_);
  EXPECT_EQ(calc_.PolyR(), nullptr);
  EXPECT_EQ(calc_.FileP(), p2);
  EXPECT_EQ(calc_.FileQ(), p2);
  calc_.Derivative(out_);
  EXPECT_EQ(out_.lines,
            (std::vector<std::string>{"P = 3*x^2", "Q = 1", "Сумма P+Q=R", "R = 3*x^2+1", "P = 5*x",
                                      "Q = 5*x", "Производная P'=R:", "R = 5"}));
}

TEST_F(CalculatorTest, LetterIsTheFirstCharacterAndEmptyKeepsIt) {
  const auto p = File("p", "3 2 ");
  const struct {
    std::string text;
    std::string line;
  } cases[] = {{"t", "P = 3*t^2"},
               {"abc", "P = 3*a^2"},
               {"", "P = 3*a^2"},
               {"ж", "P = 3*ж^2"},
               {"😀z", "P = 3*😀^2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    calc_.ChangeLetter(c.text);
    out_.lines.clear();
    calc_.OpenFiles(p, p, out_);
    EXPECT_EQ(out_.lines.front(), c.line);
  }
}

TEST_F(CalculatorTest, FailedLoadChangesNothing) {
  const auto good = File("good", "1 1 2 0 ");
  calc_.OpenFiles(good, good, out_);
  calc_.Square(out_);
  const poly::TPoly p = calc_.PolyP();
  const poly::TPoly r = calc_.PolyR();
  const auto linesBefore = out_.lines;

  const std::string bad = File("bad", "7 7 1  2 ");
  for (const auto& [fileP, fileQ] :
       {std::pair{bad, good}, std::pair{good, bad}, std::pair{good, (dir_ / "missing").string()},
        std::pair{dir_.string(), good}}) {
    SCOPED_TRACE(fileP + " / " + fileQ);
    EXPECT_THROW(calc_.OpenFiles(fileP, fileQ, out_), rt::Error);
    EXPECT_EQ(calc_.PolyP(), p);
    EXPECT_EQ(TermsOf(calc_.PolyP()), (Terms{{1, 1}, {2, 0}}));
    EXPECT_EQ(calc_.PolyR(), r);
    EXPECT_EQ(calc_.FileP(), good);
    EXPECT_EQ(out_.lines, linesBefore);
  }
}

// Files read at once where the threads allow (files of sizes within four times of each other)
// and in turn otherwise: whichever of the two fail, the failure told is the one of reading P and
// then Q, P's where both fail, on every thread count, and nothing changes.
TEST_F(CalculatorTest, AFailedLoadTellsTheFailureOfPFirstOnEveryThreadCount) {
  const auto good = File("good", "1 1 2 0 ");
  std::string longBad;
  for (int i = 0; i < 200000; ++i) longBad += std::to_string(i) + ' ' + std::to_string(i) + " \n";
  const auto badP = File("badP", longBad + "1 abc \n");
  const auto badQ = File("badQ", longBad + "xyz 1 \n");
  const auto shortBadQ = File("shortBadQ", "xyz 1 \n");
  const std::string missing = (dir_ / "missing").string();
  const struct {
    std::string p, q, told;
  } cases[] = {
      {badP, badQ, "abc"},      {badQ, badP, "xyz"},      {good, badQ, "xyz"},
      {badP, good, "abc"},      {missing, badQ, "found"}, {badQ, missing, "xyz"},
      {good, shortBadQ, "xyz"}, {badP, shortBadQ, "abc"}, {shortBadQ, badP, "xyz"},
  };
  testing_support::ForEachThreadCount([&](int) {
    calc::Calculator calculator;
    Lines out;
    calculator.OpenFiles(good, good, out);
    const auto linesBefore = out.lines;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.p + " / " + c.q);
      std::string told;
      try {
        calculator.OpenFiles(c.p, c.q, out);
      } catch (const rt::Error& e) {
        told = e.what();
      }
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
      EXPECT_EQ(TermsOf(calculator.PolyP()), (Terms{{1, 1}, {2, 0}}));
      EXPECT_EQ(calculator.FileP(), good);
      EXPECT_EQ(out.lines, linesBefore);
    }
  });
}

TEST_F(CalculatorTest, FailedOperationKeepsRAndWritesNothing) {
  const auto p = File("p", "1 -1 ");
  calc_.OpenFiles(p, p, out_);
  calc_.Derivative(out_);
  const poly::TPoly r = calc_.PolyR();
  const auto linesBefore = out_.lines;

  EXPECT_THROW(calc_.Difference(out_), rt::Error);
  EXPECT_THROW(calc_.Value("0", out_), rt::ZeroDivideError);
  EXPECT_THROW(calc_.Value("", out_), rt::ConvertError);
  EXPECT_THROW(calc_.Value(" 1 ", out_), rt::ConvertError);
  EXPECT_EQ(calc_.PolyR(), r);
  EXPECT_EQ(TermsOf(r), (Terms{{-1, -2}}));
  EXPECT_EQ(out_.lines, linesBefore);
}

TEST_F(CalculatorTest, ValueLineRepeatsTheFieldAsTypedAndEvaluatesQ) {
  calc_.OpenFiles(File("p", "9 9 "), File("q", "3 2 -5 1 7 0 "), out_);
  out_.lines.clear();
  for (const std::string text : {"2", " 2", "$2", "+2", "0x2"}) calc_.Value(text, out_);
  EXPECT_EQ(out_.lines,
            (std::vector<std::string>{"Значение многочлена Q(2)=9", "Значение многочлена Q( 2)=9",
                                      "Значение многочлена Q($2)=9", "Значение многочлена Q(+2)=9",
                                      "Значение многочлена Q(0x2)=9"}));
}

TEST_F(CalculatorTest, CompareLooksAtTheTermSequences) {
  calc_.OpenFiles(File("p", "1 1 2 0 "), File("q", "2 0 1 1 "), out_);
  EXPECT_EQ(calc_.CompareMessage(), "Многочлены P и Q не равны");
  const auto same = File("same", "1 1 2 0 ");
  calc_.OpenFiles(same, same, out_);
  EXPECT_EQ(calc_.CompareMessage(), "Многочлены P и Q равны");
}

TEST_F(CalculatorTest, SquareRightAfterALoadAndTheOtherHeadings) {
  calc_.OpenFiles(File("p", "1 2 "), File("q", "1 0 "), out_);
  out_.lines.clear();
  calc_.Square(out_);
  calc_.Difference(out_);
  calc_.Derivative(out_);
  calc_.Derivative(out_);
  EXPECT_EQ(out_.lines, (std::vector<std::string>{"P^2=R", "R = x^4", "P(x+1)-P(x)=R", "R = +2*x+1",
                                                  "Производная P'=R:", "R = 2*x",
                                                  "Производная P'=R:", "R = 2*x"}));
}

// P*Q under its heading, as the square writes its heading and R's line; R may then be a factor
// again, and one file loaded twice gives the square.
TEST_F(CalculatorTest, ProductWritesItsHeadingAndTheLineOfR) {
  calc_.OpenFiles(File("p", "1 1 1 0 "), File("q", "1 1 -1 0 "), out_);
  out_.lines.clear();
  calc_.Product(out_);
  calc_.ChangeLetter("t");
  calc_.Product(out_);
  EXPECT_EQ(out_.lines, (std::vector<std::string>{"Произведение P*Q=R", "R = x^2-1",
                                                  "Произведение P*Q=R", "R = t^2-1"}));
  EXPECT_EQ(TermsOf(calc_.PolyR()), (Terms{{1, 2}, {0, 1}, {-1, 0}}));

  const auto same = File("same", "3 2 -5 1 7 0 -1 -1 ");
  calc_.OpenFiles(same, same, out_);
  out_.lines.clear();
  calc_.Product(out_);
  calc::Calculator squared;
  squared.ChangeLetter("t");
  Lines squareLines;
  squared.OpenFiles(same, same, squareLines);
  squareLines.lines.clear();
  squared.Square(squareLines);
  ASSERT_EQ(out_.lines.size(), 2u);
  EXPECT_EQ(out_.lines[1], squareLines.lines[1]);
  EXPECT_EQ(TermsOf(calc_.PolyR()), TermsOf(squared.PolyR()));
}

// A product past the term limit is refused with the limit's text, R and the output as they were.
TEST_F(CalculatorTest, AProductPastTheTermLimitChangesNothing) {
  std::string textP, textQ;
  for (int i = 0; i < 4097; ++i) textP += "1 " + std::to_string(i) + " ";
  for (int j = 0; j < 4097; ++j) textQ += "1 " + std::to_string(4097 * j) + " ";
  calc_.OpenFiles(File("p", textP), File("q", textQ), out_);
  calc_.Derivative(out_);
  const poly::TPoly r = calc_.PolyR();
  const auto linesBefore = out_.lines;
  try {
    calc_.Product(out_);
    FAIL() << "the product was not refused";
  } catch (const poly::TooManyTermsError& e) {
    EXPECT_STREQ(e.what(), "Слишком много членов (больше 16777216)");
  }
  EXPECT_EQ(calc_.PolyR(), r);
  EXPECT_EQ(out_.lines, linesBefore);
}

// The roots of P, Q and R, each under its heading, in the user's decimal separator and letter;
// the state stays as it was and a refusal or a stop writes nothing.
TEST_F(CalculatorTest, RootsOfEachPolynomialUnderItsHeading) {
  testing_support::ScopedEnvironment env;
  testing_support::ClearNumericLocale(env);
  env.Set("LC_ALL", "ru_RU.UTF-8");
  calc_.OpenFiles(File("p", "1 2 -2 0 "), File("q", "1 -1 1 0 "), out_);
  calc_.ChangeLetter("y");
  out_.lines.clear();
  EXPECT_THROW(calc_.Roots('R', out_), std::logic_error);
  calc_.Square(out_);
  out_.lines.clear();
  const poly::TPoly rBefore = calc_.PolyR();
  calc_.Roots('P', out_);
  calc_.Roots('Q', out_);
  calc_.Roots('R', out_);
  EXPECT_EQ(out_.lines,
            (std::vector<std::string>{"Корни P", "y = -1,4142135623731", "y = 1,4142135623731",
                                      "Корни Q", "y = -1", "y = 0 — полюс", "Корни R",
                                      "y = -1,4142135623731 (кратность 2)",
                                      "y = 1,4142135623731 (кратность 2)"}));
  EXPECT_EQ(calc_.PolyR(), rBefore);

  out_.lines.clear();
  const std::string wide = "1 0 1 1 1 " + std::to_string(analysis::kRootsSpanLimit + 1) + " ";
  calc_.OpenFiles(File("wide", wide), File("q2", "1 0 "), out_);
  out_.lines.clear();
  EXPECT_THROW(calc_.Roots('P', out_), analysis::RootsSpanError);
  testing_support::RecordingProgress stop(0);
  EXPECT_THROW(calc_.Roots('Q', out_, &stop), poly::Cancelled);
  EXPECT_TRUE(out_.lines.empty());
  calc_.Roots('Q', out_);
  EXPECT_EQ(out_.lines, (std::vector<std::string>{
                            "Корни Q", "Многочлен Q — постоянная, не равная нулю: корней нет"}));
}

// Roots whose module cannot be loaded fail as any command does: the message names the module,
// nothing is written and the state stays as it was.
TEST_F(CalculatorTest, RootsWithoutTheirModuleFailAndChangeNothing) {
  calc_.OpenFiles(File("p", "1 2 -2 0 "), File("q", "1 -1 1 0 "), out_);
  calc_.Square(out_);
  out_.lines.clear();
  const poly::TPoly rBefore = calc_.PolyR();
  const std::string missing =
      std::filesystem::path(File("p", "1 2 -2 0 ")).parent_path() / "libpolycalc-roots.so";
  analysis::LoadRootsModuleFromForTesting(missing);
  try {
    calc_.Roots('P', out_);
    ADD_FAILURE() << "roots without their module";
  } catch (const rt::Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  analysis::LoadRootsModuleFromForTesting(std::nullopt);
  EXPECT_TRUE(out_.lines.empty());
  EXPECT_EQ(calc_.PolyR(), rBefore);
  calc_.Roots('P', out_);
  EXPECT_EQ(out_.lines.size(), 3U);
}

TEST_F(CalculatorTest, OperationsBeforeALoadAreRefused) {
  EXPECT_THROW(calc_.Sum(out_), std::logic_error);
  EXPECT_THROW(calc_.Product(out_), std::logic_error);
  EXPECT_THROW(calc_.CompareMessage(), std::logic_error);
  EXPECT_TRUE(out_.lines.empty());
}

// The commands that may take long, on lists of thousands of terms, each run after a load and a
// derivative so that there is a P, Q and R to keep: a Progress that always goes on changes neither
// the lines nor R and is told rising shares up to 1; one that asks to stop at the first, middle or
// last call makes the command throw Cancelled with the state as it was and nothing written.
TEST_F(CalculatorTest, LongCommandsTellTheirProgressAndACancelChangesNothing) {
  std::mt19937 rng(17);
  std::string textP, textQ;
  for (int e = 6000; e >= 0; --e)
    textP += std::to_string(static_cast<std::int32_t>(rng())) + " " + std::to_string(e) + " \n";
  for (int e = 0; e < 3000; ++e)
    textQ += std::to_string(static_cast<std::int32_t>(rng())) + " " + std::to_string(3 * e) + " ";
  const auto p = File("p", textP);
  const auto q = File("q", textQ);
  const auto small = File("small", "1 1 ");
  std::string lineP, lineQ;
  {
    calc::Calculator loaded;
    Lines ignored;
    loaded.OpenFiles(p, q, ignored);
    lineP = poly::PolyText(loaded.PolyP(), U'x', 'P');
    lineQ = poly::PolyText(loaded.PolyQ(), U'x', 'Q');
  }

  using Command = std::function<void(calc::Calculator&, Lines&, poly::Progress*)>;
  const struct {
    const char* name;
    std::string before;  // the files loaded before the command
    Command run;
  } commands[] = {
      {"load", small, [&](auto& c, auto& out, auto* pr) { c.OpenFiles(p, q, out, pr); }},
      {"typed", small, [&](auto& c, auto& out, auto* pr) { c.EnterPolys(lineP, lineQ, out, pr); }},
      {"derivative", p, [](auto& c, auto& out, auto* pr) { c.Derivative(out, pr); }},
      {"sum", p, [](auto& c, auto& out, auto* pr) { c.Sum(out, pr); }},
      {"square", p, [](auto& c, auto& out, auto* pr) { c.Square(out, pr); }},
      {"difference", p, [](auto& c, auto& out, auto* pr) { c.Difference(out, pr); }},
      {"product", p, [](auto& c, auto& out, auto* pr) { c.Product(out, pr); }},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.name);
    const auto prepared = [&](calc::Calculator& c) {
      Lines ignored;
      c.OpenFiles(command.before, command.before == p ? q : small, ignored);
      c.Derivative(ignored);
    };
    calc::Calculator plain;
    prepared(plain);
    Lines plainOut;
    command.run(plain, plainOut, nullptr);

    calc::Calculator told;
    prepared(told);
    Lines toldOut;
    testing_support::RecordingProgress goingOn;
    command.run(told, toldOut, &goingOn);
    EXPECT_EQ(toldOut.lines, plainOut.lines);
    ASSERT_EQ(told.PolyR() == nullptr, plain.PolyR() == nullptr);
    if (plain.PolyR() != nullptr) {
      EXPECT_EQ(TermsOf(told.PolyR()), TermsOf(plain.PolyR()));
    }
    ASSERT_GE(goingOn.told.size(), 2u);
    EXPECT_TRUE(testing_support::RiseWithinZeroToOne(goingOn.told));
    EXPECT_EQ(goingOn.told.back(), 1.0);

    const std::size_t calls = goingOn.told.size();
    for (const std::size_t stopAt : {std::size_t{0}, calls / 2, calls - 1}) {
      SCOPED_TRACE(stopAt);
      calc::Calculator c;
      prepared(c);
      const poly::TPoly P = c.PolyP(), Q = c.PolyQ(), R = c.PolyR();
      const Terms termsR = TermsOf(R);
      Lines out;
      testing_support::RecordingProgress stopping(stopAt);
      EXPECT_THROW(command.run(c, out, &stopping), poly::Cancelled);
      EXPECT_EQ(stopping.told.size(), stopAt + 1);
      EXPECT_TRUE(out.lines.empty());
      EXPECT_EQ(c.PolyP(), P);
      EXPECT_EQ(c.PolyQ(), Q);
      EXPECT_EQ(c.PolyR(), R);
      EXPECT_EQ(TermsOf(c.PolyR()), termsR);
      EXPECT_EQ(c.FileP(), command.before);
    }
  }
}

}  // namespace

namespace {

TEST_F(CalculatorTest, SavedRReadsBackAsRAfterEveryOperation) {
  // Zero coefficients, negative exponents and an order no operation would choose.
  const auto p = File("p", "0 5 3 -2 -7 9 1 0 0 0 ");
  const auto q = File("q", "4 -2 0 1 ");
  const std::string saved = (dir_ / "r.txt").string();
  EXPECT_FALSE(calc_.HasR());
  EXPECT_THROW(calc_.SaveR(saved), std::logic_error);
  calc_.OpenFiles(p, q, out_);
  EXPECT_THROW(calc_.SaveR(saved), std::logic_error);
  const std::function<void(calc::Calculator&)> operations[] = {
      [this](calc::Calculator& c) { c.Derivative(out_); },
      [this](calc::Calculator& c) { c.Sum(out_); },
      [this](calc::Calculator& c) { c.Square(out_); },
      [this](calc::Calculator& c) { c.Difference(out_); },
      [this](calc::Calculator& c) { c.Product(out_); },
  };
  const auto p2 = File("p2", "3 2 -5 1 7 0 ");
  for (const auto& operation : operations) {
    for (const std::string& fileP : {p, p2}) {
      SCOPED_TRACE(fileP);
      calc_.OpenFiles(fileP, q, out_);
      try {
        operation(calc_);
      } catch (const rt::Error&) {
        continue;  // the difference refuses negative exponents
      }
      ASSERT_TRUE(calc_.HasR());
      const poly::TPoly r = calc_.PolyR();
      const Terms terms = TermsOf(r);
      const auto lines = out_.lines;
      calc_.SaveR(saved);
      EXPECT_EQ(calc_.PolyR(), r);
      EXPECT_EQ(TermsOf(calc_.PolyR()), terms);
      EXPECT_EQ(out_.lines, lines);
      calc::Calculator again;
      again.OpenFiles(saved, saved, out_);
      EXPECT_TRUE(poly::SamePoly(again.PolyP(), r)) << testing_support::Describe(terms);
    }
  }
  calc_.OpenFiles(p, q, out_);
  EXPECT_FALSE(calc_.HasR());
}

// R shared for a save beside the window outlives whatever the calculator does meanwhile: another
// operation replacing R, a load releasing it, the calculator itself going. The save, on a thread
// of its own, then writes the very R it was given.
TEST_F(CalculatorTest, ASharedRIsSavedWholeAfterTheCalculatorHasLetItGo) {
  const auto p = File("p", "3 2 -5 1 7 0 ");
  const auto q = File("q", "1 3 -1 1 1 0 ");
  const std::string saved = (dir_ / "r.txt").string();
  const std::function<void(calc::Calculator&)> lettingGo[] = {
      [this](calc::Calculator& c) { c.Sum(out_); },
      [&](calc::Calculator& c) { c.OpenFiles(q, p, out_); },
  };
  for (std::size_t k = 0; k <= std::size(lettingGo); ++k) {
    SCOPED_TRACE(k);
    std::optional<calc::Calculator> calculator(std::in_place);
    calculator->OpenFiles(p, q, out_);
    EXPECT_EQ(calculator->ShareR(), nullptr);
    calculator->Square(out_);
    const calc::SharedPoly r = calculator->ShareR();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Get(), calculator->PolyR());
    const Terms terms = TermsOf(r->Get());
    if (k < std::size(lettingGo)) {
      lettingGo[k](*calculator);
      EXPECT_NE(calculator->PolyR(), r->Get());
    } else {
      calculator.reset();
    }
    std::thread([&] { calc::Calculator::SaveSharedR(saved, r, nullptr); }).join();
    EXPECT_EQ(TermsOf(r->Get()), terms);
    calc::Calculator back;
    back.OpenFiles(saved, saved, out_);
    EXPECT_EQ(TermsOf(back.PolyP()), terms);
  }
  EXPECT_THROW(calc::Calculator::SaveSharedR(saved, nullptr), std::logic_error);
}

// A load read apart from the calculator, on another thread: until it is installed nothing of the
// calculator changes, and a load dropped unused changes nothing at all.
TEST_F(CalculatorTest, AFileLoadReadApartIsInstalledOnlyWhenAsked) {
  calc_.ChangeLetter("t");
  calc_.OpenFiles(File("p0", "1 1 "), File("q0", "2 2 "), out_);
  calc_.Derivative(out_);
  const poly::TPoly p = calc_.PolyP();
  const poly::TPoly r = calc_.PolyR();
  const std::size_t lines = out_.lines.size();
  const auto fileP = File("p", "3 2 -5 1 ");
  const auto fileQ = File("q", "7 0 ");

  std::optional<calc::LoadedFiles> dropped;
  std::optional<calc::LoadedFiles> kept;
  std::thread reader([&] {
    dropped.emplace(calc::Calculator::ReadFiles(fileP, fileQ, U't'));
    kept.emplace(calc::Calculator::ReadFiles(fileP, fileQ, U't'));
  });
  reader.join();
  dropped.reset();
  EXPECT_EQ(calc_.PolyP(), p);
  EXPECT_EQ(calc_.PolyR(), r);
  EXPECT_EQ(out_.lines.size(), lines);

  calc_.InstallFiles(std::move(*kept), out_);
  EXPECT_EQ(TermsOf(calc_.PolyP()), (Terms{{3, 2}, {-5, 1}}));
  EXPECT_EQ(TermsOf(calc_.PolyQ()), (Terms{{7, 0}}));
  EXPECT_EQ(calc_.PolyR(), nullptr);
  EXPECT_EQ(calc_.FileP(), fileP);
  EXPECT_EQ(calc_.FileQ(), fileQ);
  EXPECT_EQ(std::vector<std::string>(out_.lines.begin() + static_cast<std::ptrdiff_t>(lines),
                                     out_.lines.end()),
            (std::vector<std::string>{"P = 3*t^2-5*t", "Q = 7"}));
}

}  // namespace

namespace {

// A pair typed in is installed as a pair of files is: the same lists, the same lines, R gone; it
// has no paths. Either of the two may be typed and the other a file.
TEST_F(CalculatorTest, ATypedPairReplacesPAndQAsAPairOfFilesDoes) {
  const auto fileP = File("p", "3 2 -5 1 7 0 ");
  const auto fileQ = File("q", "1 3 -1 1 1 0 ");
  calc::Calculator fromFiles;
  Lines filesOut;
  fromFiles.OpenFiles(fileP, fileQ, filesOut);

  calc_.OpenFiles(File("p0", "1 1 "), File("q0", "2 2 "), out_);
  calc_.Square(out_);
  ASSERT_TRUE(calc_.HasR());
  out_.lines.clear();
  calc_.EnterPolys("R = 3*x^2-5*x+7", " x^3 - x + 1", out_);
  EXPECT_EQ(TermsOf(calc_.PolyP()), TermsOf(fromFiles.PolyP()));
  EXPECT_EQ(TermsOf(calc_.PolyQ()), TermsOf(fromFiles.PolyQ()));
  EXPECT_FALSE(calc_.HasR());
  EXPECT_EQ(calc_.FileP(), "");
  EXPECT_EQ(calc_.FileQ(), "");
  EXPECT_EQ(out_.lines, filesOut.lines);
  EXPECT_EQ(out_.lines, (std::vector<std::string>{"P = 3*x^2-5*x+7", "Q = x^3-1*x+1"}));

  out_.lines.clear();
  calc_.OpenFiles(calc::PolySource::Typed("3x^2-5x+7"), fileQ, out_);
  EXPECT_EQ(out_.lines, filesOut.lines);
  EXPECT_EQ(calc_.FileP(), "");
  EXPECT_EQ(calc_.FileQ(), fileQ);
  out_.lines.clear();
  calc_.OpenFiles(fileP, calc::PolySource::Typed("Q = x^3-1*x+1"), out_);
  EXPECT_EQ(out_.lines, filesOut.lines);
  EXPECT_EQ(calc_.FileP(), fileP);
  EXPECT_EQ(calc_.FileQ(), "");
}

TEST_F(CalculatorTest, TypedLinesAreReadWithTheCurrentLetter) {
  calc_.ChangeLetter("т");
  calc_.EnterPolys("3т^2", "P = т^-1", out_);
  EXPECT_EQ(TermsOf(calc_.PolyP()), (Terms{{3, 2}}));
  EXPECT_EQ(TermsOf(calc_.PolyQ()), (Terms{{1, -1}}));
  EXPECT_EQ(out_.lines, (std::vector<std::string>{"P = 3*т^2", "Q = т^-1"}));
  try {
    calc_.EnterPolys("3т^2", "3x^2", out_);
    ADD_FAILURE() << "a line in another letter was read";
  } catch (const calc::TypedFailure& failure) {
    EXPECT_STREQ(failure.what(), "Строка Q, столбец 2: ожидается «*», «т», «+» или «-»");
  }
}

// A mistake in either line, or a file of the pair that fails, leaves P, Q, R, the paths and the
// output as they were; the failure names the line and the column.
TEST_F(CalculatorTest, ATypedMistakeChangesNothing) {
  const auto good = File("good", "1 1 2 0 ");
  calc_.OpenFiles(good, good, out_);
  calc_.Square(out_);
  const poly::TPoly p = calc_.PolyP();
  const poly::TPoly q = calc_.PolyQ();
  const poly::TPoly r = calc_.PolyR();
  const auto linesBefore = out_.lines;

  const struct {
    std::string textP;
    std::string textQ;
    std::string message;
    char name;
    std::size_t column;
  } cases[] = {
      {"3*x^2-", "x", "Строка P, столбец 7: ожидается число или «x»", 'P', 7},
      {"3*x^2", "x^2 3", "Строка Q, столбец 5: ожидается «+» или «-»", 'Q', 5},
      {"", "x", "Строка P, столбец 1: ожидается число или «x»", 'P', 1},
      {"x", "2147483648", "Строка Q, столбец 1: число вне пределов от -2147483648 до 2147483647",
       'Q', 1},
      {"x^^2", "x^^2", "Строка P, столбец 3: ожидается показатель степени", 'P', 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textP + " / " + c.textQ);
    try {
      calc_.EnterPolys(c.textP, c.textQ, out_);
      ADD_FAILURE() << "entered";
    } catch (const calc::TypedFailure& failure) {
      EXPECT_EQ(failure.what(), c.message);
      EXPECT_EQ(failure.Name(), c.name);
      EXPECT_EQ(failure.Column(), c.column);
    }
    EXPECT_EQ(calc_.PolyP(), p);
    EXPECT_EQ(calc_.PolyQ(), q);
    EXPECT_EQ(calc_.PolyR(), r);
    EXPECT_EQ(TermsOf(calc_.PolyP()), (Terms{{1, 1}, {2, 0}}));
    EXPECT_EQ(calc_.FileP(), good);
    EXPECT_EQ(out_.lines, linesBefore);
  }
  EXPECT_THROW(calc_.OpenFiles(calc::PolySource::Typed("x"), (dir_ / "missing").string(), out_),
               calc::FileFailure);
  EXPECT_THROW(calc_.OpenFiles(good, calc::PolySource::Typed("x*"), out_), calc::TypedFailure);
  EXPECT_EQ(calc_.PolyP(), p);
  EXPECT_EQ(calc_.PolyR(), r);
  EXPECT_EQ(calc_.FileQ(), good);
  EXPECT_EQ(out_.lines, linesBefore);
}

}  // namespace

namespace {

// The lines as a stream takes them, in pieces, joined: what the batch front end writes.
class StreamLines : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override {
    text.append(line);
    text += '\n';
  }
  bool TakesLinesInPieces() const noexcept override { return true; }
  void AppendPolyLine(const poly::PolyLine& line) override {
    line.WritePieces([&](std::string_view piece) { text.append(piece); });
    text += '\n';
  }
  std::string text;
};

// The lines as the window takes them: each polynomial's text made as a string and taken over.
class TakingLines : public Lines {
 public:
  bool TakesText() const noexcept override { return true; }
  void TakePolyLine(poly::PolyLine& line) override { lines.push_back(line.TakeText()); }
};

// A whole command, from the files read to the last line written, gives the same bytes on every
// thread count, in pieces for a stream, whole, and as strings taken over as the window takes them,
// with lists long enough that the operations and the lines after them both share their work and
// a line spans many pieces. The
// lines of P, Q, P' and P+Q are checked against the literal model as well.
TEST_F(CalculatorTest, EveryThreadCountWritesTheSameBytesFromTheFilesToTheLastLine) {
  constexpr std::uint32_t kSeed = 2026122501;
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  std::mt19937 rng(kSeed);
  auto full = [&] { return static_cast<std::int32_t>(rng()); };
  Terms p(300001);
  for (std::size_t e = 0; e < p.size(); ++e)
    p[e] = {rng() % 8 == 0 ? static_cast<std::int32_t>(rng() % 3) - 1 : full(),
            static_cast<std::int32_t>(e)};
  Terms q(200003);
  for (auto& t : q) t = {full(), full()};
  auto fileText = [](const Terms& terms) {
    std::string text;
    for (const auto& t : terms)
      text += std::to_string(t.Coef) + ' ' + std::to_string(t.Exp) + " \n";
    return text;
  };
  const std::string fileP = File("p.txt", fileText(p));
  const std::string fileQ = File("q.txt", fileText(q));

  const auto listP = testing_support::MakePoly(p);
  const auto listQ = testing_support::MakePoly(q);
  poly::PolyGuard derivative;
  testing_support::ReferenceDerivative(listP.Get(), derivative.Get());
  poly::PolyGuard sum;
  testing_support::ReferenceSumPoly(listP.Get(), listQ.Get(), sum.Get());
  const std::string modelStart = reference::TextLine(p, "ж", 'P') + '\n' +
                                 reference::TextLine(q, "ж", 'Q') + '\n' +
                                 std::string(calc::kDerivativeHeading) + '\n' +
                                 reference::TextLine(TermsOf(derivative.Get()), "ж", 'R') + '\n' +
                                 std::string(calc::kSumHeading) + '\n' +
                                 reference::TextLine(TermsOf(sum.Get()), "ж", 'R') + '\n';

  auto command = [&](poly::TextOutput& out) {
    calc::Calculator calculator;
    calculator.ChangeLetter("ж");
    calculator.OpenFiles(fileP, fileQ, out);
    calculator.Derivative(out);
    calculator.Sum(out);
    calculator.Square(out);
    calculator.Difference(out);
  };
  std::optional<std::string> first;
  testing_support::ForEachThreadCount([&](int) {
    StreamLines stream;
    command(stream);
    Lines whole;
    command(whole);
    TakingLines taking;
    command(taking);
    for (const Lines* lines :
         {static_cast<const Lines*>(&whole), static_cast<const Lines*>(&taking)}) {
      std::string joined;
      for (const std::string& line : lines->lines) joined += line + '\n';
      ASSERT_TRUE(stream.text == joined)
          << stream.text.size() << " bytes in pieces, " << joined.size() << " whole";
    }
    ASSERT_TRUE(stream.text.starts_with(modelStart));
    if (!first) first = stream.text;
    ASSERT_TRUE(stream.text == *first)
        << stream.text.size() << " bytes instead of " << first->size();
  });
}

}  // namespace
