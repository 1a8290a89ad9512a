// The record kinds' descriptions: each one covers its record without a gap,
// its parameters name fields it has, and the field tables of songs/FORMAT.md
// say what the descriptions and the song tools say.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include "song/names.h"
#include "format/records.h"

namespace {

using namespace fx;

// Zero stands for "no fixed width" and doubles as a flag: the tests skip the size comparison for
// it, and require a nonzero result from a ranged field or a parameter's base.
uint32_t type_size(FieldType t) {
  switch (t) {
    case FieldType::u8:
    case FieldType::s8: return 1;
    case FieldType::u16:
    case FieldType::s16: return 2;
    case FieldType::s32:
    case FieldType::f32: return 4;
    case FieldType::f64: return 8;
    default: return 0;  // text and blobs: any size
  }
}

// The enumerator's value is the index, so this array has to keep the declaration order of
// FieldType and grow with it.
const char* type_name(FieldType t) {
  constexpr const char* kNames[] = {"u8", "s8", "u16", "s16", "s32", "f32", "f64", "text", "blob"};
  return kNames[int(t)];
}

TEST(Descriptions, FieldsCoverEachRecordAndParametersNameTheirFields) {
  for (const KindInfo& k : kKinds) {
    SCOPED_TRACE(k.name);
    // Fields start at offset 1, which leaves 0 free to mean "computed base" in the parameter check
    // below.
    uint32_t at = 1;
    std::set<std::string> names;
    for (const FieldInfo& f : fields_of(k.opcode)) {
      SCOPED_TRACE(f.name);
      // Here `at` is the end of the previous field. After a u8 at 1 the next field must start at
      // 2: an offset of 3 would be a gap, 1 an overlap.
      EXPECT_EQ(f.offset, at) << "a gap or an overlap before the field";
      if (type_size(f.type)) {
        EXPECT_EQ(f.size, type_size(f.type));
      }
      EXPECT_TRUE(names.insert(f.name).second) << "named twice";
      if (f.ranged()) {
        EXPECT_NE(type_size(f.type), 0u);
        EXPECT_FALSE(f.state && f.spare);
      }
      // Moves on from the field's own end, not from the expected one, so a single wrong offset is
      // not reported again for the fields after it.
      at = f.end();
    }
    // Without fields `at` would still be 1 and say nothing about the record's length.
    if (!fields_of(k.opcode).empty()) {
      EXPECT_EQ(at, k.field_length);
    }

    // The set is made anew for each kind: a slot must be unique within a kind, but two kinds may
    // use the same one.
    std::set<int> slots;
    for (const ParamInfo& p : params_of(k.opcode)) {
      SCOPED_TRACE(p.name);
      EXPECT_GE(p.slot, 0);
      EXPECT_LE(p.slot, kLastParamSlot) << "every listed parameter is a target";
      EXPECT_TRUE(slots.insert(p.slot).second) << "slot given twice";
      EXPECT_GT(p.scale, 0.0f);
      // No field can match offset 0, so the lookup below would fail for these parameters.
      if (p.offset == 0) continue;  // computed base
      bool found = false;
      for (const FieldInfo& f : fields_of(k.opcode))
        if (f.offset == p.offset) {
          found = true;
          EXPECT_STREQ(f.name, p.name);
          EXPECT_EQ(f.type, p.type);
          EXPECT_NE(type_size(f.type), 0u) << "a base is an integer field";
        }
      EXPECT_TRUE(found);
      // Zero means no separate negative scale. Any other value needs a signed base, since a u8 or
      // u16 could never be below zero to use it.
      if (p.negative_scale != 0.0f) {
        EXPECT_TRUE(p.type == FieldType::s8 || p.type == FieldType::s16);
      }
    }
  }
}

// One field table of the format document: the kind, and each row's keys,
// type text and slot text (empty without a slot column).
struct DocRow {
  // One row may name several keys in backticks; they then share its type and slot text.
  std::vector<std::string> keys;
  std::string type, slot;
};
// Without a matching table the rows stay empty, and the test passes over the section.
struct DocTable {
  int opcode = -1;
  std::vector<DocRow> rows;
  std::string prose;  // the section's text outside the table
};

// Takes the text between neighbouring pipes, trimmed of spaces: "| a | b |" gives "a" and "b".
// Text before the first pipe or after the last one is dropped.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  size_t i = line.find('|');
  while (i != std::string::npos) {
    const size_t j = line.find('|', i + 1);
    if (j == std::string::npos) break;
    std::string c = line.substr(i + 1, j - i - 1);
    c.erase(0, c.find_first_not_of(' '));
    // For a blank cell the line above has already emptied the string; npos + 1 then wraps to 0, so
    // this erase is harmless and the cell stays as "".
    c.erase(c.find_last_not_of(' ') + 1);
    out.push_back(c);
    // The pipe that closes this cell opens the next one.
    i = j;
  }
  return out;
}

// The sections headed with "(kind N)": the first table whose first column
// is "Key".
std::vector<DocTable> doc_tables(const std::string& text) {
  // Matches a line that starts with ### or ** and has "(kind N" further on; the second group is
  // the number.
  static const std::regex kind_heading(R"(^(###|\*\*).*?\(kind (\d+))");
  static const std::regex backticked("`([A-Za-z0-9_]+)`");
  std::vector<DocTable> out;
  DocTable* t = nullptr;
  int columns = 0;  // of the table being read, 0 when none
  // Set once the section's table has ended, so that rows of later tables are not added to it.
  bool done = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::smatch m;
    if (std::regex_search(line, m, kind_heading)) {
      out.push_back({std::stoi(m[2]), {}, {}});
      // Taken again after each push_back, which may move the elements and leave the old pointer
      // dangling.
      t = &out.back();
      columns = 0;
      done = false;
      continue;
    }
    // A heading without a kind number closes the section. Both prefixes are needed, because "### "
    // does not begin with "## ".
    if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) t = nullptr;
    if (!t) continue;
    if (line.empty() || line[0] != '|') {
      // Only a table already begun is ended here; prose ahead of the table leaves `done` false.
      if (columns) done = true;
      columns = 0;
      t->prose += line + "\n";
      continue;
    }
    const std::vector<std::string> c = cells(line);
    if (done) continue;
    if (!columns) {
      if (!c.empty() && c[0] == "Key") columns = int(c.size());
      else done = true;
      continue;
    }
    // The dashes under the header row are no data.
    if (c[0].rfind("---", 0) == 0) continue;
    DocRow row;
    for (std::sregex_iterator it(c[0].begin(), c[0].end(), backticked), e; it != e; ++it)
      row.keys.push_back((*it)[1]);
    row.type = c.size() > 1 ? c[1] : "";
    // Only the four-column form has a slot column, as its third cell; in other tables the slot
    // text stays empty.
    if (columns == 4) row.slot = c[2];
    t->rows.push_back(row);
  }
  return out;
}

std::string with_commas(uint32_t n) {
  std::string s = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a position still to come: 1234567
  // becomes 1234,567 at i = 4, then 1,234,567 at i = 1.
  for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
  return s;
}

// What a table's type column starts with for a field of this style.
std::string expected_type(const song::FieldStyle& s) {
  switch (s.codec) {
    case song::Codec::flag: return "flag";
    case song::Codec::slot: return "slot";
    case song::Codec::choice:
      // A choice counts as an operator only if all three hold: its first name is "replace", it is
      // a u8, and its field name contains "_op". Other choices are listed under their number type.
      if (!s.names.empty() && s.names[0] == "replace" && s.field->type == FieldType::u8 &&
          std::string(s.field->name).find("_op") != std::string::npos)
        return "operator";
      return type_name(s.field->type);
    default: return type_name(s.field->type);
  }
}

TEST(FormatDocument, FieldTablesSayWhatTheDescriptionsSay) {
  std::ifstream in(std::string(FX_SOURCE_DIR) + "/songs/FORMAT.md");
  ASSERT_TRUE(in) << "songs/FORMAT.md";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const std::vector<DocTable> tables = doc_tables(text);

  // Keys that are not one field: a pattern's row lines and an envelope's
  // breakpoints (its own first one among them), a track's instrument,
  // placements and tail.
  const std::map<int, std::set<std::string>> structural = {
      {kPattern, {"rows", "ring"}},
      {kEnvelope, {"points"}},
      {kTrack, {"instrument", "override", "play", "ring"}}};
  const std::map<int, std::set<std::string>> in_structure = {{kEnvelope, {"time", "value"}}};

  std::set<int> seen;
  for (const DocTable& t : tables) {
    if (t.rows.empty()) continue;
    const uint8_t op = uint8_t(t.opcode);
    SCOPED_TRACE(std::string(song::kind_name(op)));
    seen.insert(op);
    std::set<std::string> listed;
    for (const DocRow& row : t.rows) {
      for (const std::string& key : row.keys) {
        SCOPED_TRACE(key);
        if (key == "tail" || (structural.count(op) && structural.at(op).count(key))) continue;
        const song::FieldStyle* s = song::find_style(op, key);
        ASSERT_TRUE(s) << "the table names a key the kind does not have";
        listed.insert(s->field->name);
        const FieldInfo& f = *s->field;
        EXPECT_TRUE(row.type.starts_with(expected_type(*s))) << "type column: " << row.type;
        EXPECT_EQ(row.type.find("req.") != std::string::npos, s->required) << row.type;
        if (f.type == FieldType::bytes || f.type == FieldType::text) {
          EXPECT_NE(row.type.find(with_commas(f.size) + " bytes"), std::string::npos) << row.type;
        }

        if (!is_device(op)) continue;
        std::string slot;
        for (const ParamInfo& p : params_of(op))
          if (p.offset == f.offset) slot = std::to_string(p.slot) + " `" + p.name + "`";
        EXPECT_EQ(row.slot, slot) << "slot column";
      }
    }
    // Every field has its row.
    for (const song::FieldStyle& s : song::styles_of(op)) {
      if (in_structure.count(op) && in_structure.at(op).count(s.field->name)) continue;
      EXPECT_TRUE(listed.count(s.field->name)) << s.key << " has no row";
    }
    // A computed parameter is named in the section's text.
    for (const ParamInfo& p : params_of(op)) {
      if (p.offset != 0) continue;
      EXPECT_NE(t.prose.find("Slot " + std::to_string(p.slot) + " `" + p.name + "`"),
                  std::string::npos)
            << p.name;
    }
  }
  for (const KindInfo& k : kKinds) {
    if (fields_of(k.opcode).empty() || k.opcode == kRow || k.opcode == kPoint) continue;
    EXPECT_TRUE(seen.count(k.opcode)) << k.name << " has no table";
  }
}

}  // namespace
