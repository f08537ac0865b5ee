#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A thread that stops a connection's running statement from outside once its deadline passes; arm, disarm and the destructor come from the connection's one user at a time.

namespace brevora::search {

// The progress handler only runs between SQLite's virtual-machine steps, and
// FTS5 does long work in plain C loops between them. While armed, this timer
// calls sqlite3_interrupt on the connection as soon as the deadline passes, so
// the statement stops at SQLite's next check instead of the handler's next
// turn. Its thread starts on the first arm and ends with the object.
class StatementTimer {
 public:
  using Clock = std::chrono::steady_clock;

  StatementTimer() = default;
  StatementTimer(const StatementTimer&) = delete;
  StatementTimer& operator=(const StatementTimer&) = delete;
  // Joins the thread. Must not run while armed.
  ~StatementTimer();

  // From now until disarm(): once `deadline` passes, sets `fired` and
  // interrupts `db`, once. Both must outlive the armed span.
  void arm(sqlite3* db, Clock::time_point deadline, std::atomic<bool>* fired);
  // Ends the armed span; when it returns, the timer no longer touches the
  // connection. An interrupt that landed just before it stays in effect for
  // the connection's running statements, as SQLite keeps it.
  void disarm();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  sqlite3* db_ = nullptr;  // set while armed
  Clock::time_point deadline_{};
  std::atomic<bool>* fired_ = nullptr;
  bool idle_ = false;  // the thread waits without a deadline
  bool stopping_ = false;
  std::thread thread_;
};

// Arms a timer for the life of the object.
class ArmedTimer {
 public:
  ArmedTimer(StatementTimer& timer, sqlite3* db, StatementTimer::Clock::time_point deadline,
             std::atomic<bool>* fired)
      : timer_(timer) {
    timer_.arm(db, deadline, fired);
  }
  ~ArmedTimer() { timer_.disarm(); }
  ArmedTimer(const ArmedTimer&) = delete;
  ArmedTimer& operator=(const ArmedTimer&) = delete;

 private:
  StatementTimer& timer_;
};

}  // namespace brevora::search
