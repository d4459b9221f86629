#include "calc/calculator.h"

#include <stdexcept>

#include "poly/derivative.h"
#include "poly/difference.h"
#include "poly/square.h"
#include "poly/sum.h"
#include "poly/value.h"
#include "polyfile/random_writer.h"
#include "polyfile/reader.h"
#include "rt/int_text.h"

namespace calc {

char32_t FirstCodePoint(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  int length = 0;
  char32_t c = 0;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
  } else {
    return U'\uFFFD';
  }
  if (text.size() < static_cast<std::size_t>(length)) return U'\uFFFD';
  for (int i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return U'\uFFFD';
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return c;
}

Calculator::~Calculator() {
  for (poly::TPoly* list : {&PolyP_, &PolyQ_, &PolyR_}) {
    if (*list != nullptr) poly::FreePoly(*list);
  }
}

void Calculator::ChangeLetter(std::string_view text) {
  if (!text.empty()) VarChar_ = FirstCodePoint(text);
}

void Calculator::OpenFiles(const std::string& fileP, const std::string& fileQ,
                           poly::TextOutput& out) {
  poly::PolyGuard newP;
  poly::PolyGuard newQ;
  polyfile::ReadPoly(fileP, newP.Get());
  polyfile::ReadPoly(fileQ, newQ.Get());
  // Both lines are made before anything changes, so a failure to make them changes nothing.
  std::string lineP = poly::PolyText(newP.Get(), VarChar_, 'P');
  std::string lineQ = poly::PolyText(newQ.Get(), VarChar_, 'Q');
  std::string pathP = fileP;
  std::string pathQ = fileQ;

  poly::ReplacePoly(PolyP_, newP);
  poly::ReplacePoly(PolyQ_, newQ);
  if (PolyR_ != nullptr) poly::FreePoly(PolyR_);
  FileP_ = std::move(pathP);
  FileQ_ = std::move(pathQ);
  out.AppendLine(lineP);
  out.AppendLine(lineQ);
}

void Calculator::CreateRandomFile(const std::string& fileName) {
  polyfile::WriteRandomPoly(fileName);
}

void Calculator::RequireLoaded() const {
  if (!Loaded()) throw std::logic_error("P and Q must be loaded before an operation");
}

std::string_view Calculator::CompareMessage() const {
  RequireLoaded();
  return poly::SamePoly(PolyP_, PolyQ_) ? kEqualMessage : kNotEqualMessage;
}

void Calculator::Value(std::string_view pointText, poly::TextOutput& out) const {
  RequireLoaded();
  const std::int32_t x = rt::StrToInt(pointText);
  const double value = poly::PolyValue(PolyQ_, x);
  std::string line(kValuePrefix);
  line.append(pointText);
  line.append(")=");
  line.append(poly::ValueText(value));
  out.AppendLine(line);
}

void Calculator::InstallResult(poly::PolyGuard& result, std::string_view heading,
                               poly::TextOutput& out) {
  std::string line = poly::PolyText(result.Get(), VarChar_, 'R');
  poly::ReplacePoly(PolyR_, result);
  out.AppendLine(heading);
  out.AppendLine(line);
}

void Calculator::Derivative(poly::TextOutput& out) {
  RequireLoaded();
  poly::PolyGuard result;
  poly::Derivative(PolyP_, result.Get());
  InstallResult(result, kDerivativeHeading, out);
}

void Calculator::Sum(poly::TextOutput& out) {
  RequireLoaded();
  poly::PolyGuard result;
  poly::SumPoly(PolyP_, PolyQ_, result.Get());
  InstallResult(result, kSumHeading, out);
}

void Calculator::Square(poly::TextOutput& out) {
  RequireLoaded();
  poly::TPoly fresh = nullptr;
  poly::SquarePoly(PolyP_, fresh);
  poly::PolyGuard result(fresh);
  InstallResult(result, kSquareHeading, out);
}

void Calculator::Difference(poly::TextOutput& out) {
  RequireLoaded();
  poly::TPoly fresh = nullptr;
  poly::DiffPoly(PolyP_, fresh);
  poly::PolyGuard result(fresh);
  InstallResult(result, kDifferenceHeading, out);
}

}  // namespace calc
