#pragma once

// Replacement images: DDS, TGA or PNG files, chosen by extension, decoded
// with FFmpeg (libavcodec for the image, libswscale for the conversion to
// RGBA8) into a Texture. One packet, one frame, one decoding thread;
// checksum and bitstream errors fail the decode instead of being concealed.
//
// Failures leave the texture as it was and set one of these messages:
//   "Expected .dds, .tga or .png"            other or no extension
//   "Cannot open override texture"           missing, not a regular file, unopenable
//   "Texture file exceeds size limit or is empty"  0 bytes or above 134,217,728
//   "Required image decoder unavailable in FFmpeg"
//   "Image decoder allocation failed"        context, packet or frame
//   "Cannot initialize image decoder"
//   "Image packet allocation failed"
//   "Texture read failed"
//   "Invalid texture data"                   the decoder rejects the packet
//   "Texture decoding failed"                the decoder gives no frame
//   "Texture dimensions must be between 1 and 4096"
//   "Unsupported decoded image format"       no conversion to RGBA
//   "Image conversion failed"
// and any other error's own message (out of memory). Nothing is logged or
// cached here. Any thread: every call owns its FFmpeg objects.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "overrides/texture.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

namespace kestrin::overrides {

enum class ImageKind { kNone, kDds, kTga, kPng };

// The kind the extension of the path's last element names (ASCII case
// ignored); kNone for any other or none.
ImageKind image_kind_of(const std::filesystem::path& path);

// Decodes the file at `path` by its extension. On success replaces every
// field of *texture (width, height, pixels; the flags cleared, no normal
// map), empties *error and returns true; otherwise sets *error and returns
// false. Never throws.
bool decode_override_image(const std::filesystem::path& path, Texture* texture, std::string* error);

// The same for bytes already in memory, decoded as `kind`.
bool decode_override_image_bytes(std::span<const uint8_t> bytes, ImageKind kind, Texture* texture,
                                 std::string* error);

// The FFmpeg objects of one decode; each may be null.
struct ImageDecoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
};

// Releases the scaler, the frame, the packet and the context, in that
// order, and nulls them.
void free_image_decoder(ImageDecoder& decoder);

}  // namespace kestrin::overrides
