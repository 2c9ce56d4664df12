// Fuzz target for the button-atlas reader and the key-cap painter: any
// PSPBUTTONS.XRM must parse without reading past its bytes or looping long,
// and painting every cell it names (each given a label, text or arrow, in
// turn) into a 64 x 64 texture with the test font must stay inside the
// texture, whatever the rectangles hold (NaN, infinities, huge or inverted).

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/game_fonts.h"
#include "overrides/button_prompts.h"
#include "overrides/override_links.h"
#include "tests/host/dialog_fonts.h"

namespace {

// Loads the test font once and links it; keys are all labelled "F".
void link_fonts() {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("button_atlas_fuzz_" + std::to_string(getpid()) + ".xrm");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << dialog_fonts::container();
  }
  tervalo::load_game_fonts(path);
  std::filesystem::remove(path);
  kestrin::overrides::OverrideLinks& links = kestrin::overrides::override_links();
  links.binding_key_label = [](const std::string&) { return std::string("F"); };
  links.game_fonts_ready = &tervalo::game_fonts_ready;
  links.measure_game_font_text = &tervalo::measure_game_font_text;
  links.game_font_scaled_height = &tervalo::game_font_scaled_height;
  links.draw_game_font_text = &tervalo::draw_game_font_text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool linked = (link_fonts(), true);
  (void)linked;
  const kestrin::overrides::ButtonAtlas atlas = kestrin::overrides::parse_button_atlas({data, size});
  // Every cell under a glyph name with a label: a key, a word, arrows.
  static constexpr std::array<const char*, 5> kGlyphs = {"big_x", "analog", "d_pad_up", "d_pad_lf", "d_pad"};
  kestrin::overrides::ButtonAtlas labelled;
  size_t k = 0;
  for (const auto& [name, cell] : atlas) {
    labelled[std::string(kGlyphs[k % kGlyphs.size()]) + "#" + std::to_string(k)] = cell;
    ++k;
  }
  kestrin::overrides::Texture texture;
  texture.width = 64;
  texture.height = 64;
  texture.pixels.assign(64 * 64 * 4, 0x40);
  kestrin::overrides::paint_button_atlas(texture, atlas);
  for (const auto& [name, cell] : labelled) {
    kestrin::overrides::ButtonAtlas one;
    one[name.substr(0, name.find('#'))] = cell;
    kestrin::overrides::paint_button_atlas(texture, one);
  }
  return 0;
}
