// Appending a result to a list the caller named, all or nothing: the terms appended through a
// ResultTail are taken off the list again unless Commit is called, so an operation that fails
// half way leaves the list as it found it. Enforces MaxTerms on the whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
  // Appends count terms at once, term i being (coefs[i], exps[i]). All or nothing, and as Append.
  void AppendMany(const std::int32_t* coefs, const std::int32_t* exps, std::size_t count) {
    CheckRoomFor(count);
    tail_.AppendMany(coefs, exps, count);
  }
  void AppendMany(std::span<const TTerm> terms) {
    CheckRoomFor(terms.size());
    tail_.AppendMany(terms);
  }
  // Appends count terms that fill writes, as TermAppender::AppendFilled. All or nothing, and as
  // Append.
  template <class Fill>
  void AppendFilled(std::size_t count, const Fill& fill) {
    CheckRoomFor(count);
    tail_.AppendFilled(count, fill);
  }
  void Commit() noexcept { committed_ = true; }

 private:
  void CheckRoomFor(std::size_t count) const {
    if (static_cast<std::uint64_t>(tail_.Count()) + count > std::uint64_t{MaxTerms})
      throw TooManyTermsError();
  }

  TPoly list_;
  TermAppender tail_;    // counts the terms the list held already too
  std::int64_t before_;  // terms the list held already
  bool committed_ = false;
};

}  // namespace poly
