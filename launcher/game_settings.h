#pragma once

// The game settings file "KestrinVigil.ini" beside the executable (or, when
// the program's folder cannot be written, in the per-user data folder), the
// file that a player edits, and its export to environment variables.
//
// The file is a simple INI: "[section]" lines and "key = value" lines, with
// everything from the first ";" or "#" on a line being a comment (so values
// cannot contain either). Keys are stored as section + "." + key, both
// lower-cased ("graphics.windowsize"); values keep their case; a later line
// with the same key wins. No line is ever an error here: the runtime settings
// reader reads the same file again and reports what it cannot use.
//
// Installed layout only, main thread, at start before anything reads the
// environment.

#include <filesystem>
#include <istream>
#include <map>
#include <string>

namespace kestrin {

using SettingsMap = std::map<std::string, std::string>;

// The settings of one file. A UTF-8 byte-order mark is removed from the start
// of every line; lines without "=" are skipped; a key before any section line
// is stored under "." + key, which no lookup asks for.
SettingsMap parse_game_settings(std::istream& in);

// The value stored under `key`, or `fallback` when the key is absent or its
// value empty.
std::string config_get(const SettingsMap& settings, const std::string& key,
                       const std::string& fallback);
// True exactly when config_get (with "true" or "false" as fallback) is, in
// any case, "1", "true", "yes" or "on"; any other present value is false.
bool config_get_bool(const SettingsMap& settings, const std::string& key, bool fallback);

// The text without leading and trailing space, tab, carriage return and line
// feed.
std::string trim_whitespace(const std::string& text);
// Lower-cases A to Z in place and returns the text.
std::string& to_lower(std::string& text);

// Where the game settings file is read from and where the in-game settings
// page writes it. Beside the program while its folder can be written.
// Otherwise the page writes the per-user file `user_file`
// (user_data_directory("KestrinVigil")/"KestrinVigil.ini"), and that file
// is also the one read once it exists; until then the file beside the
// program is read.
struct GameSettingsFile {
  std::filesystem::path read;
  std::filesystem::path write;
  bool per_user = false;  // the program's folder cannot be written
};
GameSettingsFile choose_game_settings_file(const std::filesystem::path& exe_dir,
                                           bool folder_writable,
                                           const std::filesystem::path& user_file);

// Chooses the settings file (probing the program's folder); in the per-user
// case creates the per-user folder and logs "[pc-settings] settings file "
// and the file read. Reads that file when it opens (then TERVALO_CONFIG is
// set to its path), hands the file to write to the settings page, and
// exports the installed layout's settings and defaults as environment
// variables. A variable that is already set, with any value, is never
// changed. A missing or unreadable file is not an error. The mods folder and
// its "files" and "textures" folders are found in any case; one that cannot
// be queried for a reason other than its absence writes
// "[settings] mods folder <path>: <message>; mods not used" to standard
// error and leaves KESTRIN_OVERRIDE_ROOT unset.
void load_config(const std::filesystem::path& exe_dir);

}  // namespace kestrin
