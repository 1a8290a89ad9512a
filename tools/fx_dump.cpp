// fx-dump: prints the record tree of a song, or a summary a musician can read.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/audio_report.h"
#include "format/printable.h"
#include "format/records.h"
#include "songfile/cli.h"
#include "songfile/files.h"
#include "songfile/song_file.h"
#include "songfile/song_length.h"
#include "common/stems.h"
#include "song/names.h"
#include "engine/engine.h"
#include "engine/validate.h"

namespace {

using namespace fx;

const char* kDescription =
    "Prints every record of SONG (a song in the readable form or a binary\n"
    "project stream; '-' reads standard input) in stream order: offset, kind,\n"
    "opcode, level and its fields, indented by level. Run-time state and spare\n"
    "bytes are left out. With --summary: tempo, length, the tracks with their\n"
    "names, device chains and pattern spans.\n";

// The name a dump shows for a record kind: its section name in the song
// format (songs/FORMAT.md), a name for the two kinds the player steps over,
// and what an opcode without a kind is.
std::string kind_label(uint8_t op) {
  // The two stepped-over kinds are tested first, so their fixed labels win over whatever the tests
  // below would answer for them.
  if (op == kKind14) return "spacer (kind 14, stepped over)";
  if (op == kKind19) return "frame pair (kind 19, stepped over)";
  if (song::is_unassigned(op)) return "unassigned (opcode " + std::to_string(op) + ")";
  // An empty name is how the lookup says that the opcode has no kind, so such a record still gets
  // a label, with its number in it.
  const std::string_view name = song::kind_name(op);
  return name.empty() ? "unregistered (opcode " + std::to_string(op) + ")" : std::string(name);
}

void print_fields(const uint8_t* r, uint8_t opcode) {
  for (const FieldInfo& f : fields_of(opcode)) {
    if (f.state || f.spare) continue;
    const uint8_t* p = r + f.offset;
    switch (f.type) {
      case FieldType::u8: std::printf(" %s=%u", f.name, unsigned(p[0])); break;
      case FieldType::s8: std::printf(" %s=%d", f.name, int(int8_t(p[0]))); break;
      case FieldType::u16: std::printf(" %s=%u", f.name, unsigned(load<uint16_t>(p))); break;
      case FieldType::s16: std::printf(" %s=%d", f.name, int(load<int16_t>(p))); break;
      case FieldType::s32: std::printf(" %s=%" PRId32, f.name, load<int32_t>(p)); break;
      case FieldType::f32: std::printf(" %s=%g", f.name, double(load<float>(p))); break;
      case FieldType::f64: std::printf(" %s=%g", f.name, load<double>(p)); break;
      case FieldType::text: {
        const char* text = reinterpret_cast<const char*>(p);
        std::printf(" %s=\"%s\"", f.name, printable({text, strnlen(text, f.size)}).c_str());
        break;
      }
      case FieldType::bytes: break;
    }
  }
}

// Returns false when the dump had to stop at an opcode without a length.
bool dump(const SongFile& song) {
  // The engine serves here for its registry and its loaded copy of the stream. Nothing is
  // rendered: the loop below steps from record to record by length alone.
  auto e = make_engine();
  std::string error;
  if (!load_stream(*e, song.stream, &error)) {
    std::fprintf(stderr, "fx-dump: %s: %s\n", song.name.c_str(), error.c_str());
    return false;
  }
  const size_t size = song.stream.size();
  size_t pos = 0;
  long records = 0;
  for (;;) {
    // The terminator has to be recognised before the registry is asked, because it is the only
    // normal way out of this loop.
    const uint8_t op = opcode_at(*e, pos);
    if (op == kTerminator) {
      std::printf("%10zu  terminator (%ld records)\n", pos, records);
      return true;
    }
    const RegistryEntry& r = e->registry[op];
    // Without a length the start of the next record is unknown, and adding 0 to `pos` would repeat
    // this record for ever.
    if (r.length == 0) {
      std::fprintf(stderr, "fx-dump: %s: offset %zu: opcode %u has no handler; stopping here\n",
                   song.name.c_str(), pos, unsigned(op));
      return false;
    }
    // Two spaces of indent per level: "%*s" pads an empty string to that width, so a record at
    // level 2 starts 4 columns further in than one at level 0.
    std::printf("%10zu  %*s%-10s op=%-2u lvl=%d", pos, 2 * r.level, "", kind_label(op).c_str(),
                unsigned(op), int(r.level));
    // A record with a length but no handler is only marked. The dump can still step over it and go
    // on, although a walk would end there.
    if (!r.handler) std::printf(" [no handler: a walk stops here]");
    // `pos` is still inside the song when its last record runs over: a record of 10 bytes at
    // offset 95 of a 100-byte stream is reported as 5 bytes past the end.
    if (pos + r.length > size)
      std::printf(" [cut off: record runs %zu bytes past the end of the file]",
                  pos + r.length - size);
    print_fields(e->stream.data + pos, op);
    std::printf("\n");
    ++records;
    pos += r.length;
  }
}

// A track record's name, escaped for the terminal.
std::string record_name(std::span<const uint8_t> s, size_t pos) {
  const char* name = reinterpret_cast<const char*>(s.data() + pos + track_rec::name);
  return printable(std::string_view(name, strnlen(name, track_rec::name_size)));
}

// A position for a musician: BAR:BEAT when it is exact at the tempo, and the
// clock time.
std::string where(double frames, int16_t tempo) {
  const int64_t f = int64_t(frames);
  std::string s = report_clock(f);
  if (tempo > 0 && double(f) == frames)
    if (auto p = song::position_text(int32_t(f), 4, tempo)) s = *p + " (" + s + ")";
  return s;
}

void summary(const SongFile& song) {
  const std::span<const uint8_t> s = song.stream;
  const SongTiming t = song_timing(s);
  const std::vector<TrackInfo> tracks = song_tracks(s);
  std::vector<PatternSpan> spans = pattern_spans(s);
  std::stable_sort(spans.begin(), spans.end(),
                   [](const PatternSpan& a, const PatternSpan& b) { return a.start < b.start; });
  std::printf("song: %s\n", song.name.c_str());
  std::printf("tempo: %d bpm\n", int(t.tempo));
  std::printf("length: ");
  if (t.stated)
    std::printf("%s, stated by the song\n", where(double(t.stated), t.tempo).c_str());
  else if (t.has_pattern)
    std::printf("the last pattern ends at %s, then its tail\n",
                where(double(t.pattern_end), t.tempo).c_str());
  else
    std::printf("0 (no pattern plays)\n");

  // Device chains: the devices after each track record, and after the mixer.
  std::vector<std::string> chains(tracks.size() + 1);
  int track = -1;
  bool master = false;
  std::vector<uint8_t> volume(tracks.size()), mute(tracks.size()), solo(tracks.size());
  std::vector<int8_t> pan(tracks.size());
  float gain = song_master_gain(s);
  const size_t resume = steady_resume_point(s);
  std::string unheard;
  for (const ChainRecord& r : record_chain(s)) {
    if (r.pos < resume) {
      if (r.op == kTrack) unheard += (unheard.empty() ? "\"" : ", \"") + record_name(s, r.pos) + "\"";
      continue;
    }
    if (r.op == kTrack && !master && track + 1 < int(tracks.size())) {
      ++track;
      volume[size_t(track)] = s[r.pos + track_rec::volume];
      pan[size_t(track)] = int8_t(s[r.pos + track_rec::pan]);
      mute[size_t(track)] = s[r.pos + track_rec::mute];
      solo[size_t(track)] = s[r.pos + track_rec::solo];
    }
    if (r.op == kMixer) master = true;
    if (!is_device(r.op) || (track < 0 && !master)) continue;
    std::string& c = chains[master ? tracks.size() : size_t(track)];
    c += (c.empty() ? "" : ", ") + std::string(song::kind_name(r.op));
  }
  std::printf("tracks: %zu\n", tracks.size());
  if (!unheard.empty())
    std::printf("  before [start], never heard (only the first walk runs them): %s\n",
                unheard.c_str());
  for (const TrackInfo& ti : tracks) {
    const size_t k = size_t(ti.number - 1);
    std::printf("  %2d %-12s volume %3u, pan %4d%s%s\n", ti.number,
                ("\"" + printable(ti.name) + "\"").c_str(), unsigned(volume[k]), int(pan[k]),
                mute[k] ? ", muted" : "", solo[k] ? ", solo" : "");
    std::printf("     chain: %s\n", chains[k].empty() ? "(none)" : chains[k].c_str());
    std::string p;
    for (const PatternSpan& sp : spans) {
      if (sp.track != int(k)) continue;
      p += (p.empty() ? "" : "; ") + where(sp.start, t.tempo) + " to " + where(sp.end, t.tempo);
      if (!sp.plays) p += " (never plays)";
    }
    std::printf("     patterns: %s\n", p.empty() ? "(none)" : p.c_str());
  }
  std::printf("master: gain %.4g, chain: %s\n", double(gain),
              chains.back().empty() ? "(none)" : chains.back().c_str());
}

}  // namespace

// Opens the song and takes one of two paths. With --summary it prints the summary and is done;
// otherwise it dumps the records and only then validates, so that a stream the player would refuse
// can still be inspected up to the verdict. The records go to standard output, and errors and
// warnings to standard error.
int main(int argc, char** argv) {
  CLI::App app{kDescription, "fx-dump"};
  cli::setup(app);
  std::string path;
  bool brief = false;
  app.add_option("SONG", path, "the song (.song or .fx; '-' standard input)")->required();
  app.add_flag("--summary", brief, "tempo, length, tracks, chains and patterns in a few lines");
  app.footer("Exit status: 0 a valid song, 1 a refused or unreadable one, 2 usage error.\n");
  // A result of 0 or more is an exit status, which ends the program here; a negative one means go
  // on.
  if (const int rc = cli::parse(app, argc, argv); rc >= 0) return rc;
  if (path.empty()) return cli::usage_error(app, "the song path is empty");

  SongFile song;
  std::string error;
  if (!open_song(path, &song, &error, brief)) {
    print_song_error("fx-dump", song, error);
    return cli::kExitFailure;
  }
  for (const std::string& w : song.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  if (brief) {
    summary(song);
    // Output is buffered, so a full disk or a closed pipe may show only at the end; a failure here
    // turns the exit status into 1.
    if (!finish_standard_output(&error)) {
      std::fprintf(stderr, "fx-dump: %s\n", error.c_str());
      return cli::kExitFailure;
    }
    return cli::kExitOk;
  }
  if (!dump(song)) return cli::kExitFailure;
  // The verdict of the checks every tool applies before it plays a song.
  ValidationError invalid;
  // The verdict counts in the exit status: a stream that dumped to its terminator but is refused
  // here still ends with 1.
  if (!validate_stream(song.stream, &invalid)) {
    std::fprintf(stderr, "fx-dump: %s: refused: %s\n", song.name.c_str(),
                 invalid.message.c_str());
    return cli::kExitFailure;
  }
  std::printf("valid: the player can walk this stream\n");
  if (!finish_standard_output(&error)) {
    std::fprintf(stderr, "fx-dump: %s\n", error.c_str());
    return cli::kExitFailure;
  }
  return cli::kExitOk;
}
