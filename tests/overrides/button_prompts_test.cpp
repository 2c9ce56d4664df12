// Key caps as pixel facts, the atlas description reader on byte-built
// files, and the painter's answers, with the host's key labels and a small
// test font bound through the override links.

#include "overrides/button_prompts.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/host_case.h"
#include "tests/overrides/prompt_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kestrin::overrides::AtlasCell;
using kestrin::overrides::ButtonAtlas;
using kestrin::overrides::Texture;
using Pixel = std::array<uint8_t, 4>;

// Paints key caps into small RGBA textures and compares exact pixels, then feeds the atlas reader
// byte strings and runs the whole prompt path on files in a temporary directory. solid() gives
// every texture a known background, so that at() can tell painted, cleared and untouched pixels
// apart. Override links, key bindings, fonts and the loaded atlas outlive a single test, so
// ButtonPromptTest resets them before and after each one and binds the links before anything is
// painted. The pixel positions follow from the cap's margin, rim and text scale, which are worked
// out once for direct painting and reused for provide_prompt_texture().
constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kRim{214, 222, 234, 255};
// The face is not quite opaque, yet these exact bytes are expected on top of other colours, so the
// painter has to store colours and not blend them.
constexpr Pixel kFace{22, 28, 40, 245};
constexpr Pixel kInk{245, 248, 252, 255};
// Differs from every colour of a cap, alpha included, so a pixel that still has it was not
// painted.
constexpr Pixel kBase{9, 99, 199, 77};

// Stores four bytes a pixel, row after row without padding, which is the layout at() relies on.
Texture solid(uint32_t width, uint32_t height, Pixel colour = kBase) {
  Texture t;
  t.width = width;
  t.height = height;
  for (uint32_t i = 0; i < width * height; ++i) t.pixels.insert(t.pixels.end(), colour.begin(), colour.end());
  return t;
}

Pixel at(const Texture& t, uint32_t x, uint32_t y) {
  // The index is widened before multiplying. For (10, 8) in a texture 28 wide it is (8 * 28 + 10)
  // * 4 = 936. Nothing checks the range, so callers must stay inside the texture.
  const size_t i = (static_cast<size_t>(y) * t.width + x) * 4;
  return {t.pixels[i], t.pixels[i + 1], t.pixels[i + 2], t.pixels[i + 3]};
}

// The length comes from size() and not from a terminator, so NUL bytes within a description reach
// the reader.
ButtonAtlas parse(const std::string& bytes) {
  return kestrin::overrides::parse_button_atlas(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

class ButtonPromptTest : public testing::Test {
 protected:
  ButtonPromptTest() {
    // Clearing the links has to come before bind_host_links(), or it would throw away what that
    // call binds.
    kestrin::overrides::override_links() = {};
    tervalo::reset_key_bindings();
    // A loaded or missing atlas is remembered between calls, so without this a test could get the
    // result of an earlier test's directory.
    kestrin::overrides::reset_button_atlas();
    tervalo::reset_host_case_cache();
    // A constructor cannot use the ASSERT macros, because they return from the function, so a
    // failed binding is only recorded here.
    EXPECT_TRUE(prompt_fixture::bind_host_links(dir_.path() / "FONTS.XRM"));
  }
  ~ButtonPromptTest() override {
    kestrin::overrides::override_links() = {};
    tervalo::reset_key_bindings();
    kestrin::overrides::reset_button_atlas();
    // Loading from a path that does not exist leaves no fonts behind, which keeps the test font
    // from reaching later tests.
    tervalo::load_game_fonts("/nonexistent/FONTS.XRM");
  }

  fs::path data() const { return dir_.path() / "data"; }
  void write_atlas(const std::string& bytes) {
    test_support::write_file(data() / "PSP_GAME" / "USRDIR" / "GRAPHICS" / "PSPBUTTONS.XRM", bytes);
  }

  test_support::ScopedTempDir dir_;
  // Members are built before the constructor body, so the variable is already set when
  // reset_key_bindings() runs there. It binds A to the key F, the one-letter label the painter
  // tests expect.
  test_support::ScopedEnv key_a_{"KESTRIN_KEY_A", "F"};
};

// Expects a cap with one letter of the test font at scale `n`, ink from
// (tx, ty), over the rim and face of the cap at (x, y) inside its margin e.
void expect_letter(const Texture& t, int tx, int ty, int n) {
  for (int y = 0; y < prompt_fixture::height(n); ++y) {
    for (int x = 0; x < prompt_fixture::advance(n); ++x) {
      // The test font's letter is a plain bar: ink in the first columns, cap face in the rest of
      // its advance, the same in every row.
      const Pixel want = x < prompt_fixture::ink(n) ? kInk : kFace;
      // A failure leaves only this helper; the calling test goes on.
      ASSERT_EQ(want, at(t, tx + x, ty + y)) << x << "," << y;
    }
  }
}

TEST_F(ButtonPromptTest, CapsOfOneLetterHaveMarginRimFaceAndTheLargestFittingText) {
  struct Case {
    int w, h;
    int e, f;    // margin, rim
    int n;       // text scale: 4n <= w' - 6f and 6n <= 7h'/10
  };
  // For 28 x 28 the inner cap is 24 x 24: the width allows 4n <= 18, so n = 4, but the height
  // allows 6n <= 16, so n = 2. For 14 x 20 it is 12 x 18, and the width decides: 4n <= 6 gives n =
  // 1, where the height would allow 2. For 64 x 64 it is 56 x 56, and 6n <= 39 gives n = 6.
  const Case cases[] = {{28, 28, 2, 1, 2}, {14, 20, 1, 1, 1}, {64, 64, 4, 3, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Texture t = solid(c.w, c.h);
    kestrin::overrides::paint_key_cap(t, 0, 0, c.w, c.h, "F");
    const int wi = c.w - 2 * c.e, hi = c.h - 2 * c.e;
    // Margin, corner cuts, rim, face.
    EXPECT_EQ(kClear, at(t, 0, 0));
    EXPECT_EQ(kClear, at(t, c.e - 1, c.h / 2));
    EXPECT_EQ(kClear, at(t, c.e, c.e));  // the rim's cut corner
    EXPECT_EQ(kClear, at(t, c.w - 1 - c.e, c.h - 1 - c.e));
    EXPECT_EQ(kRim, at(t, c.e + c.f, c.e));
    EXPECT_EQ(kRim, at(t, c.e, c.e + c.f));
    EXPECT_EQ(kRim, at(t, c.e + c.f, c.e + c.f));  // inside the face's cut corner
    // The face has a cut corner of its own, one rim width wide. Its corner pixel is therefore
    // still rim, and the face begins one rim width further along either edge.
    EXPECT_EQ(kFace, at(t, c.e + 2 * c.f, c.e + c.f));
    EXPECT_EQ(kFace, at(t, c.e + c.f, c.e + 2 * c.f));
    EXPECT_EQ(kRim, at(t, c.w - 1 - c.e, c.h / 2));
    EXPECT_EQ(kClear, at(t, c.w - 1, c.h / 2));
    const int tw = prompt_fixture::advance(c.n), th = prompt_fixture::height(c.n);
    // Centres the text in the inner cap with integer division. For 28 x 28 the text is 8 x 12,
    // which gives x = 2 + (24 - 8) / 2 = 10 and y = 2 + (24 - 12) / 2 = 8; later tests use these
    // numbers directly.
    expect_letter(t, c.e + (wi - tw) / 2, c.e + (hi - th) / 2, c.n);
  }
}

TEST_F(ButtonPromptTest, ACapTooSmallIsOnlyCleared) {
  Texture t = solid(7, 40);
  kestrin::overrides::paint_key_cap(t, 0, 0, 7, 40, "F");
  // The area becomes transparent and does not keep its old pixels, though no rim, face or text is
  // drawn.
  EXPECT_EQ(solid(7, 40, kClear).pixels, t.pixels);
}

// Arrows in a 40 x 40 cap: e = 2, f = 2, centre (20, 20), s = 10; the tip s
// pixels from the centre, the base 21 pixels wide on the other side.
TEST_F(ButtonPromptTest, ArrowsPointTheirWayInFourSymmetricShapes) {
  using Point = std::array<uint32_t, 2>;
  struct Case {
    char direction;
    std::array<Point, 3> arrow;  // the tip and the base line's two ends
    std::array<Point, 4> face;   // one past the tip, past each base end, behind the base
  };
  const Case cases[] = {
      {'L', {{{10, 20}, {30, 10}, {30, 30}}}, {{{9, 20}, {30, 9}, {30, 31}, {31, 20}}}},
      {'R', {{{30, 20}, {10, 10}, {10, 30}}}, {{{31, 20}, {10, 9}, {10, 31}, {9, 20}}}},
      {'U', {{{20, 10}, {10, 30}, {30, 30}}}, {{{20, 9}, {9, 30}, {31, 30}, {20, 31}}}},
      {'D', {{{20, 30}, {10, 10}, {30, 10}}}, {{{20, 31}, {9, 10}, {31, 10}, {20, 9}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.direction));
    Texture t = solid(40, 40);
    // The byte 1 marks an arrow label and the next letter gives its direction. The letter is
    // appended at run time because in a single literal "\x01D" the D would be read as a further
    // hex digit.
    kestrin::overrides::paint_key_cap(t, 0, 0, 40, 40, std::string("\x01") + c.direction);
    for (const Point& p : c.arrow) EXPECT_EQ(kInk, at(t, p[0], p[1])) << p[0] << "," << p[1];
    for (const Point& p : c.face) EXPECT_EQ(kFace, at(t, p[0], p[1])) << p[0] << "," << p[1];
    int arrow = 0;
    for (uint32_t y = 0; y < 40; ++y) {
      for (uint32_t x = 0; x < 40; ++x) arrow += at(t, x, y) == kInk;
    }
    // The columns or rows hold 1, 1, 3, 3, up to 19, 19 and then 21 pixels: 2 * 100 + 21 = 221.
    // The exact total catches stray or missing ink that the few points above would not show.
    EXPECT_EQ(221, arrow);  // over the 21 columns from the tip, 2 floor(k / 2) + 1 each
  }
}

TEST_F(ButtonPromptTest, FillClipsToTheTextureAndSkipsEmptyRectangles) {
  Texture t = solid(4, 4);
  // Covers x from -2 up to but not including 2, and y from 3 to 12, so only columns 0 and 1 of the
  // last row lie inside the texture.
  kestrin::overrides::fill_rect_rgba(t, -2, 3, 4, 10, {1, 2, 3, 4});
  kestrin::overrides::fill_rect_rgba(t, 1, 1, 0, 2, {5, 5, 5, 5});
  kestrin::overrides::fill_rect_rgba(t, 1, 1, 2, -1, {5, 5, 5, 5});
  // Here x plus width is 4294967294, beyond a 32-bit signed integer. A clip that let this sum wrap
  // could take the right edge for a negative or small number.
  kestrin::overrides::fill_rect_rgba(t, std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::max(),
                                     1, {5, 5, 5, 5});
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const Pixel want = (y == 3 && x < 2) ? Pixel{1, 2, 3, 4} : kBase;
      EXPECT_EQ(want, at(t, x, y)) << x << "," << y;
    }
  }
}

// A cap of 16,000,000 pixels a side centred on the texture's corner: the
// arrow covers the whole texture, and only the texture's pixels are visited.
TEST_F(ButtonPromptTest, AHugeArrowCapVisitsOnlyTheTexture) {
  Texture t = solid(64, 64);
  // The cap's centre falls on pixel (0, 0), deep inside the arrow, so all 64 x 64 pixels are ink.
  // Walking the whole cap would mean 256 million million pixels, and the test would practically
  // never end.
  kestrin::overrides::paint_key_cap(t, -8000000, -8000000, 16000000, 16000000, "\x01L");
  EXPECT_EQ(solid(64, 64, kInk).pixels, t.pixels);
}

// Lookups are exact in letter case, and the two tables have different rows: big_x has a pad label
// but no fixed keyboard label.
TEST_F(ButtonPromptTest, TheGlyphTablesKnowTheirRowsExactly) {
  EXPECT_EQ("A", kestrin::overrides::pad_button_label("big_x"));
  EXPECT_EQ("Down", kestrin::overrides::pad_button_label("d_pad_dn_Small"));
  EXPECT_EQ(std::nullopt, kestrin::overrides::pad_button_label("BIG_X"));
  EXPECT_EQ("WASD", kestrin::overrides::keyboard_button_label("analog_Small"));
  EXPECT_EQ("\x01L", kestrin::overrides::keyboard_button_label("d_pad_lf_Small"));
  EXPECT_EQ(std::nullopt, kestrin::overrides::keyboard_button_label("big_x"));
}

TEST(ButtonAtlasReader, ReadsCellsFromByteBuiltDescriptions) {
  using prompt_fixture::AtlasWriter;
  // Left, top, right, bottom. These fractions are exact in binary, so the values read back can be
  // compared with EXPECT_EQ.
  const AtlasCell a{0.0f, 0.0f, 0.5f, 0.25f}, b{0.5f, 0.5f, 1.0f, 1.0f};
  const auto cells = [](std::initializer_list<std::pair<const std::string, AtlasCell>> list) {
    return ButtonAtlas(list);
  };
  struct Case {
    const char* what;
    std::string bytes;
    ButtonAtlas want;
  };
  // In the byte stream, values stand before the name they belong to. A name gets the first four
  // values since the previous name, and the first name has none before it, which is why the atlas
  // name makes no cell and a cell name put first is lost.
  const Case cases[] = {
      {"cells after the atlas name, .tga cut",
       AtlasWriter().name("pspbuttons.tga").cell("big_x.tga", 0, 0, 0.5f, 0.25f).cell("analog.tga", 0.5f, 0.5f, 1, 1).finish(),
       cells({{"big_x", a}, {"analog", b}})},
      {"padding counted from the file start (tag at an odd offset)",
       AtlasWriter("odd").name("atlas").cell("big_x", 0, 0, 0.5f, 0.25f).finish(), cells({{"big_x", a}})},
      {"the later duplicate wins",
       AtlasWriter().name("atlas").cell("big_x", 0.5f, 0.5f, 1, 1).cell("big_x", 0, 0, 0.5f, 0.25f).finish(),
       cells({{"big_x", a}})},
      {"a cell name as first item is lost",
       AtlasWriter().name("big_x").values({0.5f, 0.5f, 1, 1}).name("analog").finish(), cells({{"analog", b}})},
      {"extra values are ignored",
       AtlasWriter().name("atlas").values({0, 0, 0.5f, 0.25f, 7, 8}).name("big_x").finish(), cells({{"big_x", a}})},
      {"fewer than four values define no cell",
       AtlasWriter().name("atlas").values({0, 0, 0.5f}).name("big_x").cell("analog", 0.5f, 0.5f, 1, 1).finish(),
       cells({{"analog", b}})},
      // 0x41 0x41 0x41 0x3F is a float of printable bytes: it starts a name.
      {"three printable bytes end the values",
       AtlasWriter().name("atlas").values({0.5f, 0.5f, 1, 1}).raw("AAA").name("").finish(),
       cells({{"AAA", b}})},
      {"no TTXT", "XRM no tag at all", {}},
      {"TTXT as the last four bytes", "junkTTXT", {}},
      {"length 0 ends the chunk at its tag",
       AtlasWriter().name("atlas").cell("big_x", 0, 0, 0.5f, 0.25f).finish(0), {}},
      {"length 0xFFFFFFFF reads to the end of the file",
       AtlasWriter().name("atlas").cell("big_x", 0, 0, 0.5f, 0.25f).finish(0xFFFFFFFFu), cells({{"big_x", a}})},
      {"no NUL before the end", AtlasWriter().name("atlas").values({0, 0, 0.5f, 0.25f}).raw("big_x").finish(),
       cells({{"big_x", a}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ButtonAtlas got = parse(c.bytes);
    // Equal sizes together with the check that each wanted name is present prove that no extra
    // cell was read.
    ASSERT_EQ(c.want.size(), got.size());
    for (const auto& [name, cell] : c.want) {
      // Stops the test here because at() would throw for a missing name.
      ASSERT_TRUE(got.contains(name)) << name;
      EXPECT_EQ(cell.left, got.at(name).left);
      EXPECT_EQ(cell.top, got.at(name).top);
      EXPECT_EQ(cell.right, got.at(name).right);
      EXPECT_EQ(cell.bottom, got.at(name).bottom);
    }
  }
}

TEST(ButtonAtlasReader, SixteenMebibytesOfPrintableBytesEndQuickly) {
  // One name of 16777216 letters with no values before it, so no cell results. There is no
  // explicit time limit: a reader that rescanned the text from each byte would show as a test that
  // hardly ends.
  const std::string bytes = prompt_fixture::AtlasWriter().name("atlas").raw(std::string(16u << 20, 'a')).finish();
  const ButtonAtlas atlas = parse(bytes);
  EXPECT_TRUE(atlas.empty());
}

TEST_F(ButtonPromptTest, AButtonTextureBecomesOneCapOfItsBoundKey) {
  Texture base = solid(28, 28);
  // Gives the base a normal map so that the check below can show that the painted texture does not
  // carry it over.
  base.normal_map = std::make_shared<Texture>(solid(1, 1));
  const auto painted = kestrin::overrides::provide_prompt_texture("button_x", base, data());
  ASSERT_NE(nullptr, painted);
  EXPECT_EQ(nullptr, painted->normal_map);
  EXPECT_EQ(kClear, at(*painted, 0, 0));
  expect_letter(*painted, 10, 8, 2);  // "F", bound to A
  // The painter must work on a texture of its own; the caller's pixels stay as they were.
  EXPECT_EQ(solid(28, 28).pixels, base.pixels);
}

TEST_F(ButtonPromptTest, NothingIsAnsweredWithoutALabelFontsOrPixels) {
  const Texture base = solid(28, 28);
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("button_home", base, data()));
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("button_", base, data()));
  // big_x names a cell within the atlas, not a texture the painter answers to, although the pad
  // table has a label for it.
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("big_x", base, data()));
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("button_x", Texture{}, data()));
  kestrin::overrides::override_links().draw_game_font_text = nullptr;
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("button_x", base, data()));
  // Restores the link removed above, so that the last null answer can come only from the missing
  // fonts.
  prompt_fixture::bind_host_links(dir_.path() / "FONTS.XRM");
  tervalo::load_game_fonts("/nonexistent/FONTS.XRM");
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("button_x", base, data()));
}

TEST_F(ButtonPromptTest, TheAtlasGetsCapsInItsLabelledCellsOnly) {
  // Cell edges are fractions of the texture's size: 0.4375 * 64 = 28. Values that are not finite
  // or far out of range must be dropped before they become pixel positions, since converting them
  // to an integer is undefined.
  write_atlas(prompt_fixture::AtlasWriter()
                  .name("pspbuttons.tga")
                  .cell("big_x.tga", 0, 0, 0.4375f, 0.4375f)     // 28 x 28 at (0, 0)
                  .cell("analog.tga", 0.5f, 0.5f, 1, 1)          // 32 x 32 at (32, 32)
                  .cell("button_home.tga", 0.5f, 0, 1, 0.25f)    // no label
                  .cell("d_pad_up.tga", NAN, 0, 1, 1)            // dropped
                  .cell("d_pad_dn.tga", 0, 0, 1e30f, 1)          // dropped
                  .cell("d_pad_lf.tga", 0, 0.5f, INFINITY, 1)    // dropped
                  .cell("d_pad_rt.tga", 0.25f, 0.5f, 0.125f, 1)  // right below left: cleared nowhere
                  .cell("d_pad.tga", -0.5f, -0.5f, -0.25f, -0.25f)  // outside: clipped away
                  .finish());
  const Texture base = solid(64, 64);
  const auto painted = kestrin::overrides::provide_prompt_texture("pspbuttons", base, data());
  ASSERT_NE(nullptr, painted);
  // The first cell has the size of the single cap tested above, hence the same position and scale.
  // In the second cell the four letters start at x = 40, 44, 48 and 52, all at y = 45.
  expect_letter(*painted, 10, 8, 2);
  // "WASD" at scale 1 in the 32 x 32 cap at (32, 32): e = 2, f = 1, 16 x 6.
  for (int k = 0; k < 4; ++k) expect_letter(*painted, 32 + 2 + (28 - 16) / 2 + 4 * k, 32 + 2 + (28 - 6) / 2, 1);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      // Everything outside the two labelled cells must be untouched, which also covers the areas
      // of the unlabelled and dropped cells.
      if ((x < 28 && y < 28) || (x >= 32 && y >= 32)) continue;
      ASSERT_EQ(kBase, at(*painted, x, y)) << x << "," << y;
    }
  }
}

TEST_F(ButtonPromptTest, AMissingAtlasIsNotReadAgainAfterItAppears) {
  const Texture base = solid(64, 64);
  // The failed load is remembered, so the file written next changes nothing until
  // reset_button_atlas() is called.
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("pspbuttons", base, data()));
  write_atlas(prompt_fixture::AtlasWriter().name("atlas").cell("big_x", 0, 0, 0.5f, 0.5f).finish());
  EXPECT_EQ(nullptr, kestrin::overrides::provide_prompt_texture("pspbuttons", base, data()));
  kestrin::overrides::reset_button_atlas();
  EXPECT_NE(nullptr, kestrin::overrides::provide_prompt_texture("pspbuttons", base, data()));
}

TEST_F(ButtonPromptTest, AnAtlasInAnotherCaseAndOneTooLarge) {
  test_support::write_file(data() / "psp_game" / "usrdir" / "graphics" / "pspbuttons.xrm",
                           prompt_fixture::AtlasWriter().name("atlas").cell("big_x", 0, 0, 0.5f, 0.5f).finish());
  // Only the lookup of the file matters here: half of 8 pixels gives a 4 x 4 cell, too small for a
  // letter, but the answer is still a texture.
  EXPECT_NE(nullptr, kestrin::overrides::provide_prompt_texture("pspbuttons", solid(8, 8), data()));
  const fs::path big = dir_.path() / "big.xrm";
  test_support::write_file(big, prompt_fixture::AtlasWriter().name("atlas").cell("big_x", 0, 0, 0.5f, 0.5f).finish());
  // Grows a valid description to one byte over 64 MiB. Its start would still yield a cell, so the
  // empty result shows that the size alone rules it out.
  fs::resize_file(big, (64u << 20) + 1);
  EXPECT_TRUE(kestrin::overrides::load_button_atlas(big).empty());
  // A directory in place of a file also gives an empty atlas and no exception.
  EXPECT_TRUE(kestrin::overrides::load_button_atlas(dir_.path()).empty());
}

}  // namespace
