/*
 * Tests the host settings from both ends: pure functions that turn modes and sizes into pixel
 * rectangles, and a loader that fills one global settings object from ini files and then exports
 * part of it as environment variables. Variables set before the load are left alone, and a valid
 * backend variable even overrides the file. Problems found while loading are collected as warnings
 * in the settings object, and a separate call prints them, with a limit per file. Since the
 * settings object is global, the loader's fixture resets it around each test.
 */
#include "settings/host_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher/settings_test_support.h"

namespace tervalo {
namespace {

using settings_test::EnvSandbox;
using settings_test::TempDir;
using settings_test::env;
using test_support::ScopedEnv;
using Strings = std::vector<std::string>;

// Preserve uses the smaller of the two side ratios, rounds each side and centres the result,
// dropping half pixels from the offset. For 480x272 in 1280x720 the ratios are 2.667 and 2.647;
// 480 * 2.647 rounds to 1271, and the spare 9 pixels put x at 4.
TEST(FitViewport, PlacesTheImageAsTheWorkedExamplesSay) {
  constexpr auto P = AspectRatioMode::Preserve;
  constexpr auto S = AspectRatioMode::Stretch;
  struct Case {
    uint32_t target_w, target_h, source_w, source_h;
    AspectRatioMode mode;
    bool integer;
    ViewportRect expected;
  };
  // Whole-number scaling rounds the ratio down, but not when it is below 1: 240 / 480 = 0.5 would
  // become 0 and the image would vanish. For the same reason a side that rounds to 0 is raised to
  // 1. An empty source fills the target, while an empty target gives an all-zero rectangle in
  // either mode.
  const Case cases[] = {
      {1280, 720, 480, 272, P, false, {4, 0, 1271, 720}},    // scale 2.647...
      {1280, 720, 480, 272, P, true, {160, 88, 960, 544}},   // scale 2
      {1920, 1080, 480, 272, P, true, {240, 132, 1440, 816}},  // 3.97 floored to 3
      {240, 136, 480, 272, P, true, {0, 0, 240, 136}},       // below 1 stays fractional
      {2, 1000, 1000, 1, P, false, {0, 499, 2, 1}},          // height 0 raised to 1
      {1, 1000, 480, 272, P, false, {0, 499, 1, 1}},         // 0.567 rounds to 1
      {5, 100, 2, 1, P, false, {0, 48, 5, 3}},               // 2.5 rounds away from zero
      {1280, 720, 480, 272, S, false, {0, 0, 1280, 720}},
      {1280, 720, 0, 0, S, true, {0, 0, 1280, 720}},
      {1280, 720, 480, 0, P, false, {0, 0, 1280, 720}},      // empty source fills
      {0, 720, 480, 272, P, false, {0, 0, 0, 0}},
      {1280, 0, 480, 272, S, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The label leaves out the mode and the integer flag, so rows with equal sizes differ only in
    // their expected values.
    SCOPED_TRACE(std::to_string(c.target_w) + "x" + std::to_string(c.target_h) + " from " +
                 std::to_string(c.source_w) + "x" + std::to_string(c.source_h));
    const ViewportRect r =
        fit_viewport(c.target_w, c.target_h, c.source_w, c.source_h, c.mode, c.integer);
    EXPECT_EQ(c.expected.x, r.x);
    EXPECT_EQ(c.expected.y, r.y);
    EXPECT_EQ(c.expected.width, r.width);
    EXPECT_EQ(c.expected.height, r.height);
  }
}

// Each side is limited separately. Custom sizes are held to 320 to 16384 across and 180 to 16384
// down, while desktop sizes only have the lower limit, so 300x2000 becomes 320x2000. A mode value
// outside the enum acts like PSP.
TEST(DisplaySize, FollowsTheModeWithClampsAndDesktopMinimums) {
  struct Case {
    ResolutionMode mode;
    uint32_t width, height;
    PixelSize desktop;
    PixelSize expected;
  };
  const Case cases[] = {
      {ResolutionMode::PSP, 1920, 1080, {2560, 1440}, {480, 272}},
      {static_cast<ResolutionMode>(7), 1920, 1080, {2560, 1440}, {480, 272}},
      {ResolutionMode::Custom, 1024, 600, {}, {1024, 600}},
      {ResolutionMode::Custom, 100, 100, {}, {320, 180}},  // values the reader never gives
      {ResolutionMode::Custom, 20000, 20000, {}, {16384, 16384}},
      {ResolutionMode::Desktop, 0, 0, {2560, 1440}, {2560, 1440}},
      {ResolutionMode::Desktop, 0, 0, {0, 0}, {320, 180}},  // no display
      {ResolutionMode::Desktop, 0, 0, {300, 2000}, {320, 2000}},
      {ResolutionMode::Desktop, 0, 0, {20000, 20000}, {20000, 20000}},  // no upper clamp
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    DisplaySettings display;
    display.ResolutionMode = c.mode;
    display.Width = c.width;
    display.Height = c.height;
    EXPECT_EQ(c.expected, display_size(display, c.desktop));
  }
}

// The minimum here is the 480x272 base size, not 320x180. A scale is limited to 1 to 8 before it
// multiplies that base: 0 gives 480x272, and 9 gives 8 * 480 = 3840 by 8 * 272 = 2176.
TEST(InternalRenderSize, FollowsTheModeWithClampsAndDesktopMinimums) {
  struct Case {
    InternalResolutionMode mode;
    uint32_t scale, width, height;
    PixelSize desktop;
    PixelSize expected;
  };
  // Fields that a mode does not use are filled with other sizes in some rows, such as 960x544
  // under PSP, to show that they are ignored.
  const Case cases[] = {
      {InternalResolutionMode::PSP, 2, 960, 544, {1920, 1080}, {480, 272}},
      {static_cast<InternalResolutionMode>(9), 2, 960, 544, {}, {480, 272}},
      {InternalResolutionMode::Scale, 2, 0, 0, {}, {960, 544}},
      {InternalResolutionMode::Scale, 3, 0, 0, {}, {1440, 816}},
      {InternalResolutionMode::Scale, 0, 0, 0, {}, {480, 272}},
      {InternalResolutionMode::Scale, 9, 0, 0, {}, {3840, 2176}},
      {InternalResolutionMode::Custom, 2, 1280, 720, {}, {1280, 720}},
      {InternalResolutionMode::Custom, 2, 100, 100, {}, {480, 272}},
      {InternalResolutionMode::Custom, 2, 20000, 300, {}, {16384, 300}},
      {InternalResolutionMode::Desktop, 2, 0, 0, {1920, 1080}, {1920, 1080}},
      {InternalResolutionMode::Desktop, 2, 0, 0, {0, 0}, {480, 272}},
      {InternalResolutionMode::Desktop, 2, 0, 0, {400, 300}, {480, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    RenderingSettings rendering;
    rendering.InternalResolutionMode = c.mode;
    rendering.InternalScale = c.scale;
    rendering.InternalWidth = c.width;
    rendering.InternalHeight = c.height;
    EXPECT_EQ(c.expected, internal_render_size(rendering, c.desktop));
  }
  // Untouched settings give the base size, and the desktop argument may be left out.
  EXPECT_EQ((PixelSize{480, 272}), internal_render_size(RenderingSettings{}));
}

// Here the functions are called without a desktop size and have to find it themselves. SDL's dummy
// driver keeps the result independent of the monitor on the test machine, and both sizes fall to
// their minimums.
TEST(DisplaySize, DesktopModesWithoutADisplayGiveTheMinimumSizes) {
  ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
  DisplaySettings display;
  display.ResolutionMode = ResolutionMode::Desktop;
  RenderingSettings rendering;
  rendering.InternalResolutionMode = InternalResolutionMode::Desktop;
  EXPECT_EQ((PixelSize{320, 180}), display_size(display));
  EXPECT_EQ((PixelSize{480, 272}), internal_render_size(rendering));
}

// The variables the export may write, plus the two it reads.
const std::vector<std::string> kExported = {
    "TERVALO_REALTIME_SPEED_DIAG",         "TERVALO_REALTIME_SPEED_INTERVAL",
    "TERVALO_GE_BACKEND",                  "TERVALO_INTERNAL_WIDTH",
    "TERVALO_INTERNAL_HEIGHT",             "TERVALO_GE_GPU_TEXTURE_DECODE_LIMIT",
    "TERVALO_GE_GPU_TEXTURE_CACHE_MB",     "TERVALO_GE_GPU_COLOR_PREVIEW",
    "TERVALO_GE_GPU_GEOMETRY_DEBUG_COLORS", "TERVALO_GE_GPU_DUMP_VBLANK",
    "TERVALO_CONFIG",                      "SDL_VIDEODRIVER",
};

class LoadHostSettings : public ::testing::Test {
 protected:
  // host_settings() returns a reference to the global object, so assigning to it resets what all
  // callers see. Doing this before and after each test keeps the loaded flag, values and warnings
  // of one test out of the next.
  void SetUp() override { host_settings() = HostSettings{}; }
  void TearDown() override { host_settings() = HostSettings{}; }

  // As an optional, a missing variable and an empty one compare as different; std::nullopt demands
  // that the name is not set.
  void expect_environment(const std::vector<std::pair<const char*, std::optional<std::string>>>& expected) {
    for (const auto& [name, value] : expected) {
      SCOPED_TRACE(name);
      EXPECT_EQ(value, env(name));
    }
  }

  TempDir dir_;
  EnvSandbox sandbox_{kExported};
};

// Diagnostic switches that are off stay unset instead of being exported as "0", which leaves six
// variables with values. A missing file is no error: loaded becomes true without a warning, and
// settings_path still names the file that was looked for.
TEST_F(LoadHostSettings, WithoutAnyFileExportsExactlySixDefaults) {
  EXPECT_FALSE(host_settings().loaded);
  load_host_settings(dir_.path());
  const HostSettings& settings = host_settings();
  EXPECT_TRUE(settings.loaded);
  EXPECT_FALSE(settings.file_found);
  EXPECT_EQ(Strings{}, settings.warnings);
  EXPECT_EQ(dir_.path() / "MarlNative.ini", settings.settings_path);
  EXPECT_EQ(dir_.path(), settings.settings_directory);
  expect_environment({
      {"TERVALO_REALTIME_SPEED_DIAG", std::nullopt},
      {"TERVALO_REALTIME_SPEED_INTERVAL", "120"},
      {"TERVALO_GE_BACKEND", "software"},
      {"TERVALO_INTERNAL_WIDTH", "480"},
      {"TERVALO_INTERNAL_HEIGHT", "272"},
      {"TERVALO_GE_GPU_TEXTURE_DECODE_LIMIT", "8192"},
      {"TERVALO_GE_GPU_TEXTURE_CACHE_MB", "256"},
      {"TERVALO_GE_GPU_COLOR_PREVIEW", std::nullopt},
      {"TERVALO_GE_GPU_GEOMETRY_DEBUG_COLORS", std::nullopt},
      {"TERVALO_GE_GPU_DUMP_VBLANK", std::nullopt},
  });
}

// An empty TERVALO_CONFIG counts as no file name, so the file in the given directory is read. The
// short backend name "DX12" is exported in its full form, and a scale of 3 gives 3 * 480 = 1440 by
// 3 * 272 = 816.
TEST_F(LoadHostSettings, EmptyConfigVariableReadsTheFileBesideTheDirectory) {
  ScopedEnv config("TERVALO_CONFIG", "");
  dir_.write("MarlNative.ini",
             "[Rendering]\nbackend = DX12\nInternalMode = Scale\nScale = 3\n"
             "DumpGpuFrameVblank = 5\nGpuColorPreview = yes\nGeometryDebugColors = on\n"
             "TextureCacheEntries = 1024\nTextureCacheMB = 64\n"
             "[Timing]\nRealtimeSpeedDiagnostics = on\nSpeedIntervalVblanks = 60\n");
  load_host_settings(dir_.path());
  EXPECT_TRUE(host_settings().file_found);
  expect_environment({
      {"TERVALO_REALTIME_SPEED_DIAG", "1"},
      {"TERVALO_REALTIME_SPEED_INTERVAL", "60"},
      {"TERVALO_GE_BACKEND", "directx12"},
      {"TERVALO_INTERNAL_WIDTH", "1440"},
      {"TERVALO_INTERNAL_HEIGHT", "816"},
      {"TERVALO_GE_GPU_TEXTURE_DECODE_LIMIT", "1024"},
      {"TERVALO_GE_GPU_TEXTURE_CACHE_MB", "64"},
      {"TERVALO_GE_GPU_COLOR_PREVIEW", "1"},
      {"TERVALO_GE_GPU_GEOMETRY_DEBUG_COLORS", "1"},
      {"TERVALO_GE_GPU_DUMP_VBLANK", "5"},
  });
}

// Both folders hold a Nimbrel.ini with different mist values, so 0.25 proves that the one in the
// directory was read and not the one beside the named file. The [Graphics] section draws no
// warning.
TEST_F(LoadHostSettings, ConfigVariableNamesTheFileButCloudsComeFromTheDirectory) {
  const auto game_ini = dir_.write("elsewhere/KestrinVigil.ini",
                                   "[Graphics]\nWindowSize = 1920x1080\n[Display]\nwidth = 9\n");
  dir_.write("elsewhere/Nimbrel.ini", "[VolumetricClouds]\nmist = 0.1\n");
  dir_.write("Nimbrel.ini", "[VolumetricClouds]\nmist = 0.25\nlayers = 7\n");
  ScopedEnv config("TERVALO_CONFIG", game_ini.string());
  load_host_settings(dir_.path());
  const HostSettings& settings = host_settings();
  EXPECT_EQ(game_ini, settings.settings_path);
  EXPECT_TRUE(settings.file_found);
  EXPECT_EQ(0.25f, settings.VolumetricClouds.Mist);
  // Warnings of the main file come first, and line numbers restart in each file. The names are
  // printed in their standard spelling even though the files use lower case.
  EXPECT_EQ((Strings{"line 4: Display.Width must be between 320 and 16384",
                     "line 3: Nimbrel.ini: Layers must be between 1 and 3"}),
            settings.warnings);
}

TEST_F(LoadHostSettings, BackendVariableBeatsTheFileAndKeepsItsOwnText) {
  struct Case {
    const char* variable;
    RenderBackend backend;
    Strings warnings;
  };
  const Case cases[] = {
      {"  VuLkAn ", RenderBackend::Vulkan, {}},
      {"software", RenderBackend::Software, {}},
      {"metal", RenderBackend::DirectX12,
       {"line 0: Rendering.Backend expects Software, DirectX12 or Vulkan"}},
  };
  dir_.write("MarlNative.ini", "[Rendering]\nbackend = directx12\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedEnv backend("TERVALO_GE_BACKEND", c.variable);
    load_host_settings(dir_.path());
    EXPECT_EQ(c.backend, host_settings().Rendering.Backend);
    EXPECT_EQ(c.warnings, host_settings().warnings);
    // The text of the variable is not tidied up: the spaces and mixed case of the first row are
    // still there after the load.
    EXPECT_EQ(c.variable, env("TERVALO_GE_BACKEND"));
  }
}

// Each variable is decided by itself. The width stays 1234 while the height is still exported from
// the default scale of 2, 2 * 272 = 544. An empty variable counts as set and stays empty.
TEST_F(LoadHostSettings, VariablesSetBeforehandAreNeverChanged) {
  ScopedEnv width("TERVALO_INTERNAL_WIDTH", "1234");
  ScopedEnv cache("TERVALO_GE_GPU_TEXTURE_CACHE_MB", "");
  dir_.write("MarlNative.ini", "[Rendering]\ninternalmode = scale\n");
  load_host_settings(dir_.path());
  EXPECT_EQ("1234", env("TERVALO_INTERNAL_WIDTH"));
  EXPECT_EQ("544", env("TERVALO_INTERNAL_HEIGHT"));
  EXPECT_EQ("", env("TERVALO_GE_GPU_TEXTURE_CACHE_MB"));
}

// warn only stores the line number and text; the "[settings]" tag is added when printing. Settings
// without warnings print nothing at all.
TEST(SettingsWarnings, EachWarningIsOneTaggedLogLine) {
  HostSettings settings;
  settings.warn(7, "Display.Width must be between 320 and 16384");
  settings.warn(3, "Nimbrel.ini: invalid FogStart");
  std::ostringstream out;
  print_settings_warnings(settings, out);
  EXPECT_EQ(
      "[settings] line 7: Display.Width must be between 320 and 16384\n"
      "[settings] line 3: Nimbrel.ini: invalid FogStart\n",
      out.str());
  std::ostringstream none;
  print_settings_warnings(HostSettings{}, none);
  EXPECT_EQ("", none.str());
}

// A file of garbage must not flood the log: each file's first 100 warnings,
// then one line with the count of the rest and the file's path.
TEST(SettingsWarnings, AtMostAHundredPerFileThenACount) {
  HostSettings settings;
  // These paths serve only the closing count lines; nothing is read from them.
  settings.settings_path = "/games/kv/KestrinVigil.ini";
  settings.settings_directory = "/games/kv";
  std::string expected;
  // 103 warnings for the main file give 100 printed lines and a count of 3.
  for (uint64_t line = 1; line <= 103; ++line) {
    settings.warn(line, "expected key=value");
    if (line <= 100) expected += "[settings] line " + std::to_string(line) + ": expected key=value\n";
  }
  expected += "[settings] ... and 3 more warnings in /games/kv/KestrinVigil.ini\n";
  // The "Nimbrel.ini: " prefix is what assigns a warning to the second file, which has its own
  // limit: 101 warnings give 100 lines and a count of 1, although the first file has already used
  // up its hundred.
  for (uint64_t line = 1; line <= 101; ++line) {
    settings.warn(line, "Nimbrel.ini: expected key=value");
    if (line <= 100) {
      expected += "[settings] line " + std::to_string(line) + ": Nimbrel.ini: expected key=value\n";
    }
  }
  // The second path is the settings directory joined with the file name, built here by the path
  // class so that the separator fits the platform.
  expected += "[settings] ... and 1 more warnings in " + (std::filesystem::path("/games/kv") / "Nimbrel.ini").string() + "\n";
  std::ostringstream out;
  print_settings_warnings(settings, out);
  EXPECT_EQ(expected, out.str());
  EXPECT_EQ(204u, settings.warnings.size());  // printing drops none of them
}

}  // namespace
}  // namespace tervalo
