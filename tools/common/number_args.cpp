#include "common/number_args.h"
#include "format/timing.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace fx {

namespace {

std::string number_text(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

bool parse_plain_decimal(const std::string& text, double* value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no sign, blank, hexadecimal prefix or locale; only
  // "inf" and "nan" need refusing by hand.
  const auto r = std::from_chars(first, last, *value, std::chars_format::general);
  const bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                        text[0] == '.');
  // "12s" stops at the s and is refused, though *value already holds 12: use it only after true.
  return digits && r.ec == std::errc() && r.ptr == last;
}

bool parse_seconds(const std::string& text, double max_seconds, int64_t* frames,
                   std::string* error) {
  double s = 0.0;
  if (!parse_plain_decimal(text, &s) || !(s > 0.0) || s > max_seconds) {
    *error = "'" + text + "' is not a number of seconds in (0, " + number_text(max_seconds) + "]";
    return false;
  }
  const int64_t n = std::llround(s * double(kSampleRate));
  if (n < 1) {
    *error = "'" + text + "' seconds is shorter than one frame (1/44100 s)";
    return false;
  }
  *frames = n;
  return true;
}

}  // namespace fx
