#include "songfile/song_file.h"

#include <cstdio>
#include <string_view>

#include "songfile/files.h"
#include "song/song.h"
#include "song/warnings.h"
#include "format/records.h"
#include "engine/validate.h"

namespace fx {

// Every song the tools read, text or stream, has the one size limit; the
// text of any stream the player takes fits it.
static_assert(kMaxInputBytes == song::kMaxTextBytes);

namespace {

// The warnings read the stream as a walk would: only a checked one. A text's
// "# allow:" comments keep the warnings they name quiet.
std::vector<std::string> warnings_of(const SongFile& f, const song::SourceMap& map,
                                     const song::CheckOptions& checks) {
  std::vector<song::Warning> found = song::find_warnings(f.stream, map, checks);
  if (f.from_text)
    found = song::without_allowed(
        std::string_view(reinterpret_cast<const char*>(f.file.data()), f.file.size()), found);
  std::vector<std::string> out;
  for (const song::Warning& w : found) out.push_back(song::format_warning(f.name, w));
  return out;
}

// A binary stream's tracks are each a song track of their own, and its rows
// come from no line.
song::SongOrigins stream_origins(const SongFile& f) {
  song::SongOrigins o;
  o.file = f.name;
  // Numbered as the walks that play number them, from the start marker.
  const size_t resume = steady_resume_point(f.stream);
  for (const ChainRecord& r : record_chain(f.stream))
    if (r.op == kTrack && r.pos >= resume) o.tracks.push_back({int(o.tracks.size()), 0, 0});
  return o;
}

}  // namespace

std::string song_display_name(const std::string& path) { return path == "-" ? "<stdin>" : path; }

bool looks_like_song_text(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return false;
  for (uint8_t b : bytes)
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
  return true;
}

bool open_song(const std::string& path, SongFile* out, std::string* error, bool validate) {
  *out = SongFile{};
  if (path.empty()) {
    *error = "the song path is empty";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes, error)) return false;
  return song_from_bytes(std::move(bytes), song_display_name(path), out, error, validate);
}

bool song_from_bytes(std::vector<uint8_t> read, const std::string& name, SongFile* out,
                     std::string* error, bool validate) {
  *out = SongFile{};
  out->name = name;
  out->file = std::move(read);
  const std::vector<uint8_t>& bytes = out->file;

  // Mistakes that play, but silently or not as meant (no mixer, no track, a
  // silent oscillator...), said for streams as for text. The clipping check
  // renders the song, which the tools do anyway and report themselves.
  song::CheckOptions checks;
  checks.render = false;
  checks.origins = &out->origins;
  song::SourceMap map;
  if (looks_like_song_text(bytes)) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out->from_text = true;
    // The compiler validates its result and names the table at fault.
    song::CompileOptions options;
    options.validate = validate;
    options.source_map = &map;
    options.origins = &out->origins;
    if (!song::compile(text, out->name, &out->stream, error, options)) return false;
  } else {
    // A stream may come from anywhere: refuse what would take the engine
    // outside its tables before any walk runs it.
    ValidationError invalid;
    if (validate && !validate_stream(bytes, &invalid)) {
      *error = out->name + ": " + invalid.message;
      return false;
    }
    out->stream = bytes;
    out->origins = stream_origins(*out);
  }
  if (validate) out->warnings = warnings_of(*out, map, checks);
  return true;
}

std::vector<std::string> check_warnings(std::span<const uint8_t> file, const std::string& name) {
  SongFile f;
  f.name = name;
  f.file.assign(file.begin(), file.end());
  song::SourceMap map;
  std::string error;
  if (looks_like_song_text(file)) {
    f.from_text = true;
    song::CompileOptions options;
    options.source_map = &map;
    options.origins = &f.origins;
    if (!song::compile(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                       name, &f.stream, &error, options))
      return {};
  } else {
    ValidationError invalid;
    if (!validate_stream(file, &invalid)) return {};
    f.stream = f.file;
    f.origins = stream_origins(f);
  }
  song::CheckOptions checks;
  checks.origins = &f.origins;
  return warnings_of(f, map, checks);
}

void print_song_error(const char* tool, const SongFile& f, const std::string& error) {
  if (f.from_text)
    std::fprintf(stderr, "%s\n", error.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
}

}  // namespace fx
