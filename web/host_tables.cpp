// Writes the engine's tables that are computed in long double, as the x86
// build computes them (with a 64-bit significand), for the
// WebAssembly build, whose long double is IEEE quad: it compiles them in
// instead of computing them. Built and run on the build machine:
//   host_tables DIR  writes DIR/phase.inc, DIR/tanh_unit.inc, DIR/tanh_full.inc
#include <cstdio>
#include <string>

#include "kinds/shape/shape.h"
#include "arith/tanh_short.h"

namespace {

void values(std::FILE* f, const double* v, int n) {
  std::fputc('{', f);
  for (int i = 0; i < n; ++i) std::fprintf(f, "%s%a", i ? ", " : "", v[i]);
  std::fputc('}', f);
}

bool write(const std::string& path, void (*body)(std::FILE*)) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fputs("// Written by web/host_tables.cpp on the build machine; do not edit.\n", f);
  body(f);
  std::fputc('\n', f);
  return std::fclose(f) == 0;
}

void phase(std::FILE* f) {
  const auto& k = fx::shape_detail::kPhase;
  std::fputc('{', f);
  values(f, k.theta, 8);
  std::fputs(",\n", f);
  values(f, k.ds, 5);
  std::fputs(",\n", f);
  values(f, k.dc, 5);
  std::fputc('}', f);
}

void table(std::FILE* f, const fx::tanh_short_detail::Table& t) {
  std::fputs("{{", f);
  for (int i = 0; i < fx::tanh_short_detail::kEntries; ++i) {
    std::fputs(i ? ",\n{" : "{", f);
    values(f, t.e[i].c, fx::tanh_short_detail::kDegree + 1);
    std::fputc('}', f);
  }
  std::fputs("}}", f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_tables DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok =
      write(dir + "/phase.inc", phase) &&
      write(dir + "/tanh_unit.inc",
            [](std::FILE* f) { table(f, fx::tanh_short_detail::unit_table()); }) &&
      write(dir + "/tanh_full.inc",
            [](std::FILE* f) { table(f, fx::tanh_short_detail::full_scale_table()); });
  if (!ok) std::fprintf(stderr, "host_tables: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
