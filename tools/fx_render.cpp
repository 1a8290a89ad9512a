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
#include "common/output_set.h"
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
    "Tracks (--solo, --mute) are numbers from 1, counted from [start] as every\n"
    "walk after the first counts them, or names; several may be\n"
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
    "Outputs: -o, the stems and the mix are written to temporary names and\n"
    "renamed into place together at the end; a failure or a signal removes\n"
    "the temporaries and leaves the old files. DIR/.fx-stems lists the set\n"
    "written last, so the next render removes the stems it does not write\n"
    "again. An output that is the song itself is refused.\n"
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

// Encodes frames and adds them to the set as path.
bool add_audio(OutputSet& set, const std::string& path, AudioFormat format,
               std::span<const int16_t> frames, std::string* error) {
  std::vector<uint8_t> image;
  if (!encode_audio(format, frames, &image, error)) {
    *error = path + ": " + *error;
    set.abort();
    return false;
  }
  return set.add(path, image, error);
}

// Progress on stderr: a bar with the song time and the time left on a
// terminal, a plain line every 30 s of song otherwise.
class Progress {
 public:
  // `expected` is the likely length in frames. With the tail rule it is the end of the last
  // pattern, which the render then passes.
  Progress(bool quiet, int64_t expected)
      : quiet_(quiet), tty_(::isatty(2) != 0), expected_(expected),
        begin_(std::chrono::steady_clock::now()) {}

  void update(int64_t done, bool force = false) {
    if (quiet_) return;
    if (!tty_) {
      if (done >= next_line_) {
        std::fprintf(stderr, "fx-render: %s rendered\n", report_clock(done).c_str());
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
                 std::string(size_t(width - filled), '.').c_str(), report_clock(done).c_str(),
                 report_clock(total).c_str(), done > expected_ ? " (tail)" : "", left);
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

struct Options {
  std::string song, output, format, seconds, start, end, stems, isa;
  std::vector<std::string> solo, mute;
  bool quiet = false, json = false, reference = false;
  int jobs = 0;  // what the song can use
};

void add_options(CLI::App& app, Options& o) {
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
                 "render the tracks on up to N threads (default as many as the song's\n"
                 "tracks, at most this machine's cores; 1 walks them on one). Threads\n"
                 "start only where they pay. Every N gives the same bits")
      ->type_name("N")
      ->check(CLI::Range(1, 256));
  app.add_flag("-q,--quiet", o.quiet, "no progress and no report lines (warnings stay)");
  app.footer(kFooter);
}

// What the arguments and the song settle before the render.
struct Job {
  AudioFormat format = AudioFormat::wav;
  int64_t option_frames = 0;  // --seconds, 0 when not given
  SongFile song;
  SongTiming timing;
  std::vector<TrackInfo> tracks;
  uint32_t silenced = 0;
  LengthChoice length{};
  int64_t span_begin = 0, span_end = -1;  // -1: the song's end
};

// A result of a stage: go on, or exit with this code.
constexpr int kGoOn = -1;

// ---- Everything about the arguments is checked before any work. ----
int check_arguments(const CLI::App& app, const Options& o, Job& job) {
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
  job.format = format ? *format : AudioFormat::wav;
  if (app.count("--seconds") && app.count("--end"))
    return cli::usage_error(app, "--seconds and --end both set where the render ends");
  std::string error;
  if (app.count("--seconds") && !parse_seconds(o.seconds, 600.0, &job.option_frames, &error))
    return cli::usage_error(app, "--seconds: " + error);
  // A variant this processor lacks is a failure, not a usage error, so it
  // comes after every check of the arguments themselves.
  std::optional<Isa> isa;
  if (app.count("--isa") && !(isa = parse_isa(o.isa)))
    return cli::usage_error(app, "--isa: '" + o.isa + "' is not baseline or avx2");
  if (isa && !force_isa(*isa))
    return cli::failure(app, "--isa " + o.isa + ": this processor cannot run it");
  std::vector<std::string> inputs;
  if (!o.song.empty()) inputs.push_back(o.song);
  if (!o.output.empty() && !check_output_path(o.output, &error, inputs))
    return cli::failure(app, error);
  if (!o.stems.empty() && !check_folder_path(o.stems, &error))
    return cli::failure(app, "--stems: " + error);
  return kGoOn;
}

// The files of the stems set, in the order they are written: one per track,
// the mix, the manifest.
std::vector<std::string> stem_names(const Job& job) {
  const std::string ext(audio_format_extension(job.format));
  std::vector<std::string> names;
  for (const TrackInfo& t : job.tracks) names.push_back(stem_base_name(t) + ext);
  names.push_back("mix" + ext);
  return names;
}

// ---- The song, its tracks and the span to write ----
int open_input(const CLI::App& app, const Options& o, Job& job) {
  std::string error;
  if (o.song.empty()) {
    job.song = built_in_song_file();
  } else if (!open_song(o.song, &job.song, &error)) {
    print_song_error("fx-render", job.song, error);
    return cli::kExitFailure;
  }
  for (const std::string& w : job.song.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  job.timing = song_timing(job.song.stream);
  if (job.timing.stated_raw != 0 && job.timing.stated == 0)
    std::fprintf(stderr, "fx-render: %s: warning: the stated length %d frames is outside "
                 "1..26460000 and is ignored\n", job.song.name.c_str(), job.timing.stated_raw);
  job.tracks = song_tracks(job.song.stream);
  // A stem may not be the song either.
  if (!o.stems.empty() && !o.song.empty())
    for (const std::string& name : stem_names(job))
      if (!output_is_not_input(o.stems + "/" + name, o.song, &error))
        return cli::failure(app, error);
  return kGoOn;
}

int choose_tracks(const CLI::App& app, const Options& o, Job& job) {
  if (o.solo.empty() && o.mute.empty()) return kGoOn;
  const size_t n = job.tracks.size();
  std::vector<bool> audible(n, o.solo.empty()), soloed(n, false);
  std::vector<int> picked;
  std::string error;
  for (const std::string& track : o.solo) {
    if (!select_tracks(job.tracks, track, &picked, &error))
      return cli::usage_error(app, "--solo: " + error);
    for (int k : picked) audible[size_t(k)] = soloed[size_t(k)] = true;
  }
  for (const std::string& track : o.mute) {
    if (!select_tracks(job.tracks, track, &picked, &error))
      return cli::usage_error(app, "--mute: " + error);
    for (int k : picked) {
      if (soloed[size_t(k)])
        return cli::usage_error(app, "track " + std::to_string(k + 1) + " is both soloed and muted");
      audible[size_t(k)] = false;
    }
  }
  job.silenced = keep_tracks(job.song.stream, audible);
  return kGoOn;
}

int choose_span(const CLI::App& app, const Options& o, Job& job) {
  job.length = choose_length(job.song, job.timing, job.option_frames);
  std::string error;
  if (app.count("--start") && !parse_position(o.start, job.timing.tempo, &job.span_begin, &error))
    return cli::usage_error(app, "--start: " + error);
  if (job.option_frames > 0 && job.span_begin >= job.option_frames)
    return cli::usage_error(app, "--start " + o.start + " does not lie before --seconds " +
                                     o.seconds);
  if (app.count("--end")) {
    if (!parse_position(o.end, job.timing.tempo, &job.span_end, &error))
      return cli::usage_error(app, "--end: " + error);
    if (job.span_end <= job.span_begin)
      return cli::usage_error(app, "--end " + o.end + " does not lie after --start " +
                                       (o.start.empty() ? "0" : o.start));
  }
  if (job.length.source == LengthSource::no_pattern && job.span_end < 0)
    std::fprintf(stderr, "fx-render: %s: warning: no pattern plays in this song; "
                 "it has 0 frames\n", job.song.name.c_str());
  return kGoOn;
}

// What the render leaves for the outputs: the engine with the song buffer,
// the frames to write, and each stem's samples of those frames.
struct Rendered {
  std::unique_ptr<Renderer> renderer;
  int64_t begin = 0, end = 0;  // the frames written
  int64_t song_end = 0;        // where the song ends
  std::vector<std::unique_ptr<TempFile>> stems;
};

// The stems' scratch files (the samples as the ticks pass), in the folder
// made for them now that the render starts.
int open_stems(const CLI::App& app, const Options& o, const Job& job, OutputSet& set,
               Rendered& out) {
  std::string error;
  if (!set.make_folder(o.stems, &error)) return cli::failure(app, error);
  for (const TrackInfo& t : job.tracks) {
    out.stems.push_back(std::make_unique<TempFile>());
    if (!out.stems.back()->create(o.stems, stem_base_name(t), &error))
      return cli::failure(app, error);
  }
  return kGoOn;
}

// The walks, tick by tick, with the stems taken as they pass.
int render(const CLI::App& app, const Options& o, Job& job, OutputSet& set, Rendered& out) {
  std::string error;
  auto& r = out.renderer;
  r = make_renderer(job.song.stream, &error);
  if (!r) return cli::failure(app, job.song.name + ": " + error);
  if (o.reference) use_definitions(*r->engine);
  r->engine->silenced = job.silenced;
  std::optional<TrackThreads> threads;
  const int jobs = o.jobs > 0 ? o.jobs : usable_threads(job.song.stream);
  if (jobs > 1) threads.emplace(*r->engine, jobs);
  std::unique_ptr<StemTap> tap;
  if (!o.stems.empty()) {
    if (const int rc = open_stems(app, o, job, set, out); rc != kGoOn) return rc;
    tap = std::make_unique<StemTap>(int(job.tracks.size()), song_master_gain(job.song.stream));
    r->display.after_walk = [&](const Engine& e) { tap->capture(e); };
  }

  // With a fixed end the ticks are known; the tail rule renders until the
  // detector has heard enough silence.
  const bool by_tail = job.span_end < 0 && job.length.source == LengthSource::tail;
  const int64_t fixed_end = job.span_end >= 0 ? job.span_end : job.length.frames;
  Progress progress(o.quiet, by_tail ? job.timing.pattern_end : std::min(fixed_end, kMaxSongFrames));
  int write_errno = 0;  // of the first stem write that failed
  auto tick_done = [&](int32_t t) {
    const int64_t first = int64_t(t) * kFrames;
    // Only the frames from the span's start are kept.
    const int64_t skip = std::clamp<int64_t>(job.span_begin - first, 0, kFrames);
    const size_t n = size_t(kFrames - skip);
    for (size_t k = 0; tap && n && k < out.stems.size(); ++k) {
      const int16_t* s = tap->stem(t, int(k));
      if (write_errno == 0 && (!s || std::fwrite(s + 2 * skip, 4, n, out.stems[k]->file()) != n))
        write_errno = s ? errno : EIO;
    }
    progress.update(first + kFrames);
  };
  int32_t ticks = 0;
  const bool walked = render_to_end(*r, job.timing, by_tail ? -1 : fixed_end, tick_done,
                                    &out.song_end, &ticks);
  r->display.after_walk = nullptr;
  // A failed walk leaves the bar where it stopped.
  progress.finish(walked ? std::min<int64_t>(int64_t(ticks) * kFrames, out.song_end) : -1);
  // What the stems' buffers still hold.
  for (size_t k = 0; k < out.stems.size() && write_errno == 0; ++k)
    if (std::fflush(out.stems[k]->file()) != 0) write_errno = errno;
  if (!walked)
    return cli::failure(app, job.song.name + ": walk stopped at a record kind without a handler (" +
                                 describe_walk_error(*r->engine) + ")");
  if (write_errno)
    return cli::failure(app, o.stems + ": writing the stems failed: " + std::strerror(write_errno));

  out.end = std::min(out.song_end, int64_t(ticks) * kFrames);
  out.begin = std::min(job.span_begin, out.end);
  if (job.span_begin > 0 && job.span_begin >= out.song_end)
    std::fprintf(stderr, "fx-render: warning: --start lies at or after the song's end (%s); "
                 "nothing is written\n", report_clock(out.song_end).c_str());
  return kGoOn;
}

// ---- Output: every file of the run, renamed into place together ----
int write_outputs(const CLI::App& app, const Options& o, const Job& job, OutputSet& set,
                  Rendered& rendered, std::span<const int16_t> mix) {
  std::string error;
  if (!o.output.empty() && !add_audio(set, o.output, job.format, mix, &error))
    return cli::failure(app, error);
  if (!o.stems.empty()) {
    const std::vector<std::string> names = stem_names(job);
    const size_t frames = size_t(rendered.end - rendered.begin);
    std::vector<int16_t> samples;
    for (size_t k = 0; k < rendered.stems.size(); ++k) {
      FILE* f = rendered.stems[k]->file();
      samples.assign(frames * 2, 0);
      std::rewind(f);
      if (std::fread(samples.data(), 4, frames, f) != frames) {
        set.abort();
        return cli::failure(app, rendered.stems[k]->path() + ": read error");
      }
      if (!add_audio(set, o.stems + "/" + names[k], job.format, samples, &error))
        return cli::failure(app, error);
    }
    rendered.stems.clear();
    if (!add_audio(set, o.stems + "/" + names.back(), job.format, mix, &error))
      return cli::failure(app, error);
    const std::string manifest = stems_manifest(names);
    if (!set.add(o.stems + "/" + kStemsManifest,
                 {reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()}, &error))
      return cli::failure(app, error);
    // The stems an earlier song left here and this one does not write.
    const std::vector<std::string> stale = stale_stems(o.stems, names);
    if (!set.commit(&error)) return cli::failure(app, error);
    for (const std::string& path : stale) ::unlink(path.c_str());
  }
  if (!set.commit(&error)) return cli::failure(app, error);
  return kGoOn;
}

// ---- Report ----
int report(const CLI::App& app, const Options& o, const Job& job, const Rendered& rendered,
           const AudioReport& r) {
  const std::string note = job.span_end >= 0 || rendered.begin > 0
                               ? "the span asked for"
                               : length_source_text(job.length.source);
  if (!o.quiet) std::fputs(report_lines(r, note).c_str(), stderr);
  if (r.clipped > 0)
    std::fprintf(stderr, "fx-render: warning: %lld sample%s clipped at full scale\n",
                 static_cast<long long>(r.clipped), r.clipped == 1 ? "" : "s");
  for (const std::string& w : report_warnings(r))
    std::fprintf(stderr, "fx-render: warning: %s\n", w.c_str());
  std::string error;
  if (o.json) {
    const std::string j = report_json(r, note) + "\n";
    if (!is_stdout_path(o.output)) {
      std::fputs(j.c_str(), stdout);
      if (!finish_standard_output(&error)) return cli::failure(app, "--json: " + error);
    } else {
      std::fputs(j.c_str(), stderr);
    }
  }
  // The report itself is the output of the lines on stderr: a lost one is
  // a failure, though there is nowhere left to say so.
  if (std::fflush(stderr) != 0 || std::ferror(stderr)) return cli::kExitFailure;
  return cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "fx-render"};
  cli::setup(app);
  Options o;
  add_options(app, o);
  if (const int rc = cli::parse(app, argc, argv); rc >= 0) return rc;
  remove_temporaries_on_signals();

  Job job;
  for (auto stage : {check_arguments, open_input, choose_tracks, choose_span})
    if (const int rc = stage(app, o, job); rc != kGoOn) return rc;

  OutputSet set;
  Rendered rendered;
  if (const int rc = render(app, o, job, set, rendered); rc != kGoOn) return rc;
  const Engine& e = *rendered.renderer->engine;
  const std::span<const int16_t> mix{e.song.data + 2 * rendered.begin,
                                     size_t(rendered.end - rendered.begin) * 2};

  // The report's measures run beside the writing; the loudness only where
  // the report is shown.
  AudioReport measured;
  std::string analysis_error;
  bool analysed = false;
  std::thread analysis([&] {
    analysed = analyse_audio(mix, &measured, &analysis_error, !o.quiet || o.json);
  });
  const int rc = write_outputs(app, o, job, set, rendered, mix);
  analysis.join();
  if (rc != kGoOn) return rc;
  if (!analysed) return cli::failure(app, analysis_error);
  return report(app, o, job, rendered, measured);
}
