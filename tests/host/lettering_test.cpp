/*
 * Checks how text, rectangles and button boxes become pixels, how overlay text is wrapped, and how
 * a presented picture is saved to disk. For drawing, the expected picture is worked out pixel by
 * pixel from six hand-listed glyphs and compared with what the drawing code produced, background
 * included, so stray ink fails as surely as missing ink. Plain canvases are read straight from
 * their bytes. The SDL paths draw through a software renderer into a surface in memory, so no
 * window is needed, and the capture tests save that renderer's picture and compare the file and
 * the log text.
 */
#include "host/lettering.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "host/presentation_capture.h"
#include "tests/support/test_support.h"

namespace {

using tervalo::Glyph;
using tervalo::RgbaCanvas;

// The rows fixed for six characters.
const std::map<char, Glyph> kListed = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
};

// The alpha is neither 0 nor 255, so a test can tell an alpha stored as given from one forced to
// opaque.
constexpr uint32_t kInk = tervalo::rgba_colour(0xF0, 0x80, 0x10, 0xC0);

// True when pixel (x, y) of text drawn at (left, top) with `scale` is ink,
// worked out from the listed rows.
bool expected_ink(const std::string& text, int left, int top, int scale, int x, int y) {
  // Needed before the divisions: they round towards zero, so a pixel just left of the text would
  // otherwise count as part of cell 0.
  if (x < left || y < top) return false;
  // A cell is six squares wide, five of glyph and one of gap. At scale 3 with left 2, x = 20 gives
  // 18 / 18 = cell 1, column 0.
  const int cell = (x - left) / (6 * scale);
  const int column = (x - left) % (6 * scale) / scale;
  const int row = (y - top) / scale;
  // The cell is checked before text[cell] is read below. Column 5 is the gap between characters.
  if (cell >= int(text.size()) || column >= 5 || row >= 7) return false;
  // Bit 4 is the leftmost column. The top row of 'A', 0x0E, is 01110 in binary, so columns 1 to 3
  // are ink. at() throws for a character outside kListed, so texts passed here must keep to those
  // six.
  return (kListed.at(text[cell])[row] & (0x10 >> column)) != 0;
}

uint32_t canvas_pixel(const RgbaCanvas& canvas, int x, int y) {
  // Rows follow each other without padding, four bytes a pixel in the order R, G, B, A.
  const uint8_t* p = canvas.pixels.data() + (size_t(y) * canvas.width + x) * 4;
  return tervalo::rgba_colour(p[0], p[1], p[2], p[3]);
}

TEST(Lettering, TableHoldsExactlyTheFortySevenCharacters) {
  const std::string set = "!'(),-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Counts in int, since a char counter could not reach 256, and toupper needs a value in 0..255.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // Lower case counts as listed through toupper, so 47 + 26 = 73 codes must have ink. The
    // others, the blank among them, must give the all-zero glyph.
    const bool listed = set.find(static_cast<char>(std::toupper(c))) != std::string::npos && c != 0;
    EXPECT_EQ(listed, tervalo::lettering_glyph(ch) != Glyph{}) << c;
  }
  for (const auto& [c, rows] : kListed) EXPECT_EQ(rows, tervalo::lettering_glyph(c)) << c;
  EXPECT_EQ(tervalo::lettering_glyph('R'), tervalo::lettering_glyph('r'));
}

TEST(Lettering, CanvasShowsTheListedGlyphsAtEachScale) {
  const std::string text = "A0!?/R";
  for (const int scale : {1, 3}) {
    SCOPED_TRACE(scale);
    // Leaves a margin on all four sides of the text, which starts at (2, 1). At scale 1 the canvas
    // is 40x11 and the six cells cover x 2..37, y 1..7.
    RgbaCanvas canvas(6 * 6 * scale + 4, 7 * scale + 4);
    tervalo::draw_lettering_canvas(canvas, 2, 1, text, kInk, scale);
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        // The ink must arrive with its alpha 0xC0 unchanged, and pixels outside the glyphs must
        // still be 0.
        ASSERT_EQ(expected_ink(text, 2, 1, scale, x, y) ? kInk : 0u, canvas_pixel(canvas, x, y))
            << x << "," << y;
      }
    }
  }
}

TEST(Lettering, LowerCaseAndUnknownCharactersStillAdvance) {
  RgbaCanvas drawn(40, 9);
  RgbaCanvas expected(40, 9);
  // '#' has no glyph but takes a full cell like the blank, so the last letter starts at x = 12 in
  // both canvases.
  tervalo::draw_lettering_canvas(drawn, 0, 0, "a#r", kInk, 1);
  tervalo::draw_lettering_canvas(expected, 0, 0, "A R", kInk, 1);
  EXPECT_EQ(expected.pixels, drawn.pixels);
  // Squares over the edge are clipped, never wrapped.
  RgbaCanvas edge(4, 4);
  // No pixels are compared for this call and the next; they exercise the clipping itself. At scale
  // 2 the first 'A' covers x -3..6, beyond both sides of the 4x4 canvas.
  tervalo::draw_lettering_canvas(edge, -3, -3, "AAAA", kInk, 2);
  // A cell is 12 pixels wide here, so the second character would start at INT_MAX + 2, which an
  // int cannot hold.
  tervalo::draw_lettering_canvas(edge, INT_MAX - 10, 0, "AAAA", kInk, 2);
}

TEST(Lettering, FillsClipToTheCanvas) {
  struct Case {
    int x, y, w, h;
    int painted;
  };
  // The canvas is 4x3. {-2, -1, 4, 3} reaches x 0..1 and y 0..1, hence 4 pixels. With x = 1 and w
  // = INT_MAX the right edge exceeds an int, yet x 1..3 must be painted. INT_MIN + INT_MAX is -1,
  // so the last case ends left of the canvas.
  const Case cases[] = {{0, 0, 4, 3, 12},       {-2, -1, 4, 3, 4},      {3, 2, 10, 10, 1},
                        {4, 0, 2, 2, 0},        {0, 0, 0, 5, 0},        {-5, 0, 3, 3, 0},
                        {1, 1, INT_MAX, 1, 3},  {INT_MIN, 0, INT_MAX, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    RgbaCanvas canvas(4, 3);
    tervalo::fill_canvas_rect(canvas, c.x, c.y, c.w, c.h, kInk);
    int painted = 0;
    for (int y = 0; y < 3; ++y) {
      // Each comparison adds 0 or 1, and a pixel counts when all four of its bytes match the ink.
      for (int x = 0; x < 4; ++x) painted += canvas_pixel(canvas, x, y) == kInk;
    }
    EXPECT_EQ(c.painted, painted);
  }
}

TEST(Lettering, ButtonBoxHasATwoPixelBorder) {
  for (const bool selected : {false, true}) {
    RgbaCanvas canvas(10, 8);
    // The box covers x 1..8 and y 1..6, and two border pixels on each side leave x 3..6 and y 3..4
    // for the fill. The ring of canvas around the box must stay 0.
    tervalo::draw_canvas_button_box(canvas, 1, 1, 8, 6, selected);
    const uint32_t fill = selected ? tervalo::rgba_colour(0x1A, 0x84, 0xC4) : tervalo::rgba_colour(0x0E, 0x46, 0x70);
    const uint32_t border = tervalo::rgba_colour(0x78, 0xC8, 0xF0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= 1 && x < 9 && y >= 1 && y < 7;
        const bool inner = x >= 3 && x < 7 && y >= 3 && y < 5;
        EXPECT_EQ(!inside ? 0u : inner ? fill : border, canvas_pixel(canvas, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(WrapOverlayText, BreaksAtBlanksPastHalfTheWidth) {
  struct Case {
    const char* text;
    size_t width;
    std::vector<std::string> lines;
  };
  // Lines come out in upper case. In the first case the blank at index 7 lies past 4, half of 8,
  // so the line ends there and the blank is dropped. A word without blanks is cut at the full
  // width. A final newline adds no empty line, but one between two others keeps its empty line;
  // the carriage return vanishes and a tab becomes a blank.
  const Case cases[] = {
      {"Planet, world", 8, {"PLANET,", "WORLD"}},
      {"abcdefghijklmnopqrst", 8, {"ABCDEFGH", "IJKLMNOP", "QRST"}},
      {"", 8, {""}},
      {"A\n", 8, {"A"}},
      {"\n", 8, {""}},
      {"a\r\n\nb\tc", 8, {"A", "", "B C"}},
      {"ab cdefgh", 8, {"AB CDEFG", "H"}},  // blank at 2, not past 4: cut where it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, tervalo::wrap_overlay_text(c.text, c.width)) << c.text;
  }
}

// A software renderer drawing into a surface the test reads.
class SoftwareRenderer {
 public:
  // The surface must exist before the renderer that draws into it. Members are initialised in
  // declaration order, so surface_ has to stay declared first.
  SoftwareRenderer(int width, int height)
      : surface_(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888)),
        renderer_(SDL_CreateSoftwareRenderer(surface_)) {
    // Opaque black is the background that the pixel tests expect as 0xFF000000.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  ~SoftwareRenderer() {
    // The renderer goes first because it still refers to the surface.
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(surface_);
  }
  SDL_Renderer* get() { return renderer_; }
  // R, G, B of a pixel as a colour word with alpha 255.
  uint32_t pixel(int x, int y) const {
    // Steps by pitch, the row length in bytes, which may be more than width * 4. The format puts
    // R, G, B, A in that byte order on a little-endian machine.
    const uint8_t* p = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch + x * 4;
    return tervalo::rgba_colour(p[0], p[1], p[2]);
  }

 private:
  SDL_Surface* surface_;
  SDL_Renderer* renderer_;
};

TEST(LetteringSdl, InkSquaresAreOpaqueFills) {
  SoftwareRenderer renderer(30, 16);
  ASSERT_NE(nullptr, renderer.get()) << SDL_GetError();
  tervalo::draw_lettering(renderer.get(), 1, 1, "r!", kInk, 2);
  // Alpha sits in the top byte of a colour word, so this turns 0xC0 into 255. Unlike the canvas,
  // the renderer must show the ink at full strength.
  const uint32_t opaque = kInk | 0xFF000000;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 30; ++x) {
      EXPECT_EQ(expected_ink("R!", 1, 1, 2, x, y) ? opaque : 0xFF000000u, renderer.pixel(x, y))
          << x << "," << y;
    }
  }
  // An alpha of 0 must still paint. Pixel (1, 0) was black until now, as the text began at row 1.
  tervalo::fill_output_rect(renderer.get(), tervalo::OutputRect{0, 0, 2, 1}, tervalo::rgba_colour(9, 8, 7, 0));
  EXPECT_EQ(tervalo::rgba_colour(9, 8, 7), renderer.pixel(1, 0));
}

TEST(PresentationCapture, WritesABinaryPpm) {
  test_support::ScopedTempDir dir;
  SoftwareRenderer renderer(1, 1);
  tervalo::fill_output_rect(renderer.get(), 0, 0, 1, 1, tervalo::rgba_colour(0x12, 0x34, 0x56));
#ifdef _WIN32
  // Windows names hold no '"'; the separators are escaped instead.
  const std::filesystem::path path = dir.path() / "shots" / "ab.ppm";
  std::string escaped;
  for (const char c : path.string()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string expected = "[display-sdl] captured \"" + escaped + "\" (1x1)\n";
#else
  // Nothing here creates "shots", so the save has to. The quote in the name shows that the log
  // escapes it while the file keeps it.
  const std::filesystem::path path = dir.path() / "shots" / "a\"b.ppm";
  const std::string expected =
      "[display-sdl] captured \"" + dir.path().string() + "/shots/a\\\"b.ppm\" (1x1)\n";
#endif
  testing::internal::CaptureStderr();
  EXPECT_TRUE(tervalo::save_presentation_capture(renderer.get(), path));
  EXPECT_EQ(expected, testing::internal::GetCapturedStderr());
  // The header takes 11 bytes and the single pixel 3, R, G, B without alpha, which makes 14.
  EXPECT_EQ(std::string("P6\n1 1\n255\n\x12\x34\x56", 14), test_support::read_file(path));
  // A successful save must leave no temporary file beside the picture.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(PresentationCapture, UnwritablePathIsLoggedAndTheRunGoesOn) {
  test_support::ScopedTempDir dir;
  test_support::write_file(dir.path() / "blocker", "a file, not a folder");
  SoftwareRenderer renderer(2, 2);
  // A regular file stands where a folder is needed, so the save fails whatever the user's
  // permissions.
  const std::filesystem::path path = dir.path() / "blocker" / "shot.ppm";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tervalo::save_presentation_capture(renderer.get(), path));
  const std::string err = testing::internal::GetCapturedStderr();
  // Just the start is compared, because the reason after the path comes from the system.
  EXPECT_TRUE(err.starts_with("[display-sdl] Could not save presentation capture: " + path.string() + ": "))
      << err;
  EXPECT_EQ("a file, not a folder", test_support::read_file(dir.path() / "blocker"));
}

}  // namespace
