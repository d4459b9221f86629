// A text line of many terms, shaped like the long lines the window shows, for the output area's
// tests and its benchmark alike.
#pragma once

#include <string>

#include <QString>

namespace ui_testing {

inline std::string HugeUtf8Line(int terms) {
  std::string line = "P = ";
  for (int i = 0; i < terms; ++i) {
    if (i > 0) line += '+';
    line += std::to_string(i % 97 + 2);
    line += "*x^";
    line += std::to_string(terms - i);
  }
  return line;
}

inline QString HugeLine(int terms) { return QString::fromStdString(HugeUtf8Line(terms)); }

}  // namespace ui_testing
