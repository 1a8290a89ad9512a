#include "format/printable.h"

#include <cstdio>

namespace fx {

std::string printable(std::string_view s) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    } else if (c < 0x80) {
      out += char(c);
    } else {
      // A whole UTF-8 sequence stays unless it is a C1 control (U+0080 to
      // U+009F, which some terminals obey); a byte outside one is \xNN.
      const int len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
      bool whole = len > 0 && i + size_t(len) <= s.size();
      for (int k = 1; whole && k < len; ++k)
        whole = (static_cast<unsigned char>(s[i + size_t(k)]) & 0xc0) == 0x80;
      if (whole && len == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
        std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(static_cast<unsigned char>(s[i + 1])));
        out += buf;
        i += 2;
        continue;
      }
      if (whole) {
        out.append(s.substr(i, size_t(len)));
        i += size_t(len);
        continue;
      }
      std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c));
      out += buf;
    }
    ++i;
  }
  return out;
}

}  // namespace fx
