#pragma once

#include <string_view>

#include "util/json.h"

// The handle through which a command emits events to the views.

namespace brevora {

// What a command handler receives as "the application handle": the means to
// emit a named event to the views later, from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers `payload` under `event` to every listener, in emission order.
  // Never blocks on a slow listener.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace brevora
