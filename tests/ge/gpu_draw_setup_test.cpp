// The GPU side of a draw's set-up through a recording backend: the order of
// the backend calls, the snapshot fields taken from the registers, the
// snapshot cache, the GPU palette, the target ownership and the texture
// upload with its refusal of stale huge sizes.

#include "ge/gpu_draw_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ge/draw_command.h"
#include "ge/cpu_transform.h"
#include "ge/draw_state.h"
#include "ge/replacement_counters.h"
#include "ge/texture_upload.h"
#include "gpu/gpu_backend.h"
#include "runtime/runtime.h"
#include "tests/ge/gpu_draw_fixture.h"

namespace tervalo {
namespace {

constexpr uint32_t kVertices = 0x08900000;
constexpr uint32_t kTexture = 0x08920000;
constexpr uint32_t kClut = 0x08930000;
// Three 4-byte floats make the 12 bytes, so vertex n starts at kVertices + 12 * n.
constexpr uint32_t kFloatPosition = 3u << 7;  // 12-byte vertices

class GpuDrawSetupTest : public test_support::GpuDrawFixture {
 protected:
  // Nine zero words are three vertices at the origin, as many as draw() submits by default. The
  // triangle has no area, which does not matter here because the tests look at what reaches the
  // backend and not at pixels.
  GpuDrawSetupTest() : GpuDrawFixture(kFloatPosition) {
    for (uint32_t i = 0; i < 9; ++i) rt_->memory.write32(kVertices + 4 * i, 0);
  }

  // A 4 x 4 texture of format `format` at `address` (CLUT at kClut).
  void texture(uint32_t format, uint32_t address = kTexture) {
    // The address is split over two registers: 0xA0 takes its low 24 bits and 0xA8 its top byte,
    // above the row width in texels. For kTexture that gives 0x920000 and 0x080004.
    registers_[0x1E] = 1;
    registers_[0xC3] = format;
    registers_[0xA0] = address & 0xFFFFF0;
    registers_[0xA8] = ((address >> 24) << 16) | 4;
    // Sizes are stored as powers of two, height in the upper byte: 2 and 2 mean 4 x 4.
    registers_[0xB8] = (2u << 8) | 2u;
    registers_[0xB0] = kClut & 0xFFFFF0;
    registers_[0xB1] = (kClut >> 24) << 16;
    // 64 bytes fill 4 x 4 texels at 32 bits, the largest case used with this helper. Each byte
    // equals its own offset, so a test can work out a decoded texel by hand.
    for (uint32_t i = 0; i < 64; ++i) rt_->memory.write8(address + i, static_cast<uint8_t>(i));
  }
  // Generation 0 makes the draw rebuild its snapshot, so register changes between two draws show
  // up. A test of the cache has to pass a nonzero generation.
  bool draw(uint32_t type = 3, uint32_t count = 3, uint64_t generation = 0) {
    return draw_at(kVertices, 0, type, count, generation, 0, false);
  }
  // Needs at least one draw that bound its state: back() on an empty vector is undefined. Check
  // that draw() succeeded with an active backend first.
  const GeDrawState& last_bound() const { return backend_.bound.back(); }
  // The calls whose names are in `names`, in order.
  std::vector<std::string> calls_among(const std::set<std::string>& names) const {
    // Repeated calls are kept, so a test sees how often a call was made as well as its place in
    // the order.
    std::vector<std::string> out;
    for (const std::string& c : backend_.calls) {
      if (names.count(c)) out.push_back(c);
    }
    return out;
  }
};

// The expected palette hash, computed independently: FNV-1a steps over little-endian 32-bit words,
// then one step for a remaining 16-bit entry. 32 bytes take eight steps and 2 bytes take one; a
// last odd byte would be ignored. The top byte is widened before its shift because a promoted int
// could overflow at 24 bits.
uint32_t fnv_words(const uint8_t* p, size_t bytes) {
  uint32_t h = 0x811C9DC5u;
  size_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    h = (h ^ (p[i] | p[i + 1] << 8 | p[i + 2] << 16 | uint32_t{p[i + 3]} << 24)) * 16777619u;
  }
  if (i + 2 <= bytes) h = (h ^ (p[i] | p[i + 1] << 8)) * 16777619u;
  return h;
}

// Calls outside this set are dropped before a comparison, so the order tests do not depend on
// them. The native_active query is one of these and is checked separately.
const std::set<std::string> kSetUpCalls = {
    "upload_palette",   "refresh_texture_key",   "texture_needs_upload", "texture_is_framebuffer",
    "bind_framebuffer_target", "record_camera",  "texture_entry",        "upload_texture_levels",
    "upload_texture_raw", "upload_texture_rgba"};

TEST_F(GpuDrawSetupTest, TexturedTriangleCallsTheBackendInItsOrder) {
  texture(3);
  ASSERT_TRUE(draw());
  ASSERT_FALSE(backend_.calls.empty());
  EXPECT_EQ("native_active", backend_.calls.front());
  const std::vector<std::string> expected = {
      "refresh_texture_key",     "texture_needs_upload", "texture_is_framebuffer",
      "bind_framebuffer_target", "record_camera",        "texture_entry",
      "texture_is_framebuffer",  "upload_texture_levels"};
  EXPECT_EQ(expected, calls_among(kSetUpCalls));
  ASSERT_EQ(1u, backend_.level_uploads.size());
  EXPECT_EQ(4u, backend_.level_uploads[0].width);
  EXPECT_EQ(1u, backend_.level_uploads[0].levels);
  // 4 x 4 texels at four bytes each.
  EXPECT_EQ(64u, backend_.level_uploads[0].bytes.size());
  EXPECT_NE(0u, last_bound().level_hash);
}

TEST_F(GpuDrawSetupTest, ThroughAndClearDrawsRecordNoCameraAndUntexturedDrawsUploadNothing) {
  // Bit 23 of the vertex type selects through mode. It is taken out again before the clear-mode
  // draw, so that each draw has a single reason to record no camera.
  registers_[0x12] = kFloatPosition | (1u << 23);
  ASSERT_TRUE(draw());
  registers_[0x12] = kFloatPosition;
  registers_[0xD3] = 1;
  ASSERT_TRUE(draw());
  const std::vector<std::string> one = {"refresh_texture_key", "bind_framebuffer_target"};
  std::vector<std::string> both = one;
  // Appends from `one`, since inserting a vector's own range into itself is not allowed.
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(both, calls_among(kSetUpCalls));
}

TEST_F(GpuDrawSetupTest, WithoutANativePathNothingButTheQueryIsCalled) {
  backend_.active = false;
  texture(3);
  ASSERT_TRUE(draw());
  EXPECT_TRUE(calls_among(kSetUpCalls).empty());
  EXPECT_TRUE(backend_.bound.empty());
}

// The member pointer lets one table check different snapshot fields, provided they are uint32_t.
struct FieldCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  uint32_t GeDrawState::*field;
  uint32_t expected;
};

TEST_F(GpuDrawSetupTest, SnapshotFieldsFromTheRegisters) {
  // How the less obvious values arise: a zero 0xD5 takes the right edge from the buffer width, 512
  // - 1 = 511. The level bias is a signed byte in sixteenths, so 40 is 2.5 and ends at level 2,
  // the highest that 0xC2 allows, while 0xF8 is -8 and is held at 0. CLUT start 15 counts blocks
  // of 16 entries, giving 240. 0xE9 supplies the mask's top byte above the 24 bits of 0xE8. In
  // 0x235 the destination factor is the middle digit, 3.
  const std::vector<FieldCase> cases = {
      {"scissor end from width when 0xD5 is 0", {{0xD5, 0}}, &GeDrawState::scissor_x2, 511},
      {"scissor bottom when 0xD5 is 0", {{0xD5, 0}}, &GeDrawState::scissor_y2, 271},
      {"scissor right", {{0xD5, (100u << 10) | 200u}}, &GeDrawState::scissor_x2, 200},
      {"constant level, bias 40 nearest", {{0xC6, 4}, {0xC2, 2u << 16}, {0xC8, 1 | (40u << 16)}},
       &GeDrawState::constant_level, 2},
      {"constant level, bias 40 linear", {{0xC6, 6}, {0xC2, 2u << 16}, {0xC8, 1 | (40u << 16)}},
       &GeDrawState::constant_level, 2},
      {"constant level, bias -8", {{0xC6, 4}, {0xC2, 2u << 16}, {0xC8, 1 | (0xF8u << 16)}},
       &GeDrawState::constant_level, 0},
      {"clut start", {{0xC5, 15u << 16}}, &GeDrawState::clut_start, 240},
      {"framebuffer address", {{0x9C, 0x88000}}, &GeDrawState::fb_address, 0x04088000},
      {"write mask", {{0xE8, 0x00FF00}, {0xE9, 0xAB}}, &GeDrawState::pixel_mask, 0xAB00FF00},
      {"blend destination", {{0xDF, 0x235}}, &GeDrawState::blend_dst, 3},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the fixture's registers; without the restore, a scissor or mip setting
    // would leak into the next row.
    GeRegisters saved = registers_;
    for (const auto& [reg, value] : c.writes) registers_[reg] = value;
    ASSERT_TRUE(draw());
    EXPECT_EQ(c.expected, last_bound().*c.field);
    registers_ = saved;
  }
}

TEST_F(GpuDrawSetupTest, PaletteHashCoversTheReachableEntries) {
  texture(5);
  // 512 bytes are 256 palette entries of 16 bits, the full reach of an 8-bit index.
  for (uint32_t i = 0; i < 512; ++i) rt_->memory.write8(kClut + i, static_cast<uint8_t>(i * 7 + 3));
  const uint8_t* clut = rt_->memory.host_pointer_read(kClut, 512);
  registers_[0xC5] = 1 | (255u << 8) | (15u << 16);  // entries 240..255
  ASSERT_TRUE(draw());
  // Entry 240 starts at byte 480, and 16 entries of two bytes are 32 bytes.
  EXPECT_EQ(fnv_words(clut + 480, 32), last_bound().clut_hash);
  registers_[0xC5] = 1 | (255u << 8) | (31u << 16);  // offset 496: entry 255 alone
  ASSERT_TRUE(draw());
  // Entry 255 starts at byte 510, so this hash consists of the single 16-bit step in fnv_words.
  EXPECT_EQ(fnv_words(clut + 510, 2), last_bound().clut_hash);
  // The palette registers keep their values, so the zero hash comes from the texture format alone.
  registers_[0xC3] = 3;  // not a CLUT format
  ASSERT_TRUE(draw());
  EXPECT_EQ(0u, last_bound().clut_hash);
}

// Register 0x21 switches blending and serves as the probe: a snapshot that disagrees with it must
// have come from the cache.
TEST_F(GpuDrawSetupTest, GenerationZeroNeverCachesAndStencilAlwaysShows) {
  registers_[0x21] = 1;
  ASSERT_TRUE(draw(3, 3, 0));
  registers_[0x21] = 0;
  ASSERT_TRUE(draw(3, 3, 0));
  EXPECT_EQ(0u, last_bound().blend);  // rebuilt

  registers_[0x21] = 1;
  ASSERT_TRUE(draw(3, 3, 7));
  // Changing the register while keeping generation 7 breaks the caller's promise on purpose. Blend
  // stays at the cached 1, while the stencil function and reference are read afresh.
  registers_[0x21] = 0;
  registers_[0xDC] = 5 | (0x40u << 8);
  ASSERT_TRUE(draw(3, 3, 7));
  EXPECT_EQ(1u, last_bound().blend);  // from the cache
  EXPECT_EQ(5u, last_bound().stencil_func);
  EXPECT_EQ(0x40u, last_bound().stencil_ref);
  EXPECT_EQ(3u, last_bound().vertex_count);
}

TEST_F(GpuDrawSetupTest, PaletteMovesToTheGpuOnTheFourthChangeAndStays) {
  texture(4, kTexture + 0x1000);  // an address no other test uses
  // Mask 15 keeps the 4-bit index, so 16 entries are reachable.
  registers_[0xC5] = 1 | (15u << 8);
  std::vector<bool> palettes;
  for (uint32_t d = 0; d < 7; ++d) {
    // Draws 0..4 see five distinct palettes, then the palette stays.
    rt_->memory.write16(kClut, static_cast<uint16_t>(0x100 + std::min<uint32_t>(d, 4)));
    ASSERT_TRUE(draw());
    palettes.push_back(last_bound().gpu_palette != 0);
  }
  EXPECT_EQ((std::vector<bool>{false, false, false, false, true, true, true}), palettes);
  // Draws 4, 5 and 6 each hand the palette over, although it no longer changes after draw 4.
  ASSERT_EQ(3u, backend_.palettes.size());
  EXPECT_EQ(16u, backend_.palettes[0].size());
  EXPECT_EQ(1u | 0u, last_bound().palette_control & 0xFFFF);
  // Palette-index texels: red is the index.
  ASSERT_FALSE(backend_.level_uploads.empty());
  EXPECT_EQ(1u, backend_.level_uploads.back().bytes[8]);  // texel 2: low nibble of byte 1
}

TEST_F(GpuDrawSetupTest, PaletteUploadAnswerZeroLeavesNone) {
  texture(4, kTexture + 0x2000);
  registers_[0xC5] = 1 | (15u << 8);
  backend_.palette_answer = 0;
  // Six distinct palettes: the fourth change falls on draw 4, so the backend is asked and answers
  // zero.
  for (uint32_t d = 0; d < 6; ++d) {
    rt_->memory.write16(kClut, static_cast<uint16_t>(0x200 + d));
    ASSERT_TRUE(draw());
  }
  // Shows that an upload was attempted; otherwise the zeros below would prove nothing.
  EXPECT_FALSE(backend_.palettes.empty());
  EXPECT_EQ(0u, last_bound().gpu_palette);
  EXPECT_EQ(0u, last_bound().palette_control);
}

TEST(GpuPaletteChooser, ControlWordAndSwitch) {
  EXPECT_FALSE(gpu_palette_switch_from(std::string_view("0")));
  EXPECT_TRUE(gpu_palette_switch_from(std::nullopt));
  EXPECT_TRUE(gpu_palette_switch_from(std::string_view("")));
  EXPECT_TRUE(gpu_palette_switch_from(std::string_view("00")));
  GpuPaletteChooser chooser;
  GeDrawState s;
  std::vector<bool> answers;
  // Only the palette hash varies, so the chooser sees one texture throughout. The repeated 6 adds
  // no change, and the final 9 shows that the choice outlasts a draw without a change.
  for (uint32_t hash : {0u, 5u, 6u, 6u, 7u, 8u, 9u, 9u}) {
    s.clut_hash = hash;
    answers.push_back(chooser.choose(s));
  }
  // 0 -> 5 is no change (the first hash), 5->6, 6->7, 7->8, 8->9 are four.
  EXPECT_EQ((std::vector<bool>{false, false, false, false, false, false, true, true}), answers);
}

TEST(ReplacementKey, XorsBothWordsAndNeverLeavesZero) {
  struct Case {
    uint64_t key;
    bool prompt;
    uint64_t expected;
  };
  // Key 0 exposes the constant for each kind of replacement. A key equal to that constant would
  // cancel to 0 and becomes 1 instead.
  const Case cases[] = {
      {0, false, 0xF89481F616C841C3ull},
      {0, true, 0xB9EC5A87F387F690ull},
      {0xF89481F616C841C3ull, false, 1},
      {0xB9EC5A87F387F690ull, true, 1},
  };
  for (const Case& c : cases) {
    GeDrawState s;
    s.texture_key = s.texture_key_2 = c.key;
    mark_replacement_key(s, c.prompt);
    EXPECT_EQ(c.expected, s.texture_key);
    EXPECT_EQ(c.expected, s.texture_key_2);
  }
}

TEST_F(GpuDrawSetupTest, OwnershipByThePresentedAndDisplayedAddresses) {
  struct Case {
    uint32_t presented, displayed;
    bool direct;
    bool owns;
  };
  registers_[0x9C] = 0x88000;
  // The target is at 0x88000. The second and third rows differ in direct presentation alone: a
  // match with the displayed address counts only when it is on.
  const Case cases[] = {
      {0x88000, 0, false, true},    // presented
      {0x44000, 0x88000, true, true},  // displayed under direct presentation
      {0x44000, 0x88000, false, false},
      {0, 0, true, false},
      {0x44000, 0x44000, true, false},
  };
  for (const Case& c : cases) {
    backend_.presented_answer = c.presented;
    backend_.display_answer = c.displayed;
    backend_.direct_present_answer = c.direct;
    EXPECT_EQ(c.owns, ge_gpu_owns_target(registers_)) << c.presented << " " << c.displayed;
  }
  backend_.active = false;
  // The presented address matches again, so the inactive backend alone decides the answer.
  backend_.presented_answer = 0x88000;
  EXPECT_FALSE(ge_gpu_owns_target(registers_));
}

TEST_F(GpuDrawSetupTest, ReplacementKeepsTheGuestAlphaAndUploadsItsNormalMap) {
  // A 256 x 256 8888 guest texture whose alpha is its texel's x.
  registers_[0x1E] = 1;
  registers_[0xC3] = 3;
  registers_[0xA0] = kTexture & 0xFFFFF0;
  registers_[0xA8] = ((kTexture >> 24) << 16) | 256;
  registers_[0xB8] = (8u << 8) | 8u;
  for (uint32_t y = 0; y < 256; ++y) {
    // The top byte of an 8888 texel is its alpha; the constant colour 0x102030 differs from the
    // replacement's 0x77, so the two sources cannot be confused.
    for (uint32_t x = 0; x < 256; ++x) rt_->memory.write32(kTexture + 4 * (256 * y + x), (x << 24) | 0x102030);
  }
  auto replacement = std::make_shared<kestrin::overrides::Texture>();
  replacement->width = replacement->height = 64;
  replacement->pixels.assign(64 * 64 * 4, 0x77);
  replacement->keep_guest_alpha = true;
  auto normal = std::make_shared<kestrin::overrides::Texture>();
  normal->width = normal->height = 2;
  normal->pixels.assign(16, 0x80);
  replacement->normal_map = normal;
  // The counters are shared by the whole process, so they are cleared to count this upload alone.
  ge_replacement_state() = {};

  GeDrawState snapshot = build_draw_state(registers_);
  // Called directly instead of through draw(), because the test supplies the replacement itself.
  upload_draw_texture(*rt_, ge_state_of(registers_, matrices_), snapshot, replacement);
  ASSERT_EQ(1u, backend_.level_uploads.size());
  const auto& upload = backend_.level_uploads[0];
  EXPECT_EQ(64u, upload.width);
  EXPECT_EQ(1u, upload.levels);
  // Replacement pixel x samples guest texel (x + 0.5) x 4: 2, 6, 10, ...
  for (uint32_t x = 0; x < 64; ++x) {
    EXPECT_EQ(2 + 4 * x, upload.bytes[(64 * 10 + x) * 4 + 3]) << x;
    EXPECT_EQ(0x77, upload.bytes[(64 * 10 + x) * 4]) << x;
  }
  // The normal map goes up after the colour levels, through a different backend call.
  EXPECT_EQ("upload_texture_rgba", backend_.calls.back());
  const GeReplacementCounters counters = ge_replacement_counters();
  EXPECT_EQ(1u, counters.replacement_uploads);
  EXPECT_EQ(1u, counters.original_alpha_uploads);
  EXPECT_EQ(64u, counters.largest_width);
}

TEST_F(GpuDrawSetupTest, StaleHugeTextureSizesFailTheUploadOnly) {
  texture(3);
  // At four bytes a texel this would be 2^32 bytes, one more than a 32-bit size can hold.
  registers_[0xB8] = (15u << 8) | 15u;  // 32768 x 32768
  ASSERT_TRUE(draw());
  EXPECT_TRUE(backend_.level_uploads.empty());
  // The refusal still reaches the backend, as an upload of width 0 without bytes, and the draw
  // itself succeeds.
  ASSERT_EQ(1u, backend_.uploads.size());
  EXPECT_EQ(0u, backend_.uploads[0].width);
  EXPECT_EQ(0u, backend_.uploads[0].bytes);
  // 4096 is still decoded; a mipmapped chain stops at its bad level.
  registers_[0xB8] = (12u << 8) | 12u;
  registers_[0xA8] = ((kTexture >> 24) << 16) | 4096;
  ASSERT_TRUE(draw());
  ASSERT_EQ(1u, backend_.level_uploads.size());
  EXPECT_EQ(4096u * 4096u * 4u, backend_.level_uploads[0].bytes.size());
  backend_.framebuffer_answer = false;
  registers_[0xC6] = 4;
  registers_[0xC2] = 1u << 16;
  registers_[0xB9] = (13u << 8) | 1u;  // level 1: 2 x 8192
  ASSERT_TRUE(draw());
  // The count is still the one from the 4096 draw: the valid level 0 is not uploaded alone. The
  // refusal is the second entry in `uploads`.
  EXPECT_EQ(1u, backend_.level_uploads.size());
  EXPECT_EQ(2u, backend_.uploads.size());
}

}  // namespace
}  // namespace tervalo

namespace tervalo {
namespace {

TEST(GpuColours, PlaceholderAndDebugColours) {
  GeDrawState s;  // format, width and address 0: the hash is 0
  // 9343 / 255 rounds down to 36, which is 0x24. The result is opaque although the colour passed
  // in has alpha 0.
  EXPECT_EQ(0xFF242424u, texture_placeholder_color(s, 0x00808080u));  // (128 x 0x48 + 127) / 255
  EXPECT_EQ(0xFF484848u, texture_placeholder_color(s, 0xFF040404u));  // dark: the placeholder
  s.tex_function = 3;
  EXPECT_EQ(0xFF484848u, texture_placeholder_color(s, 0x00808080u));  // replace
  EXPECT_EQ(0xFF303030u, geometry_debug_color(GeDrawState{}));
  GeDrawState t;
  t.tex_address = 0x08900000;
  t.vertex_count = 3;
  const uint32_t c = geometry_debug_color(t);
  EXPECT_EQ(0xFF000000u, c & 0xFF000000u);
  // Bits 4 and 5 are set in each channel, so none falls below 0x30.
  EXPECT_EQ(0x303030u, c & 0x303030u);
  EXPECT_NE(c, geometry_debug_color(GeDrawState{}));
}

TEST(GpuColours, EffectiveStateInClearMode) {
  GeDrawState s;
  s.textured = s.alpha_test = s.fog = s.depth_test = s.stencil_test = s.depth_write = 1;
  s.pixel_mask = 0x12345678;
  EXPECT_EQ(0x12345678u, effective_draw_state(s).pixel_mask);  // not clear mode: unchanged
  s.clear = 1;
  struct Case {
    uint8_t color, alpha, depth;
    uint32_t mask;
  };
  // A set mask bit protects that bit of the pixel. Clearing colour but not alpha therefore gives
  // 0xFF000000, and clearing neither protects the whole pixel. Depth writing follows clear_depth,
  // even though the state started with it on.
  for (const Case& c : {Case{0, 0, 0, 0xFFFFFFFFu}, Case{1, 0, 0, 0xFF000000u}, Case{0, 1, 1, 0x00FFFFFFu},
                        Case{1, 1, 1, 0u}}) {
    s.clear_color = c.color;
    s.clear_alpha = c.alpha;
    s.clear_depth = c.depth;
    const GeDrawState e = effective_draw_state(s);
    EXPECT_EQ(c.mask, e.pixel_mask);
    EXPECT_EQ(c.depth, e.depth_write);
    EXPECT_EQ(0, e.textured + e.alpha_test + e.fog + e.depth_test + e.stencil_test);
  }
}

}  // namespace
}  // namespace tervalo
