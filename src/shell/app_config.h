#pragma once

// The application's name, version and identifier, fixed at build time. Safe for concurrent access.

namespace brevora::shell {

inline constexpr const char* kAppName = "Brevora";
inline constexpr const char* kAppVersion = "1.1.2";
inline constexpr const char* kAppIdentifier = "com.brevora.app";

}  // namespace brevora::shell
