// A small song under test: build it with the writer, load it into a fresh
// engine with audio memory and a null display, then walk chosen ticks or run
// single records in place.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/display_backend.h"
#include "engine/engine.h"
#include "format/writer.h"

namespace fx::test {

struct Song {
  StreamWriter w;
  std::unique_ptr<Engine> e;
  NullDisplay display;

  Engine& load() {
    w.terminate();
    e = make_engine();
    std::string err;
    EXPECT_TRUE(load_stream(*e, w.bytes(), &err)) << err;
    audio_startup(*e);
    e->display = &display;
    return *e;
  }

  // One walk that synthesises tick t (the clock stands still while not
  // playing, so the tick number is the lookahead).
  void walk(int32_t t) {
    e->playing = 0;
    e->lookahead = t;
    EXPECT_TRUE(frame_walk(*e));
  }

  // Runs the handler of the record at offset in the engine's current state.
  void run(size_t offset) {
    e->cursor = offset;
    e->current_opcode = e->stream.data[offset];
    e->registry[e->current_opcode].handler(*e);
  }

  uint8_t* record(size_t offset) { return e->stream.data + offset; }
  Slot& slot(int s) { return e->slots[s]; }
};

}  // namespace fx::test
