#include "util/archive_name.h"

#include <algorithm>

namespace brevora::archive_name {

namespace {

bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_dated_name_of(std::string_view name, std::string_view change_id) {
  if (name.size() != 11 + change_id.size() || !name.ends_with(change_id)) return false;
  return is_digits(name.substr(0, 4)) && name[4] == '-' && is_digits(name.substr(5, 2)) && name[7] == '-' &&
         is_digits(name.substr(8, 2)) && name[10] == '-';
}

std::string change_id_of(std::string_view archived_id) {
  std::size_t at = 0;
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

}  // namespace brevora::archive_name
