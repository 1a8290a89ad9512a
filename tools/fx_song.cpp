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

bool read_input(const std::string& path, std::vector<uint8_t>* out, std::string* error,
                size_t limit) {
  if (path != "-") return fx::read_file(path, out, error, limit);
  return fx::read_file("/dev/stdin", out, error, limit);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "fx-song"};
  fx::cli::setup(app);
  app.require_subcommand(1, 1);
  app.footer("Exit status: 0 success, 1 failure (nothing is written), 2 usage error.\n");
  std::string in_path, out_path;
  bool unchecked = false, werror = false;

  CLI::App* compile = app.add_subcommand(
      "compile",
      "Compiles SONG.song to a stream. Errors name file, line, column, field, value\n"
      "and the allowed range; nothing is written when there is an error. Warnings\n"
      "are printed as FILE:LINE:COL: warning: ...; a comment \"# allow: REASON\" on\n"
      "the line a warning names keeps it quiet.");
  fx::cli::setup(*compile, true);
  compile->add_option("SONG", in_path, "the song text ('-' standard input)")->required();
  compile->add_option("-o,--output", out_path, "the stream ('-' standard output)")
      ->required()
      ->type_name("FILE");
  compile->add_flag("--unchecked", unchecked,
                    "compile even what the player's stream check would refuse");
  compile->add_flag("--werror", werror, "treat warnings as errors (nothing is written)");

  CLI::App* check = app.add_subcommand(
      "check",
      "Compiles SONG.song without writing anything and prints its warnings (a\n"
      "silent oscillator, a delay that wraps, a mix that clips, ...) as\n"
      "FILE:LINE:COL: warning: ...; exit status 1 on an error (or a warning with\n"
      "--werror). A comment \"# allow: REASON\" on the line a warning names keeps\n"
      "it quiet.");
  fx::cli::setup(*check, true);
  check->add_option("SONG", in_path, "the song text ('-' standard input)")->required();
  check->add_flag("--werror", werror, "treat warnings as errors");

  CLI::App* decompile = app.add_subcommand(
      "decompile",
      "Writes any stream as a readable song; compiling that song gives back the\n"
      "identical bytes.");
  fx::cli::setup(*decompile, true);
  decompile->add_option("STREAM", in_path, "the stream ('-' standard input)")->required();
  decompile->add_option("-o,--output", out_path, "the song text ('-' standard output)")
      ->required()
      ->type_name("FILE");
  // CLI11 would only say that a command is required.
  if (argc > 1 && argv[1][0] != '-' && std::string_view(argv[1]) != "compile" &&
      std::string_view(argv[1]) != "check" && std::string_view(argv[1]) != "decompile")
    return fx::cli::usage_error(app, std::string("'") + argv[1] +
                                         "' is not a command: compile, check or decompile");
  if (const int rc = fx::cli::parse(app, argc, argv); rc >= 0) return rc;
  if (in_path.empty()) return fx::cli::usage_error(app, "the input path is empty");
  if (!check->parsed() && out_path.empty())
    return fx::cli::usage_error(app, "-o: the output path is empty");

  std::string error;
  if (!check->parsed() && !fx::check_output_path(out_path, &error))
    return fx::cli::failure(app, error);
  std::vector<uint8_t> input;
  const bool compiling = compile->parsed() || check->parsed();
  if (!read_input(in_path, &input, &error,
                  compiling ? fx::song::kMaxTextBytes : fx::kMaxInputBytes))
    return fx::cli::failure(app, error);
  const std::string name = fx::song_display_name(in_path);

  std::vector<uint8_t> output;
  if (compiling) {
    fx::song::CompileOptions options;
    options.validate = !unchecked;
    fx::song::SourceMap map;
    options.source_map = &map;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (!fx::song::compile(text, name, &output, &error, options)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return fx::cli::kExitFailure;
    }
    const auto warnings = fx::song::without_allowed(text, fx::song::find_warnings(output, map));
    for (const auto& w : warnings) {
      std::string line = fx::song::format_warning(name, w);
      if (werror) line.replace(line.find(": warning: "), 11, ": error: ");
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (werror && !warnings.empty()) return fx::cli::kExitFailure;
    if (check->parsed()) return fx::cli::kExitOk;
  } else {
    // Any stream decompiles, which is how a broken one gets mended; say what
    // the player would refuse in it.
    fx::ValidationError invalid;
    if (input.size() >= fx::kStreamSize && !fx::validate_stream(input, &invalid))
      return fx::cli::failure(app, name + ": too large: " + invalid.message);
    if (!fx::validate_stream(input, &invalid))
      std::fprintf(stderr, "fx-song: %s: warning: the player refuses this stream: %s\n",
                   name.c_str(), invalid.message.c_str());
    const std::string text = fx::song::decompile(input);
    // The text must compile back to the input; refuse to write anything else.
    std::vector<uint8_t> back;
    fx::song::CompileOptions raw;
    raw.validate = false;
    if (!fx::song::compile(text, out_path, &back, &error, raw) || back != input)
      return fx::cli::failure(app, "internal error: the decompiled text does not compile back to " +
                                       name + (error.empty() ? "" : " (" + error + ")"));
    output.assign(text.begin(), text.end());
  }
  if (!fx::write_output(out_path, output, &error)) return fx::cli::failure(app, error);
  return fx::cli::kExitOk;
}
