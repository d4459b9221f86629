// The general text of a double with 15 significant digits, and the decimal separator of the
// user's locale that it is written with. Neither fails.
#pragma once

#include <string>
#include <string_view>

namespace rt {

// The digits of |v| rounded to 18 significant digits (ties to even), then cut to 15 with a 16th
// digit of 5 or more rounding up, trailing zeros dropped. Fixed notation while the decimal point
// lies within 3 places before to 15 places after the first digit ("120", "2.5", "0.0001"),
// scientific otherwise ("1E15", "1.5E16", "1E-5"); "-" for negatives, "0" for both zeros.
// separator stands in for the decimal point. Infinities and NaN, which no value computation
// returns, give "INF", "-INF" and "NAN".
std::string FloatText(double v, std::string_view separator);

// The layout FloatText gives its digits, for any decimal ±0.digits x 10^point of at most 15
// significant digits without trailing zeros (no digits: "0").
std::string DecimalLayout(bool negative, std::string_view digits, int point,
                          std::string_view separator);

// The first character of the decimal symbol of the locale that the environment names for numbers
// at this moment (LC_ALL, else LC_NUMERIC, else LANG; empty values count as unset), in UTF-8.
// "." when no locale is named or the named one cannot be loaded. The process's locale is not
// touched.
std::string DecimalSeparator();

}  // namespace rt
