// The functions the page's workers call (and the node tests): opening a
// song with the tools' own messages, the playback, and a render to a WAV
// file with fx-render's report. Strings go back as JSON in one buffer that
// stays valid until the next call.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstring>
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
#include "web_session.h"

namespace {

using namespace fx;

std::string g_result;
SongFile g_song;
web::WebSession g_play;
int32_t g_run_info[8];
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

// ---- The player: the song opened last, played and shown ----

// Forgets the song that plays: the next load starts a new one at its start.
EMSCRIPTEN_KEEPALIVE void fx_play_reset() { g_play.reset(); }

// Plays the song opened last: at its start the first time, later as an edit
// from the position heard. {"ok", "error", "first"}
EMSCRIPTEN_KEEPALIVE const char* fx_play_load() {
  std::string error;
  const bool first = !g_play.loaded();
  if (!g_play.load(g_song, &error))
    return result("{\"ok\":false,\"error\":" + json_string(g_song.name + ": " + error) + "}");
  return result(std::string("{\"ok\":true,\"first\":") + (first ? "true" : "false") + "}");
}

// The message of a text that does not compile (empty: none), for the screen.
EMSCRIPTEN_KEEPALIVE void fx_play_error(const char* message) { g_play.set_load_error(message); }

// fx-song check's warnings of the version loaded last, one a line.
EMSCRIPTEN_KEEPALIVE void fx_play_checked(const char* lines) {
  std::vector<std::string> w;
  for (const char* p = lines; *p;) {
    const char* nl = std::strchr(p, '\n');
    w.emplace_back(p, nl ? size_t(nl - p) : std::strlen(p));
    p = nl ? nl + 1 : p + std::strlen(p);
  }
  g_play.set_checked(std::move(w));
}

// The next run of frames for the worklet, at most max_frames: info = {frames,
// count, song frame, version, levels}; 0 when nothing is ready.
EMSCRIPTEN_KEEPALIVE int32_t* fx_play_take(int32_t max_frames) {
  web::WebSession::Run run;
  if (!g_play.take(max_frames, &run)) return nullptr;
  g_run_info[0] = int32_t(reinterpret_cast<intptr_t>(run.frames));
  g_run_info[1] = run.count;
  g_run_info[2] = int32_t(run.song_frame);
  g_run_info[3] = run.version;
  g_run_info[4] = int32_t(reinterpret_cast<intptr_t>(run.levels));
  return g_run_info;
}
// At the song's end: nothing more to take (until a jump or an edit).
EMSCRIPTEN_KEEPALIVE int fx_play_ended() { return g_play.ended(); }
// 1 once after a jump: what the worklet holds is to go.
EMSCRIPTEN_KEEPALIVE int fx_play_flush() { return g_play.take_flush(); }
EMSCRIPTEN_KEEPALIVE int fx_play_paused() { return g_play.paused(); }
// How far the worklet has played (frames since the last flush), and its gaps.
EMSCRIPTEN_KEEPALIVE void fx_play_played(double frames, int gaps) {
  g_play.played(int64_t(frames), gaps);
}
EMSCRIPTEN_KEEPALIVE int fx_play_work(double budget_ms) { return g_play.work(budget_ms); }

// The keys and clicks of fx SONG (web_session.h's Key).
EMSCRIPTEN_KEEPALIVE void fx_play_key(int key, int digit, int shift) {
  g_play.key(web::Key(key), digit, shift != 0);
}
EMSCRIPTEN_KEEPALIVE void fx_play_click(int x, int y, int shift) { g_play.click(x, y, shift != 0); }
EMSCRIPTEN_KEEPALIVE void fx_play_wheel(int x, int steps) { g_play.wheel(x, steps); }

// {"version", "switching", "heard", "length", "known", "tempo", "tracks"}
EMSCRIPTEN_KEEPALIVE const char* fx_play_state() {
  if (!g_play.loaded()) return result("{}");
  const SongFacts& f = g_play.facts();
  return result("{\"version\":" + std::to_string(g_play.version()) +
                ",\"switching\":" + (g_play.switching() ? "true" : "false") +
                ",\"heard\":" + std::to_string(g_play.heard_frame()) +
                ",\"length\":" + std::to_string(g_play.length_frames()) +
                ",\"known\":" + (g_play.length_known() ? "true" : "false") +
                ",\"tempo\":" + std::to_string(f.tempo) + ",\"tracks\":" + json_lines(f.track_names) +
                "}");
}

// The screen for a canvas of w x h pixels and a font cell of cw x ch:
// {"prims": [[x, y, w, h, rgb, role, text?], ...]} (no text: a filled box).
EMSCRIPTEN_KEEPALIVE const char* fx_view(int w, int h, int cw, int ch) {
  const Layout& l = g_play.layout(w, h, FontCell{cw, ch});
  std::string o = "{\"prims\":[";
  o.reserve(64 * l.prims.size());
  bool first = true;
  for (const Prim& p : l.prims) {
    o += first ? "[" : ",[";
    first = false;
    o += std::to_string(p.box.x) + "," + std::to_string(p.box.y) + "," + std::to_string(p.box.w) +
         "," + std::to_string(p.box.h) + "," +
         std::to_string(int(p.color.r) << 16 | int(p.color.g) << 8 | int(p.color.b)) + "," +
         std::to_string(int(p.role));
    if (!p.text.empty()) o += "," + json_string(p.text);
    o += "]";
  }
  return result(o + "]}");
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
