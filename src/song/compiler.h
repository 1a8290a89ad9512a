// The compiler's own parts, shared by its files: the tables of the file as
// items, the fields a record is encoded from, the parsed rows of a pattern
// and the plan of each track (its voices, patterns and device chain).
#pragma once

#include <toml++/toml.h>

#include <deque>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "song/names.h"
#include "song/song.h"
#include "format/writer.h"

namespace fx::song {

struct Pos {
  uint32_t line = 1, column = 1;
  bool operator<(const Pos& o) const {
    return line != o.line ? line < o.line : column < o.column;
  }
};

inline Pos pos_of(const toml::source_region& r) { return {r.begin.line, r.begin.column}; }

// Thrown to stop at the first error; never leaves the compiler.
struct Failure {};

// A key and its value as the file writes them.
struct Entry {
  std::string key;
  Pos key_pos;
  const toml::node* value;
};

// The keys a record is encoded from: a table's, or a table's with an
// instrument override or a pattern placement laid over it.
struct Fields {
  std::vector<Entry> entries;
  const Entry* find(std::string_view key) const {
    for (const Entry& e : entries)
      if (e.key == key) return &e;
    return nullptr;
  }
};

Fields fields_of(const toml::table& t);
// `over` replaces the entries of `base` with the same key and adds the others.
Fields laid_over(const Fields& base, const Fields& over);

enum class Role {
  section,
  track,
  pattern,      // [[track.pattern]]
  placement,    // one entry of a track's play = [...]
  device,
  envelope,
  modulation,
  master_device,
  generic,      // [[record]]
  instrument,   // [[instrument]]: no record of its own
  pattern_def,  // [[pattern]]: no record of its own
};

struct Item {
  Pos pos;
  const toml::table* table;
  Role role;
  uint8_t opcode;
  int owner;           // index of the owning item, -1 at the top level
  uint8_t device = 0;  // kind of the parent device (envelopes, modulation)
  std::string label;   // how the file names it: "[[track.filter]]"
  std::string name;    // instruments, patterns and an instrument's devices
};

// One row of a pattern as written: its notes (a chord has several) and the
// columns that go with them.
struct Row {
  std::vector<uint8_t> notes;
  std::vector<Pos> note_pos;
  uint8_t columns[7] = {};
  Pos column_pos[7];
  bool column_set[7] = {};
  bool has_tail = false;
  uint8_t tail[8] = {};
  Pos pos;  // its first token
};

struct Rows {
  std::vector<Row> rows;
  size_t voices = 1;  // the largest chord
  Pos pos;            // the rows value
};

// A pattern record to write for a track: an inline pattern or a placement,
// with its timing once the tempo is known.
struct PatternPlan {
  int item;              // the [[track.pattern]] or the placement
  Fields fields;         // what its record is encoded from
  const Rows* rows;
  Pos rows_pos;
  const toml::node* ring = nullptr;  // its own ring (the pattern's, or the placement's)
  std::string label;
};

// A device record to write, with its envelopes and modulation records.
struct DevicePlan {
  int item;
  Fields fields;
  std::vector<std::pair<int, Fields>> children;
};

struct TrackPlan {
  int item;
  int song_track;  // the [[track]] table's number in the file, from 0
  size_t voices = 1;
  std::vector<PatternPlan> patterns;
  std::vector<DevicePlan> devices;
  // The stream order of the track's records after the track record: a
  // pattern (index into patterns) or a device (index into devices).
  std::vector<std::pair<bool, size_t>> order;
  bool sustain = false;  // an envelope of its chain holds notes in a loop
  const toml::node* ring = nullptr;
};

class Compiler {
 public:
  Compiler(std::string_view text, const std::string& file, const CompileOptions& options)
      : text_(text), file_(file), options_(options) {}

  void run();
  std::vector<uint8_t> bytes() { return std::move(w_.bytes()); }
  const std::string& error() const { return error_; }

  [[noreturn]] void fail(Pos p, const std::string& msg);

 private:
  // Reading the file into items (collect.cpp).
  int add_item(Pos pos, const toml::table* t, Role role, uint8_t op, int owner, std::string label,
               uint8_t device = 0);
  void collect();
  void collect_top(const std::string& key, const toml::node& v, Pos kp);
  void collect_song(const toml::node& v, Pos key_pos);
  void collect_track(const toml::table& t, int self);
  void collect_named(const toml::node& v, Pos kp, Role role, const std::string& what);
  void collect_devices(const toml::table& t, int owner, const std::string& path, Role role);
  void collect_children(const toml::table& t, int device, uint8_t op, const std::string& path);
  void collect_master();
  const toml::array& array_of_tables(const toml::node& v, Pos key_pos, const std::string& path,
                                     const std::string& what);
  [[noreturn]] void unknown_table(const std::string& key, const toml::node& v, Pos kp,
                                  const std::string& path,
                                  std::span<const std::string_view> names);
  void check_order(const std::vector<int>& order);

  // Planning each track (arrange.cpp).
  void plan_tracks();
  TrackPlan plan_track(int track, size_t from);
  PatternPlan placement(int item);
  void plan_instrument(TrackPlan& plan, const Item& track);
  bool owned_by(int item, int owner) const;
  std::map<int, Fields> overrides(const Item& track, int instrument);
  const Rows& rows_of(int item, const toml::node& v);
  void check_track_count();
  int named(const std::map<std::string, int>& names, const toml::node& v, const std::string& label,
            const std::string& what);

  // Writing records (compile.cpp, rows.cpp).
  void emit(size_t n);
  void emit_track(const TrackPlan& plan);
  void emit_track_voice(const TrackPlan& plan, size_t voice, const std::vector<long>& ring_rows);
  void emit_pattern(const TrackPlan& plan, const PatternPlan& p, size_t voice, long ring_rows);
  size_t emit_pattern_record(const PatternPlan& p, const Item& item);
  void emit_device(const DevicePlan& d, bool named);
  void emit_generic(const Item& item);
  std::vector<long> ring_rows(const TrackPlan& plan);
  ExactTime ring_time(const toml::node& ring, const std::string& label);
  Rows parse_rows(const toml::node& v, const std::string& label);
  void emit_rows(const Rows& rows, size_t voice, long ring_rows, bool release, Pos ring_pos);
  void emit_points(const Item& item, const toml::node& v, size_t env);

  // Encoding field values (encode.cpp).
  void encode_fields(const Item& item, const Fields& f, size_t rec,
                     std::span<const std::string_view> skip, bool structured);
  [[noreturn]] void unknown_field(const Item& item, const Entry& e, bool structured);
  void encode_value(const Item& item, const FieldStyle& s, const toml::node& v, size_t rec,
                    const std::string& label);
  void put(const FieldStyle& s, size_t rec, long long x);
  long long encode_number(const FieldStyle& s, const toml::node& v, const std::string& label);
  long long encode_choice(const FieldStyle& s, const toml::node& v, const std::string& label);
  long long encode_slot(const Item& item, const FieldStyle& s, const toml::node& v,
                        const std::string& label);
  long long encode_note(const FieldStyle& s, const toml::node& v, const std::string& label);
  void encode_text(const FieldStyle& s, const toml::node& v, size_t rec, const std::string& label);
  void encode_real(const FieldStyle& s, const toml::node& v, size_t rec, const std::string& label);
  void encode_tail(const toml::node& v, size_t rec, uint8_t op, const std::string& label);
  std::vector<uint8_t> blob(const toml::node& v, size_t size, const std::string& label);
  long long integer(const toml::node& v, long long lo, long long hi, const std::string& label,
                    const std::string& also = "");
  long long quantity(const toml::node& v, const UnitRule& unit, long long lo, long long hi,
                     const std::string& label);
  int32_t position(const toml::node& v, const std::string& label);
  int32_t length(const toml::node& v, size_t rec, const std::string& label);
  void resolve_lengths();
  void explain(const toml::node& v, const std::string& label, long long stored,
               const UnitRule& unit);

  void mark(size_t offset, Pos p) {
    if (options_.source_map && p.line > 0)
      (*options_.source_map)[offset] = SourcePos{p.line, p.column};
  }
  Tempo tempo() const { return {have_tempo_ ? bpm_ : 0, beats_per_bar_}; }
  const toml::node* owned(int64_t v);

  std::string_view text_;
  std::string file_;
  const CompileOptions& options_;
  std::string error_;
  toml::table root_;
  std::vector<Item> items_;
  std::vector<int> order_;  // items in file order
  int mixer_ = -1;
  int song_tracks_ = 0;     // [[track]] tables written so far
  int beats_per_bar_ = 4;
  bool terminator_ = true;
  std::vector<uint8_t> trailing_;
  bool have_tempo_ = false;
  int bpm_ = 0;
  std::map<std::string, int> instruments_, pattern_defs_;  // by name, lower case
  std::map<int, TrackPlan> plans_;                           // by track item
  std::map<const toml::node*, Rows> parsed_rows_;
  std::deque<toml::value<int64_t>> owned_;
  std::set<std::pair<uint32_t, uint32_t>> explained_at_;  // line, column
  // Lengths written as "BAR:BEAT": resolved at the song's first tempo once
  // every record is written (the header comes before the tempo).
  struct PendingLength {
    size_t field;  // offset of the s32
    std::string text, label;
    Pos pos;
  };
  std::vector<PendingLength> pending_lengths_;
  StreamWriter w_;
  std::vector<std::pair<size_t, Pos>> origins_;  // record offset -> where it was written
};

// How a key of the file reads in a message: "[[track.filter]]" for a table
// array, "[mixer]" for a table.
std::string describe(const toml::node& v);
size_t edit_distance(std::string_view a, std::string_view b);
// The closest of the names to `key`, when it is close enough to be a typo.
std::optional<std::string> closest(std::string_view key, std::span<const std::string_view> names);

}  // namespace fx::song
