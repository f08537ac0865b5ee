#pragma once

#include <string>
#include <string_view>

#include "shell/command_thread.h"
#include "shell/dispatcher.h"
#include "shell/services.h"

namespace brevora::shell {

// True for a shell service's name ("plugin:<name>|<call>"); every other name
// is a command's.
bool is_service_call(std::string_view name);

// Hands one call of a door to where its name belongs: a shell service runs
// on a thread of its own (it may wait for the main loop, as a dialog does,
// and never waits in the commands' queue); every other name is posted to the
// command thread. `done` runs once with the answer, on the thread that made
// it; a service thread that cannot start rejects the call with the system's
// text. Safe from any thread; `services` must outlive the call.
void route_call(CommandThread& commands, const ShellServices& services, std::string name, Payload payload,
                CommandThread::Done done);

// route_call, waiting for the answer. Call it neither on the command thread
// nor on the main loop's thread: a command's answer comes from the one, and a
// service may wait for the other.
Answer route_call_and_wait(CommandThread& commands, const ShellServices& services, std::string name,
                           Payload payload);

}  // namespace brevora::shell
