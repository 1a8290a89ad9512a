#include "engine/validate.h"

#include "arith/shared.h"
#include "engine/engine.h"

namespace fx {

namespace {

constexpr size_t kNone = SIZE_MAX;

static_assert(kLastOperator == kCombineCount - 1 && kLastParamSlot == kParamSlots - 1,
              "the descriptions' ranges name the engine's operators and slots");

// "filter record", or "opcode 77" for a kind the registry does not know.
std::string record_name(uint8_t op) {
  const KindInfo* k = find_kind(op);
  return k ? std::string(k->name) + " record" : "opcode " + std::to_string(op);
}

// Records whose handler works on the tick's frames in every walk.
constexpr bool works_every_tick(uint8_t op) { return kind_has(op, kEveryTick); }

std::string with_commas(long v) {
  std::string s = std::to_string(v);
  for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
  return s;
}

class Checker {
 public:
  Checker(std::span<const uint8_t> bytes, ValidationError* err) : b_(bytes), err_(err) {}

  bool run();

 private:
  // Records a fault; always returns false so that checks read `return fail(...)`.
  bool fail(size_t pos, const std::string& field, const std::string& what) {
    if (err_) {
      err_->offset = pos;
      err_->opcode = pos < b_.size() ? b_[pos] : 0;
      err_->field = field;
      err_->message = "offset " + std::to_string(pos) + ": " + record_name(err_->opcode) +
                      ": " + (field.empty() ? "" : field + " ") + what;
    }
    return false;
  }
  // "<field> = V is outside lo..hi".
  bool outside(size_t pos, const char* field, long v, long lo, long hi,
               const std::string& note = "") {
    return fail(pos, field,
                "= " + std::to_string(v) + " is outside " + std::to_string(lo) + ".." +
                    std::to_string(hi) + note);
  }

  // The record at pos lies wholly inside the data.
  bool whole(size_t pos) {
    const uint32_t len = kind_record_length(b_[pos]);
    if (pos + len <= b_.size()) return true;
    return fail(pos, "",
                "is cut off by the end of the data (the record is " + std::to_string(len) +
                    " bytes, " + std::to_string(b_.size() - pos) + " remain)");
  }
  bool is(size_t pos, uint8_t op) const { return pos < b_.size() && b_[pos] == op; }

  template <class T>
  T field(size_t pos, uint32_t offset) const {
    return load<T>(b_.data() + pos + offset);
  }

  bool check_ranges(size_t pos);
  bool check_track(size_t pos);
  bool check_pattern(size_t pos);
  bool check_envelope(size_t pos);
  bool check_modulation(size_t pos);

  std::span<const uint8_t> b_;
  ValidationError* err_;
  int tracks_ = 0;
  long work_ = 0;
  size_t mixer_ = kNone;
};

bool Checker::run() {
  if (b_.size() >= kStreamSize) {
    if (err_) {
      *err_ = ValidationError{};
      err_->message = "the stream is " + std::to_string(b_.size()) +
                      " bytes; a project stream must be shorter than " +
                      std::to_string(kStreamSize) + " bytes";
    }
    return false;
  }
  // Nothing to play is a mistake (an empty file, /dev/null, a variable that
  // named nothing), not a silent song.
  if (b_.empty() || b_[0] == kTerminator) {
    if (err_) {
      *err_ = ValidationError{};
      err_->message = b_.empty() ? "the stream is empty (0 bytes): it holds no records"
                                 : "the stream holds no records: its first byte is the terminator";
    }
    return false;
  }
  // Stepping stops at the data's end too: the zero fill after it is a
  // terminator, and whole() makes every record end at or before it.
  for (size_t pos = 0; pos < b_.size();) {
    const uint8_t op = b_[pos];
    if (op == kTerminator) break;
    if (!find_kind(op))
      return fail(pos, "",
                  "is not a record kind the player can run (it has no handler)");
    if (!whole(pos)) return false;
    if (op == kEndMarker) break;
    if (works_every_tick(op) && ++work_ > kMaxWorkRecords)
      return fail(pos, "",
                  "is the " + with_commas(work_) + "th record that works on every tick; a stream "
                  "holds at most " + with_commas(kMaxWorkRecords) +
                  " (tracks, patterns, devices, envelopes, modulation records and the mixer "
                  "count), so that no tick takes unbounded work");
    bool ok = check_ranges(pos);
    if (ok) switch (op) {
      case kTrack: ok = check_track(pos); break;
      case kMixer:
        if (mixer_ == kNone) mixer_ = pos;
        break;
      case kPattern: ok = check_pattern(pos); break;
      case kEnvelope: ok = check_envelope(pos); break;
      case kModulation: ok = check_modulation(pos); break;
      default: break;
    }
    if (!ok) return false;
    pos += kind_record_length(op);
  }
  return true;
}

// The ranges the kind's description gives its fields.
bool Checker::check_ranges(size_t pos) {
  for (const FieldInfo& f : fields_of(b_[pos])) {
    if (!f.ranged()) continue;
    const int64_t v = load_integer(f.type, b_.data() + pos + f.offset);
    if (v < f.lo || v > f.hi) return outside(pos, f.name, long(v), f.lo, f.hi);
  }
  return true;
}

// Tracks are numbered in walk order; their numbers index the 32-entry track
// tables, whose entry 31 is the master chain's.
bool Checker::check_track(size_t pos) {
  if (mixer_ != kNone)
    return fail(pos, "",
                "comes after the mixer record at offset " + std::to_string(mixer_) +
                    "; the mixer must follow the last track");
  if (tracks_ >= kTrackBuffers)
    return outside(pos, "track number", tracks_, 0, kTrackBuffers - 1,
                   " (a song holds at most " + std::to_string(kTrackBuffers) + " tracks)");
  ++tracks_;
  return true;
}

// The note event table of slot 32 holds kBreakpointCount events: two per note
// or release row, plus the two that carry the last note over the repetition.
bool Checker::check_pattern(size_t pos) {
  const int rows = field<int16_t>(pos, pattern_rec::rows);
  long present = 0, events = 0;
  for (size_t q = pos + kind_record_length(kPattern); is(q, kRow);
       q += kind_record_length(kRow)) {
    if (!whole(q)) return false;
    const uint8_t note = b_[q + row_rec::note];
    if (events == 0 && (note == 0 || note == 255)) events = 2;
    if (note != 0) events += 2;
    ++present;
  }
  if (rows != present)
    return fail(pos, "rows",
                "= " + std::to_string(rows) + " but " + std::to_string(present) +
                    " row records follow");
  if (events > kBreakpointCount)
    return fail(pos, "rows",
                "= " + std::to_string(rows) + " give " + std::to_string(events) +
                    " note events; the note table holds " +
                    std::to_string(kBreakpointCount));
  return true;
}

bool Checker::check_envelope(size_t pos) {
  long count = 1;
  int32_t last = field<int32_t>(pos, envelope_rec::time);
  for (size_t q = pos + kind_record_length(kEnvelope); is(q, kPoint);
       q += kind_record_length(kPoint)) {
    if (!whole(q)) return false;
    const int32_t t = field<int32_t>(q, point_rec::time);
    if (t < last)
      return fail(q, "time",
                  "= " + std::to_string(t) + " is before the previous breakpoint's time " +
                      std::to_string(last) + " (breakpoint times must not decrease)");
    last = t;
    if (++count > kBreakpointCount)
      return fail(pos, "",
                  "has more than " + std::to_string(kBreakpointCount) +
                      " breakpoints; a slot holds " + std::to_string(kBreakpointCount));
  }
  return true;
}

bool Checker::check_modulation(size_t pos) {
  const uint8_t* r = b_.data() + pos;
  const uint8_t type = r[modulation_rec::source_type];
  const uint8_t index = r[modulation_rec::source_index];
  if (type == 0 && index >= kTrackSlots)
    return outside(pos, "source_index", index, 0, kTrackSlots - 1,
                   " (a tick buffer table entry, for source_type 0)");
  if (type == 1 && index > 4)
    return outside(pos, "source_index", index, 0, 4, " (a note parameter, for source_type 1)");
  return true;
}

}  // namespace

bool validate_stream(std::span<const uint8_t> bytes, ValidationError* err) {
  return Checker(bytes, err).run();
}

}  // namespace fx
