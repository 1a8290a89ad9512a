// What the walk and the shell need from a display: a depth clear before each
// walk, target binding at its end, a present after it, and a place for the
// level-meter block.
#pragma once

namespace fx {

struct MeterBlock;

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  // 0 on success, 1 on failure (after reporting it).
  virtual int create_display() = 0;
  virtual void clear_depth() = 0;
  virtual void bind_frame_targets() = 0;
  virtual void present_frame() = 0;
  // Creates the meter buffer on first use; false while it cannot be created.
  virtual bool meter_buffer_ready() = 0;
  // Uploads the whole meter block and binds it for the shaders.
  virtual void upload_meter(const MeterBlock& block) = 0;
};

// Draws nothing; keeps counts so tests can see the calls.
class NullDisplay final : public DisplayBackend {
 public:
  int create_display() override { return 0; }
  void clear_depth() override { ++clears; }
  void bind_frame_targets() override { ++binds; }
  void present_frame() override { ++presents; }
  bool meter_buffer_ready() override { return true; }
  void upload_meter(const MeterBlock&) override { ++uploads; }

  int clears = 0, binds = 0, presents = 0, uploads = 0;
};

}  // namespace fx
