#include "shell/body_room.h"

#include <utility>

namespace brevora::shell {

BodyRoom::Claim::Claim(Claim&& other) noexcept
    : need_(other.need_),
      reserved_(std::exchange(other.reserved_, false)),
      holds_(std::exchange(other.holds_, 0)) {}

BodyRoom::Claim& BodyRoom::Claim::operator=(Claim&& other) noexcept {
  need_ = other.need_;
  reserved_ = std::exchange(other.reserved_, false);
  holds_ = std::exchange(other.holds_, 0);
  return *this;
}

bool BodyRoom::reserve(Claim& claim) {
  if (claim.reserved_) return true;
  if (claim.need_ > kSmallBody) {
    // Only this thread adds room, so what others hold can only shrink
    // between the check and the addition.
    std::size_t held = held_;
    if (held > limit_ || claim.need_ > limit_ - held) return false;
    held_ += claim.need_;
    claim.holds_ = claim.need_;
  }
  claim.reserved_ = true;
  return true;
}

bool BodyRoom::release(Claim& claim) {
  claim.reserved_ = false;
  if (claim.holds_ == 0) return false;
  held_ -= std::exchange(claim.holds_, 0);
  return true;
}

}  // namespace brevora::shell
