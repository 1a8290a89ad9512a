// Tracker rows and envelope points: the text notations inside a pattern's
// `rows` and an envelope's `points`, each value placed at its line and column
// in the file. A row may hold a chord: its notes go to the track's voices.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "song/compiler.h"
#include "song/syntax.h"
#include "song/text.h"

namespace fx::song {

namespace {

// The place in the file of each character of a string value whose opening
// quote is at `open`, and of its end (decoded bytes + 1 entries). Literal
// strings map one to one; in basic strings an escape stands for the bytes
// it decodes to and a line-ending backslash for none. The first newline
// right after a triple quote belongs to no character. Should the count not
// come out as the parser's (a form not foreseen here), every character is
// placed at the opening quote rather than somewhere wrong.
std::vector<Pos> value_positions(std::string_view file, Pos open, size_t decoded) {
  const std::string_view rest = file.substr(TextLines(file).offset(open.line, open.column));
  std::vector<Pos> out;
  out.reserve(decoded + 1);
  const char q = rest.empty() ? 0 : rest[0];
  const bool triple = rest.size() >= 3 && (q == '\'' || q == '"') && rest[1] == q && rest[2] == q;
  Pos p = open;
  size_t i = triple ? 3 : 1;
  p.column += uint32_t(i);
  auto newline = [&] {
    ++p.line;
    p.column = 1;
  };
  if (triple) {
    if (rest.substr(i).starts_with("\r\n")) i += 2, newline();
    else if (rest.substr(i).starts_with("\n")) i += 1, newline();
  }
  const std::string_view close = triple ? rest.substr(0, 3) : rest.substr(0, 1);
  while (i < rest.size() && out.size() <= decoded) {
    if (rest.substr(i).starts_with(close) &&
        !(triple && i + 3 < rest.size() && rest[i + 3] == q))  // """" ends with a quote inside
      break;
    const char c = rest[i];
    if (c == '\\' && q == '"' && i + 1 < rest.size()) {
      const char e = rest[i + 1];
      if (e == 'u' || e == 'U') {
        const size_t digits = e == 'u' ? 4 : 8;
        unsigned long cp = 0;
        for (size_t k = 0; k < digits && i + 2 + k < rest.size(); ++k)
          cp = cp * 16 + unsigned(std::isdigit(uint8_t(rest[i + 2 + k])) ? rest[i + 2 + k] - '0'
                                  : (std::tolower(uint8_t(rest[i + 2 + k])) - 'a' + 10));
        const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        for (int k = 0; k < bytes; ++k) out.push_back(p);
        i += 2 + digits;
        p.column += uint32_t(2 + digits);
        continue;
      }
      size_t j = i + 1;
      while (j < rest.size() && (rest[j] == ' ' || rest[j] == '\t')) ++j;
      if (triple && j < rest.size() && (rest[j] == '\n' || rest[j] == '\r')) {
        // A line-ending backslash: the newlines and blanks after it vanish.
        p.column += uint32_t(j - i);
        i = j;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' ||
                                   rest[i] == '\r')) {
          if (rest[i] == '\n') newline();
          else ++p.column;
          ++i;
        }
        continue;
      }
      out.push_back(p);
      i += 2;
      p.column += 2;
      continue;
    }
    out.push_back(p);
    ++i;
    if (c == '\n') newline();
    else ++p.column;
  }
  if (out.size() != decoded) out.assign(decoded, open);
  out.push_back(p);
  return out;
}

constexpr const char* kColumns[] = {"leg", "gate", "ch", "p1", "p2", "p3", "p4"};
constexpr uint32_t kOffsets[] = {row_rec::legato,     row_rec::gate_cut, row_rec::channel,
                                 row_rec::param1,     row_rec::param1 + 1, row_rec::param1 + 2,
                                 row_rec::param1 + 3};

// A token of the columns after the notes: '.', 'L', a number or the tail.
bool is_column(std::string_view t) {
  if (t == "." || t == "L" || t.starts_with("tail:")) return true;
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using Tokens = std::vector<std::pair<std::string_view, size_t>>;

// The tokens of one line of rows with their places in the value; a '#' that
// starts a token starts a comment, inside a note it is a sharp.
Tokens tokens_of(std::string_view line, size_t line_start) {
  for (size_t h = 0; h < line.size(); ++h)
    if (line[h] == '#' && (h == 0 || line[h - 1] == ' ' || line[h - 1] == '\t')) {
      line = line.substr(0, h);
      break;
    }
  Tokens tokens;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    tokens.push_back({line.substr(i, j - i), line_start + i});
    i = j;
  }
  return tokens;
}

}  // namespace

Rows Compiler::parse_rows(const toml::node& v, const std::string& label) {
  const auto str = v.as_string();
  Rows out;
  out.pos = pos_of(v.source());
  if (!str)
    fail(out.pos, label + ".rows = " + describe(v) + " must be a string of rows, one per line "
                  "(best a literal string '''...''')");
  const std::string& text = str->get();
  // Where each character of the value sits in the file (escapes and all).
  const std::vector<Pos> where = value_positions(text_, out.pos, text.size());
  for (size_t line_start = 0; line_start <= text.size();) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const Tokens tokens =
        tokens_of(std::string_view(text).substr(line_start, line_end - line_start), line_start);
    line_start = line_end + 1;
    if (tokens.empty()) continue;
    Row row;
    row.pos = where[tokens[0].second];
    size_t t = 0;
    // The notes: every token up to the first column (a row holds at least one).
    for (; t < tokens.size() && (t == 0 || !is_column(tokens[t].first)); ++t) {
      const auto [tok, at] = tokens[t];
      const auto note = parse_note(tok);
      if (!note) {
        const auto meant = suggest_note(tok);
        fail(where[at], "pattern rows: unknown note name '" + std::string(tok) + "'" +
                            (meant ? "; did you mean '" + *meant + "'?" : "") +
                            " (expected a note such as C-4, C#4 or Db4 with octave 0..21, '...' "
                            "for an empty row or '===' for a release)");
      }
      if (row.notes.size() == kTrackBuffers)
        fail(where[at], "pattern rows: a chord of more than " + std::to_string(kTrackBuffers) +
                            " notes; a song holds at most " + std::to_string(kTrackBuffers) +
                            " tracks, and each note of a chord plays on a track of its own");
      row.notes.push_back(*note);
      row.note_pos.push_back(where[at]);
    }
    size_t column = 0;
    for (; t < tokens.size(); ++t) {
      const auto [tok, at] = tokens[t];
      if (tok.starts_with("tail:")) {
        if (t + 1 != tokens.size())
          fail(where[at], "pattern rows: 'tail:' must be the last token of a row");
        std::vector<uint8_t> bytes;
        std::string why;
        if (!parse_blob("hex:" + std::string(tok.substr(5)), kRecordTail, &bytes, &why))
          fail(where[at], "pattern rows: bad row tail '" + std::string(tok) + "' (" + why +
                              "; 16 hex digits)");
        std::memcpy(row.tail, bytes.data(), kRecordTail);
        row.has_tail = true;
        continue;
      }
      if (column >= 7)
        fail(where[at], "pattern rows: too many columns at '" + std::string(tok) +
                            "' (columns: note leg gate ch p1 p2 p3 p4)");
      long value = 0;
      if (tok == "L" && column == 0) {
        value = 1;
      } else if (tok != ".") {
        const bool ok = tok.size() <= 4 && std::all_of(tok.begin(), tok.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
        if (ok) value = std::stol(std::string(tok));
        if (!ok || value > 255)
          fail(where[at], std::string("pattern rows: ") + kColumns[column] + " = '" +
                              std::string(tok) + "' is out of range 0..255 (or '.' for 0" +
                              (column == 0 ? ", 'L' for 1" : "") + ")");
      }
      row.columns[column] = uint8_t(value);
      row.column_pos[column] = where[at];
      row.column_set[column] = true;
      ++column;
    }
    out.voices = std::max(out.voices, row.notes.size());
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Voice v of each row: its own note of a chord with the row's columns, the
// release of a lone '===' as it stands, or else a bare '...' (the voice goes
// on sounding). A tail adds empty rows after the last, the first of them a
// release when `release` says so.
void Compiler::emit_rows(const Rows& rows, size_t voice, long ring_rows, bool release,
                         Pos ring_pos) {
  for (const Row& row : rows.rows) {
    const size_t rec = w_.add(kRow);
    const bool own = voice < row.notes.size();
    const bool all_release = row.notes.size() == 1 && row.notes[0] == 255;
    const Pos at = own ? row.note_pos[voice] : row.pos;
    origins_.push_back({rec, at});
    if (options_.origins) options_.origins->rows.push_back({rec, row.pos.line});
    if (!own && !all_release) continue;
    store<uint8_t>(w_.at(rec) + row_rec::note, own ? row.notes[voice] : uint8_t(255));
    mark(rec + row_rec::note, at);
    for (int c = 0; c < 7; ++c) {
      if (!row.column_set[c]) continue;
      store<uint8_t>(w_.at(rec) + kOffsets[c], row.columns[c]);
      mark(rec + kOffsets[c], row.column_pos[c]);
    }
    if (row.has_tail)
      std::memcpy(w_.at(rec) + kind_record_length(kRow) - kRecordTail, row.tail, kRecordTail);
  }
  for (long r = 0; r < ring_rows; ++r) {
    const size_t rec = w_.add(kRow);
    origins_.push_back({rec, ring_pos});
    if (options_.origins) options_.origins->rows.push_back({rec, ring_pos.line});
    if (r == 0 && release) store<uint8_t>(w_.at(rec) + row_rec::note, uint8_t(255));
  }
}

void Compiler::emit_points(const Item& item, const toml::node& v, size_t env) {
  const Pos p = pos_of(v.source());
  const toml::array* a = v.as_array();
  if (!a || a->empty())
    fail(p, item.label + ": points = " + describe(v) + " must be a non-empty array of "
                         "[time, value] breakpoints");
  const UnitRule unit = slot_unit(item.device, w_.at(env)[envelope_rec::target]);
  int32_t before = 0;
  for (size_t i = 0; i < a->size(); ++i) {
    const toml::node& e = *a->get(i);
    const std::string label = "envelope.points[" + std::to_string(i) + "]";
    const toml::node* time = nullptr;
    const toml::node* value = nullptr;
    const toml::node* tail = nullptr;
    if (const toml::array* pair = e.as_array()) {
      if (pair->size() != 2)
        fail(pos_of(e.source()), label + " must be [time, value] (found " +
                                     std::to_string(pair->size()) + " entries)");
      time = pair->get(0);
      value = pair->get(1);
    } else if (const toml::table* t = e.as_table()) {
      for (auto&& [k, x] : *t) {
        if (k == "time") time = &x;
        else if (k == "value") value = &x;
        else if (k == "tail") tail = &x;
        else fail(pos_of(k.source()), label + ": unknown field '" + std::string(k.str()) +
                                          "' (fields: time, value, tail)");
      }
      if (!time || !value)
        fail(pos_of(e.source()), label + ": missing required field '" +
                                     std::string(time ? "value" : "time") + "'");
    } else {
      fail(pos_of(e.source()), label + " = " + describe(e) + " must be [time, value]");
    }
    const size_t rec = i == 0 ? env : w_.add(kPoint);
    if (i > 0) origins_.push_back({rec, pos_of(e.source())});
    const int32_t t = position(*time, label + ".time");
    if (options_.validate && i > 0 && t < before)
      fail(pos_of(time->source()),
           label + ": its time " +
               (time->is_string() ? describe(*time) + " (" + std::to_string(t) + " frames)"
                                  : std::to_string(t) + " frames") +
               " comes before the time of the point before it (" + std::to_string(before) +
               " frames); the points of an envelope go in time order, since the player searches "
               "them from the first: move this point up or change its time");
    before = t;
    if (value->is_string() && unit.measure == Measure::none)
      fail(pos_of(value->source()),
           label + ".value = " + describe(*value) + ": this envelope's target takes plain numbers "
           "-32768..32767 (a value with a unit is taken where the target is a level, a time, a "
           "frequency or a pitch)");
    const int16_t val = int16_t(value->is_string()
                                    ? quantity(*value, unit, -32768, 32767, label + ".value")
                                    : integer(*value, -32768, 32767, label + ".value"));
    store<int32_t>(w_.at(rec) + (i == 0 ? envelope_rec::time : point_rec::time), t);
    store<int16_t>(w_.at(rec) + (i == 0 ? envelope_rec::value : point_rec::value), val);
    if (tail) {
      if (i == 0)
        fail(pos_of(tail->source()), label + ": the first point lives in the envelope record; "
                                            "give the envelope its 'tail' instead");
      encode_tail(*tail, rec, kPoint, "point");
    }
  }
}

}  // namespace fx::song
