#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

// The type that every fallible function returns and the error it carries: plain values, usable on any thread.

namespace brevora {

// What went wrong: the exact text a user is shown (it is a std::string, so it
// joins, compares and prints as one), with what a caller may branch on beside
// it; callers branch on the queries below, never on the text. Copies and
// Err(x.error()) keep everything; a new text made from it carries only text.
class Error : public std::string {
 public:
  // What, besides an operating-system error, some caller tells apart.
  enum class Kind {
    kOther,
    kOverBudget,  // a statement stopped because it ran past its time budget
  };

  Error() = default;
  // An error with this text and nothing to branch on.
  Error(std::string text) : std::string(std::move(text)) {}
  Error(const char* text) : std::string(text) {}
  // An operating-system error: its text and the errno it was made from.
  Error(std::string text, int os_error) : std::string(std::move(text)), os_error_(os_error) {}
  Error(std::string text, Kind kind) : std::string(std::move(text)), kind_(kind) {}

  // The errno of an operating-system error; 0 for any other error.
  int os_error() const { return os_error_; }

  // Nothing at the path, or on the way to it (ENOENT).
  bool is_not_found() const { return os_error_ == ENOENT; }
  // Something is at the path already (EEXIST).
  bool already_exists() const { return os_error_ == EEXIST; }
  // The system cannot rename across file systems (EXDEV).
  bool is_cross_device() const { return os_error_ == EXDEV; }
  // A statement stopped by its time budget.
  bool is_over_budget() const { return kind_ == Kind::kOverBudget; }

 private:
  int os_error_ = 0;
  Kind kind_ = Kind::kOther;
};

// A value or an Error. No exceptions cross module boundaries; library
// exceptions are caught where they are thrown.
template <class T>
using Result = std::expected<T, Error>;

// The failure of a Result: an Error, or a text that becomes one with nothing
// to branch on.
inline std::unexpected<Error> Err(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace brevora
