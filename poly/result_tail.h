// Appending a result to a list the caller named, all or nothing: the terms appended through a
// ResultTail are taken off the list again unless Commit is called, so an operation that fails
// half way leaves the list as it found it. Enforces MaxTerms on the whole list.
#pragma once

#include <algorithm>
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
  // Appends the parts make writes, as TermAppender::AppendParts. All or nothing, and as Append.
  template <class Make>
  void AppendParts(std::span<const std::size_t> ends, const Make& make) {
    CheckRoomFor(ends.empty() ? 0 : ends.back());
    tail_.AppendParts(ends, make);
  }
  // Appends the terms make gives, at most most of them and no more than the list has room for,
  // as TermAppender::AppendMade; returns their count. A list already full throws
  // TooManyTermsError: a caller with terms still to come calls again.
  template <class Make>
  std::size_t AppendMade(std::size_t most, Make& make) {
    const std::int64_t room = std::int64_t{MaxTerms} - tail_.Count();
    if (room <= 0) throw TooManyTermsError();
    return tail_.AppendMade(std::min(most, static_cast<std::size_t>(room)), make);
  }
  // Takes the terms appended past the first `kept` off the list again.
  void TakeOffPast(std::size_t kept) noexcept {
    CutPoly(list_, before_ + static_cast<std::int64_t>(kept));
  }
  // Terms in the list, those it held before included.
  std::int64_t Count() const noexcept { return tail_.Count(); }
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
