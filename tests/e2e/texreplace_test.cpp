// The translated texreplace guest (guest/programs/texreplace) draws four
// textured sprites twice while a mod, written here into a temporary
// override folder, replaces their textures:
//
// - textures/<tex-v1 of (a)>.png, 128 x 128 in 2 x 2 blocks, replaces (a);
// - names.tsv names the tex-idx shared by (b) and (c) "hud" number 2, and
//   manifest.json maps "hud~2" to "UI\hud.dds", a hand-written 64 x 64 DXT1
//   in a folder spelled "ui": both sprites show its colours with their own
//   palette's alpha (the names entry was found by a secondary identity),
//   and opaque once ui/hud.json says {"alpha": "replacement"};
// - textures/<tex-v1 of (d)>.png is cut in half: (d) keeps its texels and
//   one line names the file and the decoder's message.
//
// Identities are computed with runtime/sha256.h from the guest's formulas,
// colours from the blend formula (s a + d (255 - a) + 127) / 255. The
// executable runs at 1 and 16 raster threads and on the GE worker
// (TERVALO_GE_ASYNC=1); every run must give the same frames and lines.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/frame_dump.h"
#include "e2e_texreplace/program.h"
#include "ge/list_queue.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/framebuffer_readers.h"
#include "host/game_fonts.h"
#include "host/host_input.h"
#include "overrides/button_prompts.h"
#include "overrides/image_decoder.h"
#include "overrides/override_links.h"
#include "overrides/texture_override_state.h"
#include "overrides/texture_source_cache.h"
#include "runtime/host_case.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "runtime/sha256.h"
#include "tests/ge/ge_fixture.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/overrides/image_files.h"
#include "tests/overrides/prompt_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using image_files::Bytes;
using Rgb = std::array<uint8_t, 3>;

constexpr int kWidth = 480, kHeight = 272;
const Rgb kClear = {0x10, 0x30, 0x60};

// The guest's images and palettes (texreplace.c, make_textures).
uint32_t image_a(uint32_t x, uint32_t y) { return 0xFF000000u | (((x ^ y) * 4u) << 16) | ((y * 4u) << 8) | (x * 4u); }
uint8_t index_b(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7u + y * 13u); }
uint32_t palette_b(uint32_t i) { return (i << 24) | 0x00204080u; }
uint32_t palette_c(uint32_t i) { return ((255u - i) << 24) | 0x00C06020u; }
uint32_t index_d(uint32_t x, uint32_t y) { return (x + y) & 15u; }
uint32_t palette_d(uint32_t i) { return ((i * 16u + 15u) << 24) | ((i * 8u) << 16) | (0xF0u - i * 8u); }

// The replacement of (a): block (x, y) of 2 x 2 pixels.
Rgb block_a(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(255 - 3 * x), static_cast<uint8_t>(3 * y), static_cast<uint8_t>(x * y)};
}
// The DXT1 of (b) and (c): 4 x 4 block (x, y), one RGB565 colour whose
// channels are all 0 or all 1s.
constexpr std::array<uint16_t, 8> kBlockColours = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF, 0xFFFF, 0x0000};
uint16_t dxt_colour(uint32_t bx, uint32_t by) { return kBlockColours[(bx + 3 * by) % 8]; }
Rgb rgb565(uint16_t c) {
  return {static_cast<uint8_t>((c >> 11) ? 255 : 0), static_cast<uint8_t>(((c >> 5) & 63) ? 255 : 0),
          static_cast<uint8_t>((c & 31) ? 255 : 0)};
}

Rgb rgb_of(uint32_t abgr) { return {static_cast<uint8_t>(abgr), static_cast<uint8_t>(abgr >> 8), static_cast<uint8_t>(abgr >> 16)}; }

Rgb blend(Rgb source, uint32_t alpha, Rgb destination) {
  Rgb out;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((source[k] * alpha + destination[k] * (255 - alpha) + 127) / 255);
  return out;
}

void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// tex-v1 of a decoded image given as 0xAABBGGRR words.
std::string v1_of(uint32_t width, uint32_t height, uint32_t (*texel)(uint32_t, uint32_t)) {
  Bytes input;
  put_u32(input, width);
  put_u32(input, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) put_u32(input, texel(x, y));
  }
  return "tex-v1-" + tervalo::sha256_hex(input);
}

std::string idx_of_b() {
  Bytes input;
  for (uint32_t v : {32u, 32u, 5u, 0u}) put_u32(input, v);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) input.push_back(index_b(x, y));
  }
  return "tex-idx-" + tervalo::sha256_hex(input);
}

const std::string& v_a() {
  static const std::string id = v1_of(64, 64, image_a);
  return id;
}
const std::string& v_b() {
  static const std::string id = v1_of(32, 32, [](uint32_t x, uint32_t y) { return palette_b(index_b(x, y)); });
  return id;
}
const std::string& v_c() {
  static const std::string id = v1_of(32, 32, [](uint32_t x, uint32_t y) { return palette_c(index_b(x, y)); });
  return id;
}
const std::string& v_d() {
  static const std::string id = v1_of(32, 32, [](uint32_t x, uint32_t y) { return palette_d(index_d(x, y)); });
  return id;
}

// The guest's arrays, found in guest RAM by their contents after the run.
struct GuestArrays {
  uint32_t image_a = 0, image_b = 0, image_d = 0, palette_b = 0, palette_c = 0, palette_d = 0;
};

struct Frame {
  std::vector<uint8_t> rgb;
  std::string printed;
  std::string stop_reason;
  std::string cache_report;  // what report_texture_source_caches wrote
  GuestArrays arrays;
  Rgb pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * kWidth + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
  // The "[overrides]" lines in order.
  std::vector<std::string> override_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[overrides]", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

// The bytes of an image of `count` texels given by `texel`, one byte or
// four (little-endian) each.
Bytes texel_bytes(uint32_t count, uint32_t bytes_per_texel, const std::function<uint32_t(uint32_t)>& texel) {
  Bytes out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = texel(i);
    for (uint32_t k = 0; k < bytes_per_texel; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
  }
  return out;
}

uint32_t find_in_ram(const tervalo::Runtime& runtime, const Bytes& bytes) {
  const std::vector<uint8_t>& ram = runtime.memory.ram();
  const auto at = std::search(ram.begin(), ram.end(), bytes.begin(), bytes.end());
  return at == ram.end() ? 0 : 0x08000000u + static_cast<uint32_t>(at - ram.begin());
}

GuestArrays find_arrays(const tervalo::Runtime& runtime) {
  GuestArrays a;
  a.image_a = find_in_ram(runtime, texel_bytes(64 * 64, 4, [](uint32_t i) { return image_a(i % 64, i / 64); }));
  a.image_b = find_in_ram(runtime, texel_bytes(32 * 32, 1, [](uint32_t i) { return index_b(i % 32, i / 32); }));
  a.image_d = find_in_ram(runtime, texel_bytes(16 * 32, 1, [](uint32_t i) {
                            return index_d(2 * (i % 16), i / 16) | index_d(2 * (i % 16) + 1, i / 16) << 4;
                          }));
  a.palette_b = find_in_ram(runtime, texel_bytes(256, 4, palette_b));
  a.palette_c = find_in_ram(runtime, texel_bytes(256, 4, palette_c));
  a.palette_d = find_in_ram(runtime, texel_bytes(16, 4, palette_d));
  return a;
}

// What a run has besides the mod folder.
struct RunOptions {
  bool override_root = true;
  std::optional<fs::path> root;  // another mod folder than the suite's
  bool prompts = false;  // the key labels and the test font linked
  std::optional<fs::path> dump;  // KESTRIN_DUMP_TEXTURES
  bool (*mouse_active)() = nullptr;
};

class TexReplace : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    mods_ = new test_support::ScopedTempDir;
    const fs::path textures = mods_->path() / "textures";
    Bytes a;
    for (uint32_t y = 0; y < 128; ++y) {
      for (uint32_t x = 0; x < 128; ++x) {
        const Rgb c = block_a(x / 2, y / 2);
        a.insert(a.end(), {c[0], c[1], c[2], 255});
      }
    }
    image_files::write_file(textures / (v_a() + ".png"), image_files::png_rgba(128, 128, a));
    image_files::write_file(textures / "names.tsv", "# the HUD strip\n" + idx_of_b() + "\thud\t2\n");
    image_files::write_file(textures / "manifest.json", std::string(R"({"hud~2": "UI\\hud.dds"})"));
    Bytes blocks;
    for (uint32_t by = 0; by < 16; ++by) {
      for (uint32_t bx = 0; bx < 16; ++bx) {
        const Bytes block = image_files::dxt1_block(dxt_colour(bx, by));
        blocks.insert(blocks.end(), block.begin(), block.end());
      }
    }
    image_files::write_file(textures / "ui" / "hud.dds", image_files::dds(64, 64, "DXT1", blocks));
    const Bytes d = image_files::png_rgba(32, 32, Bytes(32 * 32 * 4, 0x7F));
    image_files::write_file(textures / (v_d() + ".png"), Bytes(d.begin(), d.begin() + static_cast<long>(d.size() / 2)));
  }
  static void TearDownTestSuite() {
    delete mods_;
    mods_ = nullptr;
  }

  static void reset_overrides() {
    kestrin::overrides::reset_texture_override_state();
    kestrin::overrides::reset_texture_source_caches();
    kestrin::overrides::override_links() = {};
  }

  // Runs the guest on a fresh runtime with a fresh override state and
  // caches and writes its frame as frame_<TEXREPLACE_RUN><suffix>.ppm. The
  // source caches' report is taken with KESTRIN_TRACE_TEXTURE_CACHE set.
  static Frame run(const std::string& suffix, const RunOptions& options = {}) {
    const test_support::ScopedEnv root(
        "KESTRIN_OVERRIDE_ROOT",
        options.override_root ? std::optional(options.root.value_or(mods_->path()).string()) : std::nullopt);
    const test_support::ScopedEnv dump("KESTRIN_DUMP_TEXTURES", options.dump ? std::optional(options.dump->string())
                                                                             : std::nullopt);
    reset_overrides();
    if (options.prompts) {
      tervalo::reset_key_bindings();
      kestrin::overrides::reset_button_atlas();
      EXPECT_TRUE(prompt_fixture::bind_host_links(*options.root / "FONTS.XRM"));
    }
    kestrin::overrides::override_links().modern_controls_mouse_active = options.mouse_active;
    tervalo::reset_host_case_cache();
    hle_test::reset_process_state();
    ge_test::reset_ge();
    Frame frame;
    {
      tervalo::Runtime runtime(0x2000000);
      tervalo::PspExecutable executable = tervalo::load_psp_executable(TEXREPLACE_MODULE);
      executable.load(runtime, e2e_texreplace::kLoadBase);
      e2e_texreplace::register_program(runtime);
      tervalo::provide_ge_component();
      testing::internal::CaptureStderr();
      marl::install_profile(runtime, 0x08C40000);
      kestrin::install_platform_services(runtime);
      testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      runtime.run(executable.entry_point(e2e_texreplace::kLoadBase), 20000000);
      ge_test::reset_ge();  // joins the worker while the runtime lives
      frame.printed = testing::internal::GetCapturedStderr();
      {
        const test_support::ScopedEnv trace("KESTRIN_TRACE_TEXTURE_CACHE", "1");
        testing::internal::CaptureStderr();
        kestrin::overrides::report_texture_source_caches();
        frame.cache_report = testing::internal::GetCapturedStderr();
      }
      frame.stop_reason = runtime.stop_reason();
      frame.arrays = find_arrays(runtime);
      const tervalo::DisplayFramebuffer fb{0x04000000, kWidth, kHeight, 512, 3};
      frame.rgb = tervalo::read_framebuffer_rgb(runtime, fb);
      const char* name = std::getenv("TEXREPLACE_RUN");
      fs::create_directories(TEXREPLACE_OUTPUT_DIR);
      tervalo::write_ppm_rgb(fs::path(TEXREPLACE_OUTPUT_DIR) /
                                 ("frame_" + std::string(name != nullptr ? name : "plain") + suffix + ".ppm"),
                             fb, frame.rgb);
    }
    hle_test::reset_process_state();
    reset_overrides();
    if (options.prompts) {
      tervalo::load_game_fonts("/nonexistent/FONTS.XRM");
      tervalo::reset_key_bindings();
      kestrin::overrides::reset_button_atlas();
    }
    return frame;
  }

  // (a) to (d) as the mod draws them.
  static void expect_replaced(const Frame& frame) {
    ASSERT_EQ("All PSP threads completed", frame.stop_reason);
    EXPECT_NE(std::string::npos, frame.printed.find("texreplace: frame 1 sync 0\n")) << frame.printed;
    // (a): the replacement's blocks, one per screen pixel.
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(block_a(x, y), frame.pixel(8 + x, 8 + y)) << x << "," << y;
    }
    // (b) and (c): the DXT1's colours with each palette's alpha.
    for (uint32_t y = 0; y < 32; ++y) {
      for (uint32_t x = 0; x < 32; ++x) {
        const Rgb colour = rgb565(dxt_colour(x / 2, y / 2));
        const uint32_t index = index_b(x, y);
        ASSERT_EQ(blend(colour, palette_b(index) >> 24, kClear), frame.pixel(100 + x, 8 + y)) << x << "," << y;
        ASSERT_EQ(blend(colour, palette_c(index) >> 24, kClear), frame.pixel(150 + x, 8 + y)) << x << "," << y;
      }
    }
    expect_own_d(frame);
    EXPECT_EQ(kClear, frame.pixel(7, 7));
    EXPECT_EQ(kClear, frame.pixel(72, 72));
  }

  // (d) with its own texels.
  static void expect_own_d(const Frame& frame) {
    for (uint32_t y = 0; y < 32; ++y) {
      for (uint32_t x = 0; x < 32; ++x) {
        const uint32_t texel = palette_d(index_d(x, y));
        ASSERT_EQ(blend(rgb_of(texel), texel >> 24, kClear), frame.pixel(200 + x, 8 + y)) << x << "," << y;
      }
    }
  }

  static test_support::ScopedTempDir* mods_;
};

test_support::ScopedTempDir* TexReplace::mods_ = nullptr;

TEST_F(TexReplace, ReplacedTexturesAreOnScreen) {
  const Frame frame = run("");
  expect_replaced(frame);

  // Each line once: the second frame answers from the cache.
  const fs::path textures = mods_->path() / "textures";
  EXPECT_EQ((std::vector<std::string>{
                "[overrides] texture names: 1 IDs",
                "[overrides] texture manifest: 1 entries",
                "[overrides] texture " + v_a() + " loaded from " + (textures / (v_a() + ".png")).string(),
                "[overrides] texture " + v_b() + " loaded from " + (textures / "ui" / "hud.dds").string() +
                    " alpha=original",
                "[overrides] texture " + v_c() + " loaded from " + (textures / "ui" / "hud.dds").string() +
                    " alpha=original",
                "[overrides] " + (textures / (v_d() + ".png")).string() +
                    ": Invalid texture data; retaining original or next candidate",
            }),
            frame.override_lines());
  // Four misses in the first frame, four hits in the second, all on the
  // gamepad's instance.
  EXPECT_EQ(
      "[overrides] texture source cache hits=0 misses=0\n"
      "[overrides] texture source cache hits=4 misses=4\n",
      frame.cache_report);
}

// Keyboard and mouse become the active input after the first frame's four
// binds: the second frame misses again, on the other instance, and gets
// the same answers.
TEST_F(TexReplace, TheOtherInputsInstanceMissesOnItsFirstFrame) {
  static std::atomic<int> binds;
  binds = 0;
  const Frame frame = run("_mouse", {.override_root = true, .dump = std::nullopt,
                                       .mouse_active = [] { return ++binds > 4; }});
  expect_replaced(frame);
  EXPECT_EQ(8, binds.load());
  EXPECT_EQ(
      "[overrides] texture source cache hits=0 misses=4\n"
      "[overrides] texture source cache hits=0 misses=4\n",
      frame.cache_report);
}

// With a dump folder and no mod: the guest's own frame, one TGA per texture
// holding its texels, and one line per texture and guest description.
TEST_F(TexReplace, DumpWithoutAModWritesEachTextureAndItsLine) {
  test_support::ScopedTempDir out;
  const fs::path dump = out.path() / "dumps" / "textures";
  const Frame frame = run("_dump", {.override_root = false, .dump = dump, .mouse_active = nullptr});
  ASSERT_EQ("All PSP threads completed", frame.stop_reason);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(rgb_of(image_a(x, y)), frame.pixel(8 + x, 8 + y)) << x << "," << y;
  }
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const uint32_t b = palette_b(index_b(x, y)), c = palette_c(index_b(x, y));
      ASSERT_EQ(blend(rgb_of(b), b >> 24, kClear), frame.pixel(100 + x, 8 + y)) << x << "," << y;
      ASSERT_EQ(blend(rgb_of(c), c >> 24, kClear), frame.pixel(150 + x, 8 + y)) << x << "," << y;
    }
  }
  expect_own_d(frame);
  EXPECT_TRUE(frame.override_lines().empty()) << frame.printed;

  struct Dumped {
    const std::string& id;
    uint32_t size;
    std::function<uint32_t(uint32_t, uint32_t)> texel;
    uint32_t format, address, clut_address;
  };
  const GuestArrays& at = frame.arrays;
  const Dumped dumped[] = {
      {v_a(), 64, image_a, 3, at.image_a, at.palette_b},
      {v_b(), 32, [](uint32_t x, uint32_t y) { return palette_b(index_b(x, y)); }, 5, at.image_b, at.palette_b},
      {v_c(), 32, [](uint32_t x, uint32_t y) { return palette_c(index_b(x, y)); }, 5, at.image_b, at.palette_c},
      {v_d(), 32, [](uint32_t x, uint32_t y) { return palette_d(index_d(x, y)); }, 4, at.image_d, at.palette_d},
  };
  std::istringstream lines(test_support::read_file(dump / "textures.jsonl"));
  for (const Dumped& d : dumped) {
    SCOPED_TRACE(d.id);
    ASSERT_NE(0u, d.address);
    kestrin::overrides::Texture image;
    std::string error;
    ASSERT_TRUE(kestrin::overrides::decode_override_image(dump / (d.id + ".tga"), &image, &error)) << error;
    ASSERT_EQ(d.size, image.width);
    ASSERT_EQ(d.size, image.height);
    EXPECT_EQ(texel_bytes(d.size * d.size, 4, [&](uint32_t i) { return d.texel(i % d.size, i / d.size); }),
              image.pixels);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    const std::string size = std::to_string(d.size);
    EXPECT_EQ("{\"id\":\"" + d.id + "\",\"file\":\"" + d.id + ".tga\",\"width\":" + size + ",\"height\":" + size +
                  ",\"address\":" + std::to_string(d.address) + ",\"format\":" + std::to_string(d.format) +
                  ",\"buffer_width\":" + size + ",\"mip_level\":0,\"clut_address\":" +
                  std::to_string(d.clut_address) + ",\"swizzled\":false}",
              line);
  }
  std::string extra;
  EXPECT_FALSE(std::getline(lines, extra)) << extra;
  EXPECT_EQ(5, std::distance(fs::directory_iterator(dump), fs::directory_iterator()));
}

// A regular file where the dump folder should be: one line per lookup, and
// the mod draws as before.
TEST_F(TexReplace, AFileInTheDumpFoldersPlaceOnlyLogs) {
  test_support::ScopedTempDir out;
  test_support::write_file(out.path() / "dump", "not a folder");
  const Frame frame = run("_dump_file",
                          {.override_root = true, .dump = out.path() / "dump", .mouse_active = nullptr});
  expect_replaced(frame);
  const std::vector<std::string> lines = frame.override_lines();
  EXPECT_EQ(4, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
              return line.rfind("[overrides] discovery: filesystem error: cannot create directories", 0) == 0;
            })) << frame.printed;
}

TEST_F(TexReplace, APolicyMakesTheSharedReplacementOpaque) {
  const fs::path policy = mods_->path() / "textures" / "ui" / "hud.json";
  image_files::write_file(policy, std::string("{\"alpha\": \"replacement\"}\n"));
  const Frame frame = run("_opaque");
  fs::remove(policy);
  ASSERT_EQ("All PSP threads completed", frame.stop_reason);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const Rgb colour = rgb565(dxt_colour(x / 2, y / 2));
      ASSERT_EQ(colour, frame.pixel(100 + x, 8 + y)) << x << "," << y;
      ASSERT_EQ(colour, frame.pixel(150 + x, 8 + y)) << x << "," << y;
    }
  }
  const std::string loaded_b = "[overrides] texture " + v_b() + " loaded from " +
                               (mods_->path() / "textures" / "ui" / "hud.dds").string();
  const std::vector<std::string> lines = frame.override_lines();
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), loaded_b));
}

// Button prompts with a mod of their own: names.tsv calls (d) "button_x"
// and (a) "pspbuttons"; the atlas description beside the mod folder
// (data/PSP_GAME/USRDIR/GRAPHICS/PSPBUTTONS.XRM) puts big_x in the 28 x 28
// pixels at (0, 0) of (a) and analog in the 32 x 32 at (32, 32); A is bound
// to F; the replacement file of (d) is broken.
class TexReplacePrompts : public TexReplace {
 protected:
  using Rgba = std::array<uint8_t, 4>;
  static constexpr Rgba kMargin{0, 0, 0, 0}, kRim{214, 222, 234, 255}, kFace{22, 28, 40, 245},
      kInk{245, 248, 252, 255};

  TexReplacePrompts() {
    const fs::path textures = root() / "textures";
    image_files::write_file(textures / "names.tsv", v_d() + "\tbutton_x\t1\n" + v_a() + "\tpspbuttons\t1\n");
    const Bytes d = image_files::png_rgba(32, 32, Bytes(32 * 32 * 4, 0x7F));
    image_files::write_file(textures / (v_d() + ".png"), Bytes(d.begin(), d.begin() + static_cast<long>(d.size() / 2)));
    image_files::write_file(dir_.path() / "data" / "PSP_GAME" / "USRDIR" / "GRAPHICS" / "PSPBUTTONS.XRM",
                            prompt_fixture::AtlasWriter()
                                .name("pspbuttons.tga")
                                .cell("big_x.tga", 0, 0, 0.4375f, 0.4375f)
                                .cell("analog.tga", 0.5f, 0.5f, 1, 1)
                                .finish());
  }
  fs::path root() const { return dir_.path() / "mods"; }
  Frame run_prompts(const std::string& suffix, bool (*mouse_active)()) {
    return run(suffix, {.root = root(), .prompts = true, .mouse_active = mouse_active});
  }

  // A texel as (d) shows it, blended over the clear colour; (a) is drawn
  // without blending and shows the texel's colour.
  static Rgb on_screen(Rgba texel, bool blended = true) {
    return blended ? blend({texel[0], texel[1], texel[2]}, texel[3], kClear) : Rgb{texel[0], texel[1], texel[2]};
  }
  // A letter of the test font at scale n from (x, y) on screen: 3n ink
  // columns, then a column of face, 6n rows.
  static void expect_letter(const Frame& frame, int x, int y, int n, bool blended = true) {
    for (int dy = 0; dy < prompt_fixture::height(n); ++dy) {
      for (int dx = 0; dx < prompt_fixture::advance(n); ++dx) {
        ASSERT_EQ(on_screen(dx < prompt_fixture::ink(n) ? kInk : kFace, blended), frame.pixel(x + dx, y + dy))
            << dx << "," << dy;
      }
    }
  }
  // (d) as one 32 x 32 cap at (200, 8): margin 2, rim 1, "F" at scale 3
  // (12 <= 28 - 6 wide, 18 <= 19 tall) centred at (10, 7).
  static void expect_cap_d(const Frame& frame) {
    for (int k = 0; k < 32; ++k) {
      ASSERT_EQ(kClear, frame.pixel(200 + k, 8)) << k;
      ASSERT_EQ(kClear, frame.pixel(200 + k, 8 + 31)) << k;
    }
    EXPECT_EQ(kClear, frame.pixel(200 + 2, 8 + 2));  // the cut corner
    EXPECT_EQ(on_screen(kRim), frame.pixel(200 + 3, 8 + 2));
    EXPECT_EQ(on_screen(kRim), frame.pixel(200 + 29, 8 + 16));
    EXPECT_EQ(on_screen(kFace), frame.pixel(200 + 4, 8 + 3));
    EXPECT_EQ(on_screen(kFace), frame.pixel(200 + 27, 8 + 27));
    EXPECT_EQ(on_screen(kRim), frame.pixel(200 + 28, 8 + 28));  // the face's cut corner
    expect_letter(frame, 200 + 10, 8 + 7, 3);
  }
  // (a): caps in the two cells, its own texels elsewhere.
  static void expect_caps_a(const Frame& frame) {
    expect_letter(frame, 8 + 10, 8 + 8, 2, false);  // "F" in the 28 x 28 cap
    for (int k = 0; k < 4; ++k) expect_letter(frame, 8 + 40 + 4 * k, 8 + 45, 1, false);  // "WASD"
    EXPECT_EQ(on_screen(kMargin, false), frame.pixel(8 + 0, 8 + 0));
    EXPECT_EQ(on_screen(kRim, false), frame.pixel(8 + 32 + 3, 8 + 32 + 2));
    EXPECT_EQ(on_screen(kFace, false), frame.pixel(8 + 32 + 4, 8 + 32 + 4));
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        if ((x < 28 && y < 28) || (x >= 32 && y >= 32)) continue;
        ASSERT_EQ(rgb_of(image_a(x, y)), frame.pixel(8 + x, 8 + y)) << x << "," << y;
      }
    }
  }
  std::vector<std::string> expected_lines(bool prompts) const {
    std::vector<std::string> lines = {"[overrides] texture names: 2 IDs"};
    if (prompts) lines.push_back("[overrides] keyboard prompts for pspbuttons");
    lines.push_back("[overrides] " + (root() / "textures" / (v_d() + ".png")).string() +
                    ": Invalid texture data; retaining original or next candidate");
    if (prompts) lines.push_back("[overrides] keyboard prompts for button_x");
    return lines;
  }

  test_support::ScopedTempDir dir_;
  test_support::ScopedEnv key_a_{"KESTRIN_KEY_A", "F"};
};

TEST_F(TexReplacePrompts, KeyboardAndMousePaintCapsOncePerTexture) {
  const Frame frame = run_prompts("_prompts", [] { return true; });
  ASSERT_EQ("All PSP threads completed", frame.stop_reason);
  expect_cap_d(frame);
  expect_caps_a(frame);
  EXPECT_EQ(expected_lines(true), frame.override_lines());
}

TEST_F(TexReplacePrompts, TheGamepadKeepsTheGamesGlyphs) {
  const Frame frame = run_prompts("_prompts_pad", [] { return false; });
  ASSERT_EQ("All PSP threads completed", frame.stop_reason);
  expect_own_d(frame);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(rgb_of(image_a(x, y)), frame.pixel(8 + x, 8 + y)) << x << "," << y;
  }
  EXPECT_EQ(expected_lines(false), frame.override_lines());
}

// The gamepad draws the first frame, keyboard and mouse the second: each
// instance misses once per texture and answers from its own entries. The
// active input is asked at each bind and again by each lookup of (a) and
// (d): six times a frame.
TEST_F(TexReplacePrompts, SwitchingInputBetweenFramesPaintsEachTextureOnce) {
  static std::atomic<int> asked;
  asked = 0;
  const Frame frame = run_prompts("_prompts_switch", [] { return ++asked > 6; });
  EXPECT_EQ(12, asked.load());
  ASSERT_EQ("All PSP threads completed", frame.stop_reason);
  expect_cap_d(frame);
  expect_caps_a(frame);
  std::vector<std::string> lines = expected_lines(false);
  lines.push_back("[overrides] keyboard prompts for pspbuttons");
  lines.push_back("[overrides] keyboard prompts for button_x");
  EXPECT_EQ(lines, frame.override_lines());
  EXPECT_EQ(
      "[overrides] texture source cache hits=0 misses=4\n"
      "[overrides] texture source cache hits=0 misses=4\n",
      frame.cache_report);
}

}  // namespace
