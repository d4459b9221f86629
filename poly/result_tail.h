// Appending a result to a list the caller named, all or nothing: the terms appended through a
// ResultTail are taken off the list again unless Commit is called, so an operation that fails
// half way leaves the list as it found it. Enforces MaxTerms on the whole list.
#pragma once

#include <cstdint>

#include "poly/term_list.h"

namespace poly {

class ResultTail {
 public:
  explicit ResultTail(TPoly R) : list_(R), tail_(R), before_(tail_.Count()) {}
  ResultTail(const ResultTail&) = delete;
  ResultTail& operator=(const ResultTail&) = delete;
  ~ResultTail() {
    if (!committed_) CutPoly(list_, before_);
  }

  // Throws TooManyTermsError when the list would pass MaxTerms, OutOfMemoryError.
  void Append(std::uint32_t coef, std::int32_t exp) {
    if (tail_.Count() >= MaxTerms) throw TooManyTermsError();
    tail_.Append(static_cast<std::int32_t>(coef), exp);
  }
  void Commit() noexcept { committed_ = true; }

 private:
  TPoly list_;
  TermAppender tail_;
  std::int64_t before_;  // terms the list held already
  bool committed_ = false;
};

}  // namespace poly
