/*
 * Builds and reads the names an archive folder holds: dated archive names, and the hidden names of
 * interrupted deletions and moves. Each hidden name is a fixed prefix followed by an id. Each
 * reader gives back the id after its prefix, or nothing when the prefix is absent or nothing
 * follows it.
 */
#include "util/archive_name.h"

#include <algorithm>

namespace brevora::archive_name {

namespace {

bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view kMovingIn = "in-";
constexpr std::string_view kMovingOut = "out-";

// Both the prefix and the half must match and something must follow: ".brevora-moving-in-x" gives
// "x", while ".brevora-moving-in-" gives nothing.
std::optional<std::string> moving_id(std::string_view name, std::string_view half) {
  if (!name.starts_with(kMovingPrefix)) return std::nullopt;
  name.remove_prefix(kMovingPrefix.size());
  if (!name.starts_with(half) || name.size() == half.size()) return std::nullopt;
  return std::string(name.substr(half.size()));
}

}  // namespace

bool is_dated_name_of(std::string_view name, std::string_view change_id) {
  // 11 is the length of "YYYY-MM-DD-". For the change "add-auth" the name must have 19 characters,
  // end in "add-auth" and have digits and hyphens in that pattern before it.
  if (name.size() != 11 + change_id.size() || !name.ends_with(change_id)) return false;
  return is_digits(name.substr(0, 4)) && name[4] == '-' && is_digits(name.substr(5, 2)) && name[7] == '-' &&
         is_digits(name.substr(8, 2)) && name[10] == '-';
}

std::string change_id_of(std::string_view archived_id) {
  std::size_t at = 0;
  // Skips past three hyphens: "a-b-c-d-e" gives "d-e", while "a-b" runs out at the second search
  // and comes back whole.
  for (int hyphens = 0; hyphens < 3; ++hyphens) {
    std::size_t next = archived_id.find('-', at);
    if (next == std::string_view::npos) return std::string(archived_id);
    at = next + 1;
  }
  return std::string(archived_id.substr(at));
}

std::string deleting_name(std::string_view archived_id) {
  return std::string(kDeletingPrefix) + std::string(archived_id);
}

std::optional<std::string> deleting_id(std::string_view name) {
  if (!name.starts_with(kDeletingPrefix) || name.size() == kDeletingPrefix.size()) return std::nullopt;
  return std::string(name.substr(kDeletingPrefix.size()));
}

std::string moving_in_name(std::string_view archived_id) {
  return std::string(kMovingPrefix) + std::string(kMovingIn) + std::string(archived_id);
}

std::string moving_out_name(std::string_view archived_id) {
  return std::string(kMovingPrefix) + std::string(kMovingOut) + std::string(archived_id);
}

std::optional<std::string> moving_in_id(std::string_view name) { return moving_id(name, kMovingIn); }

std::optional<std::string> moving_out_id(std::string_view name) { return moving_id(name, kMovingOut); }

bool is_hidden(std::string_view name) {
  // Any name with the moving prefix counts, even one with neither half after it. A deleting name
  // needs an id after its prefix, so the bare ".brevora-deleting-" is not hidden.
  return deleting_id(name).has_value() || name.starts_with(kMovingPrefix);
}

}  // namespace brevora::archive_name
