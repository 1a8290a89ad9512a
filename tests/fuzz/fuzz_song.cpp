// Arbitrary bytes through the song tools, two ways:
// - as .song text through the compiler: it either refuses with a message or
//   gives a stream that the validator accepts and that plays;
// - as a project stream through the decompiler: the text must compile back,
//   unchecked, to exactly the same bytes.
#include <string_view>
#include <vector>

#include "fuzz_play.h"
#include "song/song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> stream;
  std::string error;
  if (song::compile(text, "fuzz.song", &stream, &error)) {
    ValidationError err;
    if (!validate_stream(stream, &err))
      fuzz::finding("the compiler wrote a stream the validator refuses", err.message);
    fuzz::play(stream);
  } else if (error.empty()) {
    fuzz::finding("the compiler refused without a message", "");
  }

  const std::span<const uint8_t> bytes(data, size);
  const std::string back_text = song::decompile(bytes);
  std::vector<uint8_t> back;
  song::CompileOptions unchecked;
  unchecked.validate = false;
  error.clear();
  if (!song::compile(back_text, "decompiled.song", &back, &error, unchecked))
    fuzz::finding("a decompiled stream does not compile", error);
  if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0))
    fuzz::finding("a decompiled stream compiles to other bytes",
                  std::to_string(size) + " bytes in, " + std::to_string(back.size()) + " out");
  return 0;
}
