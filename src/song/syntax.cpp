#include "song/syntax.h"

#include <algorithm>
#include <cctype>

#include "song/names.h"
#include "song/text.h"

namespace fx::song {

namespace {

// The word that starts at line:column (both from 1).
std::string word_at(std::string_view text, uint32_t line, uint32_t column) {
  const size_t off = TextLines(text).offset(line, column);
  size_t end = off;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '#' &&
         text[end] != ',' && text[end] != ']')
    ++end;
  std::string w(text.substr(off, end - off));
  while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.pop_back();
  return w;
}

// The value written after the '=' of line `line`, or the word at the column
// when the line has no '=' before it.
std::string value_at(std::string_view text, uint32_t line, uint32_t column) {
  const std::string_view l = TextLines(text).line(line);
  const size_t eq = l.find('=');
  if (eq == std::string_view::npos || eq + 1 >= column) return word_at(text, line, column);
  size_t from = eq + 1;
  while (from < l.size() && (l[from] == ' ' || l[from] == '\t')) ++from;
  return word_at(text, line, uint32_t(from + 1));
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
  // A number with something else in it.
  for (const char* kind : {"decimal integer", "hexadecimal integer", "octal integer",
                           "binary integer", "floating-point"})
    if (contains(description, kind)) {
      const std::string w = value_at(text, line, column);
      return "'" + w + "' is not a number: write a whole number in digits (200, -20), or a " +
             "name in quotes (\"" + w + "\")";
    }
  // TOML's dates and times, which no field takes.
  if (contains(description, "date") || contains(description, " time")) {
    const std::string w = value_at(text, line, column);
    return "'" + w + "' is not a value a song uses: a number (200), a name in quotes " +
           "(\"saw\"), true or false";
  }
  if (contains(description, "escape sequence"))
    return "a backslash in a \"...\" string starts an escape such as \\n; write \\\\ for a "
           "backslash, or use a '...' string, which takes it as it is";
  const std::string_view here = TextLines(text).line(line);
  const size_t first = here.find_first_not_of(" \t");
  if (contains(description, "expected a comment or whitespace") &&
      first != std::string_view::npos && here[first] == '[')
    return "a table header is a name in brackets on its own line: [tempo], [[track]], "
           "[[track.oscillator]]";
  if (contains(description, "expected a comment or whitespace"))
    return "unexpected text after the value: write one key = value per line; a comment starts "
           "with #";
  if (contains(description, "table header"))
    return "a table header is a name in brackets on its own line: [tempo], [[track]], "
           "[[track.oscillator]]";
  // A string runs to the end of the file only when it may span lines; the
  // block left open is the last one the text opens.
  if (contains(description, "string") && contains(description, "end-of-file")) {
    const bool literal = contains(description, "literal");
    const std::string_view quotes = literal ? "'''" : "\"\"\"";
    const size_t open = text.rfind(quotes);
    std::string where;
    if (open != std::string_view::npos) {
      const auto opened_on = std::count(text.begin(), text.begin() + long(open), '\n') + 1;
      where = " opened on line " + std::to_string(opened_on);
    }
    return "the " + std::string(quotes) + "..." + std::string(quotes) + " block" + where +
           " is not closed: end it with " + std::string(quotes) + " on a line of its own";
  }
  if (contains(description, "string") && contains(description, "control characters"))
    return std::string("this string is not closed: end a ") +
           (contains(description, "literal") ? "'...'" : "\"...\"") +
           " string on the same line; rows that span lines go in '''...'''";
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
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (!std::isdigit(uint8_t(c))) return std::nullopt;
  const std::string note = std::string(1, letter) + accidental + rest;
  if (note == t || !parse_note(note)) return std::nullopt;
  return note;
}

}  // namespace fx::song
