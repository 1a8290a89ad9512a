// fx-song: compiles the readable song format to a project stream and
// decompiles any project stream back to it.
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "song/song.h"
#include "song/warnings.h"
#include "stream/validate.h"

namespace {

const char* kUsage =
    "usage: fx-song compile SONG.song -o SONG.fx [--unchecked] [--werror]\n"
    "       fx-song check SONG.song [--werror]\n"
    "       fx-song decompile SONG.fx -o SONG.song\n"
    "\n"
    "compile     reads a song in the readable format (songs/FORMAT.md) and writes\n"
    "            the binary project stream that fx-render and the player play.\n"
    "            Errors name file, line, column, field, value and the allowed\n"
    "            range; nothing is written when there is an error. Warnings\n"
    "            (a silent oscillator, a delay that wraps, a mix that clips, ...)\n"
    "            are printed as FILE:LINE:COL: warning: ...\n"
    "check       compiles SONG without writing anything and prints its warnings;\n"
    "            exit status 1 on an error (or a warning with --werror).\n"
    "decompile   writes any project stream as a readable song; compiling that\n"
    "            song gives back the identical bytes.\n"
    "\n"
    "  -o FILE       output file, - for standard output (a file is written\n"
    "                beside the target and renamed; a device or FIFO in place)\n"
    "  --unchecked   compile even what the player's stream check would refuse\n"
    "  --werror      treat warnings as errors (nothing is written)\n"
    "  -h, --help    this text\n";

int fail(const std::string& msg) {
  std::fprintf(stderr, "fx-song: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command, in_path, out_path;
  fx::song::CompileOptions options;
  bool werror = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o") {
      if (++i >= argc) return fail("-o needs a file name");
      out_path = argv[i];
    } else if (a == "--unchecked") {
      options.validate = false;
    } else if (a == "--werror") {
      werror = true;
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option '" + a + "'\n" + kUsage);
    } else if (command.empty()) {
      command = a;
    } else if (in_path.empty()) {
      in_path = a;
    } else {
      return fail("more than one input given ('" + in_path + "' and '" + a + "')");
    }
  }
  if (command != "compile" && command != "decompile" && command != "check")
    return fail((command.empty() ? std::string("no command given") :
                                   "unknown command '" + command + "'") + "\n" + kUsage);
  if (in_path.empty()) return fail("no input file given\n" + std::string(kUsage));
  if (out_path.empty() && command != "check") return fail("no output given (-o FILE)\n" + std::string(kUsage));

  std::string error;
  if (command != "check" && !fx::check_output_path(out_path, &error)) return fail(error);
  std::vector<uint8_t> input;
  const bool compiling = command == "compile" || command == "check";
  if (!fx::read_file(in_path, &input, &error,
                     compiling ? fx::song::kMaxTextBytes : fx::kMaxInputBytes))
    return fail(error);

  std::vector<uint8_t> output;
  if (compiling) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    fx::song::SourceMap map;
    options.source_map = &map;
    if (!fx::song::compile(text, in_path, &output, &error, options)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const auto warnings = fx::song::find_warnings(output, map);
    for (const auto& w : warnings) {
      std::string line = fx::song::format_warning(in_path, w);
      if (werror) line.replace(line.find(": warning: "), 11, ": error: ");
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (werror && !warnings.empty()) return 1;
    if (command == "check") return 0;
  } else {
    // Any stream decompiles, which is how a broken one gets mended; say what
    // the player would refuse in it.
    fx::ValidationError invalid;
    if (input.size() >= fx::kStreamSize && !fx::validate_stream(input, &invalid))
      return fail(in_path + ": too large: " + invalid.message);
    if (!fx::validate_stream(input, &invalid))
      std::fprintf(stderr, "fx-song: %s: warning: the player refuses this stream: %s\n",
                   in_path.c_str(), invalid.message.c_str());
    const std::string text = fx::song::decompile(input);
    // The text must compile back to the input; refuse to write anything else.
    std::vector<uint8_t> back;
    fx::song::CompileOptions raw;
    raw.validate = false;
    if (!fx::song::compile(text, out_path, &back, &error, raw) || back != input)
      return fail("internal error: the decompiled text does not compile back to " + in_path +
                  (error.empty() ? "" : " (" + error + ")"));
    output.assign(text.begin(), text.end());
  }
  if (!fx::write_output(out_path, output, &error)) return fail(error);
  return 0;
}
