// Environment variables changed for the length of a scope and put back as they were, for tests
// of behaviour that follows the environment (such as the locale's decimal separator).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Restores every variable touched, in reverse order, set or unset as it was.
  ~ScopedEnvironment();

  // Sets name to value, or unsets it when value is nullopt.
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Unsets every variable that names a locale for numbers (LC_ALL, LC_NUMERIC, LANG) in env.
void ClearNumericLocale(ScopedEnvironment& env);

}  // namespace testing_support
