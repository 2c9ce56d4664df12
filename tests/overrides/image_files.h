#pragma once

// Replacement image files written by hand for the tests, the fuzzers' seeds
// and the benchmark: PNG with stored (uncompressed) deflate blocks, TGA
// (uncompressed or run-length, top-down or bottom-up) and DDS with DXT1 or
// DXT5 blocks. Pixels are R, G, B, A bytes, rows top first.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace image_files {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline void put_le16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(Bytes& out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_be32(out, crc32(typed.data(), typed.size()));
}

// A zlib stream of stored deflate blocks.
inline Bytes zlib_stored(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, data.size() - at);
    out.push_back(at + n == data.size() ? 1 : 0);
    put_le16(out, static_cast<uint32_t>(n));
    put_le16(out, static_cast<uint32_t>(~n & 0xFFFF));
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

// A PNG of `width` x `height` with colour type `colour_type` (6 RGBA, 3
// palette, 0 grey), bit depth `depth`, rows of `row_bytes` bytes each
// (filter byte added here), and for palettes the PLTE (and tRNS) data.
inline Bytes png(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t depth, const Bytes& rows,
                 const Bytes& palette = {}, const Bytes& transparency = {}) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {depth, colour_type, 0, 0, 0});
  png_chunk(out, "IHDR", header);
  if (!palette.empty()) png_chunk(out, "PLTE", palette);
  if (!transparency.empty()) png_chunk(out, "tRNS", transparency);
  const size_t row_bytes = rows.size() / height;
  Bytes filtered;
  for (uint32_t y = 0; y < height; ++y) {
    filtered.push_back(0);
    filtered.insert(filtered.end(), rows.begin() + static_cast<long>(y * row_bytes),
                    rows.begin() + static_cast<long>((y + 1) * row_bytes));
  }
  png_chunk(out, "IDAT", zlib_stored(filtered));
  png_chunk(out, "IEND", {});
  return out;
}

inline Bytes png_rgba(uint32_t width, uint32_t height, const Bytes& pixels) {
  return png(width, height, 6, 8, pixels);
}

// The byte offsets where each PNG chunk starts, and the file's end.
inline std::vector<size_t> png_chunk_starts(const Bytes& file) {
  std::vector<size_t> starts;
  size_t at = 8;
  while (at + 8 <= file.size()) {
    starts.push_back(at);
    const size_t length = (size_t{file[at]} << 24) | (size_t{file[at + 1]} << 16) |
                          (size_t{file[at + 2]} << 8) | file[at + 3];
    at += 12 + length;
  }
  starts.push_back(file.size());
  return starts;
}

// A 32-bit TGA, uncompressed or run-length encoded (runs within a row).
inline Bytes tga(uint32_t width, uint32_t height, const Bytes& pixels, bool top_down, bool run_length) {
  Bytes out = {0, 0, static_cast<uint8_t>(run_length ? 10 : 2), 0, 0, 0, 0, 0};
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, width);
  put_le16(out, height);
  out.push_back(32);
  out.push_back(static_cast<uint8_t>(8 | (top_down ? 0x20 : 0)));
  auto pixel_at = [&](uint32_t x, uint32_t row) {
    const uint32_t y = top_down ? row : height - 1 - row;
    const uint8_t* p = &pixels[(uint64_t{y} * width + x) * 4];
    return Bytes{p[2], p[1], p[0], p[3]};
  };
  for (uint32_t row = 0; row < height; ++row) {
    uint32_t x = 0;
    while (x < width) {
      const Bytes first = pixel_at(x, row);
      if (!run_length) {
        out.insert(out.end(), first.begin(), first.end());
        ++x;
        continue;
      }
      uint32_t run = 1;
      while (x + run < width && run < 128 && pixel_at(x + run, row) == first) ++run;
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), first.begin(), first.end());
      x += run;
    }
  }
  return out;
}

// A DDS of DXT1 or DXT5 blocks (`four_cc` "DXT1" or "DXT5"), blocks in
// row order, 8 or 16 bytes each.
inline Bytes dds(uint32_t width, uint32_t height, const char* four_cc, const Bytes& blocks,
                 uint32_t header_size = 124) {
  Bytes out = {'D', 'D', 'S', ' '};
  put_le32(out, header_size);
  put_le32(out, 0x81007);  // caps, height, width, pixel format, linear size
  put_le32(out, height);
  put_le32(out, width);
  put_le32(out, static_cast<uint32_t>(blocks.size()));
  put_le32(out, 0);  // depth
  put_le32(out, 0);  // mip levels
  for (int i = 0; i < 11; ++i) put_le32(out, 0);
  put_le32(out, 32);  // pixel format size
  put_le32(out, 4);   // four-cc
  out.insert(out.end(), four_cc, four_cc + 4);
  for (int i = 0; i < 5; ++i) put_le32(out, 0);
  put_le32(out, 0x1000);  // texture
  for (int i = 0; i < 4; ++i) put_le32(out, 0);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// One DXT1 block of one RGB565 colour (c0 = c1, every index 0).
inline Bytes dxt1_block(uint16_t rgb565) {
  return {static_cast<uint8_t>(rgb565), static_cast<uint8_t>(rgb565 >> 8), static_cast<uint8_t>(rgb565),
          static_cast<uint8_t>(rgb565 >> 8), 0, 0, 0, 0};
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

}  // namespace image_files
