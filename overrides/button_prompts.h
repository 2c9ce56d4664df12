#pragma once

// Button prompts for keyboard and mouse: the game's PSP button glyphs
// repainted as key caps (a dark face inside a light rim with cut corners)
// labelled with the key bound to the glyph's controller button, a fixed
// label ("WASD", "ARROWS") or an arrow. The atlas texture "pspbuttons" has
// its cells painted one by one, from the game's atlas description
// PSPBUTTONS.XRM; a texture named "button_..." becomes one cap.
//
// Labels and text come through override_links(): binding_key_label and the
// game's small font. The painter keeps no painted textures; the texture
// lookup caches them.
//
// Thread rule: the thread that runs display lists (as the lookup). The
// glyph tables and the atlas are built once, thread-safely.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "overrides/texture.h"

namespace kestrin::overrides {

// The controller button (a binding name of the modern controls) whose key
// labels a glyph: "big_x" -> "A", "button_l1" -> "LB", ... (14 rows); none
// for another name. Exact, case-sensitive names.
std::optional<std::string_view> pad_button_label(std::string_view glyph);

// The fixed label of a movement glyph: "analog" -> "WASD", "d_pad" ->
// "ARROWS", "d_pad_up" -> an arrow, ... (9 rows); none for another name.
// An arrow is the byte 0x01 followed by U, D, L or R.
std::optional<std::string_view> keyboard_button_label(std::string_view glyph);

// A cell of the atlas as fractions of the texture's width (left, right) and
// height (top, bottom).
struct AtlasCell {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// Cell name (".tga" cut) -> cell, in byte order of the names.
using ButtonAtlas = std::map<std::string, AtlasCell>;

// The cells of an atlas description: the first "TTXT" chunk of `bytes`,
// items from 20 bytes after the tag to the chunk's end (its length, or the
// end of the bytes). Each item is a NUL-ended name padded to the next
// offset (from the start of `bytes`) that is a multiple of 4, then
// little-endian floats while four bytes remain and the next three are not
// all printable. The first item names the atlas; each later one names a
// cell whose rectangle is the first four values of the item before it (an
// item with fewer defines none); a later duplicate wins. Never fails:
// malformed bytes give fewer cells.
ButtonAtlas parse_button_atlas(std::span<const uint8_t> bytes);

// The atlas description in the file at `path`; an empty atlas when it is
// not a regular file, cannot be read or is above 64 MiB.
ButtonAtlas load_button_atlas(const std::filesystem::path& path);

// RGBA bytes of the cap's parts.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Sets the pixels of the rectangle at (x, y) of w x h pixels that lie inside
// the texture to `colour`; nothing for w or h below 1.
void fill_rect_rgba(Texture& texture, int32_t x, int32_t y, int32_t w, int32_t h, Rgba colour);

// Paints one key cap into the rectangle at (x, y) of w x h pixels: the
// whole rectangle cleared, then (when the cap inside its margin is at least
// 6 x 6) the rim, the face and the label: an arrow for a label 0x01 + U, D,
// L or R, else the text in the small game font at the largest scale of 6..1
// that fits. Pixels outside the texture are skipped.
void paint_key_cap(Texture& texture, int32_t x, int32_t y, int32_t w, int32_t h, std::string_view label);

// Paints a key cap into every cell of `atlas` whose name has a label, at
// corners round(size x fraction) of the texture; a cell with a corner that
// is not finite or lies beyond +-16,777,216 pixels is skipped.
void paint_button_atlas(Texture& texture, const ButtonAtlas& atlas);

// The painted copy of `base` for the texture named `name` (its names-table
// name): "pspbuttons" gets a cap in every atlas cell that has a label (the
// atlas is data_directory/PSP_GAME/USRDIR/GRAPHICS/PSPBUTTONS.XRM, matched
// in any case and read once per process); "button_..." becomes one cap when
// its glyph has a label. Empty when there is nothing to paint: another
// name, no label, no atlas cells, a 0 x 0 base, or the game fonts not ready.
// The copy has no normal map; `base` is not changed.
std::shared_ptr<Texture> provide_prompt_texture(const std::string& name, const Texture& base,
                                                const std::filesystem::path& data_directory);

// Forgets the atlas so that the next "pspbuttons" reads the file again. For
// tests and benchmarks; no display list may be running.
void reset_button_atlas();

}  // namespace kestrin::overrides
