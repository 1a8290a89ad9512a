// The player fails loudly at start-up where nothing could be seen: no
// window system, one that is not reachable (SDL's offscreen fallback), or a
// video driver that does not exist.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/video_check.h"

namespace {

// Runs the player with the given environment settings and returns its exit
// status and stderr; a run that would play gets killed after 20 s.
int run_player(const std::string& env, std::string* err, const std::string& args = "") {
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy " + env +
                          " timeout 20 " FX_BINARY_DIR "/fx " + args + " 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  err->clear();
  while (std::fgets(buf, sizeof buf, p)) *err += buf;
  const int rc = pclose(p);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(PlayerStart, NoVisibleWindowIsAFailure) {
  if (!std::filesystem::exists(FX_BINARY_DIR "/fx")) GTEST_SKIP() << "the player is not built";
  struct Case {
    const char* env;
    const char* message;
  } cases[] = {
      {"", "fx: no window system: no display could be reached (DISPLAY or WAYLAND_DISPLAY "
           "unset, or no server behind it), so SDL fell back to its 'offscreen' video "
           "driver, where nothing can be seen\n"},
      {"DISPLAY=:1987", "so SDL fell back to its 'offscreen' video driver"},
      {"SDL_VIDEODRIVER=bogus", "fx: no window system (bogus not available)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    std::string err;
    EXPECT_EQ(run_player(c.env, &err), 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The song-file player the same.
  std::string err;
  EXPECT_EQ(run_player("", &err, FX_SOURCE_DIR "/songs/example.song"), 1) << err;
  EXPECT_NE(err.find("fx: cannot open a window: no window system: no display could be reached"),
            std::string::npos)
      << err;
}

// Asked for by name, a driver that shows nothing is what the user wants.
TEST(PlayerStart, AnInvisibleDriverAskedForIsTaken) {
  EXPECT_EQ(fx::invisible_video_message("offscreen", "offscreen"), "");
  EXPECT_EQ(fx::invisible_video_message("x11", nullptr), "");
  EXPECT_NE(fx::invisible_video_message("dummy", "x11,dummy"), "");
  EXPECT_NE(fx::invisible_video_message("offscreen", nullptr), "");
}

}  // namespace
