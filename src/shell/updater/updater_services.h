#pragma once

#include <functional>

#include "shell/services.h"
#include "shell/updater/updater.h"
#include "util/app_handle.h"

// The shell services through which the views drive the updater and the restart. Added before the doors start; then safe for concurrent access.

namespace brevora::updater {

// Adds "plugin:updater|check", "plugin:updater|download_and_install" (progress
// through `events`), "plugin:updater|close" and "plugin:process|restart",
// which runs `restart` (the shell's restart; it returns only with the reason
// it failed, answered as "Failed to restart: <reason>"). `events` must
// outlive `services`.
void add_updater_services(shell::ShellServices& services, AppHandle& events, UpdaterConfig config,
                          std::function<Result<void>()> restart);

}  // namespace brevora::updater
