#pragma once

// Texture identities: a texture named by its content, so replacement files,
// the names table and diagnostics can refer to it wherever the game keeps
// it. Each is a prefix and the 64 lower-case hexadecimal digits of a SHA-256
// digest (libavutil) over a header of unsigned 32-bit little-endian words
// and the image:
//   "tex-v1-"  width, height, then every RGBA byte of the decoded image;
//   "tex-rgb-" width, height, then R, G and B of each pixel (alpha skipped);
//   "tex-idx-" width, height, format, swizzled (1 or 0), then the raw guest
//              bytes of a CLUT4 or CLUT8 level, so every palette variant of
//              one indexed image shares it.
// The pixels are width x height x 4 bytes, R, G, B, A, rows top first.
// Each throws std::bad_alloc when no hashing context can be had. Any thread.

#include <cstdint>
#include <span>
#include <string>

#include "overrides/guest_texture_info.h"

namespace kestrin::overrides {

// Throws std::invalid_argument "Invalid texture identity dimensions" unless
// 1 <= width, height <= 4096 and `pixels` holds exactly width x height x 4
// bytes.
std::string texture_identity_v1(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// REQUIRES: texture_identity_v1 accepted the same arguments (nothing is
// checked here).
std::string texture_identity_rgb(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// Hashes info.raw_texels. REQUIRES: the raw bytes are present (non-null, a
// count above 0); nothing is checked here.
std::string texture_identity_indexed(uint32_t width, uint32_t height, const GuestTextureInfo& info);

}  // namespace kestrin::overrides
