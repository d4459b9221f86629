#include "analysis/roots_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "analysis/program_break.h"
#include "rt/errors.h"

namespace analysis {

namespace {

std::mutex testPathKeeping;
std::optional<std::string> testPath;  // under testPathKeeping

std::string LoaderReason() {
  const char* reason = dlerror();
  return reason != nullptr ? std::string(reason) : std::string("причина неизвестна");
}

[[noreturn]] void FailToLoad(const std::string& path, const std::string& reason) {
  throw rt::Error("Не удалось загрузить библиотеку поиска корней " + path + ": " + reason);
}

const PolycalcRootsTable& Load(const std::string& path) {
  // The libraries the module brings would otherwise move the break beside the C library's malloc.
  if (!BreakKeptToMalloc()) FailToLoad(path, "программа не защищает свою кучу от его библиотек");
  // Bound whole at once, so that a missing symbol fails here and not in the middle of a search;
  // kept to itself, so that nothing of it binds the program's own names.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) FailToLoad(path, LoaderReason());
  void* entry = dlsym(module, kPolycalcRootsEntry);
  if (entry == nullptr) FailToLoad(path, LoaderReason());
  const PolycalcRootsTable* table = reinterpret_cast<PolycalcRootsEntryFunction>(entry)();
  if (table == nullptr || table->version != kPolycalcRootsVersion ||
      table->size < sizeof(PolycalcRootsTable) || table->solve == nullptr)
    FailToLoad(path, "другая версия библиотеки");
  return *table;
}

}  // namespace

std::string RootsModulePath() {
  std::error_code failure;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) FailToLoad(POLYCALC_ROOTS_MODULE, "не найден файл программы: " + failure.message());
  return (program.parent_path() / POLYCALC_ROOTS_MODULE).lexically_normal().string();
}

const PolycalcRootsTable& RootsModule() {
  {
    const std::lock_guard lock(testPathKeeping);
    if (testPath) return Load(*testPath);
  }
  // A load that throws leaves the static to be initialised again by the next call.
  static const PolycalcRootsTable& table = Load(RootsModulePath());
  return table;
}

void LoadRootsModuleFromForTesting(std::optional<std::string> path) {
  const std::lock_guard lock(testPathKeeping);
  testPath = std::move(path);
}

}  // namespace analysis
