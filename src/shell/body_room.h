#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The room call bodies take under max_buffered; reserve() on the front's thread only, the rest on any.

namespace brevora::shell {

// Counts the room that call bodies take, while read and until their call is
// served, against one limit. A body reserves all its room before it is read,
// so a body once begun never waits for room that half-read bodies take.
class BodyRoom {
 public:
  // A body this small is read without reserving room: a small call never
  // waits behind large uploads, and such bodies together stay below
  // max_connections times this.
  static constexpr std::size_t kSmallBody = 64 * 1024;

  // One body's share of the room, given back when the claim is destroyed or
  // assigned over. A move carries the reservation and leaves the source with
  // none. A reserved claim must not outlive its room. One thread at a time.
  class Claim {
   public:
    Claim() = default;
    explicit Claim(uint64_t need) : need_(need) {}
    ~Claim();
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;

    uint64_t need() const { return need_; }
    // From a successful reserve() until the claim gives its room back.
    bool reserved() const { return reserved_; }
    // The room reserved for it: its need, or 0 (a small body, or not reserved).
    std::size_t holds() const { return holds_; }

   private:
    friend class BodyRoom;
    void give_back();

    BodyRoom* room_ = nullptr;  // while it holds room
    uint64_t need_ = 0;
    bool reserved_ = false;
    std::size_t holds_ = 0;
  };

  explicit BodyRoom(std::size_t limit) : limit_(limit) {}
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;

  // Reserves room for the claim's whole body; true also for a small body
  // (it takes none) and for a claim already reserved. False, with nothing
  // reserved, while it does not fit beside the others. Front's thread only.
  bool reserve(Claim& claim);

  // The room all claims take together; any thread.
  std::size_t held() const { return held_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace brevora::shell
