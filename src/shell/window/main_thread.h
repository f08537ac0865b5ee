#pragma once

#include <functional>

#include "util/json.h"

namespace brevora::shell::window {

// Runs `f` on the main loop's thread (at once when called there); from any
// thread.
void on_main(std::function<void()> f);

// Starts `begin` on the main thread and waits for the value it hands to its
// reply function (which may come later, from a signal). Call it off the main
// thread.
Json on_main_wait(std::function<void(std::function<void(Json)>)> begin);

// Runs `act` on the main thread, waits for it and answers null. Call it off
// the main thread.
Json on_main_null(std::function<void()> act);

}  // namespace brevora::shell::window
