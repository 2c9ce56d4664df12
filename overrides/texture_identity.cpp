/*
 * Names a texture by its content: a short header and then the image bytes are streamed through one
 * SHA-256 context, and the digest is written as hexadecimal behind a prefix. The three public
 * functions share that path and differ in the header words and in which bytes follow them. A
 * change to word order, byte order or prefix changes the names that files and tables are matched
 * by.
 */
#include "overrides/texture_identity.h"

#include <algorithm>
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
  // Shifting fixes the byte order whatever the host uses: 480 (0x1E0) becomes E0 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One libavutil SHA-256 context for the life of one identity.
class Sha256 {
 public:
  Sha256() : sha_(av_sha_alloc()) {
    if (sha_ == nullptr) throw std::bad_alloc();
    av_sha_init(sha_, 256);
  }
  ~Sha256() { av_free(sha_); }
  // A copy would free the same context twice.
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const uint8_t* bytes, uint64_t size) {
    // av_sha_update takes an unsigned int length.
    while (size > 0) {
      // The cap of 2^30 bytes keeps the cast from cutting off high bits. Splitting does not alter
      // the digest, and a size of 0 makes no call.
      const unsigned int piece = static_cast<unsigned int>(std::min<uint64_t>(size, 1u << 30));
      av_sha_update(sha_, bytes, piece);
      bytes += piece;
      size -= piece;
    }
  }

  // The prefix followed by the digest's hexadecimal digits.
  std::string identity(const char* prefix) {
    uint8_t digest[32];
    // This ends the hash, so an object yields one identity.
    av_sha_final(sha_, digest);
    std::string id = prefix;
    for (uint8_t byte : digest) {
      id += kHex[byte >> 4];
      id += kHex[byte & 0xF];
    }
    return id;
  }

 private:
  AVSHA* sha_;
};

void hash_header(Sha256& sha, std::initializer_list<uint32_t> words) {
  // Room for four words, the longest header used here; a fifth would write past the end.
  uint8_t header[16];
  size_t size = 0;
  for (uint32_t word : words) {
    put_u32(header + size, word);
    size += 4;
  }
  sha.update(header, size);
}

}  // namespace

std::string texture_identity_v1(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  // The largest accepted image, 4096 x 4096, needs exactly 67,108,864 bytes.
  if (width < 1 || width > 4096 || height < 1 || height > 4096 ||
      pixels.size() != uint64_t{width} * height * 4) {
    throw std::invalid_argument("Invalid texture identity dimensions");
  }
  Sha256 sha;
  hash_header(sha, {width, height});
  sha.update(pixels.data(), pixels.size());
  return sha.identity("tex-v1-");
}

std::string texture_identity_rgb(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  Sha256 sha;
  hash_header(sha, {width, height});
  // The RGB bytes go through a small buffer, a few thousand pixels at a time.
  constexpr size_t kChunkPixels = 4096;
  uint8_t rgb[kChunkPixels * 3];
  const size_t count = pixels.size() / 4;
  for (size_t first = 0; first < count; first += kChunkPixels) {
    // The last round takes what is left: 10,000 pixels go as 4096, 4096 and 1808.
    const size_t n = std::min(kChunkPixels, count - first);
    const uint8_t* in = pixels.data() + first * 4;
    for (size_t i = 0; i < n; ++i) {
      rgb[i * 3] = in[i * 4];
      rgb[i * 3 + 1] = in[i * 4 + 1];
      rgb[i * 3 + 2] = in[i * 4 + 2];
    }
    sha.update(rgb, n * 3);
  }
  return sha.identity("tex-rgb-");
}

std::string texture_identity_indexed(uint32_t width, uint32_t height, const GuestTextureInfo& info) {
  Sha256 sha;
  hash_header(sha, {width, height, static_cast<uint32_t>(info.format), info.swizzled ? 1u : 0u});
  sha.update(info.raw_texels, info.raw_texel_bytes);
  return sha.identity("tex-idx-");
}

}  // namespace kestrin::overrides
