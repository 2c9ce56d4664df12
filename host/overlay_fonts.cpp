/*
 * Turns a failed game font load into one stderr line and a false result for the caller.
 */
#include "host/overlay_fonts.h"

#include <cstdio>

#include "host/game_fonts.h"

namespace tervalo {

bool load_overlay_fonts(const std::filesystem::path& container) {
  if (load_game_fonts(container)) return true;
  std::fputs("[display-sdl] game fonts unavailable; overlays use the built-in lettering\n", stderr);
  return false;
}

}  // namespace tervalo
