#pragma once

// The texture tables under T (the override root's "textures" folder) and
// the rules that turn one texture identity into the files that may replace
// it.
//
// names.tsv: one entry a line, "<identity>\t<name>\t<number>"; lines end at
// "\n" (one "\r" before it is dropped), empty lines and lines starting with
// "#" are skipped, and so is a line without two tabs. The number is read as
// strtoul reads base 10 (an overflow gives 4294967295). A later line for an
// identity replaces the earlier one.
//
// manifest.json: JSON (comments allowed); every key whose value is a string,
// at any depth, maps a texture name to a file name below T, in file order,
// the later winning, escapes decoded. A syntax error keeps the pairs read
// before it.
//
// Names and file names use "/" or "\" as separators; one that is absolute
// or has a ".." element is skipped with "[overrides] texture name outside
// the textures folder ignored: <text>". A table file above 64 MiB is
// ignored with one line. Each table prints its count once read.
//
// Thread rule: as the state they fill (texture_override_state.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "overrides/texture_override_state.h"

namespace kestrin::overrides {

// Reads T/names.tsv and T/manifest.json (each spelled as on disk) into
// `names` and `manifest`. A file that is missing, not a regular file or
// cannot be opened leaves its table empty without a line.
void load_texture_tables(TextureOverrideState& state);

// The text of names.tsv into `names`; then "[overrides] texture names: <n>
// IDs".
void parse_texture_names(std::string_view text,
                         std::unordered_map<std::string, TextureNameEntry>& names);

// The text of manifest.json into `manifest`; a syntax error writes
// "[overrides] texture manifest: " + the parser's message. Then
// "[overrides] texture manifest: <n> entries".
void parse_texture_manifest(std::string_view text,
                            std::unordered_map<std::string, std::string>& manifest);

// True when `name` (with "\" taken as "/") stays inside the folder it is
// joined to: not absolute and without a ".." element.
bool texture_name_inside(std::string_view name);

struct TextureCandidates {
  std::vector<std::filesystem::path> paths;  // base paths, in the order to try
  bool matched_by_secondary = false;  // the names entry was found by `idx` or `rgb`
};

// The candidate base paths for one texture: T/v1 first; then, for the names
// entry found by v1, else idx, else rgb (empty texts are not looked up),
// with name N and number K: for each key of N + "~" + K (only when K > 1)
// and N, the manifest's file for the key when it has one, then T/key.
TextureCandidates texture_override_candidates(const TextureOverrideState& state,
                                              const std::string& v1, const std::string& idx,
                                              const std::string& rgb);

// The files to try for one base path: without an extension, base + suffix
// + ".dds", ".tga" and ".png"; with one, the base itself when the suffix is
// empty, else the base without its extension + suffix + the three. The
// extension starts at the last dot of the last element, not at its first
// byte ("." and ".." have none).
std::vector<std::filesystem::path> probe_texture_file(const std::filesystem::path& base,
                                                      std::string_view suffix);

// The extension of the last element of `path` as probe_texture_file finds
// it (with its dot), or "" when it has none.
std::string texture_path_extension(const std::filesystem::path& path);

// The alpha policy a policy file's text states: true for "original", false
// for "replacement", nothing when the whole text does not match
// ^\s*\{\s*"alpha"\s*:\s*"(original|replacement)"\s*\}\s*$ (ECMAScript).
// REQUIRES: at most 1,024 bytes (the caller checks the file's size). Any
// thread.
std::optional<bool> parse_alpha_policy(std::string_view text);

}  // namespace kestrin::overrides
