// fx-render: renders a song to 16-bit stereo 44,100 Hz audio (WAV, FLAC or
// raw), walking it exactly as a playback that is always on time would, with
// stems, solo and mute, a span of the song and a report of peaks, clipping
// and loudness.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format/timing.h"
#include "common/audio_formats.h"
#include "common/audio_report.h"
#include "songfile/cli.h"
#include "songfile/default_song.h"
#include "songfile/files.h"
#include "common/number_args.h"
#include "playback/render.h"
#include "songfile/song_file.h"
#include "songfile/song_length.h"
#include "common/stems.h"
#include "kinds/definitions.h"
#include "song/names.h"
#include "arith/isa.h"
#include "playback/track_threads.h"

namespace {

using namespace fx;

const char* kDescription =
    "Renders SONG to 16-bit stereo audio at 44,100 Hz, exactly as the player\n"
    "would play it. SONG is a song in the readable form (.song) or a binary\n"
    "project stream (.fx), told apart by content; '-' reads standard input;\n"
    "without SONG the song built into the program is rendered.\n";

const char* kFooter =
    "Length (songs/FORMAT.md): --seconds S if given; else the built-in song's\n"
    "105 s; else the length the song states ([header] length, in seconds or\n"
    "the BAR:BEAT where it ends); else, when no pattern can play, 0 frames;\n"
    "else the end of the last pattern plus its tail, as follows.\n"
    "\n"
    "P is the largest start + repeats x L over the patterns of tracks 1..31\n"
    "that can play (a row with a note, L != 0, an end at or after their start\n"
    "and 0), where L = rows x 44100 x 60 / (rows per beat x tempo) frames at\n"
    "the tempo of the last tempo record before the pattern (else the song's\n"
    "last one); P is rounded up to a whole frame. A frame is loud when its\n"
    "left or right sample lies outside -8..8 (about -72 dBFS). The song ends at N,\n"
    "the first frame at or after P such that none of the 3 s (132300 frames)\n"
    "from N on is loud, and is frames 0..N-1: the render goes on while the\n"
    "output sounds and stops after 3 s of quiet, which are not written. The\n"
    "rule hears the mix as written (after --solo and --mute). Frames from\n"
    "600 s on are never rendered: a song is never longer than 600 s.\n"
    "\n"
    "Positions (--start, --end) are seconds (12.5) or BAR:BEAT (9:1, 2:3.5)\n"
    "at the song's first tempo and 4 beats per bar. The walk always starts\n"
    "at the start of the song; only the span is written.\n"
    "\n"
    "Tracks (--solo, --mute) are numbers from 1 or names; several may be\n"
    "given (repeat the option or separate them with commas). They replace the\n"
    "song's own mute and solo flags; a silenced track adds nothing to the mix\n"
    "from the first tick on.\n"
    "\n"
    "Stems (--stems DIR): DIR/01-kick.wav, ... one per track, plus DIR/mix.wav.\n"
    "Stem k is M(S_k) - M(S_k-1), held to -32767..32767, where S_k is the\n"
    "mixer's running sum after the first k tracks (after volume, pan and the\n"
    "end-of-track cut) and M the stored sample (master gain, clamp,\n"
    "truncation).\n"
    "The stems add up to the mix sample for sample, clipped samples included,\n"
    "wherever no stem sample is held at +-32767 and the song has no devices\n"
    "after the mixer.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Seconds or BAR:BEAT, as frames.
bool parse_position(const std::string& text, int16_t tempo, int64_t* frames, std::string* error) {
  if (text.find(':') != std::string::npos) {
    int32_t f = 0;
    if (auto err = song::parse_position(text, 4, tempo, &f)) {
      *error = *err;
      return false;
    }
    *frames = f;
    return true;
  }
  double s = 0.0;
  if (!parse_plain_decimal(text, &s) || !(s >= 0.0) || s > 600.0) {
    *error = "'" + text + "' is not a position: seconds in 0..600 or BAR:BEAT";
    return false;
  }
  *frames = std::llround(s * double(kSampleRate));
  return true;
}

bool write_audio(const std::string& path, AudioFormat format, std::span<const int16_t> frames,
                 std::string* error) {
  std::vector<uint8_t> image;
  if (!encode_audio(format, frames, &image, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return write_output(path, image, error);
}

// Progress on stderr: a bar with the song time and the time left on a
// terminal, a plain line every 30 s of song otherwise.
class Progress {
 public:
  Progress(bool quiet, int64_t expected)
      : quiet_(quiet), tty_(::isatty(2) != 0), expected_(expected),
        begin_(std::chrono::steady_clock::now()) {}

  void update(int64_t done, bool force = false) {
    if (quiet_) return;
    if (!tty_) {
      if (done >= next_line_) {
        std::fprintf(stderr, "fx-render: %s rendered\n", clock_text(done).c_str());
        next_line_ += 30 * kSampleRate;
      }
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double spent = std::chrono::duration<double>(now - begin_).count();
    const int64_t total = std::max(expected_, done);
    const double part = total ? double(done) / double(total) : 1.0;
    const int width = 30, filled = int(part * width);
    const double left = part > 0 ? spent / part - spent : 0.0;
    std::fprintf(stderr, "\rfx-render: [%s%s] %s / %s%s, %.0f s left ",
                 std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), '.').c_str(), clock_text(done).c_str(),
                 clock_text(total).c_str(), done > expected_ ? " (tail)" : "", left);
    shown_ = true;
  }
  // The bar at `done` (when >= 0) as the whole, so that a short render does
  // not leave it part-way.
  void finish(int64_t done) {
    if (shown_ && tty_ && done >= 0) {
      expected_ = done;
      update(done, true);
    }
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  bool quiet_, tty_;
  int64_t expected_;
  int64_t next_line_ = 30 * kSampleRate;
  std::chrono::steady_clock::time_point begin_, last_{};
  bool shown_ = false;
};

// A stem on its way: its samples go to a temporary file in DIR as the ticks
// are rendered, and become the final file once the length is known.
struct StemFile {
  std::string final_path, temp_path;
  FILE* temp = nullptr;
};

struct Options {
  std::string song, output, format, seconds, start, end, stems, isa;
  std::vector<std::string> solo, mute;
  bool quiet = false, json = false, reference = false;
  int jobs = machine_threads();
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "fx-render"};
  cli::setup(app);
  Options o;
  app.add_option("SONG", o.song, "the song (.song or .fx; '-' standard input)")->type_name("FILE");
  app.add_option("-o,--output", o.output, "output file; '-' standard output")->type_name("FILE");
  app.add_option("--format", o.format, "wav, flac or raw (default: from the extension)")
      ->type_name("FORMAT");
  app.add_option("--seconds", o.seconds, "render the first S seconds (0 < S <= 600)")
      ->type_name("S");
  app.add_option("--start", o.start, "write from this position")->type_name("POS");
  app.add_option("--end", o.end, "write up to this position")->type_name("POS");
  app.add_option("--solo", o.solo, "hear only these tracks")
      ->type_name("TRACK")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->delimiter(',');
  app.add_option("--mute", o.mute, "silence these tracks")
      ->type_name("TRACK")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->delimiter(',');
  app.add_option("--stems", o.stems, "also write one file per track and the mix into DIR")
      ->type_name("DIR");
  app.add_flag("--json", o.json, "print the report as JSON on standard output (on stderr with -o -)");
  app.add_flag("--reference", o.reference,
               "every device and sequencing step through its definition (slow; the same bits)");
  app.add_option("--isa", o.isa,
                 "the engine's instruction-set variant: baseline (any x86-64) or avx2\n"
                 "(AVX2 with FMA); default the best this processor runs, or FX_ISA's.\n"
                 "Every variant gives the same bits")
      ->type_name("NAME");
  app.add_option("-j,--jobs", o.jobs,
                 "render the tracks on N threads (default this machine's cores; 1 walks\n"
                 "them on one). Every N gives the same bits")
      ->type_name("N")
      ->check(CLI::Range(1, 256));
  app.add_flag("-q,--quiet", o.quiet, "no progress and no report lines (warnings stay)");
  app.footer(kFooter);
  if (const int rc = cli::parse(app, argc, argv); rc >= 0) return rc;

  // ---- Everything about the arguments is checked before any work. ----
  if (app.count("--output") && o.output.empty())
    return cli::usage_error(app, "-o: the output path is empty");
  if (app.count("--stems") && o.stems.empty())
    return cli::usage_error(app, "--stems: the directory path is empty");
  if (o.output.empty() && o.stems.empty())
    return cli::usage_error(app, "no output given (-o FILE, or --stems DIR)");
  if (app.count("SONG") && o.song.empty())
    return cli::usage_error(app, "the song path is empty");
  std::optional<AudioFormat> format;
  if (app.count("--format")) {
    format = audio_format_from_name(o.format);
    if (!format)
      return cli::usage_error(app, "--format: '" + o.format + "' is not wav, flac or raw");
  }
  if (!o.output.empty() && !is_stdout_path(o.output)) {
    const auto by_name = audio_format_from_path(o.output);
    if (by_name && format && *by_name != *format)
      return cli::usage_error(app, "--format " + o.format + " conflicts with the extension of '" +
                                       o.output + "'");
    if (!by_name && !format)
      return cli::usage_error(app, "cannot tell the format of '" + o.output +
                                       "': use .wav, .flac or .raw, or --format");
    if (!format) format = by_name;
  }
  if (!format) format = AudioFormat::wav;
  if (app.count("--seconds") && app.count("--end"))
    return cli::usage_error(app, "--seconds and --end both set where the render ends");
  int64_t option_frames = 0;
  std::string error;
  if (app.count("--seconds") && !parse_seconds(o.seconds, 600.0, &option_frames, &error))
    return cli::usage_error(app, "--seconds: " + error);
  // A variant this processor lacks is a failure, not a usage error, so it
  // comes after every check of the arguments themselves.
  std::optional<Isa> isa;
  if (app.count("--isa") && !(isa = parse_isa(o.isa)))
    return cli::usage_error(app, "--isa: '" + o.isa + "' is not baseline or avx2");
  if (isa && !force_isa(*isa))
    return cli::failure(app, "--isa " + o.isa + ": this processor cannot run it");
  if (!o.output.empty() && !check_output_path(o.output, &error))
    return cli::failure(app, error);
  if (!o.stems.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.stems, ec);
    if (ec || ::access(o.stems.c_str(), W_OK) != 0)
      return cli::failure(app, o.stems + ": cannot write stems there: " +
                                   (ec ? ec.message() : std::strerror(errno)));
  }

  // ---- The song ----
  SongFile song;
  if (o.song.empty()) {
    song = built_in_song_file();
  } else if (!open_song(o.song, &song, &error)) {
    print_song_error("fx-render", song, error);
    return cli::kExitFailure;
  }
  for (const std::string& w : song.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  const SongTiming timing = song_timing(song.stream);
  if (timing.stated_raw != 0 && timing.stated == 0)
    std::fprintf(stderr, "fx-render: %s: warning: the stated length %d frames is outside "
                 "1..26460000 and is ignored\n", song.name.c_str(), timing.stated_raw);

  const std::vector<TrackInfo> tracks = song_tracks(song.stream);
  uint32_t silenced = 0;
  if (!o.solo.empty() || !o.mute.empty()) {
    std::vector<bool> audible(tracks.size(), o.solo.empty()), soloed(tracks.size(), false);
    std::vector<int> picked;
    for (const std::string& track : o.solo) {
      if (!select_tracks(tracks, track, &picked, &error))
        return cli::usage_error(app, "--solo: " + error);
      for (int k : picked) audible[size_t(k)] = soloed[size_t(k)] = true;
    }
    for (const std::string& track : o.mute) {
      if (!select_tracks(tracks, track, &picked, &error))
        return cli::usage_error(app, "--mute: " + error);
      for (int k : picked) {
        if (soloed[size_t(k)])
          return cli::usage_error(app, "track " + std::to_string(k + 1) +
                                           " is both soloed and muted");
        audible[size_t(k)] = false;
      }
    }
    silenced = keep_tracks(song.stream, audible);
  }

  const LengthChoice length = choose_length(song, timing, option_frames);
  int64_t span_begin = 0, span_end = -1;  // -1: the song's end
  if (app.count("--start") && !parse_position(o.start, timing.tempo, &span_begin, &error))
    return cli::usage_error(app, "--start: " + error);
  if (option_frames > 0 && span_begin >= option_frames)
    return cli::usage_error(app, "--start " + o.start + " does not lie before --seconds " +
                                     o.seconds);
  if (app.count("--end")) {
    if (!parse_position(o.end, timing.tempo, &span_end, &error))
      return cli::usage_error(app, "--end: " + error);
    if (span_end <= span_begin)
      return cli::usage_error(app, "--end " + o.end + " does not lie after --start " +
                                       (o.start.empty() ? "0" : o.start));
  }
  if (length.source == LengthSource::no_pattern && span_end < 0)
    std::fprintf(stderr, "fx-render: %s: warning: no pattern plays in this song; "
                 "it has 0 frames\n", song.name.c_str());

  // ---- The render ----
  auto r = make_renderer(song.stream, &error);
  if (!r) return cli::failure(app, song.name + ": " + error);
  if (o.reference) use_definitions(*r->engine);
  r->engine->silenced = silenced;
  std::optional<TrackThreads> threads;
  if (o.jobs > 1) threads.emplace(*r->engine, o.jobs);
  std::unique_ptr<StemTap> tap;
  std::vector<StemFile> stems;
  if (!o.stems.empty()) {
    tap = std::make_unique<StemTap>(int(tracks.size()), song_master_gain(song.stream));
    r->display.after_walk = [&](const Engine& e) { tap->capture(e); };
    const std::string ext(audio_format_extension(*format));
    for (const TrackInfo& t : tracks) {
      StemFile f;
      f.final_path = (std::filesystem::path(o.stems) / (stem_base_name(t) + ext)).string();
      f.temp_path = (std::filesystem::path(o.stems) / ("." + stem_base_name(t) + ".XXXXXX")).string();
      const int fd = ::mkstemp(f.temp_path.data());
      if (fd < 0 || !(f.temp = ::fdopen(fd, "w+b")))
        return cli::failure(app, f.temp_path + ": cannot create: " + std::strerror(errno));
      stems.push_back(std::move(f));
    }
  }
  auto discard_stems = [&] {
    for (StemFile& f : stems) {
      if (f.temp) std::fclose(f.temp);
      f.temp = nullptr;
      ::unlink(f.temp_path.c_str());
    }
  };

  // With a fixed end the ticks are known; the tail rule renders until the
  // detector has heard enough silence.
  const bool by_tail = span_end < 0 && length.source == LengthSource::tail;
  const int64_t fixed_end = span_end >= 0 ? span_end : length.frames;
  const int64_t render_cap = by_tail ? kMaxSongFrames : std::min(fixed_end, kMaxSongFrames);
  const int32_t max_ticks = int32_t((render_cap + kFrames - 1) / kFrames);
  TailDetector tail(timing.pattern_end);
  Progress progress(o.quiet, by_tail ? timing.pattern_end : render_cap);
  const Engine& e = *r->engine;
  bool write_failed = false;
  auto tick_done = [&](int32_t t) {
    const int64_t first = int64_t(t) * kFrames;
    if (by_tail) tail.feed(first, {e.song.data + 2 * first, 2 * size_t(kFrames)});
    if (tap) {
      // Only the frames from the span's start are kept.
      const int64_t skip = std::clamp<int64_t>(span_begin - first, 0, kFrames);
      for (size_t k = 0; k < stems.size(); ++k) {
        const int16_t* s = tap->stem(t, int(k));
        const size_t n = size_t(kFrames - skip);
        if (n && (!s || std::fwrite(s + 2 * skip, 4, n, stems[k].temp) != n)) write_failed = true;
      }
    }
    progress.update(first + kFrames);
  };

  int32_t ticks = 0;
  bool walked = true;
  if (max_ticks > 0) {
    walked = render_start(*r);
    for (int32_t t = 0; walked && t < std::min(max_ticks, 4); ++t) {
      tick_done(t);
      ticks = t + 1;
      if (by_tail && tail.done()) break;
    }
    for (int32_t t = 4; walked && t < max_ticks && !(by_tail && tail.done()); ++t) {
      walked = render_tick(*r, t);
      if (!walked) break;
      tick_done(t);
      ticks = t + 1;
    }
  }
  // A failed walk leaves the bar where it stopped.
  progress.finish(walked ? std::min<int64_t>(int64_t(ticks) * kFrames,
                                             by_tail && tail.done() ? tail.end() : render_cap)
                         : -1);
  if (!walked) {
    discard_stems();
    return cli::failure(app, song.name + ": walk stopped at a record kind without a handler (" +
                                 describe_walk_error(*r->engine) + ")");
  }
  if (write_failed) {
    discard_stems();
    return cli::failure(app, o.stems + ": writing the stems failed");
  }

  const int64_t song_end = by_tail ? tail.end() : fixed_end;
  const int64_t end = std::min(song_end, int64_t(ticks) * kFrames);
  const int64_t begin = std::min(span_begin, end);
  if (span_begin > 0 && span_begin >= song_end)
    std::fprintf(stderr, "fx-render: warning: --start lies at or after the song's end (%s); "
                 "nothing is written\n", clock_text(song_end).c_str());
  const std::span<const int16_t> mix{e.song.data + 2 * begin, size_t(end - begin) * 2};

  // ---- Output ----
  // The report's measures run beside the writing; the loudness only where
  // the report is shown.
  AudioReport report;
  std::string analysis_error;
  bool analysed = false;
  std::thread analysis([&] {
    analysed = analyse_audio(mix, &report, &analysis_error, !o.quiet || o.json);
  });
  if (!o.output.empty() && !write_audio(o.output, *format, mix, &error)) {
    analysis.join();
    discard_stems();
    return cli::failure(app, error);
  }
  analysis.join();
  if (!stems.empty() || tap) {
    std::vector<int16_t> samples;
    for (StemFile& f : stems) {
      samples.assign(size_t(end - begin) * 2, 0);
      std::rewind(f.temp);
      const size_t got = std::fread(samples.data(), 4, size_t(end - begin), f.temp);
      if (got != size_t(end - begin) || !write_audio(f.final_path, *format, samples, &error)) {
        discard_stems();
        return cli::failure(app, error.empty() ? f.temp_path + ": read error" : error);
      }
    }
    discard_stems();
    const std::string mix_path =
        (std::filesystem::path(o.stems) / ("mix" + std::string(audio_format_extension(*format))))
            .string();
    if (!write_audio(mix_path, *format, mix, &error)) return cli::failure(app, error);
  }

  // ---- Report ----
  if (!analysed) return cli::failure(app, analysis_error);
  const std::string note =
      span_end >= 0 || begin > 0 ? "the span asked for" : length_source_text(length.source);
  if (!o.quiet) std::fputs(report_lines(report, note).c_str(), stderr);
  if (report.clipped > 0)
    std::fprintf(stderr, "fx-render: warning: %lld sample%s clipped at full scale\n",
                 static_cast<long long>(report.clipped), report.clipped == 1 ? "" : "s");
  for (const std::string& w : report_warnings(report))
    std::fprintf(stderr, "fx-render: warning: %s\n", w.c_str());
  if (o.json) {
    const std::string j = report_json(report, note) + "\n";
    std::fputs(j.c_str(), is_stdout_path(o.output) ? stderr : stdout);
  }
  return cli::kExitOk;
}
