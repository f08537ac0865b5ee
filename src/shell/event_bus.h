#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/app_handle.h"
#include "util/json.h"

// Events to the views; safe from any thread, but a listener must not emit, subscribe or unsubscribe.

namespace brevora::shell {

struct Event {
  std::string name;
  std::string payload;  // compact JSON
};

// Fans events out to every listener. Listeners are called on the emitting
// thread, one emission at a time, so each sees the events in one order; a
// listener must not block (queue the event and return). Every member is safe
// from any thread, but not from inside a listener: an emission holds the bus
// while its listeners run, and an emit from another thread waits for it.
class EventBus : public AppHandle {
 public:
  using Listener = std::function<void(const Event&)>;

  // Returns an id for unsubscribe.
  int subscribe(Listener listener);
  // Once it returns, the listener is not running and is never called again,
  // so what it refers to may go.
  void unsubscribe(int id);

  void emit(std::string_view event, const Json& payload) override;

 private:
  std::mutex mutex_;
  int next_id_ = 1;
  std::vector<std::pair<int, Listener>> listeners_;
};

// A listener's own queue: the bus appends, one consumer takes in order.
// Every member is safe from any thread.
class EventQueue {
 public:
  void push(Event event);
  // Waits up to `timeout_ms` for the next event; false on timeout or close.
  bool pop(Event* out, int timeout_ms);
  // Wakes the consumer; pop answers false from now on.
  void close();
  bool is_closed();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  bool closed_ = false;
};

}  // namespace brevora::shell
