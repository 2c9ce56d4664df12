#pragma once

// The in-game PC settings page writes its choices back to the game settings
// file. Main thread only.

#include <filesystem>

namespace kestrin {

// Remembers the game settings file the page rewrites. Without a call the
// file is never written.
void set_pc_settings_ini_path(const std::filesystem::path& path);
// The remembered path, empty when none was set.
const std::filesystem::path& pc_settings_ini_path();

}  // namespace kestrin
