#pragma once

// The application's name, version and identifier.

namespace brevora::shell {

// The application's identity, fixed at build time.
inline constexpr const char* kAppName = "Brevora";
inline constexpr const char* kAppVersion = "1.1.2";
inline constexpr const char* kAppIdentifier = "com.brevora.app";

}  // namespace brevora::shell
