#pragma once

// The window's default icon, made at build time. Read-only: safe for concurrent access.

namespace brevora::shell {

// 32 x 32 RGBA, made from packaging/icons/window-icon.rgba.
inline constexpr int kWindowIconSize = 32;
extern const unsigned char kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace brevora::shell
