/*
 * Runs the per-vblank frame dump into a temporary directory and compares the files and the stderr
 * lines with values worked out here. fill() puts a seeded picture into guest memory and returns
 * the RGB bytes expected of it, vblank() runs one capture, and files() lists what was written. The
 * dump's settings, count and last frame are global and last until frame_dump_reset(), so a test
 * that goes through several environments resets between them. The HD surfaces and the HD switch
 * are global too and are cleared before and after each test.
 */
#include "diagnostics/frame_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ge/hd_surfaces.h"
#include "hle/profile.h"
#include "host/display_state.h"
#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

constexpr uint32_t kEdram = 0x04000000;

// The widening of one guest pixel to R, G, B, written out per format.
std::vector<uint8_t> widen(uint32_t format, uint32_t v) {
  // The top bits are repeated in the low ones so that full intensity reaches 255: 31 gives 248 | 7
  // and, for six bits, 63 gives 252 | 3.
  const auto five = [](uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
  const auto six = [](uint32_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); };
  switch (format) {
    case 0: return {five(v & 31), six((v >> 5) & 63), five((v >> 11) & 31)};
    case 1: return {five(v & 31), five((v >> 5) & 31), five((v >> 10) & 31)};
    case 2:
      // Multiplying by 17 puts the four bits into both halves of the byte, so 15 becomes 255.
      return {static_cast<uint8_t>((v & 15) * 17), static_cast<uint8_t>(((v >> 4) & 15) * 17),
              static_cast<uint8_t>(((v >> 8) & 15) * 17)};
    default:
      // Format 3 already has eight bits a channel; the top byte is left out of the picture.
      return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
  }
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0x14650FB0739D0383;
  // The XOR comes before the multiplication, as FNV-1a has it, and the product wraps modulo 2^64.
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3;
  return hash;
}

std::string ppm(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(rgb.begin(), rgb.end());
}

class FrameCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    frame_dump_reset();
    hd_surfaces().clear();
    set_hd_capture_active(false);
  }

  // One vblank; returns what it printed.
  std::string vblank(const DisplayFramebuffer& fb) {
    testing::internal::CaptureStderr();
    frame_capture_vblank(*runtime_, fb);
    return testing::internal::GetCapturedStderr();
  }

  // Pixel (x, y) = seed x 1000 + y x width + x, in the framebuffer's
  // format; returns the RGB the dump must hold.
  std::vector<uint8_t> fill(const DisplayFramebuffer& fb, uint32_t seed) {
    std::vector<uint8_t> rgb;
    const uint32_t size = fb.format == 3 ? 4 : 2;
    for (uint32_t y = 0; y < fb.height; ++y) {
      for (uint32_t x = 0; x < fb.width; ++x) {
        // The odd multiplier spreads small numbers over 32 bits and keeps different numbers
        // different, so another seed gives another picture.
        const uint32_t v = (seed * 1000 + y * fb.width + x) * 0x9E3779B1u;
        // The stride counts pixels, not bytes: with a stride of 8 and four bytes a pixel, row 1
        // starts 32 bytes after row 0.
        const uint32_t address = fb.address + (y * fb.stride + x) * size;
        if (size == 4) {
          runtime_->memory.write32(address, v);
        } else {
          runtime_->memory.write16(address, static_cast<uint16_t>(v));
        }
        // A 16-bit format stores only the low half of v, so the expected colour must come from
        // that half too.
        const std::vector<uint8_t> pixel = widen(fb.format, size == 4 ? v : v & 0xFFFF);
        rgb.insert(rgb.end(), pixel.begin(), pixel.end());
      }
    }
    return rgb;
  }

  // The files under the dump directory, relative, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // The tests remove this directory between cases, and the iterator throws on a missing path.
    if (!fs::exists(dir_.path())) return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      // Forward slashes on each platform, so the names match those written in the tests.
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir_.path()).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dump_dir() const { return dir_.path().string(); }

  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>(0x2000000);
  // Must stay above dump_dir_, which takes its path from here.
  test_support::ScopedTempDir dir_;
  ScopedEnv dump_dir_{"TERVALO_FRAME_DUMP_DIR", dir_.path().string()};
  // This and the variables below are unset so that settings from the shell cannot change the
  // counts or add files; a test sets the ones it needs.
  ScopedEnv duplicates_{"TERVALO_FRAME_DUMP_DUPLICATES", std::nullopt};
  ScopedEnv limit_{"TERVALO_FRAME_DUMP_LIMIT", std::nullopt};
  ScopedEnv start_{"TERVALO_FRAME_DUMP_START", std::nullopt};
  ScopedEnv stride_{"TERVALO_FRAME_DUMP_STRIDE", std::nullopt};
  ScopedEnv headless_{"KESTRIN_HEADLESS_OUTPUT_RESOLUTION", std::nullopt};
  ScopedEnv fxaa_{"KESTRIN_FXAA", std::nullopt};
  ScopedEnv report_{"KESTRIN_RENDER_REPORT", std::nullopt};
  ScopedEnv hd_{"KESTRIN_HD_CAPTURE", std::nullopt};
};

std::string frame_name(uint64_t count) {
  std::string digits = std::to_string(count);
  // Pads to six digits, so 7 gives frame_000007.ppm. The size check keeps the unsigned subtraction
  // from wrapping for longer numbers.
  return "frame_" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits + ".ppm";
}

// The capture counts whose frames the limit, start and stride let through
// when every vblank shows a new frame.
TEST_F(FrameCaptureTest, LimitStartAndStrideChooseTheCounts) {
  // Not a number because of the final letter, so limit, start and stride all fall back to their
  // defaults.
  const std::string long_text = std::string(10'000, '7') + "x";
  struct Case {
    const char* name;
    std::optional<std::string> limit, start, stride;
    uint64_t vblanks;
    std::vector<uint64_t> counts;
  };
  // The default limit of 8 counts frames written, not vblanks: start 100 with stride 10 still
  // writes counts 100 to 130. Read as decimal, "010" would let all 10 vblanks through; as octal it
  // stops at 8.
  const Case cases[] = {
      {"defaults", {}, {}, {}, 10, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"limit 0x10", "0x10", {}, {}, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"limit 010 is octal", "010", {}, {}, 10, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"limit 12abc ignored", "12abc", {}, {}, 10, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"limit 0 has no end", "0", {}, {}, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"limit 2", "2", {}, {}, 10, {1, 2}},
      {"stride 0 ignored", {}, {}, "0", 10, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"start 100 stride 10", {}, "100", "10", 131, {100, 110, 120, 130}},
      {"10,000 characters", long_text, long_text, long_text, 9, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  const DisplayFramebuffer fb{kEdram, 4, 2, 8, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv limit("TERVALO_FRAME_DUMP_LIMIT", c.limit);
    ScopedEnv start("TERVALO_FRAME_DUMP_START", c.start);
    ScopedEnv stride("TERVALO_FRAME_DUMP_STRIDE", c.stride);
    frame_dump_reset();
    fs::remove_all(dir_.path());
    std::vector<std::string> lines;
    for (uint64_t count = 1; count <= c.vblanks; ++count) {
      // A new seed for each vblank, since a repeated picture would be skipped.
      fill(fb, static_cast<uint32_t>(count));
      const std::string printed = vblank(fb);
      if (!printed.empty()) lines.push_back(printed);
    }
    std::vector<std::string> expected;
    for (uint64_t count : c.counts) expected.push_back(frame_name(count));
    EXPECT_EQ(expected, files());
    // A vblank that writes no file must print nothing, so there are as many lines as files.
    EXPECT_EQ(c.counts.size(), lines.size());
  }
}

// Each format's pixels widen as the display reads them; the line names the
// file, the framebuffer and the FNV-1a hash of the expected bytes.
TEST_F(FrameCaptureTest, WritesEachFormatWidenedWithItsHashLine) {
  for (uint32_t format = 0; format < 4; ++format) {
    SCOPED_TRACE(format);
    frame_dump_reset();
    // A width of 5 with a stride of 7 leaves two pixels in each row that must not reach the
    // picture or the hash.
    const DisplayFramebuffer fb{kEdram + 0x1000, 5, 3, 7, format};
    const std::vector<uint8_t> rgb = fill(fb, format + 1);
    const std::string printed = vblank(fb);
    const fs::path path = dir_.path() / "frame_000001.ppm";
    std::ostringstream hash;
    hash << std::hex << fnv1a(rgb);
    EXPECT_EQ("[frame] dump=" + path.string() + " address=0x04001000 size=5x3 stride=7 format=" +
                  std::to_string(format) + " hash=0x" + hash.str() + "\n",
              printed);
    EXPECT_EQ(ppm(5, 3, rgb), test_support::read_file(path));
  }
}

// A frame equal to the last one seen is skipped and not counted, unless
// duplicates are kept (the variable present, even empty).
TEST_F(FrameCaptureTest, SkipsRepeatedFramesUnlessDuplicatesAreKept) {
  const DisplayFramebuffer fb{kEdram, 4, 2, 4, 1};
  // The second and fourth frames repeat the one before. The fifth equals the first but not the
  // fourth, so it is new again.
  const uint32_t seeds[] = {1, 1, 2, 2, 1};
  struct Case {
    std::optional<std::string> duplicates;
    std::vector<std::string> files;
  };
  // The number in a name goes up with each vblank, skipped ones included, which gives 1, 3 and 5.
  // A skipped frame only leaves the limit untouched.
  const Case cases[] = {
      {std::nullopt, {frame_name(1), frame_name(3), frame_name(5)}},
      {"", {frame_name(1), frame_name(2), frame_name(3), frame_name(4), frame_name(5)}},
  };
  for (const Case& c : cases) {
    ScopedEnv duplicates("TERVALO_FRAME_DUMP_DUPLICATES", c.duplicates);
    ScopedEnv limit("TERVALO_FRAME_DUMP_LIMIT", "3");
    frame_dump_reset();
    fs::remove_all(dir_.path());
    for (uint32_t seed : seeds) {
      fill(fb, seed);
      vblank(fb);
    }
    // With a limit of 3 the skipped frames leave room for the fifth.
    std::vector<std::string> expected = c.files;
    // Cuts the five names of the kept case to the three the limit allows; the other case has three
    // already.
    expected.resize(std::min<size_t>(expected.size(), 3));
    EXPECT_EQ(expected, files()) << (c.duplicates ? "kept" : "skipped");
  }
}

TEST_F(FrameCaptureTest, ZeroFieldsWriteNothingAndPrintNothing) {
  const DisplayFramebuffer cases[] = {
      {0, 4, 2, 4, 3}, {kEdram, 0, 2, 4, 3}, {kEdram, 4, 0, 4, 3}, {kEdram, 4, 2, 0, 3}};
  for (const DisplayFramebuffer& fb : cases) {
    EXPECT_EQ("", vblank(fb));
  }
  EXPECT_EQ(std::vector<std::string>{}, files());
  // Each of the four vblanks moves the count on although none of them had a picture.
  EXPECT_EQ(4u, frame_dump_config().capture_count);
}

// The 1280x720 copy the GE keeps of the framebuffer is written beside the
// frame, its FXAA variants only with KESTRIN_FXAA exactly "1".
TEST_F(FrameCaptureTest, WritesTheHdCopyAndItsFxaaVariantsWhenAsked) {
  ScopedEnv hd("KESTRIN_HD_CAPTURE", "1");
  const DisplayFramebuffer fb{kEdram, 4, 2, 4, 3};
  HdSurface surface;
  surface.key = 0;
  surface.format = 3;
  surface.complete = true;
  surface.pixels.assign(size_t{kHdPixels} * 4, 0);
  // 251 shares no factor with the four bytes of a pixel, so the pattern shifts from pixel to pixel
  // and a wrong channel or offset shows.
  for (size_t i = 0; i < surface.pixels.size(); ++i) surface.pixels[i] = static_cast<uint8_t>(i % 251);
  surface.ui_mask.assign(kHdPixels, 0);
  std::vector<uint8_t> hd_rgb;
  for (size_t i = 0; i < kHdPixels; ++i) {
    for (size_t c = 0; c < 3; ++c) hd_rgb.push_back(surface.pixels[i * 4 + c]);
  }
  const std::string shadow = "[frame] shadow_raster=1280x720 native_guest_vram_preserved=1\n";
  const std::string fxaa = "[frame] fxaa=1 output=1280x720 unfiltered_capture_preserved=1\n";
  struct Case {
    std::optional<std::string> fxaa, report;
    std::vector<std::string> subfolders;
    std::string lines;
  };
  // The whole-frame variant needs both variables: the report alone adds no folder, and neither
  // does an FXAA value of "yes".
  const Case cases[] = {
      {std::nullopt, "1", {"render-720p"}, shadow},
      {"yes", "1", {"render-720p"}, shadow},
      {"1", std::nullopt, {"render-720p", "render-720p-fxaa"}, fxaa + shadow},
      {"1", "1", {"render-720p", "render-720p-fxaa", "render-720p-fxaa-whole-frame"}, fxaa + shadow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fxaa.value_or("<unset>"));
    ScopedEnv fxaa_switch("KESTRIN_FXAA", c.fxaa);
    ScopedEnv report("KESTRIN_RENDER_REPORT", c.report);
    frame_dump_reset();
    fs::remove_all(dir_.path());
    hd_surfaces()[0] = surface;
    fill(fb, 9);
    const std::string printed = vblank(fb);
    // Compares only the text before the ordinary dump line, whose path and hash another test
    // checks.
    EXPECT_EQ(c.lines, printed.substr(0, printed.find("[frame] dump=")));
    std::vector<std::string> expected = {"frame_000001.ppm"};
    for (const std::string& folder : c.subfolders) expected.push_back(folder + "/frame_000001.ppm");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, files());
    // The plain HD copy must hold the same bytes whether or not the filter ran.
    EXPECT_EQ(ppm(1280, 720, hd_rgb),
              test_support::read_file(dir_.path() / "render-720p" / "frame_000001.ppm"));
  }
}

TEST_F(FrameCaptureTest, WithoutAnHdCopyWritesOnlyTheFrameAndThePresentation) {
  ScopedEnv headless("KESTRIN_HEADLESS_OUTPUT_RESOLUTION", "1280x720");
  // The filter has no HD copy to work on, so no render-720p folder appears; the presentation
  // picture comes from the headless setting alone.
  ScopedEnv fxaa("KESTRIN_FXAA", "1");
  const DisplayFramebuffer fb{kEdram, 480, 272, 512, 3};
  fill(fb, 3);
  const std::string printed = vblank(fb);
  EXPECT_EQ(0u, printed.find("[frame] headless_output=1280x720 internal=480x272 "
                             "scaling=nearest aspect=preserved\n[frame] dump="))
      << printed;
  EXPECT_EQ((std::vector<std::string>{"frame_000001.ppm", "presentation-720p/frame_000001.ppm"}),
            files());
}

// A wrong headless resolution fails each due frame before any of its files
// is written, and the failures count toward the limit.
TEST_F(FrameCaptureTest, AWrongHeadlessResolutionFailsAtMostLimitFrames) {
  ScopedEnv headless("KESTRIN_HEADLESS_OUTPUT_RESOLUTION", "1920x1080");
  ScopedEnv limit("TERVALO_FRAME_DUMP_LIMIT", "3");
  const DisplayFramebuffer fb{kEdram, 4, 2, 4, 3};
  std::string printed;
  // Six new frames against a limit of 3: the first three fail with a line each, and the rest are
  // no longer due and print nothing.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    fill(fb, seed);
    printed += vblank(fb);
  }
  const std::string line = "[frame] capture failed: Headless output currently supports 1280x720 only\n";
  EXPECT_EQ(line + line + line, printed);
  EXPECT_EQ(std::vector<std::string>{}, files());
}

// A directory that cannot be written, a file in its place, or a framebuffer
// running past RAM or EDRAM: one failure line each and the run goes on.
TEST_F(FrameCaptureTest, FailuresPrintTheReasonAndTheRunGoesOn) {
  const DisplayFramebuffer good{kEdram, 4, 2, 4, 3};
  const test_support::ScopedTempDir other;
  const fs::path file = other.write("taken", "x");
  struct Case {
    const char* name;
    std::string directory;
    DisplayFramebuffer fb;
    std::string reason;
  };
  // Both framebuffers start inside memory and run out of it. At 512 x 4 bytes a row, the first
  // reaches 0x04800000 after two rows; at 512 x 2 bytes, the second reaches 0x0A000000 after four.
  const Case cases[] = {
      {"file in place of the directory", file.string(), good,
       "filesystem error: cannot create directories: Not a directory [" + file.string() + "]"},
      {"past EDRAM", dump_dir(), {0x047FF000, 480, 272, 512, 3},
       "PSP framebuffer lies outside EDRAM/RAM at 0x047FF000"},
      {"past RAM", dump_dir(), {0x09FFF000, 480, 272, 512, 1},
       "PSP framebuffer lies outside EDRAM/RAM at 0x09FFF000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv directory("TERVALO_FRAME_DUMP_DIR", c.directory);
    frame_dump_reset();
    fill(good, 1);
    EXPECT_EQ("[frame] capture failed: " + c.reason + "\n", vblank(c.fb));
    fill(good, 2);
    const std::string next = vblank(good);
    // The first case still points at a file, so only the cases with a usable directory can go on
    // to write a frame.
    if (c.directory == dump_dir()) {
      EXPECT_EQ(0u, next.find("[frame] dump=")) << next;
    }
  }
}

TEST_F(FrameCaptureTest, AReadOnlyDirectoryFailsWithTheFileName) {
  fs::path locked = dir_.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
#ifdef _WIN32
  GTEST_SKIP() << "Windows ignores the read-only attribute of directories";
#else
  if (access(locked.c_str(), W_OK) == 0) {
    // This user writes into read-only directories (root); /proc refuses
    // new files to everyone.
    if (access("/proc", F_OK) != 0) GTEST_SKIP() << "no directory here is read-only for this user";
    locked = "/proc";
  }
  ScopedEnv directory("TERVALO_FRAME_DUMP_DIR", locked.string());
  const DisplayFramebuffer fb{kEdram, 4, 2, 4, 3};
  fill(fb, 1);
  EXPECT_EQ("[frame] capture failed: Could not create frame dump " +
                (locked / "frame_000001.ppm").string() + "\n",
            vblank(fb));
  // Gives the permissions back so that the temporary directory can be removed. The path is spelled
  // out because `locked` may name /proc by now.
  fs::permissions(dir_.path() / "locked", fs::perms::owner_all);
#endif
}

// The profile installer's reset reads the environment again and restarts the
// count at 1; the render report sees every count.
TEST_F(FrameCaptureTest, AProfileInstallRestartsTheCountAtOne) {
  ScopedEnv capture("KESTRIN_HD_CAPTURE", "1");
  ScopedEnv hd_start("KESTRIN_HD_START_VBLANK", "3");
  provide_diagnostics_component();
  const DisplayFramebuffer fb{kEdram, 4, 2, 4, 3};
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    fill(fb, seed);
    vblank(fb);
  }
  testing::internal::CaptureStderr();
  marl::install_profile(*runtime_, 0x08C40000);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, frame_dump_config().capture_count);
  // The two frames from before the install have the same names as the new ones, so they must go
  // first.
  fs::remove_all(dir_.path());

  // Seeds 3, 4 and 5 are counts 1, 2 and 3 after the restart, and HD capture starts at 3. Had the
  // count gone on from 2, the first of them would be active already.
  const bool hd_active[] = {false, false, true};
  for (uint32_t seed = 3; seed <= 5; ++seed) {
    fill(fb, seed);
    vblank(fb);
    EXPECT_EQ(hd_active[seed - 3], hd_capture_active()) << "count " << frame_dump_config().capture_count;
  }
  EXPECT_EQ((std::vector<std::string>{frame_name(1), frame_name(2), frame_name(3)}), files());
}

}  // namespace
}  // namespace tervalo
