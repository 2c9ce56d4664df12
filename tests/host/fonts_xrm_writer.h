#pragma once

// Builds small FONTS.XRM containers for tests and fuzz seeds: an 8-byte file
// header, then "RSCF" image chunks (8-bit indices swizzled in 16-byte x
// 8-row blocks, then a 256-entry palette) and "FONT" chunks (line height and
// pages of glyph records), laid out as the game's engine writes them.

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xrm {

struct Sheet {
  std::string name;
  uint16_t width = 16;   // a multiple of 16
  uint16_t height = 8;   // a multiple of 8
  std::vector<uint8_t> indices;  // width x height, linear, rows from the top
  std::array<uint32_t, 256> palette{};  // byte 0 red ... byte 3 alpha
  uint16_t zero_word = 0;
  uint8_t format = 5;
};

struct GlyphRecord {
  float u = 0;
  float v = 0;
  float width = 0;
  uint16_t code = 0;
};

struct Page {
  std::string image;
  std::vector<GlyphRecord> glyphs;
};

struct Font {
  std::string name;
  float line_height = 0;
  std::vector<Page> pages;
};

class Writer {
 public:
  Writer() : bytes_("XRMTEST", 8) {}

  // Appends an image chunk; returns its offset.
  size_t sheet(const Sheet& s) {
    assert(s.width % 16 == 0 && s.height % 8 == 0);
    assert(s.indices.size() == size_t(s.width) * s.height);
    const size_t chunk = begin("RSCF");
    bytes_.append(20, '\0');
    bytes_ += s.name;
    bytes_ += '\0';
    while (bytes_.size() % 4 != 0) bytes_ += '\0';
    u16(s.width);
    u16(s.height);
    u16(s.zero_word);
    bytes_ += static_cast<char>(s.format);
    bytes_ += '\0';
    const size_t indices = bytes_.size();
    bytes_.append(s.indices.size(), '\0');
    const size_t blocks_per_row = (s.width + 15) / 16;
    for (size_t y = 0; y < s.height; ++y) {
      for (size_t x = 0; x < s.width; ++x) {
        const size_t at = ((y / 8) * blocks_per_row + x / 16) * 128 + (y % 8) * 16 + x % 16;
        bytes_[indices + at] = static_cast<char>(s.indices[y * s.width + x]);
      }
    }
    for (const uint32_t entry : s.palette) u32(entry);
    end(chunk);
    return chunk;
  }

  // Appends a font chunk; returns its offset.
  size_t font(const Font& f) {
    const size_t chunk = begin("FONT");
    bytes_.append(8, '\0');
    fixed(f.name, 100);
    f32(f.line_height);
    u32(static_cast<uint32_t>(f.pages.size()));
    for (const Page& page : f.pages) {
      fixed(page.image, 100);
      bytes_.append(20, '\0');
      u32(static_cast<uint32_t>(page.glyphs.size()));
      for (const GlyphRecord& g : page.glyphs) {
        f32(g.u);
        f32(g.v);
        f32(g.width);
        u16(g.code);
        u16(0);
      }
    }
    end(chunk);
    return chunk;
  }

  // A chunk of another tag with `payload` after its header.
  size_t other(const char* tag, const std::string& payload) {
    const size_t chunk = begin(tag);
    bytes_ += payload;
    end(chunk);
    return chunk;
  }

  // Overwrites the 32-bit word at `offset` (a chunk size, a count).
  void patch32(size_t offset, uint32_t value) { std::memcpy(&bytes_[offset], &value, 4); }
  void truncate(size_t size) { bytes_.resize(size); }

  const std::string& bytes() const { return bytes_; }

 private:
  size_t begin(const char* tag) {
    const size_t chunk = bytes_.size();
    bytes_.append(tag, 4);
    u32(0);
    return chunk;
  }
  void end(size_t chunk) { patch32(chunk + 4, static_cast<uint32_t>(bytes_.size() - chunk)); }
  void u16(uint16_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 2); }
  void u32(uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  void fixed(const std::string& text, size_t size) {
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    bytes_ += field;
  }

  std::string bytes_;
};

}  // namespace xrm
