#include "overrides/texture_identity.h"

#include <new>
#include <stdexcept>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace kestrin::overrides {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void put_u32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::string texture_identity_v1(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  if (width < 1 || width > 4096 || height < 1 || height > 4096 ||
      pixels.size() != uint64_t{width} * height * 4) {
    throw std::invalid_argument("Invalid texture identity dimensions");
  }
  AVSHA* sha = av_sha_alloc();
  if (sha == nullptr) throw std::bad_alloc();
  av_sha_init(sha, 256);
  uint8_t header[8];
  put_u32(header, width);
  put_u32(header + 4, height);
  av_sha_update(sha, header, sizeof header);
  av_sha_update(sha, pixels.data(), pixels.size());
  uint8_t digest[32];
  av_sha_final(sha, digest);
  av_free(sha);
  std::string id = "tex-v1-";
  for (uint8_t byte : digest) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0xF];
  }
  return id;
}

}  // namespace kestrin::overrides
