#pragma once

#include <functional>

#include "util/json.h"

// Running work on the main thread. on_main is safe from any thread; the waiting forms must be called off the main thread.

namespace brevora::shell::window {

// Runs `f` on the main thread (at once when called there).
void on_main(std::function<void()> f);

// Starts `begin` on the main thread and waits for the value it hands to its
// reply function (which may come later, from a signal).
Json on_main_wait(std::function<void(std::function<void(Json)>)> begin);

// Runs `act` on the main thread, waits for it and answers null.
Json on_main_null(std::function<void()> act);

}  // namespace brevora::shell::window
