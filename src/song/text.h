// Lines of a song text, found one way for the compiler, its messages and the
// warnings: by where each line begins.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fx::song {

class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }

  // Where line `line` (from 1) begins; the text's size past its last line.
  size_t offset(uint32_t line) const {
    return line >= 1 && line <= starts_.size() ? starts_[line - 1] : text_.size();
  }
  // Where line:column (both from 1) lies, at most the text's size.
  size_t offset(uint32_t line, uint32_t column) const {
    const size_t at = offset(line) + (column > 0 ? column - 1 : 0);
    return at < text_.size() ? at : text_.size();
  }
  // The line without its line break; empty past the last line.
  std::string_view line(uint32_t line) const {
    const size_t from = offset(line);
    size_t to = from;
    while (to < text_.size() && text_[to] != '\n') ++to;
    return text_.substr(from, to - from);
  }
  size_t count() const { return starts_.size(); }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

}  // namespace fx::song
