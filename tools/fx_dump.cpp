// fx-dump: prints the record tree of a project stream.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "stream/engine.h"
#include "stream/validate.h"

namespace {

const char* kUsage =
    "usage: fx-dump SONG\n"
    "\n"
    "Prints every record of SONG (a binary project stream) in stream order:\n"
    "offset, opcode, kind, level and its fields, indented by level.\n"
    "Run-time state and spare bytes are left out.\n";

void print_fields(const uint8_t* r, uint8_t opcode) {
  for (const fx::FieldInfo& f : fx::fields_of(opcode)) {
    if (f.state || f.spare) continue;
    const uint8_t* p = r + f.offset;
    switch (f.type) {
      case fx::FieldType::u8: std::printf(" %s=%u", f.name, unsigned(p[0])); break;
      case fx::FieldType::s8: std::printf(" %s=%d", f.name, int(int8_t(p[0]))); break;
      case fx::FieldType::u16: std::printf(" %s=%u", f.name, unsigned(fx::load<uint16_t>(p))); break;
      case fx::FieldType::s16: std::printf(" %s=%d", f.name, int(fx::load<int16_t>(p))); break;
      case fx::FieldType::s32: std::printf(" %s=%" PRId32, f.name, fx::load<int32_t>(p)); break;
      case fx::FieldType::f32: std::printf(" %s=%g", f.name, double(fx::load<float>(p))); break;
      case fx::FieldType::f64: std::printf(" %s=%g", f.name, fx::load<double>(p)); break;
      case fx::FieldType::text: {
        std::string s;
        for (uint32_t i = 0; i < f.size && p[i]; ++i)
          s += (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
        std::printf(" %s=\"%s\"", f.name, s.c_str());
        break;
      }
      case fx::FieldType::bytes: break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "fx-dump: expected one song file\n%s", kUsage);
    return 1;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!fx::read_file(argv[1], &bytes, &error)) {
    std::fprintf(stderr, "fx-dump: %s\n", error.c_str());
    return 1;
  }
  auto e = fx::make_engine();
  if (!fx::load_stream(*e, bytes, &error)) {
    std::fprintf(stderr, "fx-dump: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  size_t pos = 0;
  long records = 0;
  for (;;) {
    const uint8_t op = fx::opcode_at(*e, pos);
    if (op == fx::kTerminator) {
      std::printf("%10zu  terminator (%ld records)\n", pos, records);
      break;
    }
    const fx::RegistryEntry& r = e->registry[op];
    if (!r.handler) {
      std::fprintf(stderr, "fx-dump: %s: offset %zu: opcode %u has no handler; stopping here\n",
                   argv[1], pos, unsigned(op));
      break;
    }
    const fx::KindInfo* k = fx::find_kind(op);
    std::printf("%10zu  %*s%-10s op=%-2u lvl=%d", pos, 2 * r.level, "", k->name, unsigned(op),
                int(r.level));
    if (pos + r.length > bytes.size())
      std::printf(" [cut off: record runs %zu bytes past the end of the file]",
                  pos + r.length - bytes.size());
    print_fields(e->stream.data + pos, op);
    std::printf("\n");
    ++records;
    pos += r.length;
  }
  // The verdict of the checks every tool applies before it plays a song.
  fx::ValidationError invalid;
  if (!fx::validate_stream(bytes, &invalid)) {
    std::fprintf(stderr, "fx-dump: %s: refused: %s\n", argv[1], invalid.message.c_str());
    return 1;
  }
  std::printf("valid: the player can walk this stream\n");
  if (!fx::finish_standard_output(&error)) {
    std::fprintf(stderr, "fx-dump: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
