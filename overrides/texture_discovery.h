#pragma once

// The discovery dump: with KESTRIN_DUMP_TEXTURES naming a directory D, every
// texture the lookup sees is written once as D/<tex-v1>.tga (uncompressed
// 32-bit, top row first, B G R A) and described by one JSON line appended
// to D/textures.jsonl:
//   {"id":"<V>","file":"<V>.tga","width":W,"height":H,"address":A,
//    "format":F,"buffer_width":B,"mip_level":L,"clut_address":C,
//    "swizzled":false}
// (one line, numbers unsigned decimal; the six keys from "address" on only
// when the lookup has the guest description). Images are never rewritten;
// files of earlier runs stay, and their lines are appended again.
//
// Thread rule: as the lookup (texture_overrides.h).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "overrides/guest_texture_info.h"
#include "overrides/texture_override_state.h"

namespace kestrin::overrides {

// The record line of (V, width, height, info) without its line break.
std::string texture_discovery_line(const std::string& v, uint32_t width, uint32_t height,
                                   const GuestTextureInfo* info);

// Writes D/V.tga and appends the line unless `state.dumped_lines` already
// holds that exact line; then remembers it (the set is emptied first when it
// holds 16,384 lines). `pixels` are width x height x 4 RGBA bytes. Throws
// std::filesystem::filesystem_error from the image's write, or
// std::runtime_error "Cannot write texture discovery manifest" when the
// line cannot be appended (a textures.jsonl that is not a regular file
// counts so); a line not recorded is tried again at the next call.
void record_texture_discovery(TextureOverrideState& state, const std::string& v, uint32_t width,
                              uint32_t height, std::span<const uint8_t> pixels, const GuestTextureInfo* info);

// Writes the TGA to `path` unless something exists there, creating its
// parent directories. The image is written as path + ".tmp" and renamed, so
// a reader never sees half an image; a failed write removes the temporary
// file and throws std::runtime_error "Cannot write texture discovery
// image". File-system failures throw std::filesystem::filesystem_error
// ("create_directories", "exists", "rename").
void write_discovery_tga(const std::filesystem::path& path, uint32_t width, uint32_t height,
                         std::span<const uint8_t> pixels);

}  // namespace kestrin::overrides
