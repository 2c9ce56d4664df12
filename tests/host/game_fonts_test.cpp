/*
 * Tests the loader that finds a large and a small font in a FONTS.XRM container, and the functions
 * that measure and draw text with them. Containers are built in memory by xrm::Writer, written to
 * a temporary file and loaded through the fixture, which keeps the ready flag and the log for
 * comparison. The loaded fonts are process-wide, so drawing and measuring calls use whatever the
 * latest load left. Malformed input is made by patching sizes and counts in a good container or by
 * cutting it short.
 */
#include "host/game_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/lettering.h"
#include "tests/host/fonts_xrm_writer.h"
#include "tests/support/test_support.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Palette entries: byte 0 red, byte 3 alpha.
constexpr uint32_t kClear = 0x00000000;
constexpr uint32_t kSolid = 0xFF0000C8;     // red 200, alpha 255: coverage 200
constexpr uint32_t kHalf = 0x800000FF;      // red 255, alpha 128: coverage 128
constexpr uint32_t kInvisible = 0x0002015A;  // alpha 0: leaves the canvas alone

// A sheet, a large font with 'A' and a small font with 'a', all on that
// sheet. The large glyph covers sheet columns 4..6, rows 0..4.
struct Container {
  xrm::Sheet sheet;
  xrm::Font large;
  xrm::Font small;

  // The sheet and page names differ in folder, separator and case but share the last component,
  // which is what joins a page to its sheet. The fonts are told apart by "_13" and "_9" in their
  // names. Fractional sizes in the small font (4.7 lines, 2.5 wide) let the measuring test see how
  // they are rounded.
  Container() {
    sheet.name = "GRAPHICS\\Glyphs.IMG";
    sheet.indices.assign(16 * 8, 0);
    for (int y = 0; y < 8; ++y) {
      // Diagonal stripes of the four palette entries: row 0 of the large glyph reads indices 0, 1,
      // 2 and row 1 reads 1, 2, 3, so the glyph shows all four kinds of pixel and a shifted row or
      // column changes the result.
      for (int x = 0; x < 16; ++x) sheet.indices[y * 16 + x] = uint8_t((x + y) % 4);
    }
    sheet.palette[0] = kClear;
    sheet.palette[1] = kSolid;
    sheet.palette[2] = kHalf;
    sheet.palette[3] = kInvisible;
    large = {"menu_13", 5.0f, {{"sheets/GLYPHS.img", {{0.25f, 0.0f, 3.0f, 'A'}}}}};
    small = {"small_9", 4.7f, {{"glyphs.img", {{0.0f, 0.5f, 2.5f, 'a'}}}}};
  }

  std::string bytes() const {
    xrm::Writer w;
    w.sheet(sheet);
    w.font(large);
    w.font(small);
    return w.bytes();
  }
};

class GameFontsTest : public ::testing::Test {
 public:
  // Loads the bytes as FONTS.XRM; returns the ready flag.
  bool load(const std::string& bytes) {
    path_ = dir_.write("FONTS.XRM", bytes);
    // Standard error is captured around the load alone, so log() holds just what the loader
    // printed.
    testing::internal::CaptureStderr();
    const bool ready = tervalo::load_game_fonts(path_);
    log_ = testing::internal::GetCapturedStderr();
    return ready;
  }
  const std::filesystem::path& path() const { return path_; }
  const std::string& log() const { return log_; }

 private:
  test_support::ScopedTempDir dir_;
  std::filesystem::path path_;
  std::string log_;
};

// The canvas pixel the game font's blend gives over `old` for a sheet pixel.
std::array<uint8_t, 4> blended(std::array<uint8_t, 4> old, uint32_t sheet_pixel,
                               std::array<uint8_t, 3> colour) {
  const uint32_t a = sheet_pixel >> 24;
  if (a == 0) return old;
  // Red serves as coverage, scaled by the palette's alpha. With kSolid, k is 200, so colour 250
  // over 10 gives (250 * 200 + 10 * 55) / 255 = 198, and an old alpha of 40 becomes 40 * 55 / 255
  // + 200 = 208. Divisions truncate, and the order of operations matters for an exact match.
  const uint32_t k = (sheet_pixel & 0xFF) * a / 255;
  std::array<uint8_t, 4> out;
  for (int c = 0; c < 3; ++c) out[c] = uint8_t((colour[c] * k + old[c] * (255 - k)) / 255);
  out[3] = uint8_t(std::min<uint32_t>(255, old[3] * (255 - k) / 255 + k));
  return out;
}

TEST_F(GameFontsTest, GlyphPixelsAtScalesOneAndThree) {
  const Container container;
  ASSERT_TRUE(load(container.bytes())) << log();
  EXPECT_TRUE(tervalo::game_fonts_ready());
  const std::array<uint8_t, 4> background = {10, 20, 30, 40};
  const std::array<uint8_t, 3> colour = {250, 100, 0};
  for (const int scale : {1, 3}) {
    SCOPED_TRACE(scale);
    // At scale 3 the glyph covers 9 x 15 pixels from (2, 3), which still fits, with background
    // left on all sides to show stray writes.
    const int w = 24, h = 20, left = 2, top = 3;
    std::vector<uint8_t> canvas;
    for (int i = 0; i < w * h; ++i) canvas.insert(canvas.end(), background.begin(), background.end());
    tervalo::draw_game_font_text(canvas.data(), w, h, left, top, "A", 0, scale, colour[0], colour[1],
                                 colour[2]);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::array<uint8_t, 4> expected = background;
        const int j = (x - left) / scale, i = (y - top) / scale;
        // The comparisons with left and top are needed because integer division truncates toward
        // zero: at scale 3, x = 1 gives (1 - 2) / 3 = 0, which would pass for the first glyph
        // column.
        if (x >= left && y >= top && j < 3 && i < 5) {
          // Sheet pixel (4 + j, i): u 0.25 of 16 columns, 5 rows of line height.
          const uint8_t index = container.sheet.indices[i * 16 + 4 + j];
          expected = blended(background, container.sheet.palette[index], colour);
        }
        const uint8_t* p = canvas.data() + (y * w + x) * 4;
        ASSERT_EQ(expected, (std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]})) << x << "," << y;
      }
    }
  }
}

TEST_F(GameFontsTest, MeasuringAndHeights) {
  ASSERT_TRUE(load(Container().bytes()));
  // Widths are whole sheet pixels times the scale: "AA" at scale 3 is 2 * 3 * 3 = 18. In the small
  // font the width 2.5 counts as 2 and the missing glyph as 1, and the line height 4.7 counts as
  // 4, hence 8 at scale 2.
  EXPECT_EQ(0, tervalo::measure_game_font_text(0, "", 2));
  EXPECT_EQ(18, tervalo::measure_game_font_text(0, "AA", 3));
  EXPECT_EQ(7, tervalo::measure_game_font_text(0, "A?A", 1));  // no glyph: a third of 5 lines
  EXPECT_EQ(2 * (2 + 1), tervalo::measure_game_font_text(1, "a?", 2));
  EXPECT_EQ(15, tervalo::game_font_scaled_height(0, 3));
  EXPECT_EQ(8, tervalo::game_font_scaled_height(7, 2));  // any other number: the small font
}

TEST_F(GameFontsTest, MissingGlyphAdvancesAndDrawsNothing) {
  ASSERT_TRUE(load(Container().bytes()));
  std::vector<uint8_t> alone(30 * 6 * 4, 0), after(30 * 6 * 4, 0);
  tervalo::draw_game_font_text(alone.data(), 30, 6, 1, 0, "A", 0, 1, 255, 255, 255);
  // The unknown character advances by 5 / 3 = 1 pixel, so "?A" from column 0 must match "A" from
  // column 1.
  tervalo::draw_game_font_text(after.data(), 30, 6, 0, 0, "?A", 0, 1, 255, 255, 255);
  EXPECT_EQ(alone, after);
  // Nothing below scale 1; squares over the edge are skipped, never wrapped.
  std::vector<uint8_t> none(30 * 6 * 4, 0);
  tervalo::draw_game_font_text(none.data(), 30, 6, 0, 0, "A", 0, 0, 255, 255, 255);
  // The glyph would span columns -40 to -32, wholly left of the canvas; computing a buffer offset
  // without a column check would put pixels into other rows.
  tervalo::draw_game_font_text(none.data(), 30, 6, -40, -2, "A", 0, 3, 255, 255, 255);
  EXPECT_EQ(std::vector<uint8_t>(30 * 6 * 4, 0), none);
  // Sheet column 5 (coverage 200) lands as the square at 29..31 x 5..7: one
  // canvas pixel of it lies inside.
  tervalo::draw_game_font_text(none.data(), 30, 6, 26, 5, "AAAA", 0, 3, 255, 255, 255);
  // Alpha over an empty canvas equals the coverage, so 200 appears at (29, 5) alone. The first
  // glyph column is clear, and the second letter already starts at 26 + 9 = 35, past the right
  // edge.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 30; ++x) {
      EXPECT_EQ(x == 29 && y == 5 ? 200 : 0, none[(y * 30 + x) * 4 + 3]) << x << "," << y;
    }
  }
}

TEST_F(GameFontsTest, LaterSheetOfTheSameNameServesEarlierPages) {
  Container container;
  xrm::Sheet later = container.sheet;
  later.name = "other/GLYPHS.IMG";
  // Full coverage makes the canvas take the text colour exactly. The first sheet would leave its
  // clear pixels at zero, so the result tells which of the two was used, even though the font
  // chunk comes before the later one.
  later.palette.fill(0xFF0000FF);  // every index: red 255, alpha 255
  xrm::Writer w;
  w.sheet(container.sheet);
  w.font(container.large);
  w.font(container.small);
  w.sheet(later);
  ASSERT_TRUE(load(w.bytes()));
  std::vector<uint8_t> canvas(3 * 5 * 4, 0);
  tervalo::draw_game_font_text(canvas.data(), 3, 5, 0, 0, "A", 0, 1, 7, 8, 9);
  for (size_t p = 0; p < canvas.size(); p += 4) {
    EXPECT_EQ((std::vector<uint8_t>{7, 8, 9, 255}), std::vector<uint8_t>(canvas.begin() + p, canvas.begin() + p + 4));
  }
}

TEST_F(GameFontsTest, PageCountZeroLeavesTheLineHeight) {
  Container container;
  xrm::Writer w;
  w.sheet(container.sheet);
  w.font(container.large);
  w.font(container.small);
  // Qualifies as a large font by name but has no pages. Had its line height of 30 been taken, the
  // missing glyph below would advance by 10 instead of 1.
  w.font({"menu_13", 30.0f, {}});
  ASSERT_TRUE(load(w.bytes()));
  EXPECT_EQ(1, tervalo::measure_game_font_text(0, "?", 1));  // still a third of 5
}

TEST_F(GameFontsTest, ContainersThatDoNotGiveBothFonts) {
  const auto with = [](std::function<void(Container&)> change) {
    Container c;
    change(c);
    return c.bytes();
  };
  // Fonts first, then the sheet with a declared size of 16: the image data is
  // bounded by the file alone.
  const auto sheet_last = [](size_t cut) {
    Container c;
    xrm::Writer w;
    w.font(c.large);
    w.font(c.small);
    const size_t sheet = w.sheet(c.sheet);
    // A declared size of 16 is the smallest the walk accepts, and it lets the sheet be reached
    // even after the cut. With the true size, the shortened chunk would run past the file and end
    // the walk instead.
    w.patch32(sheet + 4, 16);
    w.truncate(w.bytes().size() - cut);
    return w.bytes();
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool ready;
  };
  const std::string good = Container().bytes();
  // The first chunk starts after the 8-byte file header, so its little-endian size is at bytes 12
  // to 15. Setting all four gives exactly 15; setting only byte 15 to 0x10 adds 0x10000000. The
  // walk stops there, before either font is seen.
  std::string size15 = good;
  size15[12] = 15;
  size15[13] = size15[14] = size15[15] = 0;
  std::string past_end = good;
  past_end[15] = 0x10;
  const Case cases[] = {
      {"a good container", good, true},
      {"shorter than 24 bytes", good.substr(0, 23), false},
      {"chunk size 15 ends the walk", size15, false},
      {"chunk running past the file ends the walk", past_end, false},
      {"sheet format 4", with([](Container& c) { c.sheet.format = 4; }), false},
      {"sheet word at +4 not zero", with([](Container& c) { c.sheet.zero_word = 1; }), false},
      {"palette ends at the end of the file", sheet_last(0), true},
      {"palette one byte past the end", sheet_last(1), false},
      {"names qualify anywhere", with([](Container& c) { c.large.name = "a_13b"; c.small.name = "_9"; }), true},
      {"a name with both is the large font", with([](Container& c) { c.small.name = "x_13_9"; }), false},
      {"no font of either kind", with([](Container& c) { c.large.name = "menu_12"; }), false},
      {"page image missing", with([](Container& c) { c.small.pages[0].image = "nothing.img"; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.ready, load(c.bytes));
    // A readable file without both fonts is reported with one line naming its path, and success
    // prints nothing.
    EXPECT_EQ(c.ready ? "" : "[game-font] " + path().string() + ": fonts not found\n", log());
  }
}

// Truncated, oversized and NaN-bearing containers: the reader never reads
// past the file; a bad glyph is dropped, a bad font chunk skipped.
TEST_F(GameFontsTest, MalformedFilesLeaveFontsUnreadyOrDropTheGlyph) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ready;
  };
  const auto with = [](std::function<void(Container&)> change) {
    Container c;
    change(c);
    return c.bytes();
  };
  // Replaces the only glyph of the large font, so dropping it leaves that font empty and the load
  // not ready.
  const auto glyph = [&](float u, float v, float width) {
    return with([=](Container& c) { c.large.pages[0].glyphs[0] = {u, v, width, 'A'}; });
  };
  const auto line = [&](float height) { return with([=](Container& c) { c.large.line_height = height; }); };
  // Limits are inclusive: u and v may be 1, the width may equal the sheet's 16 columns, and the
  // line height may be 4096.
  std::vector<Case> cases = {
      {"u NaN", glyph(kNaN, 0, 3), false},
      {"u above 1", glyph(1.5f, 0, 3), false},
      {"v below 0", glyph(0, -0.1f, 3), false},
      {"v infinite", glyph(0, kInf, 3), false},
      {"u and v at 1", glyph(1, 1, 3), true},
      {"width NaN", glyph(0, 0, kNaN), false},
      {"width negative", glyph(0, 0, -1), false},
      {"width wider than the sheet", glyph(0, 0, 17), false},
      {"width of the whole sheet", glyph(0, 0, 16), true},
      {"line height NaN", line(kNaN), false},
      {"line height negative", line(-1), false},
      {"line height above 4096", line(4097), false},
      {"line height infinite", line(kInf), false},
      {"line height 4096", line(4096), true},
  };
  Container c;
  {  // The file ends right after a sheet's name: no image header.
    xrm::Writer w;
    w.font(c.large);
    w.font(c.small);
    const size_t sheet = w.sheet(c.sheet);
    w.patch32(sheet + 4, 16);
    // 28 bytes are the tag, the size and 20 zero bytes before the name; the extra 1 keeps its NUL,
    // so the name is whole and only the image header is lacking.
    w.truncate(sheet + 28 + c.sheet.name.size() + 1);
    cases.push_back({"image header cut off", w.bytes(), false});
  }
  {  // The name never ends.
    xrm::Writer w;
    w.font(c.large);
    w.font(c.small);
    w.other("RSCF", std::string(20, '\0') + "endless");
    cases.push_back({"image name without its NUL", w.bytes(), false});
  }
  {  // A font chunk whose 124-byte header does not fit.
    xrm::Writer w;
    w.sheet(c.sheet);
    w.font(c.large);
    w.font(c.small);
    // The chunk is just 20 bytes long. Both fonts were read before it, so skipping it leaves them
    // ready.
    w.other("FONT", std::string(12, 'x'));
    cases.push_back({"font header cut off", w.bytes(), true});
  }
  {  // A sheet claiming 65520 x 65528 pixels in a few hundred bytes.
    Container big;
    xrm::Writer w;
    w.font(big.large);
    w.font(big.small);
    const size_t sheet = w.sheet(big.sheet);
    w.patch32(sheet + 4, 16);
    // The image header follows the name and its NUL, rounded up to 4 bytes. The rounding matches
    // the writer's only while the chunk itself starts at a multiple of 4, as it does here.
    const size_t header = sheet + 28 + ((big.sheet.name.size() + 1 + 3) & ~size_t{3});
    // Width is the low half, 0xFFF0 = 65520, and height the high half, 0xFFF8 = 65528.
    w.patch32(header, 0xFFF8FFF0);
    cases.push_back({"oversized sheet", w.bytes(), false});
  }
  {  // A glyph count far beyond the file: the records that fit are kept.
    xrm::Writer w;
    w.sheet(c.sheet);
    w.font(c.small);
    const size_t font = w.font(c.large);
    // The first page follows the 124-byte font header, and its glyph count comes after the
    // 100-byte image name and 20 zero bytes.
    w.patch32(font + 124 + 120, 0xFFFFFFFF);
    w.patch32(font + 4, 16);
    cases.push_back({"glyph count beyond the file", w.bytes(), true});
  }
  {  // A page count beyond the file.
    xrm::Writer w;
    w.sheet(c.sheet);
    w.font(c.small);
    const size_t font = w.font(c.large);
    // The page count is the last word of the 124-byte font header. The one real page is still
    // read.
    w.patch32(font + 120, 0x7FFFFFFF);
    cases.push_back({"page count beyond the file", w.bytes(), true});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.ready, load(k.bytes));
    std::vector<uint8_t> canvas(8 * 8 * 4, 0);
    // Drawing and measuring run after failed loads as well, with no expected pixels: the calls
    // only have to cope with what was kept, such as a glyph at u = v = 1 or a line height of 4096
    // on an 8 x 8 canvas.
    tervalo::draw_game_font_text(canvas.data(), 8, 8, 0, 0, "Aa", 0, 2, 1, 2, 3);
    tervalo::measure_game_font_text(0, "Aa", 2);
  }
}

TEST_F(GameFontsTest, MissingFileIsQuiet) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tervalo::load_game_fonts("/nonexistent/FONTS.XRM"));
  // An absent file is not reported, unlike a file that lacks the fonts. The ready flag must be
  // false and drawing must leave the canvas alone, even if an earlier test in this process loaded
  // fonts.
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(tervalo::game_fonts_ready());
  std::vector<uint8_t> canvas(4 * 4 * 4, 0);
  tervalo::draw_game_font_text(canvas.data(), 4, 4, 0, 0, "A", 0, 1, 255, 255, 255);
  EXPECT_EQ(std::vector<uint8_t>(4 * 4 * 4, 0), canvas);
}

TEST_F(GameFontsTest, CentredCanvasTextUsesTheGameFont) {
  ASSERT_TRUE(load(Container().bytes()));
  tervalo::RgbaCanvas canvas(20, 12);
  tervalo::draw_canvas_centred_text(canvas, 10, 1, "A", true, tervalo::rgba_colour(9, 9, 9));
  // Width 3 at scale 2 is 6: the glyph starts at 10 - 3 = 7.
  std::vector<uint8_t> expected(20 * 12 * 4, 0);
  tervalo::draw_game_font_text(expected.data(), 20, 12, 7, 1, "A", 0, 2, 9, 9, 9);
  EXPECT_EQ(expected, canvas.pixels);
}

TEST(ResourceNames, LastComponentLowerCased) {
  EXPECT_EQ("glyphs.img", tervalo::normalise_resource_name("a/b\\GLYPHS.Img"));
  EXPECT_EQ("x", tervalo::normalise_resource_name("X"));
  // A trailing separator leaves an empty last component.
  EXPECT_EQ("", tervalo::normalise_resource_name("dir/"));
}

}  // namespace
