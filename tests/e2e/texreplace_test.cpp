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

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/frame_dump.h"
#include "e2e_texreplace/program.h"
#include "ge/list_queue.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "host/framebuffer_readers.h"
#include "overrides/texture_override_state.h"
#include "runtime/host_case.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "runtime/sha256.h"
#include "tests/ge/ge_fixture.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/overrides/image_files.h"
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

struct Frame {
  std::vector<uint8_t> rgb;
  std::string printed;
  std::string stop_reason;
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

  // Runs the guest on a fresh runtime with a fresh override state and
  // writes its frame as frame_<TEXREPLACE_RUN><suffix>.ppm.
  static Frame run(const std::string& suffix) {
    const test_support::ScopedEnv root("KESTRIN_OVERRIDE_ROOT", mods_->path().string());
    kestrin::overrides::reset_texture_override_state();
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
      frame.stop_reason = runtime.stop_reason();
      const tervalo::DisplayFramebuffer fb{0x04000000, kWidth, kHeight, 512, 3};
      frame.rgb = tervalo::read_framebuffer_rgb(runtime, fb);
      const char* name = std::getenv("TEXREPLACE_RUN");
      fs::create_directories(TEXREPLACE_OUTPUT_DIR);
      tervalo::write_ppm_rgb(fs::path(TEXREPLACE_OUTPUT_DIR) /
                                 ("frame_" + std::string(name != nullptr ? name : "plain") + suffix + ".ppm"),
                             fb, frame.rgb);
    }
    hle_test::reset_process_state();
    kestrin::overrides::reset_texture_override_state();
    return frame;
  }

  static test_support::ScopedTempDir* mods_;
};

test_support::ScopedTempDir* TexReplace::mods_ = nullptr;

TEST_F(TexReplace, ReplacedTexturesAreOnScreen) {
  const Frame frame = run("");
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
  // (d): its own texels.
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const uint32_t texel = palette_d(index_d(x, y));
      ASSERT_EQ(blend(rgb_of(texel), texel >> 24, kClear), frame.pixel(200 + x, 8 + y)) << x << "," << y;
    }
  }
  EXPECT_EQ(kClear, frame.pixel(7, 7));
  EXPECT_EQ(kClear, frame.pixel(72, 72));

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

}  // namespace
