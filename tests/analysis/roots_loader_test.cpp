#include "analysis/roots_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/roots.h"
#include "rt/errors.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"

namespace {

// The module stays where the program found it once the test that moved it ends, however it ends.
class ModuleMovedTo {
 public:
  explicit ModuleMovedTo(const std::string& path) { analysis::LoadRootsModuleFromForTesting(path); }
  ModuleMovedTo(const ModuleMovedTo&) = delete;
  ModuleMovedTo& operator=(const ModuleMovedTo&) = delete;
  ~ModuleMovedTo() { analysis::LoadRootsModuleFromForTesting(std::nullopt); }
};

std::vector<std::string> RootsOf(const testing_support::Terms& terms) {
  const poly::PolyGuard list = testing_support::MakePoly(terms);
  return analysis::RootLines(analysis::FindRoots(list.Get()), U'x', 'P', ".");
}

// The module is built beside the test programs as it is installed beside the programs: one
// directory up, then the library directory.
TEST(RootsLoader, TheModuleIsFoundBesideTheProgram) {
  const std::filesystem::path path = analysis::RootsModulePath();
  EXPECT_EQ(path.filename(), "libpolycalc-roots.so");
  EXPECT_EQ(path.parent_path().filename(), "polycalc");
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(path, path.lexically_normal());
  EXPECT_EQ(&analysis::RootsModule(), &analysis::RootsModule());
}

// A module that cannot be loaded fails the search with the path and the loader's reason, and
// nothing of it is kept: the real module serves the next search.
TEST(RootsLoader, AModuleThatCannotBeLoadedIsNamedInTheFailure) {
  const testing_support::TempDir dir;
  struct Case {
    std::string name;
    std::string path;
    std::string reason;  // part of the loader's own words
  };
  const std::vector<Case> cases = {
      {"missing", dir.File("no/such/libpolycalc-roots.so"), "No such file or directory"},
      {"not a library",
       dir.Write("libpolycalc-roots.so", std::string(100, 'x') + " not a shared object\n"),
       "invalid ELF header"},
      {"a directory", dir.path(), "Is a directory"},
  };
  const std::vector<std::string> expected = {"x = -1", "x = 1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const ModuleMovedTo moved(c.path);
      const poly::PolyGuard list = testing_support::MakePoly({{1, 2}, {-1, 0}});
      try {
        analysis::FindRoots(list.Get());
        ADD_FAILURE() << "the roots were found without their module";
      } catch (const analysis::RootsSpanError&) {
        ADD_FAILURE() << "a span error instead of the loader's";
      } catch (const rt::Error& e) {
        const std::string message = e.what();
        const std::string prefix = "Не удалось загрузить библиотеку поиска корней " + c.path + ": ";
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        EXPECT_GT(message.size(), prefix.size()) << message;
        EXPECT_NE(message.find(c.reason, prefix.size()), std::string::npos) << message;
      }
      EXPECT_THROW(analysis::RealRoots(list.Get()), rt::Error);
    }
    EXPECT_EQ(RootsOf({{1, 2}, {-1, 0}}), expected);
  }
}

// Threads that seek roots at once, before any has loaded the module, share the one load and find
// the same roots.
TEST(RootsLoader, ThreadsSeekingRootsAtOnceShareOneLoad) {
  constexpr std::size_t kThreads = 6;
  std::array<const PolycalcRootsTable*, kThreads> tables{};
  std::array<std::vector<std::string>, kThreads> found;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      tables[i] = &analysis::RootsModule();
      found[i] = RootsOf({{1, 3}, {-2, 1}, {1, 0}});
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(tables[i], tables[0]) << i;
    EXPECT_EQ(found[i], found[0]) << i;
  }
  EXPECT_EQ(found[0].size(), 3U);
}

// The programs start without the libraries of the roots: the dynamic loader, asked which
// libraries each would load, names none of them.
TEST(RootsLoader, TheProgramsStartWithoutTheRootsLibraries) {
  for (const char* program : {"polycalc-cli", "polycalc"}) {
    SCOPED_TRACE(program);
    const std::filesystem::path path = std::filesystem::path(POLYCALC_BIN_DIR) / program;
    if (!std::filesystem::exists(path)) continue;  // the window is not built everywhere
    const std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + path.string() + "'";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    std::array<char, 4096> block{};
    while (const std::size_t n = std::fread(block.data(), 1, block.size(), pipe.get()))
      listing.append(block.data(), n);
    EXPECT_NE(listing.find("libc.so"), std::string::npos) << listing;
    for (const char* library :
         {"libflint", "libmps", "libmpfr", "libgmp", "libntl", "libtcmalloc", "libgf2x"})
      EXPECT_EQ(listing.find(library), std::string::npos) << library << " in\n" << listing;
  }
}

}  // namespace
