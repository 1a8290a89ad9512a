// The shortest text that reads back to a float or a double, as
// std::to_chars(first, last, v) writes it: the fewest significant digits that
// round-trip, in the plain (%f) or the exponent (%e) notation, whichever is
// shorter (the plain one on a tie). The WebAssembly toolchain's libc++ has no
// floating-point to_chars; there the same text comes from printf's exact
// digits (portable_shortest_text), which a test checks against the standard
// library's.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fx {

template <class F>
std::string portable_shortest_text(F v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  constexpr int kMaxDigits = sizeof(F) == 4 ? 9 : 17;
  auto reads_back = [&](const char* text) {
    return (sizeof(F) == 4 ? F(std::strtof(text, nullptr)) : F(std::strtod(text, nullptr))) == v;
  };
  // The fewest digits that read back: printf's nearest decimal of that many
  // digits, or, next to a power of two (whose neighbours lie unevenly), the
  // one beside it on the wider side.
  std::string sign = std::signbit(v) ? "-" : "";
  std::string d;
  int exp10 = 0;
  for (int digits = 1; digits <= kMaxDigits && d.empty(); ++digits) {
    char e_form[48];
    std::snprintf(e_form, sizeof e_form, "%.*e", digits - 1, std::fabs(double(v)));
    std::string m;
    const char* p = e_form;
    for (; *p != 'e'; ++p)
      if (*p != '.') m += *p;
    const int e = std::atoi(p + 1);
    const unsigned long long nearest = std::strtoull(m.c_str(), nullptr, 10);
    for (const unsigned long long c : {nearest, nearest + 1, nearest - 1}) {
      const std::string cd = std::to_string(c);
      if (int(cd.size()) != digits) continue;  // a carry: found with fewer digits
      char text[64];
      std::snprintf(text, sizeof text, "%s%se%d", sign.c_str(), cd.c_str(), e - digits + 1);
      if (digits == kMaxDigits || reads_back(text)) {
        d = cd;
        exp10 = e;
        break;
      }
    }
  }
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  // An exact zero has one digit and exponent 0 in both notations.
  std::string sci = d.substr(0, 1);
  if (d.size() > 1) sci += "." + d.substr(1);
  char e_part[16];  // "e-324" at most; room for any int the compiler cannot rule out
  std::snprintf(e_part, sizeof e_part, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
  sci += e_part;
  std::string plain;
  if (exp10 >= 0) {
    if (int(d.size()) <= exp10 + 1) {
      // An integer: to_chars writes its exact digits, not the shortest ones
      // padded with zeros (the same length).
      char whole[400];
      std::snprintf(whole, sizeof whole, "%.0f", std::fabs(double(v)));
      plain = whole;
    } else
      plain = d.substr(0, size_t(exp10 + 1)) + "." + d.substr(size_t(exp10 + 1));
  } else {
    plain = "0." + std::string(size_t(-exp10 - 1), '0') + d;
  }
  return sign + (sci.size() < plain.size() ? sci : plain);
}

template <class F>
std::string shortest_text(F v) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
#else
  return portable_shortest_text(v);
#endif
}

}  // namespace fx
