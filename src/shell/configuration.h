#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// The build-time configuration the doors start from. Safe for concurrent access.

namespace brevora::shell {

// The one window the application declares.
struct WindowSettings {
  std::string label;  // "main"
  std::string title;
  int width = 0;  // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string url;  // the views' root address in the window
};

// The window's default icon: raw RGBA rows, 4 bytes a pixel, no padding.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::string_view rgba;
};

// Everything fixed at build time that the doors need, built once at start.
struct AppConfiguration {
  std::string name;
  std::string version;
  std::string identifier;
  WindowSettings window;
  WindowIcon icon;  // 32 x 32
  // Development builds only: the views come from the development server at
  // window.url, and the bridge answers on this loopback port for it to
  // forward /ipc and /events to. 0 in release builds.
  int dev_backend_port = 0;
  // The shell services the views may call; any other name is refused.
  std::vector<std::string> allow_list;
};

// Builds the record. Fails when a fixed value does not parse (a faulty
// build).
[[nodiscard]] Result<AppConfiguration> build_configuration();

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Its
// failure comes back as "creating the generated application configuration
// failed: <error>"; fails with "unable to create thread with 8MiB stack:
// <error>" when the thread cannot be started.
[[nodiscard]] Result<AppConfiguration> produce_configuration(
    Result<AppConfiguration> (*build)() = build_configuration);

}  // namespace brevora::shell
