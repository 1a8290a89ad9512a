#include "kinds/common/prologue.h"

namespace fx {
FX_ISA_BEGIN

DeviceTick open_device(Engine& e, const Opening& o) {
  const size_t self = e.cursor;
  if (o.idle_without_pattern && (e.current_pattern == kNoPattern || e.current_pattern >= kStreamSize))
    return {};
  if (o.bypass != Opening::kNoBypass && e.stream.data[self + o.bypass] != 0) return {};
  if (o.live_test == LiveTest::before_children && !live_test(e)) return {};
  clear_slot_flags(e);
  run_children(e);
  if (o.live_test == LiveTest::after_children && !live_test(e)) return {};
  // The oscillator always writes the first tick's worth of the track's
  // buffer; for track 31 that is the start of the song buffer.
  int16_t* frames = o.frames == Frames::track_buffer ? e.tick_buffers[e.current_track] : current_frames(e);
  return {e.stream.data + self, frames, current_part(e)};
}

FX_ISA_END
}  // namespace fx
