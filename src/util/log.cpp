/*
 * Keeps one process-wide sink behind a mutex; write calls the sink while holding it, so lines
 * never interleave and a sink must not log back.
 */
#include "util/log.h"

#include <mutex>

namespace brevora::log {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& installed_sink() {
  static Sink sink;
  return sink;
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  installed_sink() = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex());
  if (installed_sink()) installed_sink()(level, target, message);
}

}  // namespace brevora::log
