#pragma once

// The game's own fonts for the overlays that the host draws over the picture
// (dialogs, keyboard, settings page). Main thread only.

#include <filesystem>

namespace tervalo {

// Loads the overlay fonts from the game's font container (disc root/
// "PSP_GAME/USRDIR/GRAPHICS/FONTS.XRM") with load_game_fonts. Returns true
// when they loaded; otherwise prints
// "[display-sdl] game fonts unavailable; overlays use the built-in lettering"
// and returns false. Never throws: missing fonts never fail the start.
bool load_overlay_fonts(const std::filesystem::path& container);

}  // namespace tervalo
