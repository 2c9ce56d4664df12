#pragma once

// Texture identities: a texture named by its decoded content, so replacement
// files and diagnostics can refer to it wherever the game keeps it.
// "tex-v1-" + 64 lower-case hexadecimal digits of the SHA-256 digest of the
// width and height (unsigned 32-bit little-endian) followed by the RGBA
// pixels. Any thread.

#include <cstdint>
#include <span>
#include <string>

namespace kestrin::overrides {

// Throws std::invalid_argument "Invalid texture identity dimensions" unless
// 1 <= width, height <= 4096 and `pixels` holds exactly width x height x 4
// bytes; std::bad_alloc when no hashing context can be had.
std::string texture_identity_v1(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

}  // namespace kestrin::overrides
