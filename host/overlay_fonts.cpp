#include "host/overlay_fonts.h"

#include <cstdio>

namespace tervalo {

bool load_overlay_fonts(const std::filesystem::path&) {
  std::fputs("[display-sdl] game fonts unavailable; overlays use the built-in lettering\n", stderr);
  return false;
}

}  // namespace tervalo
