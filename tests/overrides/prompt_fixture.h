#pragma once

// What the button-prompt tests, fuzzer and bench share: byte-built
// PSPBUTTONS.XRM atlas descriptions, and the override links bound to the
// host's key labels and game fonts with the dialog tests' small font (every
// printable glyph 3 columns of full coverage and 1 clear, 6 rows per scale
// step; the blank 3 clear columns).

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "host/game_fonts.h"
#include "host/host_input.h"
#include "overrides/override_links.h"
#include "tests/host/dialog_fonts.h"

namespace prompt_fixture {

// An atlas description: `prefix` junk bytes, then a "TTXT" chunk whose
// length is patched by finish() unless set.
class AtlasWriter {
 public:
  explicit AtlasWriter(const std::string& prefix = "XRM\x01junk") : bytes_(prefix) {
    tag_ = bytes_.size();
    bytes_ += "TTXT";
    u32(0);
    bytes_.append(12, '\0');
  }
  // A NUL-ended name padded to the next file offset that is a multiple of 4.
  AtlasWriter& name(const std::string& text) {
    bytes_ += text;
    bytes_ += '\0';
    while (bytes_.size() % 4 != 0) bytes_ += '\xAA';
    return *this;
  }
  AtlasWriter& values(std::initializer_list<float> list) {
    for (const float v : list) bytes_.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  // A cell: its rectangle, then its name.
  AtlasWriter& cell(const std::string& cell_name, float left, float top, float right, float bottom) {
    return values({left, top, right, bottom}).name(cell_name);
  }
  AtlasWriter& raw(const std::string& text) {
    bytes_ += text;
    return *this;
  }
  // The bytes with the chunk length set to the chunk's size, or to `length`.
  std::string finish() const { return finish(static_cast<uint32_t>(bytes_.size() - tag_)); }
  std::string finish(uint32_t length) const {
    std::string out = bytes_;
    std::memcpy(&out[tag_ + 4], &length, 4);
    return out;
  }
  size_t tag() const { return tag_; }

 private:
  void u32(uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  std::string bytes_;
  size_t tag_ = 0;
};

// The small font at scale n: glyph advance, ink columns, height.
inline int advance(int n) { return 4 * n; }
inline int ink(int n) { return 3 * n; }
inline int height(int n) { return 6 * n; }

// Binds every link but the active input to the host's calls and loads the
// test fonts from `fonts` (a FONTS.XRM path written here). False when the
// fonts did not load.
inline bool bind_host_links(const std::filesystem::path& fonts) {
  std::FILE* out = std::fopen(fonts.string().c_str(), "wb");
  if (out == nullptr) return false;
  const std::string bytes = dialog_fonts::container();
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  kestrin::overrides::OverrideLinks& links = kestrin::overrides::override_links();
  links.binding_key_label = &tervalo::binding_key_label;
  links.game_fonts_ready = &tervalo::game_fonts_ready;
  links.measure_game_font_text = &tervalo::measure_game_font_text;
  links.game_font_scaled_height = &tervalo::game_font_scaled_height;
  links.draw_game_font_text = &tervalo::draw_game_font_text;
  return tervalo::load_game_fonts(fonts);
}

}  // namespace prompt_fixture
