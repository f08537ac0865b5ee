#pragma once

#include <expected>
#include <string>

// The type that every fallible function returns.

namespace brevora {

// A value or a human-readable error text. No exceptions cross module
// boundaries; library exceptions are caught where they are thrown.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> Err(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace brevora
