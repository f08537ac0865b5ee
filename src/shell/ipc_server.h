#pragma once

#include <functional>
#include <string>

#include "util/app_handle.h"
#include "util/result.h"

// The socket through which a second launch hands its folder to the running instance. Safe for concurrent access, except start().

namespace brevora::shell::ipc_server {

// Where the running instance listens; the terminal command writes here.
inline constexpr const char* kSocketPath = "/tmp/brevora-ipc.sock";

// kSocketPath, or BREVORA_IPC_SOCKET when that is set (test runs keep their
// instances apart with it).
std::string socket_path();

// What a received folder does besides the "open-project" event: show the
// window "main", then focus it (nothing without a window). It runs, like
// the emit, on the thread of the connection that sent the folder, so
// possibly on several threads at once.
using ShowMain = std::function<void()>;

// Binds the socket (mode 0600, close-on-exec) and starts the detached accept
// thread. A stale file or dangling link at the path is removed first; a
// socket on which another Brevora still listens is left alone, so the bind
// fails. A failure prints one line on standard error and leaves the
// application without a server. `app` and `show_main` must outlive the
// process's threads. Must not run at the same time as another start() or a
// stop(); the program calls it on the main thread.
void start(AppHandle& app, ShowMain show_main);

// Stops the accept thread, waiting for it at most 200 ms, and removes the
// socket file when it is still the one this process bound. Connections
// already accepted are not waited for.
void stop();

// True when a socket owned by this user lies at `path` and accepts a
// connection: an instance is running there.
bool instance_running(const std::string& path);

// Writes `folder` as one line to the instance listening at `path`. Fails
// with the OS error text, or "<path> is not a socket of this user".
[[nodiscard]] Result<void> hand_over(const std::string& path, const std::string& folder);

}  // namespace brevora::shell::ipc_server
