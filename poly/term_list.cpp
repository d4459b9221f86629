#include "poly/term_list.h"

#include <new>

#include "rt/errors.h"

namespace poly {
namespace {

TTermNode* NewNode(std::int32_t coef, std::int32_t exp) {
  auto* node = new (std::nothrow) TTermNode{coef, exp, nullptr};
  if (node == nullptr) throw rt::OutOfMemoryError();
  return node;
}

}  // namespace

TooManyTermsError::TooManyTermsError() : rt::Error("Слишком много членов (больше 16777216)") {}

void CheckTermCount(std::int64_t count) {
  if (count > MaxTerms) throw TooManyTermsError();
}

void NewPoly(TPoly& L) { L = NewNode(0, 0); }

void AddTerm(TPoly L, const TTerm& T) {
  TTermNode* last = L;
  while (last->Next != nullptr) last = last->Next;
  last->Next = NewNode(T.Coef, T.Exp);
}

std::int32_t TermCount(TPoly L) {
  std::int32_t count = 0;
  for (const TTermNode* node = L->Next; node != nullptr; node = node->Next) ++count;
  return count;
}

void GetTerm(TPoly L, std::int32_t K, TTerm& T) {
  const TTermNode* node = L->Next;
  for (std::int32_t i = 1; i < K; ++i) node = node->Next;
  T = TTerm{node->Coef, node->Exp};
}

void FreePoly(TPoly& L) {
  TTermNode* node = L;
  while (node != nullptr) {
    TTermNode* next = node->Next;
    delete node;
    node = next;
  }
  L = nullptr;
}

bool SamePoly(TPoly A, TPoly B) {
  const TTermNode* a = A->Next;
  const TTermNode* b = B->Next;
  for (; a != nullptr; a = a->Next, b = b->Next) {
    if (b == nullptr || a->Coef != b->Coef || a->Exp != b->Exp) return false;
  }
  return b == nullptr;
}

TermAppender::TermAppender(TPoly L) : last_(L) {
  while (last_->Next != nullptr) {
    last_ = last_->Next;
    ++count_;
  }
}

void TermAppender::Append(std::int32_t coef, std::int32_t exp) {
  last_->Next = NewNode(coef, exp);
  last_ = last_->Next;
  ++count_;
}

namespace {

// Links count fresh nodes, made by make(i), after last; on failure releases those already made
// and leaves last as it was.
template <typename Make>
TTermNode* LinkMany(TTermNode* last, std::size_t count, Make make) {
  TTermNode first{0, 0, nullptr};
  TTermNode* tail = &first;
  try {
    for (std::size_t i = 0; i < count; ++i) {
      const TTerm term = make(i);
      tail->Next = NewNode(term.Coef, term.Exp);
      tail = tail->Next;
    }
  } catch (...) {
    TTermNode* made = first.Next;
    while (made != nullptr) {
      TTermNode* next = made->Next;
      delete made;
      made = next;
    }
    throw;
  }
  if (first.Next == nullptr) return last;
  last->Next = first.Next;
  return tail;
}

}  // namespace

void TermAppender::AppendMany(const std::int32_t* coefs, const std::int32_t* exps,
                              std::size_t count) {
  last_ = LinkMany(last_, count, [&](std::size_t i) { return TTerm{coefs[i], exps[i]}; });
  count_ += static_cast<std::int64_t>(count);
}

void TermAppender::AppendMany(std::span<const TTerm> terms) {
  last_ = LinkMany(last_, terms.size(), [&](std::size_t i) { return terms[i]; });
  count_ += static_cast<std::int64_t>(terms.size());
}

PolyGuard& PolyGuard::operator=(PolyGuard&& other) noexcept {
  if (this != &other) {
    if (list_ != nullptr) FreePoly(list_);
    list_ = other.Release();
  }
  return *this;
}

PolyGuard::~PolyGuard() {
  if (list_ != nullptr) FreePoly(list_);
}

TPoly PolyGuard::Release() noexcept {
  TPoly list = list_;
  list_ = nullptr;
  return list;
}

void ReplacePoly(TPoly& R, PolyGuard& fresh) noexcept {
  if (R != nullptr) FreePoly(R);
  R = fresh.Release();
}

}  // namespace poly
