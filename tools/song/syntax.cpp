#include "song/syntax.h"

#include <cctype>

#include "song/names.h"

namespace fx::song {

namespace {

// The word that starts at line:column (both from 1).
std::string word_at(std::string_view text, uint32_t line, uint32_t column) {
  size_t off = 0;
  for (uint32_t l = 1; l < line && off < text.size(); ++l) {
    const size_t nl = text.find('\n', off);
    off = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  // From here off may lie past the end of the text, when the line or column does not exist in it.
  off += column - 1;
  size_t end = off;
  // Spaces do not end the word, so a value such as "low pass" is quoted whole; trailing blanks are
  // removed afterwards.
  while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '#' &&
         text[end] != ',' && text[end] != ']')
    ++end;
  // substr throws when its start lies past the end, so both arguments are clamped and such a
  // position gives an empty word.
  std::string w(text.substr(std::min(off, text.size()), end - std::min(off, end)));
  while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.pop_back();
  return w;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

std::string explain_syntax_error(std::string_view description, std::string_view text,
                                 uint32_t line, uint32_t column) {
  if (contains(description, "could not determine value type")) {
    const std::string w = word_at(text, line, column);
    std::string msg = "'" + w + "' is not a value: ";
    if (parse_note(w) || suggest_note(w))
      msg += "a note is written in quotes (\"" + suggest_note(w).value_or(w) + "\")";
    else
      msg += "a name is written in quotes (\"" + w + "\")";
    return msg + ", a number as digits (200, -20), a flag as true or false";
  }
  if (contains(description, "expected a comment or whitespace"))
    return "unexpected text after the value: write one key = value per line; a comment starts "
           "with #";
  if (contains(description, "table header"))
    return "a table header is a name in brackets on its own line: [tempo], [[track]], "
           "[[track.oscillator]]";
  if (contains(description, "unescaped control characters") ||
      (contains(description, "string") && contains(description, "end-of-file")))
    return "this string is not closed: end a \"...\" string on the same line; rows that span "
           "lines go in '''...'''";
  if (contains(description, "expected value"))
    return "a key needs a value after '=': a number (200), a name in quotes (\"saw\"), true or "
           "false";
  if (contains(description, "array") && contains(description, "end-of-file"))
    return "an array opened with '[' is not closed with ']' (points = [[0, 255], [2000, 0]])";
  if (contains(description, "cannot redefine"))
    return "this is written a second time in the same table; keep one (a second track, pattern "
           "or device is a new [[...]] header)";
  if (contains(description, "expected keys, tables, whitespace or comments"))
    return "a line holds key = value, a [table] header or a # comment";
  // Anything else: the parser's own words, without its framing.
  std::string d(description);
  if (d.starts_with("Error while parsing ")) d = "TOML syntax in " + d.substr(20);
  return d;
}

// Supplies the missing '-' and the capital letter: "c4" becomes "C-4", and "bb3" becomes "Bb3",
// its first b being the note and the second the flat.
std::optional<std::string> suggest_note(std::string_view t) {
  if (t.size() < 2 || t.size() > 4 || !std::isalpha(uint8_t(t[0]))) return std::nullopt;
  const char letter = char(std::toupper(uint8_t(t[0])));
  if (letter < 'A' || letter > 'G') return std::nullopt;
  std::string rest(t.substr(1));
  std::string accidental = "-";
  if (!rest.empty() && (rest[0] == '#' || rest[0] == 'b' || rest[0] == '-')) {
    accidental = rest.substr(0, 1);
    rest = rest.substr(1);
  }
  // A letter with an accidental but no octave, such as "Db", is not completed, since the octave
  // would be a guess.
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (!std::isdigit(uint8_t(c))) return std::nullopt;
  const std::string note = std::string(1, letter) + accidental + rest;
  // Nothing is suggested when the text is already in this form or the result is no valid note:
  // "a440" becomes "A-440", which parse_note refuses for its length.
  if (note == t || !parse_note(note)) return std::nullopt;
  return note;
}

}  // namespace fx::song
