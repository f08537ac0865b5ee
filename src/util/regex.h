#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Regular expressions compiled with PCRE2; any thread may compile one, and several may match with one Regex at once.

namespace brevora::regex {

// A compiled PCRE2 pattern in UTF and UCP mode with MULTILINE: "^"/"$" match
// at line starts and ends, "\s" is Unicode white space, "." matches any
// character but the line feed; leftmost-first, greedy.
class Regex {
 public:
  [[nodiscard]] static Result<Regex> compile(std::string_view pattern);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  ~Regex();

  struct Match {
    std::size_t begin = 0;  // byte offsets of the whole match
    std::size_t end = 0;
    // Byte ranges of the groups; nullopt for a group that did not take part.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
  };

  // The first match at or after byte `start`, or nullopt.
  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;

  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;

  // `subject` with its first match replaced by `replacement` (taken
  // literally), or unchanged when nothing matches.
  std::string replace_first(std::string_view subject, std::string_view replacement) const;

 private:
  explicit Regex(void* code) : code_(code) {}
  void* code_ = nullptr;
};

}  // namespace brevora::regex
