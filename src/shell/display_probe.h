#pragma once

// Whether a desktop session's display can be reached, judged without loading GTK. Safe for concurrent access.

namespace brevora::shell {

// True when a Wayland compositor or an X server of the environment accepts a
// connection: WAYLAND_DISPLAY, absolute or under
// XDG_RUNTIME_DIR, or a local DISPLAY (":N", "unix:N") through its socket,
// abstract or in /tmp/.X11-unix. A DISPLAY on another host (as ssh's
// forwarding sets it) is taken on trust. Reads the environment only.
bool display_reachable();

}  // namespace brevora::shell
