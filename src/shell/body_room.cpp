/*
 * A claim carries one body's share of the room, and reserve adds that share to the shared atomic
 * count. The claim takes its share back off when it is destroyed or assigned over, and a move
 * hands the share on, so the count stays the sum of live reservations.
 */
#include "shell/body_room.h"

#include <utility>

namespace brevora::shell {

BodyRoom::Claim::~Claim() { give_back(); }

BodyRoom::Claim::Claim(Claim&& other) noexcept
    : room_(std::exchange(other.room_, nullptr)),
      need_(other.need_),
      reserved_(std::exchange(other.reserved_, false)),
      holds_(std::exchange(other.holds_, 0)) {}

BodyRoom::Claim& BodyRoom::Claim::operator=(Claim&& other) noexcept {
  if (this == &other) return *this;
  give_back();
  room_ = std::exchange(other.room_, nullptr);
  need_ = other.need_;
  reserved_ = std::exchange(other.reserved_, false);
  holds_ = std::exchange(other.holds_, 0);
  return *this;
}

void BodyRoom::Claim::give_back() {
  reserved_ = false;
  if (room_) room_->held_ -= std::exchange(holds_, 0);
  room_ = nullptr;
}

bool BodyRoom::reserve(Claim& claim) {
  if (claim.reserved_) return true;
  if (claim.need_ > kSmallBody) {
    // Only this thread adds room, so what others hold can only shrink
    // between the check and the addition.
    std::size_t held = held_;
    // held > limit_ is tested first so that limit_ - held cannot wrap. With a 10 MiB limit and 9
    // MiB held, a 2 MiB need is refused.
    if (held > limit_ || claim.need_ > limit_ - held) return false;
    held_ += claim.need_;
    claim.holds_ = claim.need_;
    claim.room_ = this;
  }
  claim.reserved_ = true;
  return true;
}

}  // namespace brevora::shell
