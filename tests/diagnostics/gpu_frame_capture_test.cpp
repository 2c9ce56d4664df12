// The GPU internal-frame capture on a fake renderer status and read-back.

#include "diagnostics/gpu_frame_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "runtime/error.h"
#include "tests/support/system_reasons.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScopedEnv;

// The fake renderer: a 4 x 2 frame whose bytes count up, read back at
// `readback_vblank`.
GeBackendStatus fake_status;
// While false, copy_frame reports failure and leaves the destination untouched.
bool readback_ok = true;
// The address last handed to invert, kept so that a test can check where it came from.
uint32_t fxaa_address = 0;

GeBackendStatus status_copy() { return fake_status; }
// Fills whatever size the caller asks for; for the 32-byte frame the bytes are 0 to 31, so each
// one shows its own position.
bool copy_frame(std::span<uint8_t> destination) {
  if (!readback_ok) return false;
  for (size_t i = 0; i < destination.size(); ++i) destination[i] = static_cast<uint8_t>(i);
  return true;
}
// Stands in for the FXAA filter. Flipping every byte makes its output differ from the plain image
// everywhere, so a mix-up of the two files would show.
std::vector<uint8_t> invert(uint32_t address, uint32_t, uint32_t, const std::vector<uint8_t>& image) {
  fxaa_address = address;
  std::vector<uint8_t> out(image);
  for (uint8_t& byte : out) byte = static_cast<uint8_t>(~byte);
  return out;
}
uint32_t framebuffer() { return 0x04088000; }

// The sizes agree with each other: 4 x 2 pixels of 4 bytes are 32 bytes. Tests that need a bad
// read-back overwrite single fields afterwards.
GeBackendStatus frame_status(uint64_t vblank) {
  GeBackendStatus status;
  status.readback_vblank = vblank;
  status.readback_width = 4;
  status.readback_height = 2;
  status.readback_bytes = 32;
  status.changed_pixels = 7;
  status.checksum = 99;
  status.depth_attachment = 1;
  status.fogged_draws = 3;
  return status;
}

// Every fourth byte is alpha and is left out, so the pixels are 0,1,2 then 4,5,6 and so on, 24
// bytes in all. The cast keeps the low byte of ~i, which matches what invert produces.
std::string expected_ppm(bool inverted) {
  std::string ppm = "P6\n4 2\n255\n";
  for (int i = 0; i < 32; ++i) {
    if (i % 4 != 3) ppm += static_cast<char>(inverted ? ~i : i);
  }
  return ppm;
}

// Runs each test inside its own temporary directory with the fake renderer installed. The capture
// state and the sources are globals, so they are reset on both sides of a test; otherwise one
// finished capture would silence the tests after it.
class GpuFrameCaptureTest : public testing::Test {
 protected:
  GpuFrameCaptureTest() : old_dir_(fs::current_path()) {
    // Captures without a configured path get a relative name, so the working directory decides
    // where they land.
    fs::current_path(temp_.path());
    gpu_frame_capture_state() = {};
    GpuCaptureSources& sources = gpu_capture_sources();
    sources.status = &status_copy;
    sources.copy_readback = &copy_frame;
    sources.fxaa_rgba = &invert;
    sources.display_framebuffer = &framebuffer;
    fake_status = {};
    readback_ok = true;
  }
  ~GpuFrameCaptureTest() override {
    // This must happen in the destructor body: temp_ is destroyed after it, and by then its
    // directory should no longer be the current one.
    fs::current_path(old_dir_);
    gpu_capture_sources() = {};
    gpu_frame_capture_state() = {};
  }
  // The hub's calls for the GPU frames `vblanks`, the status reading back
  // each; the standard error text.
  static std::string run(std::initializer_list<uint64_t> vblanks) {
    // The capture of standard error is closed only at the return, so a call that is expected to
    // throw must not go through this helper.
    testing::internal::CaptureStderr();
    for (const uint64_t vblank : vblanks) {
      fake_status = frame_status(vblank);
      capture_gpu_internal_frame(vblank);
    }
    return testing::internal::GetCapturedStderr();
  }
  // Directory iteration has no fixed order, hence the sort. Generic strings give forward slashes
  // on every system, and directories are left out.
  static std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), ".").generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::ScopedTempDir temp_;
  fs::path old_dir_;
  // The start is 300 unless a test sets its own. The other three are unset, so values from the
  // surrounding environment cannot change the results.
  ScopedEnv vblank_{"TERVALO_GE_GPU_DUMP_VBLANK", "300"};
  ScopedEnv stride_{"TERVALO_GE_GPU_DUMP_STRIDE", std::nullopt};
  ScopedEnv path_{"TERVALO_GE_GPU_DUMP_PATH", std::nullopt};
  ScopedEnv fxaa_{"KESTRIN_FXAA", std::nullopt};
};

// Text that is not wholly decimal digits gives 0, the same value that turns the capture off. The
// last case has 20 digits and exceeds 64 bits; it gives 0 as well instead of wrapping.
TEST(GpuDumpVblank, IsAWholeDecimalNumber) {
  const std::pair<const char*, uint64_t> cases[] = {
      {nullptr, 0}, {"", 0},    {"300", 300}, {"0x10", 0},
      {"12 ", 0},   {"-1", 0},  {" 5", 0},    {"99999999999999999999", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(value, parse_gpu_dump_vblank(text)) << (text ? text : "unset");
  }
}

TEST_F(GpuFrameCaptureTest, TheFirstGpuFrameFromTheVblankIsCapturedOnce) {
  // 299 comes before the start of 300. No frame arrives at exactly 300, so 302 is the first that
  // qualifies, and 303 and 400 find the capture already done.
  const std::string err = run({299, 302, 303, 400});
  EXPECT_EQ(std::vector<std::string>{"MarlNative_internal_4x2_vblank_000302.ppm"}, files());
  EXPECT_EQ(expected_ppm(false), read_file("MarlNative_internal_4x2_vblank_000302.ppm"));
  EXPECT_EQ(gpu_internal_frame_line(frame_status(302), "MarlNative_internal_4x2_vblank_000302.ppm"),
            err);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(0u, err.rfind("[gpu-internal-frame] vblank=302 resolution=4x2 changed_pixels=7 "
                          "checksum=99 depth_attachment=1 depth_variants=0 ",
                          0));
  EXPECT_NE(std::string::npos,
            err.find(" fog_shader=0 fogged_draws=3 path=MarlNative_internal_4x2_vblank_000302.ppm\n"));
  // vblank and 46 further pairs.
  EXPECT_EQ(47, std::count(err.begin(), err.end(), '='));
}

TEST_F(GpuFrameCaptureTest, AStrideNamesEachCaptureByTheHubsVblank) {
  // This overrides the fixture's unset value for the length of the test.
  const ScopedEnv stride("TERVALO_GE_GPU_DUMP_STRIDE", "60");
  const ScopedEnv path("TERVALO_GE_GPU_DUMP_PATH", "out/cap.ppm");
  fs::create_directory("out");
  // With a stride of 60 from 300 the captures fall on 300, 360 and 420; the other frames lie in
  // between. The vblank goes before the extension, so cap.ppm becomes cap_300.ppm.
  const std::string err = run({300, 301, 359, 360, 419, 420});
  EXPECT_EQ((std::vector<std::string>{"out/cap_300.ppm", "out/cap_360.ppm", "out/cap_420.ppm"}),
            files());
  EXPECT_EQ(3, std::count(err.begin(), err.end(), '\n'));
  // The path as this system spells it.
  EXPECT_NE(std::string::npos, err.find(" path=" + (fs::path("out") / "cap_360.ppm").string() + "\n"));
}

TEST_F(GpuFrameCaptureTest, APathWithoutStrideIsWrittenAsGiven) {
  const ScopedEnv path("TERVALO_GE_GPU_DUMP_PATH", "frame.ppm");
  run({300, 301});
  // Without a stride no vblank number is added to a configured name.
  EXPECT_EQ(std::vector<std::string>{"frame.ppm"}, files());
}

TEST_F(GpuFrameCaptureTest, FxaaOnlyForExactlyOne) {
  for (const char* value : {"1", "true"}) {
    SCOPED_TRACE(value);
    // The first value's capture marks the state as done, so without this reset the second value
    // would write nothing.
    gpu_frame_capture_state() = {};
    const ScopedEnv fxaa("KESTRIN_FXAA", value);
    const ScopedEnv path("TERVALO_GE_GPU_DUMP_PATH", std::string("f") + value + ".ppm");
    run({300});
    const bool on = std::string(value) == "1";
    EXPECT_EQ(on, fs::exists(std::string("f") + value + "-fxaa.ppm"));
  }
  // The filtered image is an extra file; the plain one is still written unfiltered beside it.
  EXPECT_EQ(expected_ppm(true), read_file("f1-fxaa.ppm"));
  EXPECT_EQ(expected_ppm(false), read_file("f1.ppm"));
  // The filter receives the address that the display_framebuffer source returns.
  EXPECT_EQ(0x04088000u, fxaa_address);
}

TEST_F(GpuFrameCaptureTest, AnFxaaImageThatCannotBeSavedEndsTheRun) {
  const ScopedEnv fxaa("KESTRIN_FXAA", "1");
  const ScopedEnv path("TERVALO_GE_GPU_DUMP_PATH", "f.ppm");
  // A directory under the filtered image's name makes that one write fail, while f.ppm can still
  // be written. Unlike a failure of the plain image, which only prints a line, this one throws.
  fs::create_directory("f-fxaa.ppm");
  fake_status = frame_status(300);
  EXPECT_EQ("Could not save GPU FXAA capture",
            test_support::error_text([] { capture_gpu_internal_frame(300); }));
}

TEST_F(GpuFrameCaptureTest, NothingWithoutAReadBackFrame) {
  testing::internal::CaptureStderr();
  // The fixture's default status stays in place for these ten calls. After that, a frame whose
  // copy fails and one that reports zero bytes must be passed over just as silently.
  for (uint64_t vblank = 300; vblank < 310; ++vblank) capture_gpu_internal_frame(vblank);  // software
  fake_status = frame_status(310);
  readback_ok = false;
  capture_gpu_internal_frame(310);
  fake_status.readback_bytes = 0;
  readback_ok = true;
  capture_gpu_internal_frame(311);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(files().empty());
  // The state stays open, so a later usable frame could still be captured.
  EXPECT_FALSE(gpu_frame_capture_state().done);
}

TEST_F(GpuFrameCaptureTest, OffWhileTheVblankIsZeroOrMalformed) {
  // Malformed text parses to 0, so both values take the same path to off.
  for (const char* value : {"0", "0x10"}) {
    gpu_frame_capture_state() = {};
    const ScopedEnv vblank("TERVALO_GE_GPU_DUMP_VBLANK", value);
    EXPECT_EQ("", run({1, 16, 300, 1000}));
    EXPECT_EQ(0u, gpu_dump_vblank());
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(GpuFrameCaptureTest, AnInconsistentReadBackIsSkippedWithOneLine) {
  struct Case {
    uint32_t width;
    uint32_t height;
    uint64_t bytes;
  };
  // The first two have byte counts that do not match 4 x 2 x 4 = 32. The last two do match, 20000
  // * 4 = 80000 and 16385 * 4 = 65540, and are refused for a side that is too long.
  const Case cases[] = {{4, 2, 28}, {4, 2, uint64_t{1} << 40}, {20000, 1, 80000}, {1, 16385, 65540}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    gpu_frame_capture_state() = {};
    testing::internal::CaptureStderr();
    // Three bad frames in a row must give one line in total, not one each.
    for (uint64_t vblank = 300; vblank < 303; ++vblank) {
      fake_status = frame_status(vblank);
      fake_status.readback_width = c.width;
      fake_status.readback_height = c.height;
      fake_status.readback_bytes = c.bytes;
      capture_gpu_internal_frame(vblank);
    }
    EXPECT_EQ("[gpu-internal-frame] skipped: read-back of " + std::to_string(c.bytes) +
                  " bytes is not a " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                  " RGBA frame\n",
              testing::internal::GetCapturedStderr());
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(GpuFrameCaptureTest, AnUnwritableImageSaysSoOnceAndIsTriedAgain) {
  const ScopedEnv path("TERVALO_GE_GPU_DUMP_PATH", "dir.ppm");
  fs::create_directory("dir.ppm");
  // Both frames fail to write, yet the message appears once.
  const std::string err = run({300, 301});
  EXPECT_EQ(std::string("[gpu-internal-frame] cannot write dir.ppm: ") +
                test_support::kIsADirectoryReason + "\n",
            err);
  fs::remove("dir.ppm");
  // The failed writes did not mark the capture as done, so the next frame is written once the
  // obstacle is gone.
  const std::string later = run({302});
  EXPECT_NE(std::string::npos, later.find("[gpu-internal-frame] vblank=302 "));
  EXPECT_EQ(expected_ppm(false), read_file("dir.ppm"));
}

}  // namespace
}  // namespace tervalo
