// fx-render: renders a project stream to a 16-bit stereo 44,100 Hz WAV file,
// walking it exactly as a playback that is always on time would.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/default_song.h"
#include "common/files.h"
#include "common/number_args.h"
#include "common/render.h"
#include "common/song_file.h"
#include "devices/definitions.h"
#include "stream/validate.h"

namespace {

const char* kUsage =
    "usage: fx-render [SONG] -o OUT.wav [--seconds S] [--reference]\n"
    "\n"
    "Renders SONG (a binary project stream; without SONG the song built into\n"
    "the program) to OUT.wav, 16-bit stereo at 44,100 Hz, exactly as the\n"
    "player would play it.\n"
    "\n"
    "  -o OUT.wav     output file, - for standard output (a file is written\n"
    "                 beside the target and renamed; a device or FIFO in place)\n"
    "  --seconds S    render the first S seconds (default 105, at most 600)\n"
    "  --reference    every device through its plain definition (slow; the\n"
    "                 same bits as the fast paths)\n"
    "  -q, --quiet    no progress on stderr\n"
    "  -h, --help     this text\n";

int fail(const std::string& msg) {
  std::fprintf(stderr, "fx-render: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string song_path, out_path;
  bool song_given = false;
  int64_t frames = 105 * 44100;
  bool quiet = false;
  bool reference = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o") {
      if (++i >= argc) return fail("-o needs a file name\n" + std::string(kUsage));
      out_path = argv[i];
    } else if (a == "--seconds") {
      if (++i >= argc) return fail("--seconds needs a number");
      std::string error;
      if (!fx::parse_seconds(argv[i], 600.0, &frames, &error)) return fail("--seconds: " + error);
    } else if (a == "--reference") {
      reference = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option '" + a + "'\n" + kUsage);
    } else if (!song_given) {
      song_path = a;
      song_given = true;
    } else {
      return fail("more than one song given ('" + song_path + "' and '" + a + "')");
    }
  }
  if (out_path.empty()) return fail(std::string("no output given (-o OUT.wav)\n") + kUsage);
  std::string error;
  if (!fx::check_output_path(out_path, &error)) return fail(error);

  std::vector<uint8_t> song;
  if (!song_given) {
    const auto built_in = fx::default_song();
    song.assign(built_in.begin(), built_in.end());
    song_path = "the built-in song";
  } else {
    // Refuses an empty path (an unset variable), and what would take the
    // engine outside its tables before any walk runs it.
    fx::SongFile file;
    if (!fx::open_song(song_path, &file, &error)) {
      if (file.from_text) std::fprintf(stderr, "%s\n", error.c_str());
      return file.from_text ? 1 : fail(error);
    }
    for (const std::string& w : file.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    song = std::move(file.stream);
    song_path = file.name;
  }
  auto r = fx::make_renderer(song, &error);
  if (!r) return fail(song_path + ": " + error);
  if (reference) fx::use_definitions(*r->engine);

  const int32_t ticks = int32_t((frames + fx::kFrames - 1) / fx::kFrames);
  auto progress = [&](int32_t done) {
    if (!quiet && (done % 600 == 0 || done == ticks))
      std::fprintf(stderr, "\rfx-render: %5.1f s of %.1f s", done / 60.0, ticks / 60.0);
  };
  if (!fx::render_song(*r, ticks, progress)) {
    if (!quiet) std::fputc('\n', stderr);
    return fail(song_path + ": walk stopped at a record kind without a handler (" +
                fx::describe_walk_error(*r->engine) + ")");
  }
  if (!quiet) std::fputc('\n', stderr);

  auto wav = fx::wav_image({r->engine->song.data, size_t(frames) * 2});
  if (!fx::write_output(out_path, wav, &error)) return fail(error);
  return 0;
}
