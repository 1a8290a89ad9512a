// fx-song: compiles the readable song format to a project stream and
// decompiles any project stream back to it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "songfile/cli.h"
#include "songfile/files.h"
#include "songfile/song_file.h"
#include "song/song.h"
#include "song/warnings.h"
#include "engine/validate.h"

namespace {

const char* kDescription =
    "Compiles the readable song format (songs/FORMAT.md) to the binary project\n"
    "stream that fx-render and the player play, and decompiles any stream back.\n";

enum class Command { compile, check, decompile };

struct Args {
  Command command = Command::compile;
  std::string in_path, out_path;
  bool unchecked = false, werror = false, explain = false;
};

// The command line: the three commands and their options.
void define_commands(CLI::App& app, Args& a, CLI::App** check_out, CLI::App** decompile_out) {
  fx::cli::setup(app);
  app.require_subcommand(1, 1);
  app.footer("Exit status: 0 success, 1 failure (nothing is written), 2 usage error.\n");
  CLI::App* compile = app.add_subcommand(
      "compile",
      "Compiles SONG.song to a stream. Errors name file, line, column, field, value\n"
      "and the allowed range; nothing is written when there is an error. Warnings\n"
      "are printed as FILE:LINE:COL: warning: ...; a comment \"# allow: REASON\" on\n"
      "the line a warning names keeps it quiet.");
  fx::cli::setup(*compile, true);
  compile->add_option("SONG", a.in_path, "the song text ('-' standard input)")->required();
  compile->add_option("-o,--output", a.out_path, "the stream ('-' standard output)")
      ->required()
      ->type_name("FILE");
  compile->add_flag("--unchecked", a.unchecked,
                    "compile even what the player's stream check would refuse");
  compile->add_flag("--werror", a.werror, "treat warnings as errors (nothing is written)");

  CLI::App* check = app.add_subcommand(
      "check",
      "Compiles SONG.song without writing anything and prints its warnings (a\n"
      "silent oscillator, a delay that wraps, a mix that clips, a track cut while\n"
      "it sounds, ... heard over the song's own length as fx-render renders it)\n"
      "as FILE:LINE:COL: warning: ...; exit status 1 on an error (or a warning\n"
      "with --werror). A comment \"# allow: REASON\" on the line a warning names\n"
      "keeps it quiet.");
  fx::cli::setup(*check, true);
  check->add_option("SONG", a.in_path, "the song text ('-' standard input)")->required();
  check->add_flag("--werror", a.werror, "treat warnings as errors");
  check->add_flag("--explain", a.explain,
                  "print, on standard output, the number stored for each value written in a\n"
                  "unit (\"250 ms\", \"-6 dB\", \"1/8.\", \"5.6 Hz\", a position \"BAR:BEAT\")");

  CLI::App* decompile = app.add_subcommand(
      "decompile",
      "Writes any stream as a readable song; compiling that song gives back the\n"
      "identical bytes. Patterns that repeat become named patterns placed on their\n"
      "tracks, and device chains that tracks share become instruments.");
  fx::cli::setup(*decompile, true);
  decompile->add_option("STREAM", a.in_path, "the stream ('-' standard input)")->required();
  decompile->add_option("-o,--output", a.out_path, "the song text ('-' standard output)")
      ->required()
      ->type_name("FILE");
  *check_out = check;
  *decompile_out = decompile;
}

// Returns -1 when the command is to run, an exit status otherwise.
int parse_command_line(CLI::App& app, int argc, char** argv, Args& a) {
  CLI::App *check = nullptr, *decompile = nullptr;
  define_commands(app, a, &check, &decompile);
  // CLI11 would only say that a command is required.
  if (argc > 1 && argv[1][0] != '-' && std::string_view(argv[1]) != "compile" &&
      std::string_view(argv[1]) != "check" && std::string_view(argv[1]) != "decompile")
    return fx::cli::usage_error(app, std::string("'") + argv[1] +
                                         "' is not a command: compile, check or decompile");
  if (const int rc = fx::cli::parse(app, argc, argv); rc >= 0) return rc;
  a.command = check->parsed() ? Command::check
              : decompile->parsed() ? Command::decompile
                                    : Command::compile;
  if (a.in_path.empty()) return fx::cli::usage_error(app, "the input path is empty");
  if (a.command != Command::check && a.out_path.empty())
    return fx::cli::usage_error(app, "-o: the output path is empty");
  return -1;
}

// Compiles (or checks) a song text: its error, or its warnings and, asked
// for, the stored number of each value written in a unit.
int compile_song(const Args& a, const std::vector<uint8_t>& input, const std::string& name,
                 std::vector<uint8_t>* output) {
  fx::song::CompileOptions options;
  options.validate = !a.unchecked;
  fx::song::SourceMap map;
  fx::song::SongOrigins origins;
  std::vector<fx::song::ExplainedValue> explained;
  options.source_map = &map;
  options.origins = &origins;
  if (a.explain) options.explained = &explained;
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::string error;
  if (!fx::song::compile(text, name, output, &error, options)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return fx::cli::kExitFailure;
  }
  for (const fx::song::ExplainedValue& e : explained)
    std::printf("%s:%u:%u: %s = %s is %s\n", name.c_str(), e.line, e.column, e.field.c_str(),
                e.written.c_str(), e.back.c_str());
  fx::song::CheckOptions checks;
  checks.origins = &origins;
  const auto warnings =
      fx::song::without_allowed(text, fx::song::find_warnings(*output, map, checks));
  for (const auto& w : warnings) {
    std::string line = fx::song::format_warning(name, w);
    if (a.werror) line.replace(line.find(": warning: "), 11, ": error: ");
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return a.werror && !warnings.empty() ? fx::cli::kExitFailure : -1;
}

// Any stream decompiles, which is how a broken one gets mended; the text
// must compile back to the very bytes, or nothing is written.
int decompile_stream(const CLI::App& app, const std::vector<uint8_t>& input,
                     const std::string& name, const std::string& out_path,
                     std::vector<uint8_t>* output) {
  fx::ValidationError invalid;
  if (input.size() >= fx::kStreamSize && !fx::validate_stream(input, &invalid))
    return fx::cli::failure(app, name + ": too large: " + invalid.message);
  if (!fx::validate_stream(input, &invalid))
    std::fprintf(stderr, "fx-song: %s: warning: the player refuses this stream: %s\n",
                 name.c_str(), invalid.message.c_str());
  std::string error;
  auto compiles_back = [&](const std::string& text) {
    std::vector<uint8_t> back;
    fx::song::CompileOptions raw;
    raw.validate = false;
    error.clear();
    return fx::song::compile(text, out_path, &back, &error, raw) && back == input;
  };
  // The shorthands (named patterns, instruments) where they give the same
  // bytes; every record spelled out where they would not.
  std::string text = fx::song::decompile(input);
  if (!compiles_back(text)) {
    text = fx::song::decompile(input, {.shorthands = false});
    if (!compiles_back(text))
      return fx::cli::failure(app, "internal error: the decompiled text does not compile back "
                                   "to " + name + (error.empty() ? "" : " (" + error + ")"));
  }
  output->assign(text.begin(), text.end());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "fx-song"};
  Args a;
  if (const int rc = parse_command_line(app, argc, argv, a); rc >= 0) return rc;
  fx::remove_temporaries_on_signals();
  std::string error;
  const std::string inputs[] = {a.in_path};
  if (a.command != Command::check && !fx::check_output_path(a.out_path, &error, inputs))
    return fx::cli::failure(app, error);
  std::vector<uint8_t> input;
  const bool compiling = a.command != Command::decompile;
  if (!fx::read_file(a.in_path, &input, &error)) return fx::cli::failure(app, error);
  const std::string name = fx::song_display_name(a.in_path);
  std::vector<uint8_t> output;
  const int rc = compiling ? compile_song(a, input, name, &output)
                           : decompile_stream(app, input, name, a.out_path, &output);
  if (rc >= 0) return rc;
  if (a.command == Command::check) return fx::cli::kExitOk;
  if (!fx::write_output(a.out_path, output, &error)) return fx::cli::failure(app, error);
  return fx::cli::kExitOk;
}
