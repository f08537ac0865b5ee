/*
 * Chooses a thread for each call by whether its name starts with "plugin:". Service calls get a
 * detached thread of their own, and commands go to the command thread. The waiting variant turns
 * the done callback into a future.
 */
#include "shell/call_route.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace brevora::shell {

bool is_service_call(std::string_view name) { return name.starts_with("plugin:"); }

void route_call(CommandThread& commands, const ShellServices& services, std::string name, Payload payload,
                CommandThread::Done done) {
  if (!is_service_call(name)) {
    commands.post(std::move(name), std::move(payload), std::move(done));
    return;
  }
  // services.call answers a service's exception as its rejection.
  try {
    // done is copied into the thread rather than moved, so it is still whole for the catch when
    // the thread cannot start.
    std::thread([&services, name = std::move(name), payload = std::move(payload), done] {
      done(services.call(name, payload));
    }).detach();
  } catch (const std::system_error& e) {
    done(rejected(e.what()));
  }
}

Answer route_call_and_wait(CommandThread& commands, const ShellServices& services, std::string name,
                           Payload payload) {
  // The promise is shared so that it lives as long as the callback, wherever that callback runs.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  route_call(commands, services, std::move(name), std::move(payload),
             [promise](Answer a) { promise->set_value(std::move(a)); });
  return answer.get();
}

}  // namespace brevora::shell
