#pragma once

// Writes the in-game PC settings back to the game settings file, so that the
// next start picks them up. The rewrite merges: it replaces the values of
// known keys in place (keeping a trailing comment), adds missing keys and
// sections and keeps every other line as it is. The file is replaced
// through a temporary file beside it, synced and renamed, so it is never
// lost; a file that exists but cannot be read is not rewritten. Main thread
// only, from the vblank handler.

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace kestrin {

// One value to write: section, key (in the spelling written) and text.
struct IniSetting {
  std::string section;
  std::string key;
  std::string value;
};

// "true" or "false".
std::string format_ini_bool(bool value);
// At most four significant digits, as printf's "%.4g": 0.5, 1, 0.2395,
// 1.235e+04.
std::string format_ini_float(float value);

// The values of the settings page in file order (Graphics, Controller,
// Mouse): the slots as they are, the floats as applied, the frame-rate cap
// rounded to an integer (halves away from zero).
std::vector<IniSetting> pc_settings_ini_values(const tervalo::Runtime& runtime);

// Merges `values` into the file's lines (without line ends).
std::vector<std::string> merge_ini_lines(std::vector<std::string> lines,
                                         const std::vector<IniSetting>& values);

// Reads a file's lines, split at line feeds, a carriage return at a line's
// end removed. A missing file gives no lines; false with the reason in `*err`
// when the file exists but cannot be read to its end.
bool read_ini_lines(const std::filesystem::path& path, std::vector<std::string>* lines,
                    std::string* err);

// Replaces the file's contents with `lines`, each ended by a line feed,
// through a synced temporary file beside it. False with the reason in `*err`;
// the file is then unchanged.
bool write_ini_lines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                     std::string* err);

// Nothing without a settings path; otherwise merges the page's values into
// the file and logs "[pc-settings] saved <path>", or "[pc-settings] could not
// save <path>: <reason>" and leaves the file as it was.
void pc_settings_save_ini(const tervalo::Runtime& runtime);

}  // namespace kestrin
