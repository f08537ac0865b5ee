#pragma once

#include <string>
#include <string_view>

#include "shell/command_thread.h"
#include "shell/dispatcher.h"
#include "shell/services.h"

// Routing a door's call to a shell service or the command thread. Safe for concurrent access (but see route_call_and_wait).

namespace brevora::shell {

// True for a shell service's name ("plugin:<name>|<call>"); every other name
// is a command's.
bool is_service_call(std::string_view name);

// Sends a door's call where its name belongs: a shell service runs on a new
// thread (it may wait for the main loop, as a dialog does, and never waits
// behind commands); any other name is posted to the command thread. `done`
// runs once with the answer, on the thread that made it; when the thread
// cannot be started, the call is rejected with the system's text. `services`
// must outlive the call.
void route_call(CommandThread& commands, const ShellServices& services, std::string name, Payload payload,
                CommandThread::Done done);

// route_call, waiting for the answer. Not on the command thread, whose
// answers it would wait for, nor on the main thread, which a service may wait
// for.
Answer route_call_and_wait(CommandThread& commands, const ShellServices& services, std::string name,
                           Payload payload);

}  // namespace brevora::shell
