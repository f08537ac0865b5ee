#pragma once

// The window's default icon, made at build time.

namespace brevora::shell {

// The window's default icon, 32 x 32 RGBA, made at build time from
// packaging/icons/window-icon.rgba.
inline constexpr int kWindowIconSize = 32;
extern const unsigned char kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace brevora::shell
