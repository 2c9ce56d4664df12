#pragma once

// The texture override lookup. The draw path decodes a guest texture level
// and offers it here; the answer is a replacement texture or nothing. Files
// are found under T through the level's tex-v1 identity and the names and
// manifest tables (texture_tables.h), decoded (image_decoder.h), given
// their normal map ("_n") and their alpha policy (a ".json" beside the
// image: {"alpha": "original"} or {"alpha": "replacement"}), and the
// answer, "nothing" included, is cached by identity in the state with
// least-recently-used eviction in batches (from 16,384 entries or 2 GiB of
// pixels down to 12,288 entries and 1.5 GiB).
//
// While keyboard and mouse are the active input (override_links()), a
// texture whose names.tsv name is "pspbuttons" or begins with "button_" is
// answered with its button prompt (button_prompts.h) painted over its
// ordinary answer, or over the game's own pixels; each identity is painted
// once, marked `prompt` and logged "[overrides] keyboard prompts for "
// + name. When nothing is painted the ordinary answer stands.
//
// A failure never reaches the game: the lookup writes "[overrides] " + the
// message + "; original texture retained" and answers nothing. A candidate
// that does not decode is logged and the next one is tried.
//
// Thread rule: as the state (texture_override_state.h): one thread at a
// time, the one that runs display lists.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "overrides/guest_texture_info.h"
#include "overrides/texture.h"
#include "overrides/texture_override_state.h"

namespace kestrin::overrides {

// How the lookup reaches the files below T. Abstract so tests can count
// what a lookup touches.
class TextureFiles {
 public:
  virtual ~TextureFiles() = default;
  // The status of `path` (below `textures`), every element below `textures`
  // spelled as on disk; *found receives that spelling. A missing file gives
  // file_type::not_found with *ec clear; any other failure sets *ec.
  virtual std::filesystem::file_status status(const std::filesystem::path& textures,
                                              const std::filesystem::path& path,
                                              std::filesystem::path* found,
                                              std::error_code* ec) = 0;
};

// The host's files, matched with match_host_case.
TextureFiles& host_texture_files();

// The replacement for a decoded level of `width` x `height` RGBA8 `pixels`
// (width x height x 4 bytes) with its guest description `info` (may be
// null), or empty when the game's texture is to be used. Never throws.
std::shared_ptr<const Texture> find_texture_override(TextureOverrideState& state, TextureFiles& files,
                                                     uint32_t width, uint32_t height,
                                                     std::span<const uint8_t> pixels,
                                                     const GuestTextureInfo* info);

// The same on the process-wide state and the host's files.
std::shared_ptr<const Texture> find_texture_override(uint32_t width, uint32_t height,
                                                     std::span<const uint8_t> pixels,
                                                     const GuestTextureInfo* info);

}  // namespace kestrin::overrides
