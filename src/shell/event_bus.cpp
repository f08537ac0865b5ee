/*
 * EventBus keeps its listeners by id under one mutex and calls each in emit. EventQueue buffers
 * events for one consumer, which waits on a condition variable; closing the queue wakes it.
 */
#include "shell/event_bus.h"

#include <chrono>

namespace brevora::shell {

int EventBus::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = next_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void EventBus::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void EventBus::emit(std::string_view event, const Json& payload) {
  // The payload is serialized once, before locking, so every listener gets the same text.
  Event e{std::string(event), json::compact(payload)};
  std::lock_guard lock(mutex_);
  for (const auto& [id, listener] : listeners_) listener(e);
}

void EventQueue::push(Event event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

bool EventQueue::pop(Event* out, int timeout_ms) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; the wait ends on close, on an event, or on
  // timeout.
  ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_ || !events_.empty(); });
  // Close wins over queued events, so those still waiting are never returned.
  if (closed_ || events_.empty()) return false;
  *out = std::move(events_.front());
  events_.pop_front();
  return true;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool EventQueue::is_closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace brevora::shell
