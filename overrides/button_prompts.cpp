/*
 * Turns textures that show controller glyphs into ones that show keyboard keys.
 * provide_prompt_texture is the way in: it requires the game fonts to be ready, copies the base
 * texture and paints either one cap over the whole copy or one per labelled atlas cell. A glyph
 * name goes through the two label tables, and the text or arrow code found there decides what
 * paint_key_cap draws on the face. The atlas is loaded once and shared by later calls until it is
 * reset. Painting works in 64-bit coordinates and clips rectangles and arrows to the texture, so a
 * cell may hang over its edge.
 */
#include "overrides/button_prompts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "overrides/override_links.h"
#include "runtime/host_case.h"

namespace kestrin::overrides {
namespace fs = std::filesystem;

namespace {

using GlyphTable = std::unordered_map<std::string_view, std::string_view>;

// The file is read whole into memory before parsing, so this also bounds that buffer; a file of
// exactly this size is still accepted.
constexpr uint64_t kAtlasLimit = 64ull << 20;
// Corners further out than this (2^24, where floats stop holding every
// integer) come from a broken description; such cells are dropped.
constexpr float kCornerLimit = 16777216.0f;
constexpr int kSmallFont = 1;

// Fills overwrite and do not blend, so alpha 0 here erases the old glyph instead of leaving it
// visible.
constexpr Rgba kMargin{0, 0, 0, 0};
constexpr Rgba kRim{214, 222, 234, 255};
constexpr Rgba kFace{22, 28, 40, 245};
constexpr Rgba kArrow{245, 248, 252, 255};
constexpr Rgba kText{245, 248, 252, 255};

std::optional<std::string_view> find_in(const GlyphTable& table, std::string_view glyph) {
  const auto found = table.find(glyph);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// The label a glyph is painted with: the bound key of its controller
// button, else its fixed label; none when it has neither.
std::optional<std::string> glyph_label(std::string_view glyph) {
  // An empty string (a button without a label link) differs from no value (an unknown glyph), but
  // both callers paint nothing in either case.
  if (const auto button = pad_button_label(glyph)) {
    const auto label = override_links().binding_key_label;
    return label != nullptr ? label(std::string(*button)) : std::string();
  }
  if (const auto fixed = keyboard_button_label(glyph)) return std::string(*fixed);
  return std::nullopt;
}

// The pointers are tested before the call because links may be unset. paint_label returns silently
// without them, which would leave a blank cap.
bool fonts_ready() {
  const OverrideLinks& links = override_links();
  return links.game_fonts_ready != nullptr && links.measure_game_font_text != nullptr &&
         links.game_font_scaled_height != nullptr && links.draw_game_font_text != nullptr &&
         links.game_fonts_ready();
}

bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// Assembles the bytes low first, so the result does not depend on the host's byte order. The
// caller must make sure that four bytes exist at `at`.
float f32_at(std::span<const uint8_t> d, uint64_t at) {
  const uint32_t bits = uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                        uint32_t(d[at + 3]) << 24;
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// The values read after a name describe the next item's rectangle, so items are collected first
// and paired afterwards.
struct AtlasItem {
  std::string name;
  std::vector<float> values;
};

// Fills with 64-bit bounds so that no rectangle a caller passes can wrap.
void fill_rect64(Texture& texture, int64_t x, int64_t y, int64_t w, int64_t h, Rgba colour) {
  if (w < 1 || h < 1) return;
  // Clips to the texture: x = -3 with w = 10 gives x0 = 0 and x1 = 7, so seven columns are
  // painted.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + w, texture.width);
  const int64_t y1 = std::min<int64_t>(y + h, texture.height);
  if (x0 >= x1 || y0 >= y1) return;
  const uint8_t rgba[4] = {colour.r, colour.g, colour.b, colour.a};
  for (int64_t row = y0; row < y1; ++row) {
    uint8_t* p = texture.pixels.data() + (static_cast<size_t>(row) * texture.width + static_cast<size_t>(x0)) * 4;
    for (int64_t column = x0; column < x1; ++column, p += 4) std::memcpy(p, rgba, 4);
  }
}

// The arrow of a cap, its tip toward `direction`: only the pixels of the
// square around (cx, cy) that lie inside the texture are visited.
void paint_arrow(Texture& texture, int64_t cx, int64_t cy, int64_t s, char direction) {
  // The offsets are cut so that cx + dx and cy + dy stay on the texture; a centre far outside
  // gives an empty range and no pixels.
  const int64_t dy0 = std::max(-s, -cy), dy1 = std::min(s, int64_t{texture.height} - 1 - cy);
  const int64_t dx0 = std::max(-s, -cx), dx1 = std::min(s, int64_t{texture.width} - 1 - cx);
  const uint8_t rgba[4] = {kArrow.r, kArrow.g, kArrow.b, kArrow.a};
  for (int64_t dy = dy0; dy <= dy1; ++dy) {
    for (int64_t dx = dx0; dx <= dx1; ++dx) {
      bool inside;
      switch (direction) {
        // The shape widens away from the tip: with s = 6 the left arrow is one pixel high at dx =
        // -6, seven at dx = 0 and thirteen at dx = 6.
        case 'L': inside = 2 * std::abs(dy) <= s + dx; break;
        case 'R': inside = 2 * std::abs(dy) <= s - dx; break;
        case 'U': inside = 2 * std::abs(dx) <= s + dy; break;
        // Takes 'D' and also an unknown direction byte, which therefore draws a down arrow.
        default: inside = 2 * std::abs(dx) <= s - dy; break;
      }
      if (!inside) continue;
      const size_t at = (static_cast<size_t>(cy + dy) * texture.width + static_cast<size_t>(cx + dx)) * 4;
      std::memcpy(texture.pixels.data() + at, rgba, 4);
    }
  }
}

// The label in the small game font, centred in the cap inside its margin.
void paint_label(Texture& texture, int64_t x, int64_t y, int64_t w, int64_t h, int64_t f, std::string_view label) {
  // paint_key_cap can be called without fonts_ready having been asked, so the links are tested
  // again here.
  const OverrideLinks& links = override_links();
  if (links.measure_game_font_text == nullptr || links.game_font_scaled_height == nullptr ||
      links.draw_game_font_text == nullptr) {
    return;
  }
  // Keeps three rim widths free on either side. A 64 x 64 cap arrives here as w = h = 56 with f =
  // 3, so its text may be 38 wide and 39 high.
  const int64_t available = w - 6 * f;
  int scale = 1;
  // Tries the largest scale first. When none fits, scale stays 1 and the text is drawn anyway,
  // even if it is wider than the cap.
  for (int n = 6; n >= 1; --n) {
    if (links.measure_game_font_text(kSmallFont, label, n) <= available &&
        links.game_font_scaled_height(kSmallFont, n) <= (7 * h) / 10) {
      scale = n;
      break;
    }
  }
  const int64_t tw = links.measure_game_font_text(kSmallFont, label, scale);
  const int64_t th = links.game_font_scaled_height(kSmallFont, scale);
  const int64_t tx = x + (w - tw) / 2, ty = y + (h - th) / 2;
  // The link takes int, so values are clamped; plain narrowing could turn a far-off position into
  // one on the texture.
  const auto to_int = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  links.draw_game_font_text(texture.pixels.data(), to_int(texture.width), to_int(texture.height), to_int(tx),
                            to_int(ty), label, kSmallFont, scale, kText.r, kText.g, kText.b);
}

// The corner round(size x fraction) as a 32-bit float product, rounded half
// away from zero; none when it is not finite or beyond the corner limit.
std::optional<int32_t> corner(float size, float fraction) {
  // 512 x 0.126 = 64.512 gives 65. The check must precede the cast, which is undefined for a value
  // that int32_t cannot hold, and the limit keeps the difference of two corners within 2^25.
  const float rounded = std::round(size * fraction);
  if (!std::isfinite(rounded) || std::fabs(rounded) > kCornerLimit) return std::nullopt;
  return static_cast<int32_t>(rounded);
}

// Without the clamp a size above INT32_MAX would turn negative and the cap would not be painted.
int32_t clamp_size(uint32_t size) { return static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX)); }

// A once_flag can be neither copied nor moved, so it is held by pointer; that lets
// reset_button_atlas replace the whole object by assignment.
struct AtlasOnce {
  std::unique_ptr<std::once_flag> once = std::make_unique<std::once_flag>();
  ButtonAtlas atlas;
};

AtlasOnce& atlas_once() {
  static AtlasOnce atlas;
  return atlas;
}

const ButtonAtlas& button_atlas(const fs::path& data_directory) {
  AtlasOnce& state = atlas_once();
  // The directory matters only for the call that loads. A missing or malformed file leaves an
  // empty atlas, which is kept too and not tried again before a reset.
  std::call_once(*state.once, [&] {
    state.atlas = load_button_atlas(
        tervalo::match_host_case(data_directory, fs::path("PSP_GAME") / "USRDIR" / "GRAPHICS" / "PSPBUTTONS.XRM"));
  });
  return state.atlas;
}

}  // namespace

std::optional<std::string_view> pad_button_label(std::string_view glyph) {
  // The small up and down d-pad glyphs are here and not among the fixed labels, so they show a
  // bound key while their left and right partners show arrows.
  static const GlyphTable table = {
      {"big_x", "A"},           {"button_x", "A"},        {"big_circle", "B"},
      {"button_circle", "B"},   {"big_square", "X"},      {"button_square", "X"},
      {"big_triangle", "Y"},    {"button_triangle", "Y"}, {"button_l1", "LB"},
      {"button_r1", "RB"},      {"button_select", "Back"}, {"button_start", "Start"},
      {"d_pad_up_Small", "X"},  {"d_pad_dn_Small", "Down"},
  };
  return find_in(table, glyph);
}

std::optional<std::string_view> keyboard_button_label(std::string_view glyph) {
  // The literal for down is split because D is a hex digit: unsplit, the escape would swallow it
  // and give the single byte 0x1D.
  static const GlyphTable table = {
      {"analog", "WASD"},          {"analog_Small", "WASD"},     {"d_pad", "ARROWS"},
      {"d_pad_up", "\x01U"},       {"d_pad_dn", "\x01" "D"},     {"d_pad_lf", "\x01L"},
      {"d_pad_rt", "\x01R"},       {"d_pad_lf_Small", "\x01L"},  {"d_pad_rt_Small", "\x01R"},
  };
  return find_in(table, glyph);
}

ButtonAtlas parse_button_atlas(std::span<const uint8_t> d) {
  static constexpr uint8_t kTag[] = {'T', 'T', 'X', 'T'};
  const auto tag_at = std::search(d.begin(), d.end(), std::begin(kTag), std::end(kTag));
  if (tag_at == d.end()) return {};
  const uint64_t tag = static_cast<uint64_t>(tag_at - d.begin());
  if (tag + 8 > d.size()) return {};
  const uint64_t length = uint32_t(d[tag + 4]) | uint32_t(d[tag + 5]) << 8 | uint32_t(d[tag + 6]) << 16 |
                          uint32_t(d[tag + 7]) << 24;
  // The length counts from the tag itself and items start 20 bytes in, so a length of 20 or less
  // yields no cells.
  const uint64_t end = std::min<uint64_t>(tag + length, d.size());

  std::vector<AtlasItem> items;
  uint64_t at = tag + 20;
  while (at < end) {
    AtlasItem& item = items.emplace_back();
    const auto name_end = std::find(d.begin() + static_cast<std::ptrdiff_t>(at),
                                    d.begin() + static_cast<std::ptrdiff_t>(end), uint8_t{0});
    item.name.assign(d.begin() + static_cast<std::ptrdiff_t>(at), name_end);
    at = static_cast<uint64_t>(name_end - d.begin());
    // A NUL at offset 41 or at 43 leads to 44 in both cases. Without a NUL, `at` already equals
    // `end` and the loop stops.
    if (at < end) at = (at + 1 + 3) / 4 * 4;  // past the NUL, padded from the file start
    // Three printable bytes are taken as the start of the next name. A float such as 0.5 (00 00 00
    // 3F) starts with zero bytes and so counts as a value.
    while (at + 4 <= end && !(printable(d[at]) && printable(d[at + 1]) && printable(d[at + 2]))) {
      item.values.push_back(f32_at(d, at));
      at += 4;
    }
  }

  ButtonAtlas atlas;
  for (size_t k = 1; k < items.size(); ++k) {
    const std::vector<float>& v = items[k - 1].values;
    if (v.size() < 4) continue;
    std::string name = items[k].name;
    // The label tables hold bare names, so "big_x.tga" must become "big_x" to be found.
    if (const size_t cut = name.find(".tga"); cut != std::string::npos) name.resize(cut);
    atlas[name] = AtlasCell{v[0], v[1], v[2], v[3]};
  }
  return atlas;
}

ButtonAtlas load_button_atlas(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kAtlasLimit) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // A read that falls short of the size fails as a whole, so a partly filled buffer is never
  // parsed.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return {};
  return parse_button_atlas(bytes);
}

void fill_rect_rgba(Texture& texture, int32_t x, int32_t y, int32_t w, int32_t h, Rgba colour) {
  fill_rect64(texture, x, y, w, h, colour);
}

void paint_key_cap(Texture& texture, int32_t x_in, int32_t y_in, int32_t w_in, int32_t h_in, std::string_view label) {
  const int64_t x = x_in, y = y_in, w = w_in, h = h_in;
  // Done before the size test below, so a cell too small for a cap still loses its old glyph.
  fill_rect64(texture, x, y, w, h, kMargin);
  const int64_t e = std::max<int64_t>(1, std::min(w, h) / 14);
  const int64_t xi = x + e, yi = y + e, wi = w - 2 * e, hi = h - 2 * e;
  if (wi < 6 || hi < 6) return;
  const int64_t m = std::min(wi, hi);
  const int64_t f = std::max<int64_t>(1, m / 16);
  // Two overlapping bars form the rim and leave an f x f square clear at each corner, which makes
  // the cut corners. The face repeats this one f further in and must come after, as it paints over
  // the rim.
  fill_rect64(texture, xi + f, yi, wi - 2 * f, hi, kRim);
  fill_rect64(texture, xi, yi + f, wi, hi - 2 * f, kRim);
  fill_rect64(texture, xi + 2 * f, yi + f, wi - 4 * f, hi - 2 * f, kFace);
  fill_rect64(texture, xi + f, yi + 2 * f, wi - 2 * f, hi - 4 * f, kFace);
  if (label.size() == 2 && label[0] == '\x01') {
    // The third argument is the half-length: m = 56 gives 16, an arrow 33 pixels long.
    paint_arrow(texture, xi + wi / 2, yi + hi / 2, 3 * m / 10, label[1]);
    return;
  }
  paint_label(texture, xi, yi, wi, hi, f, label);
}

void paint_button_atlas(Texture& texture, const ButtonAtlas& atlas) {
  const float width = static_cast<float>(texture.width), height = static_cast<float>(texture.height);
  for (const auto& [cell, rect] : atlas) {
    const std::optional<std::string> label = glyph_label(cell);
    if (!label || label->empty()) continue;
    const auto x0 = corner(width, rect.left), y0 = corner(height, rect.top);
    const auto x1 = corner(width, rect.right), y1 = corner(height, rect.bottom);
    if (!x0 || !y0 || !x1 || !y1) continue;
    // Sizes are differences of rounded corners, so two cells that share an edge fraction meet
    // without a gap or an overlap. A negative size paints nothing.
    paint_key_cap(texture, *x0, *y0, *x1 - *x0, *y1 - *y0, *label);
  }
}

std::shared_ptr<Texture> provide_prompt_texture(const std::string& name, const Texture& base,
                                                const fs::path& data_directory) {
  if (!fonts_ready() || base.width == 0 || base.height == 0) return nullptr;
  if (name == "pspbuttons") {
    const ButtonAtlas& atlas = button_atlas(data_directory);
    if (atlas.empty()) return nullptr;
    auto copy = std::make_shared<Texture>(base);
    // The normal map belongs to the unpainted image and would shade the cap with the old glyph's
    // relief.
    copy->normal_map.reset();
    paint_button_atlas(*copy, atlas);
    return copy;
  }
  if (name.size() >= 7 && name.starts_with("button_")) {
    // The whole name is looked up, prefix included, because the table keys contain it; "button_"
    // with an unlisted ending gives no texture.
    const std::optional<std::string> label = glyph_label(name);
    if (!label || label->empty()) return nullptr;
    auto copy = std::make_shared<Texture>(base);
    copy->normal_map.reset();
    paint_key_cap(*copy, 0, 0, clamp_size(copy->width), clamp_size(copy->height), *label);
    return copy;
  }
  return nullptr;
}

// A used flag cannot be armed again, so flag and cells are replaced together.
void reset_button_atlas() { atlas_once() = AtlasOnce{}; }

}  // namespace kestrin::overrides
