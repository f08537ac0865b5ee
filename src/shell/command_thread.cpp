/*
 * Runs posted commands one at a time on one worker thread: post() appends to the queue under the
 * mutex and wakes the worker, which pops from the front, dispatches outside the lock and passes
 * the answer to the call's done callback.
 */
#include "shell/command_thread.h"

namespace brevora::shell {

// thread_ is declared last, so every other member is constructed before loop() starts using them.
CommandThread::CommandThread(const CommandTable& table, AppHandle& app)
    : table_(table), app_(app), thread_([this] { loop(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void CommandThread::post(std::string name, Payload payload, Done done) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(name), std::move(payload), std::move(done)});
  }
  ready_.notify_one();
}

void CommandThread::loop() {
  while (true) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
      if (stopping_) {
        // Callers still waiting get a rejection rather than hanging.
        for (Call& c : calls_) c.done(rejected("Application is shutting down"));
        calls_.clear();
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    std::optional<Answer> answer = dispatch_command(table_, call.name, std::move(call.payload), app_);
    call.done(answer ? std::move(*answer) : not_found(call.name));
  }
}

}  // namespace brevora::shell
