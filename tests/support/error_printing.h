#pragma once

// How the tests print an Error: as its text, the way GoogleTest prints a
// std::string, and a C string compared with one as a string too. Without it
// a failed comparison shows an Error as a list of characters (it is a
// container) and the literal beside it as an address. Every C++ file of a
// test target gets this header first (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "util/result.h"

namespace brevora {

inline void PrintTo(const Error& error, std::ostream* os) {
  *os << ::testing::PrintToString(static_cast<const std::string&>(error));
}

}  // namespace brevora

namespace testing::internal {

template <>
class FormatForComparison<char*, brevora::Error> {
 public:
  static std::string Format(const char* value) { return ::testing::PrintToString(value); }
};

template <>
class FormatForComparison<const char*, brevora::Error> {
 public:
  static std::string Format(const char* value) { return ::testing::PrintToString(value); }
};

}  // namespace testing::internal
