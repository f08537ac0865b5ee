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

// The thread that runs every command. post() is safe from any thread; waiting for an answer on the command thread deadlocks.

namespace brevora::shell {

// The one thread that runs every command, one at a time, in the order the
// calls were posted. Doors post and wait; nothing else blocks on a command.
class CommandThread {
 public:
  using Done = std::function<void(Answer)>;

  // Starts the thread. `table` and `app` must outlive it.
  CommandThread(const CommandTable& table, AppHandle& app);
  // Finishes the running command, rejects every call still queued with
  // "Application is shutting down" and joins. Call it off the command thread,
  // with no post() running at the same time or later.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues a call. `done` runs once, on the command thread, with the answer:
  // the command's, the not-found rejection or the shutdown rejection.
  void post(std::string name, Payload payload, Done done);

 private:
  struct Call {
    std::string name;
    Payload payload;
    Done done;
  };
  void loop();

  // Owned by the creator; they outlive the thread.
  const CommandTable& table_;
  AppHandle& app_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Call> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace brevora::shell
