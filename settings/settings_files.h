#pragma once

// The readers of the two runtime settings files.
//
// Both are INI-style text read line by line; lines are numbered from 1,
// blank and comment lines included, and each warning carries its physical
// line number ("line 7: Display.Width must be between 320 and 16384"). A
// reader never fails and never throws for the file's contents: an unreadable
// file gives the defaults, and any line it cannot use (no "=", a key outside a
// section, an unknown section or key, a refused value, binary garbage) adds a
// warning and changes nothing. Neither reader touches the process-wide
// instance. Any thread.

#include <filesystem>
#include <istream>

#include "settings/host_settings.h"

namespace tervalo {

// The runtime settings file: sections [Controls], [Display], [Rendering],
// [Audio], [Timing], [Diagnostics] (alias [Logging]) and [Widescreen]; the
// game settings file's own sections [Graphics], [Controller], [Mouse] and
// [Keyboard] are accepted and ignored. Returns the defaults with
// settings_path set, file_found set when the file opened, and every accepted
// key applied in order (the last accepted value of a key wins). A UTF-8
// byte-order mark at the start of the file is skipped.
HostSettings parse_settings_ini(const std::filesystem::path& path);
// The same over an already open stream (file_found and settings_path are the
// caller's business).
void parse_settings_stream(std::istream& in, HostSettings& settings);

// The cloud settings file: only lines of the section [VolumetricClouds]
// (also written [Volumetric Clouds]) are used, everything else is skipped
// without a warning; its warnings begin with "Nimbrel.ini: " and follow those
// already in `settings`. A file that does not open changes nothing.
void load_cloud_shader_ini(HostSettings& settings, const std::filesystem::path& path);
void load_cloud_shader_stream(std::istream& in, HostSettings& settings);

}  // namespace tervalo
