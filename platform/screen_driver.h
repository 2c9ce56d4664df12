#pragma once

// How SDL names a video driver without a screen (SDL_VIDEODRIVER, or the
// driver SDL started).

#include <cstddef>
#include <string_view>

namespace kestrin::platform {

// SDL's video drivers that draw into memory only ("dummy", "offscreen"), in
// any case.
inline bool is_screenless_driver(std::string_view driver) {
  const auto equals_ignoring_case = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  return equals_ignoring_case(driver, "dummy") || equals_ignoring_case(driver, "offscreen");
}

}  // namespace kestrin::platform
