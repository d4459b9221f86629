// A failure that concerns one file, for front ends that name the file the way compilers do
// ("p.txt:3: ..."). what() is the failure's own text, unchanged, so the window's error box reads
// as it always has; the original failure stays reachable as the nested exception.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "rt/errors.h"

namespace calc {

class FileFailure : public rt::Error, public std::nested_exception {
 public:
  // Made inside the handler of the original failure, which it nests.
  FileFailure(std::string path, const char* message, std::int64_t line)
      : Error(message), path_(std::move(path)), line_(line) {}
  // The file as the calculator was given it.
  const std::string& Path() const noexcept { return path_; }
  // The line of a token that is not an integer (from 1), or 0 when the failure has no line.
  std::int64_t Line() const noexcept { return line_; }

 private:
  std::string path_;
  std::int64_t line_;
};

// Runs body, which reads or writes the file at path; its failures that concern the file come out
// as FileFailure. Running out of memory and cancels concern no file and pass unchanged.
void ConcerningFile(const std::string& path, const std::function<void()>& body);

}  // namespace calc
