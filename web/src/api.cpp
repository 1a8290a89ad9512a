// The functions the page's workers call (and the node tests): opening a
// song with the tools' own messages, the playback, and a render to a WAV
// file with fx-render's report. Strings go back as JSON in one buffer that
// stays valid until the next call.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/audio_report.h"
#include "playback/render.h"
#include "songfile/song_render.h"
#include "songfile/song_file.h"
#include "songfile/song_length.h"
#include "song/song.h"
#include "song/warnings.h"
#include "web_playback.h"

namespace {

using namespace fx;

std::string g_result;
SongFile g_song;
std::unique_ptr<web::WebPlayback> g_play;
web::WebPlayback::Piece g_piece;
int32_t g_piece_info[8];
std::vector<int16_t> g_mix;

std::string json_string(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

std::string json_lines(const std::vector<std::string>& lines) {
  std::string o = "[";
  for (size_t i = 0; i < lines.size(); ++i) o += (i ? "," : "") + json_string(lines[i]);
  return o + "]";
}

const char* result(std::string s) {
  g_result = std::move(s);
  return g_result.c_str();
}

EM_JS(void, fx_js_progress, (double frames), {
  if (Module.onProgress) Module.onProgress(frames);
});

}  // namespace

extern "C" {

// Opens the song file at `path` (in the module's file system) as every tool
// does: text compiled with fx-song's messages, a stream validated; the
// warnings as fx SONG shows them (without the clipping check). Returns
// {"ok", "error", "warnings", "bytes"}.
EMSCRIPTEN_KEEPALIVE const char* fx_open(const char* path) {
  std::string error;
  SongFile f;
  if (!open_song(path, &f, &error)) {
    // A stream's message names the song as the tools print it.
    const std::string text = f.from_text ? error : "fx: " + error;
    return result("{\"ok\":false,\"error\":" + json_string(text) + "}");
  }
  g_song = std::move(f);
  return result("{\"ok\":true,\"warnings\":" + json_lines(g_song.warnings) +
                ",\"bytes\":" + std::to_string(g_song.stream.size()) + "}");
}

// fx-song check's warnings of the text at `path`, the clipping check
// (a render of the song) included: {"ok", "error", "warnings"}.
EMSCRIPTEN_KEEPALIVE const char* fx_check(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  std::string text;
  if (f) {
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
    std::fclose(f);
  }
  std::vector<std::string> warnings;
  std::string error;
  if (!song::check(text, path, &warnings, &error))
    return result("{\"ok\":false,\"error\":" + json_string(error) + "}");
  return result("{\"ok\":true,\"warnings\":" + json_lines(warnings) + "}");
}

// The text form of the song opened last (for a stream opened from a file).
EMSCRIPTEN_KEEPALIVE const char* fx_decompile() { return result(song::decompile(g_song.stream)); }

// ---- Playback of the song opened last ----

// Forgets the song that plays: the next load starts a new one at its start.
EMSCRIPTEN_KEEPALIVE void fx_play_reset() { g_play.reset(); }

EMSCRIPTEN_KEEPALIVE const char* fx_play_load() {
  if (!g_play) g_play = std::make_unique<web::WebPlayback>();
  std::string error;
  const bool first = g_play->version() == 0;
  if (!g_play->load(g_song.stream, &error))
    return result("{\"ok\":false,\"error\":" + json_string(g_song.name + ": " + error) + "}");
  return result(std::string("{\"ok\":true,\"first\":") + (first ? "true" : "false") + "}");
}

// The next piece: its frames [begin, end) at info[0], and info = {frames,
// begin, end, tick, version, levels}; 0 at the song's end.
EMSCRIPTEN_KEEPALIVE int32_t* fx_play_next() {
  if (!g_play || !g_play->next(&g_piece)) return nullptr;
  g_piece_info[0] = int32_t(reinterpret_cast<intptr_t>(g_piece.frames));
  g_piece_info[1] = g_piece.begin;
  g_piece_info[2] = g_piece.end;
  g_piece_info[3] = g_piece.tick;
  g_piece_info[4] = g_piece.version;
  g_piece_info[5] = int32_t(reinterpret_cast<intptr_t>(g_piece.levels));
  return g_piece_info;
}

EMSCRIPTEN_KEEPALIVE void fx_play_seek(double frame) {
  if (g_play) g_play->seek_frame(int64_t(frame));
}
EMSCRIPTEN_KEEPALIVE double fx_play_position() { return g_play ? double(g_play->position_frame()) : 0; }
EMSCRIPTEN_KEEPALIVE void fx_play_loop(double begin, double end, int on) {
  if (!g_play) return;
  g_play->set_loop(int64_t(begin), int64_t(end));
  g_play->set_loop_on(on != 0);
}
EMSCRIPTEN_KEEPALIVE int fx_play_silence(uint32_t mask) { return g_play ? g_play->set_silenced(mask) : 1; }
EMSCRIPTEN_KEEPALIVE int fx_play_work(double budget_ms) { return g_play ? g_play->work(budget_ms) : 0; }

// {"version", "switching", "length", "known", "tempo", "tracks", "mixer", "patterns"}
EMSCRIPTEN_KEEPALIVE const char* fx_play_state() {
  if (!g_play) return result("{}");
  const SongFacts& f = g_play->facts();
  return result("{\"version\":" + std::to_string(g_play->version()) +
                ",\"switching\":" + (g_play->switching() ? "true" : "false") +
                ",\"length\":" + std::to_string(g_play->length_frames()) +
                ",\"known\":" + (g_play->length_known() ? "true" : "false") +
                ",\"tempo\":" + std::to_string(f.tempo) + ",\"tracks\":" + json_lines(f.track_names) +
                ",\"mixer\":" + (f.has_mixer ? "true" : "false") +
                ",\"patterns\":" + (f.has_patterns ? "true" : "false") + "}");
}

// ---- A render of the song opened last, as fx-render makes it ----

// Renders it to its own length; Module.onProgress gets the frames done.
// {"ok", "error", "frames", "report", "warnings"}; the samples at
// fx_render_samples().
EMSCRIPTEN_KEEPALIVE const char* fx_render() {
  std::string error;
  LengthChoice length{};
  g_mix.clear();
  if (!render_mix(g_song, &g_mix, &error, &length, [](int64_t f) { fx_js_progress(double(f)); }))
    return result("{\"ok\":false,\"error\":" + json_string(g_song.name + ": " + error) + "}");
  AudioReport report;
  if (!analyse_audio(g_mix, &report, &error))
    return result("{\"ok\":false,\"error\":" + json_string(error) + "}");
  // fx-render's warnings after its report, in its order.
  std::vector<std::string> warnings;
  if (report.clipped > 0)
    warnings.push_back("fx-render: warning: " + std::to_string(report.clipped) + " sample" +
                       (report.clipped == 1 ? "" : "s") + " clipped at full scale");
  for (const std::string& w : report_warnings(report)) warnings.push_back("fx-render: warning: " + w);
  return result("{\"ok\":true,\"frames\":" + std::to_string(g_mix.size() / 2) +
                ",\"report\":" + json_string(report_lines(report, length_source_text(length.source))) +
                ",\"warnings\":" + json_lines(warnings) + "}");
}
EMSCRIPTEN_KEEPALIVE const int16_t* fx_render_samples() { return g_mix.data(); }

// For bench/web_render.mjs: the first `ticks` ticks of the song opened last
// walked as the native render bench walks them; the seconds it took (-1 when
// the song cannot load or a walk stops).
EMSCRIPTEN_KEEPALIVE double fx_bench_render(int32_t ticks) {
  std::string error;
  auto r = make_renderer(g_song.stream, &error);
  if (!r) return -1;
  const double t0 = emscripten_get_now();
  if (!render_song(*r, ticks, {})) return -1;
  return (emscripten_get_now() - t0) / 1000.0;
}

}  // extern "C"
