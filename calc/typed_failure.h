// A typed line of P or Q that is no polynomial, named by its polynomial for the error box and
// the batch front end: "Строка P, столбец 3: ожидается «*», «x», «+» или «-»".
#pragma once

#include <cstddef>
#include <string>

#include "poly/poly_parse.h"
#include "rt/errors.h"

namespace calc {

class TypedFailure : public rt::Error {
 public:
  TypedFailure(char name, const poly::ParseError& error)
      : Error(std::string("Строка ") + name + ", столбец " + std::to_string(error.Column()) + ": " +
              error.Problem()),
        name_(name),
        column_(error.Column()) {}
  // 'P' or 'Q'.
  char Name() const noexcept { return name_; }
  // The column of the mistake in its line, in characters from 1.
  std::size_t Column() const noexcept { return column_; }

 private:
  char name_;
  std::size_t column_;
};

}  // namespace calc
