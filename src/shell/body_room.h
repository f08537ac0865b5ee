#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The room that call bodies hold under FrontLimits::max_buffered.

namespace brevora::shell {

// The room that the bodies of calls hold together, read or waiting for their
// call, under one limit. A body's room is held all at once before the body
// is read, so that a body once begun never waits for room that other
// half-read bodies hold.
//
// Threads: reserve() is called by one thread only, the front's; release()
// and held() may be called from any thread.
class BodyRoom {
 public:
  // A body this small is read without holding room: a small call never
  // waits behind large uploads, and such bodies together stay below
  // max_connections times this.
  static constexpr std::size_t kSmallBody = 64 * 1024;

  // What one body asks of the room, and what it holds of it. Moving a claim
  // moves what it holds; the source then holds nothing. A claim is released
  // before it is replaced or destroyed, or its room stays held.
  class Claim {
   public:
    Claim() = default;
    explicit Claim(uint64_t need) : need_(need) {}
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;

    uint64_t need() const { return need_; }
    // True once reserve() has succeeded, until release().
    bool reserved() const { return reserved_; }
    // The room it holds: its need once reserved, 0 for a small body.
    std::size_t holds() const { return holds_; }

   private:
    friend class BodyRoom;
    uint64_t need_ = 0;
    bool reserved_ = false;
    std::size_t holds_ = 0;
  };

  explicit BodyRoom(std::size_t limit) : limit_(limit) {}
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;

  // Holds the room for all of the claim's body at once; true when it is
  // held, or needs none (a small body), or was held already. False, holding
  // nothing, when it does not fit beside what the others hold yet.
  bool reserve(Claim& claim);

  // Gives back what the claim holds, which is then no longer reserved;
  // true when it held any room (bodies waiting for room may go on).
  bool release(Claim& claim);

  // The room all claims hold together.
  std::size_t held() const { return held_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace brevora::shell
