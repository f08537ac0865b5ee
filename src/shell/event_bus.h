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

// The event bus that carries events to the views. Safe for concurrent access, but not from inside a listener.

namespace brevora::shell {

struct Event {
  std::string name;
  std::string payload;  // compact JSON
};

// Sends each event to every listener. Listeners run on the emitting thread,
// one emission at a time, so all see the events in the same order; a
// listener must not block (it queues the event and returns). An emission
// holds the bus's lock while its listeners run: an emit from another thread
// waits, and an emit, subscribe or unsubscribe from inside a listener
// deadlocks.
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

// A queue for one listener: the listener pushes, one consumer pops in order.
// Safe for concurrent access.
class EventQueue {
 public:
  void push(Event event);
  // Waits up to `timeout_ms` for the next event; false on timeout or close.
  bool pop(Event* out, int timeout_ms);
  // Wakes the consumer; from now on pop answers false and push drops its event.
  void close();
  bool is_closed();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  bool closed_ = false;
};

}  // namespace brevora::shell
