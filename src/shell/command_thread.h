#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "util/app_handle.h"

// The command thread; post() is safe from any thread, but waiting for an answer on the command thread deadlocks.

namespace brevora::shell {

// The one thread that runs every command, one at a time, in the order the
// calls were posted. Doors post and wait; nothing else blocks on a command.
class CommandThread {
 public:
  using Done = std::function<void(Answer)>;

  // Starts the thread. `table` and `app` must outlive it.
  CommandThread(const CommandTable& table, AppHandle& app);
  // Finishes the running command, rejects every call still queued with
  // "Application is shutting down" and joins. Not on the command thread, and
  // no post() may run beside it or after it.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues a call; `done` runs on the command thread with its answer (the
  // not-found rejection for an unknown name), the rejection at shutdown too.
  void post(std::string name, Payload payload, Done done);

 private:
  struct Call {
    std::string name;
    Payload payload;
    Done done;
  };
  void loop();

  // The creator's; they outlive the thread.
  const CommandTable& table_;
  AppHandle& app_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Call> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace brevora::shell
