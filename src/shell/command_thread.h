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

// The command thread; post() and call() are safe from any thread, but call() deadlocks on the command thread.

namespace brevora::shell {

// The one thread that runs every command, one at a time, in the order the
// calls were posted. Doors post and wait; nothing else blocks on a command.
class CommandThread {
 public:
  using Done = std::function<void(Answer)>;

  CommandThread(const CommandTable& table, AppHandle& app);
  // Finishes the running command, rejects every call still queued with
  // "Application is shutting down" and joins.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues a call; `done` runs on the command thread with its answer (the
  // not-found rejection for an unknown name).
  void post(std::string name, Payload payload, Done done);

 private:
  struct Call {
    std::string name;
    Payload payload;
    Done done;
  };
  void loop();

  const CommandTable& table_;
  AppHandle& app_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Call> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace brevora::shell
