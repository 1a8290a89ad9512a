// The window system's side of the main loop on SDL: the event pump and the
// Escape test.
#pragma once

#include "app/main_loop.h"

namespace fx {

class SdlEvents final : public EventSource {
 public:
  bool escape_pressed() override;
  void pump(ShellState& s) override;

 private:
  bool escape_latched_ = false;  // a key-down since the last test
};

}  // namespace fx
