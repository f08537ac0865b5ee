#pragma once

#include <functional>
#include <string_view>

// Diagnostic logging through an installable sink; any thread may call these.

namespace brevora::log {

enum class Level { kInfo, kWarn, kError };

// Receives every line that passes the level filter, on the writing thread,
// one line at a time; it must not log or set a sink.
using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the sink; an empty Sink removes it. Without one (the default), log
// lines go nowhere.
void set_sink(Sink sink);

// Sends one line, under a target named after the module ("changes::archive").
void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view message) { write(Level::kInfo, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::kWarn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::kError, target, message); }

}  // namespace brevora::log
