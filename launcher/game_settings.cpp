/*
 * Turns the player's INI file into environment variables that other parts of the program read.
 * load_config picks the file to read and the file to write, parse_game_settings flattens the text
 * into a map of lower-case keys, and export_settings looks up a fixed list of keys in that map.
 * Exports go through set_env_default, so a value already in the environment beats the file, and
 * the file beats the default given at the call. Values are not validated here: text passes on as
 * typed, apart from trimming and, for some keys, lower-casing.
 */
#include "launcher/game_settings.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "host/title/pc_settings.h"
#include "platform/platform.h"
#include "runtime/environment.h"
#include "runtime/host_case.h"
#include "settings/ini_values.h"

namespace kestrin {
namespace {

using tervalo::set_env_default;

constexpr const char* kSettingsFileName = "KestrinVigil.ini";

// The pad names of the keyboard bindings, in export order; the key is
// "keyboard." + the name in lower case, the variable "KESTRIN_KEY_" + the name
// as written here.
constexpr const char* kPadNames[] = {"A",  "B",  "X",  "Y",  "Back", "Start", "LS",    "RS",   "LB",
                                     "RB", "Up", "Down", "Left", "Right", "LT", "RT", "Pause"};

const char* switch_value(bool on) { return on ? "1" : "0"; }

// Whether `path` is a directory. A failure other than "not found" writes
// "[settings] mods folder <path>: <message>; mods not used" and sets *failed.
bool mods_folder_is_directory(const std::filesystem::path& path, bool* failed) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // status() may report an absent path through ec as well, so the type is tested too; without
  // that, a player with no mods folder would see an error line at each start.
  if (ec && status.type() != std::filesystem::file_type::not_found) {
    const std::string line = "[settings] mods folder " + path.string() + ": " + ec.message() + "; mods not used\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    *failed = true;
    return false;
  }
  return std::filesystem::is_directory(status);
}

// exe_dir/"mods" when it holds a "files" folder, or a "textures" folder and
// replacement textures are on; nothing otherwise, or when a folder cannot be
// queried. The names are matched in any case ("Mods/Textures" made on
// Windows), and the root is exported as spelled on disk.
std::optional<std::filesystem::path> override_root(const std::filesystem::path& exe_dir,
                                                   const SettingsMap& settings) {
  const std::filesystem::path mods = tervalo::match_host_case(exe_dir, "mods");
  bool failed = false;
  if (!mods_folder_is_directory(mods, &failed)) return std::nullopt;
  if (mods_folder_is_directory(tervalo::match_host_case(mods, "files"), &failed)) return mods;
  // The message just written says mods are not used, so the search must stop here; going on could
  // still return the root because of its textures folder.
  if (failed) return std::nullopt;
  if (config_get_bool(settings, "graphics.replacementtextures", true) &&
      mods_folder_is_directory(tervalo::match_host_case(mods, "textures"), &failed)) {
    return mods;
  }
  return std::nullopt;
}

void export_settings(const std::filesystem::path& exe_dir, const SettingsMap& settings) {
  const auto text = [&](const char* key, const char* fallback) {
    return config_get(settings, key, fallback);
  };
  const auto flag = [&](const char* key, bool fallback) {
    return switch_value(config_get_bool(settings, key, fallback));
  };
  // to_lower returns a reference to the local string, but the lambda's deduced return type is
  // std::string, so the caller gets a copy. Returning by reference here would dangle.
  const auto lower = [&](const char* key, const char* fallback) {
    std::string value = config_get(settings, key, fallback);
    return to_lower(value);
  };

  set_env_default("TERVALO_WINDOW", "1");
  set_env_default("TERVALO_AUDIO", "1");
  set_env_default("TERVALO_FRAME_LIMIT", "1");
  set_env_default("TERVALO_RASTER_THREADS", "1");
  set_env_default("TERVALO_GE_BACKEND", lower("rendering.backend", "vulkan"));
  set_env_default("TERVALO_DX12_GE_READBACK", "0");
  set_env_default("TERVALO_DX12_GE_STRICT", "1");
  set_env_default("TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER", "1");
  set_env_default("TERVALO_GE_GPU_HW_TRANSFORM", "1");
  set_env_default("TERVALO_GE_GPU_HW_CULL", "0");
  set_env_default("KESTRIN_HD_CAPTURE", "0");
  set_env_default("KESTRIN_HD_PRESENT", "0");
  set_env_default("KESTRIN_HD_START_VBLANK", "0");
  set_env_default("KESTRIN_FXAA", "0");
  set_env_default("KESTRIN_HD_SURFACE_TEXTURES", "0");
  // The file's WindowSize, else 1280x720, unless the player chose a scale of
  // the PSP picture with TERVALO_WINDOW_SCALE: an exported size would win
  // over it in the window.
  const std::string window_size = config_get(settings, "graphics.windowsize", "");
  if (!window_size.empty() || !tervalo::env_exists("TERVALO_WINDOW_SCALE")) {
    set_env_default("KESTRIN_OUTPUT_RESOLUTION", window_size.empty() ? "1280x720" : window_size);
  }
  set_env_default("KESTRIN_FULLSCREEN", flag("graphics.fullscreen", false));
  set_env_default("KESTRIN_FRAME_RATE_CAP", text("graphics.frameratecap", "60"));
  const bool per_pixel_lighting = config_get_bool(settings, "graphics.perpixellighting", false);
  set_env_default("KESTRIN_PER_PIXEL_LIGHTING", switch_value(per_pixel_lighting));
  // Shadows need per-pixel lighting; without it the shadows key is not read.
  set_env_default("KESTRIN_SHADOWS",
                  switch_value(per_pixel_lighting &&
                               config_get_bool(settings, "graphics.shadows", false)));
  set_env_default("KESTRIN_BLOOM", flag("graphics.bloom", false));
  set_env_default("KESTRIN_FOG_CURVE",
                  config_get_bool(settings, "graphics.smoothfog", false) ? "smooth" : "linear");
  if (const auto root = override_root(exe_dir, settings)) {
    set_env_default("KESTRIN_OVERRIDE_ROOT", root->string());
  }
  set_env_default("KESTRIN_CONTROLS", lower("controller.scheme", "modern"));
  set_env_default("KESTRIN_LOOK_X", text("controller.looksensitivityx", "0.5"));
  set_env_default("KESTRIN_LOOK_Y", text("controller.looksensitivityy", "0.5"));
  set_env_default("KESTRIN_LOOK_CURVE", text("controller.lookcurve", "1.0"));
  set_env_default("KESTRIN_LEFT_DEADZONE", text("controller.leftdeadzone", "0.2394"));
  set_env_default("KESTRIN_RIGHT_DEADZONE", text("controller.rightdeadzone", "0.2652"));
  set_env_default("KESTRIN_TRIGGER_THRESHOLD", text("controller.triggerthreshold", "0.1176"));
  set_env_default("KESTRIN_INVERT_Y", flag("controller.inverty", false));
  set_env_default("KESTRIN_VIEW_CENTERING", flag("controller.viewcentering", false));
  set_env_default("KESTRIN_SPRINT_TOGGLE", flag("controller.sprinttoggle", true));
  set_env_default("KESTRIN_MOUSE_SENSITIVITY", text("mouse.sensitivity", "1.0"));
  set_env_default("KESTRIN_MOUSE_INVERT_Y", flag("mouse.inverty", false));
  set_env_default("KESTRIN_MOUSE_SMOOTHING", text("mouse.smoothing", "0.1"));
  for (const char* pad : kPadNames) {
    // Parsed keys are lower case, so the lookup must be too: pad "LB" is looked up as
    // "keyboard.lb" and exported as KESTRIN_KEY_LB. to_lower edits in place and therefore needs a
    // named string.
    std::string key = std::string("keyboard.") + pad;
    const std::string binding = config_get(settings, to_lower(key), "");
    if (!binding.empty()) set_env_default(std::string("KESTRIN_KEY_") + pad, binding);
  }
  set_env_default("SDL_XINPUT_ENABLED", "1");
  set_env_default("SDL_JOYSTICK_RAWINPUT", "1");
  set_env_default("SDL_JOYSTICK_RAWINPUT_CORRELATE_XINPUT", "1");
  set_env_default("SDL_JOYSTICK_HIDAPI_XBOX", "1");
  set_env_default("SDL_JOYSTICK_HIDAPI_XBOX_360", "1");
  set_env_default("SDL_JOYSTICK_HIDAPI_XBOX_ONE", "1");
}

}  // namespace

std::string trim_whitespace(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string& to_lower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Each line loses its comment and outer blanks before it is classified, so "[Graphics] ; video"
// still counts as a section. Under it, "WindowSize = 1920x1080" is stored as "graphics.windowsize"
// with the value "1920x1080".
SettingsMap parse_game_settings(std::istream& in) {
  SettingsMap settings;
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
    // Has to precede the tests below: with the mark still in front, a first line "[Graphics]"
    // would not begin with "[" and its keys would land under the wrong section.
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (const size_t comment = line.find_first_of(";#"); comment != std::string::npos) {
      line.erase(comment);
    }
    line = trim_whitespace(line);
    if (line.empty()) continue;
    // A line such as "[Graphics" without its closing bracket fails this test and, having no "=",
    // is skipped, so the keys after it still go to the previous section.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = trim_whitespace(line.substr(1, line.size() - 2));
      to_lower(section);
      continue;
    }
    // Splits at the first "=", so a value may itself contain one: "a=b=c" gives key "a" and value
    // "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim_whitespace(line.substr(0, equals));
    // A later line with an empty value also replaces an earlier one, and config_get then returns
    // the fallback.
    settings[section + "." + to_lower(key)] = trim_whitespace(line.substr(equals + 1));
  }
  return settings;
}

std::string config_get(const SettingsMap& settings, const std::string& key,
                       const std::string& fallback) {
  const auto found = settings.find(key);
  if (found == settings.end() || found->second.empty()) return fallback;
  return found->second;
}

// The fallback travels as text through config_get, so it applies to an absent or empty value only:
// "enabled" reads as false even where the fallback is true.
bool config_get_bool(const SettingsMap& settings, const std::string& key, bool fallback) {
  std::string value = config_get(settings, key, fallback ? "true" : "false");
  to_lower(value);
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

GameSettingsFile choose_game_settings_file(const std::filesystem::path& exe_dir,
                                           bool folder_writable,
                                           const std::filesystem::path& user_file) {
  const std::filesystem::path beside = exe_dir / kSettingsFileName;
  // An empty user_file means there is no per-user place, so the file beside the program serves for
  // both reading and writing even when its folder cannot be written.
  if (folder_writable || user_file.empty()) return {beside, beside, false};
  std::error_code ec;
  // A query that fails returns false and counts as having no file; the error code is there to keep
  // exists() from throwing.
  const bool user_exists = std::filesystem::exists(user_file, ec);
  // The two files are not merged: once the per-user file exists, this branch is no longer taken
  // and the one beside the program is ignored.
  if (!user_exists && std::filesystem::exists(beside, ec)) return {beside, user_file, true};
  return {user_file, user_file, true};
}

void load_config(const std::filesystem::path& exe_dir) {
  const std::filesystem::path user_folder = platform::user_data_directory("KestrinVigil");
  // An empty folder must stay an empty path: joined with the file name it would become the
  // relative path "KestrinVigil.ini" and be taken for a real per-user file.
  const GameSettingsFile file = choose_game_settings_file(
      exe_dir, platform::directory_writable(exe_dir),
      user_folder.empty() ? std::filesystem::path() : user_folder / kSettingsFileName);
  if (file.per_user) {
    std::error_code ec;
    std::filesystem::create_directories(user_folder, ec);
    const std::string line = "[pc-settings] settings file " + file.read.string() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Stays empty when the file does not open, and export_settings then falls back to its defaults.
  SettingsMap settings;
  if (std::ifstream in; tervalo::open_settings_file(file.read, in)) {
    settings = parse_game_settings(in);
    set_env_default("TERVALO_CONFIG", file.read.string());
  }
  set_pc_settings_ini_path(file.write);
  export_settings(exe_dir, settings);
}

}  // namespace kestrin
