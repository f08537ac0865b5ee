#include "search/statement_timer.h"

namespace brevora::search {

StatementTimer::~StatementTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StatementTimer::arm(sqlite3* db, Clock::time_point deadline, std::atomic<bool>* fired) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // The thread sleeping until an earlier deadline wakes by itself and
    // sleeps again until this one; only an idle thread is woken.
    wake = idle_ || deadline < deadline_;
    db_ = db;
    deadline_ = deadline;
    fired_ = fired;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  if (wake) changed_.notify_all();
}

void StatementTimer::disarm() {
  std::lock_guard lock(mutex_);
  db_ = nullptr;
  fired_ = nullptr;
}

void StatementTimer::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!db_) {
      idle_ = true;
      changed_.wait(lock);
      idle_ = false;
      continue;
    }
    if (Clock::now() < deadline_) {
      changed_.wait_until(lock, deadline_);
      continue;
    }
    // Under the lock: disarm() cannot return while the connection is touched.
    fired_->store(true);
    sqlite3_interrupt(db_);
    db_ = nullptr;
    fired_ = nullptr;
  }
}

}  // namespace brevora::search
