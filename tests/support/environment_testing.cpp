/*
 * Changes environment variables while logging what each held before, so that the destructor can
 * replay the log.
 */
#include "support/environment_testing.h"

#include <cstdlib>

namespace testing_support {

namespace {

void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a variable set twice ends at its oldest value: unset, then "a", then "b" logs
  // nullopt and "a", and goes back to "a", then to unset.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
}

void ScopedEnvironment::Set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  // Copied before Apply, which may overwrite the storage getenv points into.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  Apply(name, value);
}

void ClearNumericLocale(ScopedEnvironment& env) {
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) env.Set(name, std::nullopt);
}

}  // namespace testing_support
