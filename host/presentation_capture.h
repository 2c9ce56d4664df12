#pragma once

// Screenshots of the composed window: the renderer's back buffer read back
// and written as a binary PPM. Main thread only.

#include <filesystem>
#include <string>

struct SDL_Renderer;

namespace tervalo {

// Writes the renderer's current back buffer to `path` as "P6\n<w> <h>\n255\n"
// followed by R, G, B per pixel, rows from the top, and logs
// "[display-sdl] captured \"<path>\" (<w>x<h>)". Throws tervalo::Error
// "capture output size: <SDL error>", "Invalid presentation capture size"
// (a side outside 1..16384) or "presentation capture: <SDL error>" when the
// picture cannot be read. A file that cannot be written (its directory
// cannot be created, or the write fails) is not fatal: it logs
// "[display-sdl] Could not save presentation capture: <path>: <reason>",
// leaves any earlier file at the path as it was, and returns false. The file
// is written under a temporary name in the same directory and renamed into
// place. Returns true when the file was written.
bool save_presentation_capture(SDL_Renderer* renderer, const std::filesystem::path& path);

// A path in the quoted form of the log lines: in double quotes, with each
// double quote and backslash inside preceded by a backslash.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace tervalo
