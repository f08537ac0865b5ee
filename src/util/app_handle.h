#pragma once

#include <string_view>

#include "util/json.h"

// The handle through which a command emits events to the views; any thread may call emit().

namespace brevora {

// What a command handler receives to emit named events to the views, now or
// later.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers `payload` under `event` to every listener, in emission order,
  // never waiting on a slow one.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace brevora
