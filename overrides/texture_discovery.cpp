/*
 * Dumps guest textures as TGA images and describes them in textures.jsonl, one JSON object per
 * line. The finished line doubles as the key that tells whether a texture was already recorded in
 * this state. The image is written first, then the manifest line, and the key is remembered last,
 * so a failure at either step throws and leaves the texture to be tried again on the next call. No
 * lock is taken here around the state.
 */
#include "overrides/texture_discovery.h"

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kestrin::overrides {
namespace fs = std::filesystem;

namespace {

constexpr size_t kDumpedLinesLimit = 16384;
constexpr size_t kTgaHeaderBytes = 18;

void put_u16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  // Low byte first, as TGA wants: 300 is stored as 44, 1.
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

[[noreturn]] void throw_image_error() { throw std::runtime_error("Cannot write texture discovery image"); }
[[noreturn]] void throw_manifest_error() { throw std::runtime_error("Cannot write texture discovery manifest"); }

// The whole file in memory: the 18-byte header, then B, G, R, A per pixel.
std::vector<uint8_t> tga_bytes(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  // The vector starts zeroed, so header fields not set below, such as the ID length and colour
  // map, read as absent.
  std::vector<uint8_t> out(kTgaHeaderBytes + pixels.size());
  out[2] = 2;  // uncompressed true-colour
  put_u16(out, 12, width);
  put_u16(out, 14, height);
  out[16] = 32;
  out[17] = 0x28;  // 8 alpha bits, origin at the top left
  uint8_t* to = out.data() + kTgaHeaderBytes;
  // Swaps red and blue: 10, 20, 30, 255 becomes 30, 20, 10, 255. It needs whole pixels, which the
  // size check in write_discovery_tga ensures.
  for (size_t i = 0; i < pixels.size(); i += 4, to += 4) {
    to[0] = pixels[i + 2];
    to[1] = pixels[i + 1];
    to[2] = pixels[i];
    to[3] = pixels[i + 3];
  }
  return out;
}

void add_number(std::string& line, const char* key, uint64_t value) {
  // Begins with a comma, so the object must already hold a member.
  line += ",\"";
  line += key;
  line += "\":";
  line += std::to_string(value);
}

}  // namespace

std::string texture_discovery_line(const std::string& v, uint32_t width, uint32_t height,
                                   const GuestTextureInfo* info) {
  std::string line = "{\"id\":\"" + v + "\",\"file\":\"" + v + ".tga\"";
  add_number(line, "width", width);
  add_number(line, "height", height);
  // Without info the guest fields are left out, so one texture recorded both with and without it
  // gives two different lines but one image.
  if (info != nullptr) {
    add_number(line, "address", info->address);
    add_number(line, "format", static_cast<uint32_t>(info->format));
    add_number(line, "buffer_width", info->buffer_width);
    add_number(line, "mip_level", info->level);
    add_number(line, "clut_address", info->clut_address);
    line += info->swizzled ? ",\"swizzled\":true" : ",\"swizzled\":false";
  }
  line += '}';
  return line;
}

void write_discovery_tga(const fs::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  fs::create_directories(path.parent_path());
  // An existing image is kept as it is, and pixels are not examined.
  if (fs::exists(path)) return;
  // Widened first, because 65536 x 65536 would wrap to 0 in 32 bits.
  if (pixels.size() != uint64_t{width} * height * 4) throw_image_error();
  const std::vector<uint8_t> bytes = tga_bytes(width, height, pixels);
  fs::path temporary = path;
  temporary += ".tmp";
  std::error_code ignored;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, since buffered bytes may fail only when they are flushed.
    out.close();
    if (!out) {
      fs::remove(temporary, ignored);
      throw_image_error();
    }
  }
  std::error_code ec;
  // The image gets its final name only once complete; a partial file there would be taken as done
  // by the exists test above.
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ignored);
    throw fs::filesystem_error("rename", temporary, path, ec);
  }
}

void record_texture_discovery(TextureOverrideState& state, const std::string& v, uint32_t width,
                              uint32_t height, std::span<const uint8_t> pixels, const GuestTextureInfo* info) {
  std::string line = texture_discovery_line(v, width, height, info);
  if (state.dumped_lines.contains(line)) return;
  write_discovery_tga(state.dump_directory / (v + ".tga"), width, height, pixels);
  const fs::path manifest = state.dump_directory / "textures.jsonl";
  // Opening a FIFO for writing would block the draw until a reader came.
  std::error_code ec;
  const fs::file_status status = fs::status(manifest, ec);
  // An absent manifest passes, because opening for append creates it.
  if (fs::exists(status) && !fs::is_regular_file(status)) throw_manifest_error();
  std::ofstream out(manifest, std::ios::binary | std::ios::app);
  out << line << '\n';
  out.flush();
  if (!out) throw_manifest_error();
  // Forgetting all lines bounds memory; a texture seen again then adds a repeated manifest line,
  // but its image is not rewritten.
  if (state.dumped_lines.size() >= kDumpedLinesLimit) state.dumped_lines.clear();
  state.dumped_lines.insert(std::move(line));
}

}  // namespace kestrin::overrides
