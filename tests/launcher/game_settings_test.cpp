/*
 * Tests the way settings travel from ini text to the process environment: text is parsed into a
 * flat map, lookups read that map with a fallback, and load_config exports the results as
 * environment variables. A variable that already has a value is kept, so a test that loads again
 * with other settings needs a fresh sandbox or a variable the earlier load left unset. The later
 * tests cover which of two files is read and written, and a round trip in which the settings page
 * saves a file that the next load exports. The settings path and the page's bridge outlive a
 * single call, so the tests that use them clear them again.
 */
#include "launcher/game_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ge/lighting.h"
#include "host/title/frame_rate_cap.h"
#include "host/title/modern_control_config.h"
#include "host/title/pc_settings.h"
#include "host/title/pc_settings_ini.h"
#include "runtime/runtime.h"
#include "tests/launcher/settings_test_support.h"

namespace kestrin {
namespace {

using settings_test::EnvSandbox;
using settings_test::TempDir;
using settings_test::env;
using test_support::ScopedEnv;
using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Feeds the text through a string stream, so the parser tests need no file on disk.
SettingsMap parse(const std::string& text) {
  std::istringstream in(text);
  return parse_game_settings(in);
}

// Only the section and the key are folded to lower case; the value keeps its own, as in "On". A
// key before any section header gets an empty section, hence ".key", and the last of two equal
// keys wins, so k = 1 followed by k = 2 leaves 2.
TEST(GameSettings, LinesBecomeLowerCaseSectionDotKeyPairs) {
  struct Case {
    std::string text;
    SettingsMap expected;
  };
  // A comment mark is cut before the line is split. "hash # k = v" therefore loses its equals sign
  // and gives no pair, while "k2 = v2#c" keeps "v2". The lone "[" neither opens a section nor ends
  // the current one, so the "=v" after it is still stored under "a" with an empty key. The split
  // is at the first equals sign, which leaves "a=b" whole as a value.
  const Case cases[] = {
      {"\xEF\xBB\xBF[Graphics]\n\xEF\xBB\xBFWindowSize = 1920x1080 ; full HD\n",
       {{"graphics.windowsize", "1920x1080"}}},  // the mark is removed from every line
      {"[ Graphics ]\nFULLSCREEN=On\n", {{"graphics.fullscreen", "On"}}},
      {"Key = before\n[A]\nk = 1\nk = 2\n", {{".key", "before"}, {"a.k", "2"}}},
      {"[A]\nname = \"x;y\"\n", {{"a.name", "\"x"}}},  // no quoting here
      {"[A]\nhash # k = v\nk2 = v2#c\n", {{"a.k2", "v2"}}},
      {"[A]\nno equals\n[\n=v\n", {{"a.", "v"}}},
      {"[]\nk=v\n", {{".k", "v"}}},
      {"[A]\nk =\n", {{"a.k", ""}}},
      {"[A]\r\nk = v\r\n", {{"a.k", "v"}}},
      {"[A]\nk = a=b\n", {{"a.k", "a=b"}}},
      {"[A] ; comment\nk=v", {{"a.k", "v"}}},  // comment cut first; no final newline
      {"", {}},
  };
  for (const Case& c : cases) {
    // All rows share one assertion, so the trace is what tells which input failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, parse(c.text));
  }
}

// An empty value counts as missing for both lookups. For booleans the words on, yes and 1 are true
// in any case, while other non-empty text such as "2" or "enabled" is false and does not bring
// back the fallback.
TEST(GameSettings, LookupsFallBackOnMissingOrEmptyValues) {
  const SettingsMap settings = {{"a.empty", ""}, {"a.text", "Value"}, {"a.on", "ON"},
                                {"a.yes", "Yes"}, {"a.one", "1"}, {"a.two", "2"},
                                {"a.enabled", "enabled"}, {"a.off", "off"}};
  EXPECT_EQ("Value", config_get(settings, "a.text", "d"));
  EXPECT_EQ("d", config_get(settings, "a.empty", "d"));
  EXPECT_EQ("d", config_get(settings, "a.missing", "d"));
  struct Case {
    const char* key;
    bool fallback;
    bool expected;
  };
  // Rows with a non-empty value use a fallback opposite to the expected result, so a lookup that
  // merely returned its fallback would fail them. The empty value appears with both fallbacks to
  // show that the answer follows them.
  const Case cases[] = {
      {"a.on", false, true},       {"a.yes", false, true},     {"a.one", false, true},
      {"a.two", true, false},      {"a.enabled", true, false}, {"a.off", true, false},
      {"a.empty", true, true},     {"a.empty", false, false},  {"a.missing", true, true},
      {"a.text", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.expected, config_get_bool(settings, c.key, c.fallback));
  }
}

// Suffixes of the KESTRIN_KEY_ variables, in the exact spelling of the export. The ini key may use
// another case: "pause" in the file still sets KESTRIN_KEY_Pause.
const char* const kPads[] = {"A",  "B",  "X",  "Y",    "Back", "Start", "LS", "RS",   "LB",
                             "RB", "Up", "Down", "Left", "Right", "LT", "RT", "Pause"};

// The names handed to each sandbox. A variable that load_config writes but this list lacks would
// outlast its test, and the next load would keep it as if it had been set before the start. A new
// export therefore needs an entry here as well as in defaults().
std::vector<std::string> written_variables() {
  std::vector<std::string> names = {
      "TERVALO_WINDOW", "TERVALO_AUDIO", "TERVALO_FRAME_LIMIT", "TERVALO_RASTER_THREADS",
      "TERVALO_GE_BACKEND", "TERVALO_DX12_GE_READBACK", "TERVALO_DX12_GE_STRICT",
      "TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER", "TERVALO_GE_GPU_HW_TRANSFORM",
      "TERVALO_GE_GPU_HW_CULL", "KESTRIN_HD_CAPTURE", "KESTRIN_HD_PRESENT",
      "KESTRIN_HD_START_VBLANK", "KESTRIN_FXAA", "KESTRIN_HD_SURFACE_TEXTURES",
      "KESTRIN_OUTPUT_RESOLUTION", "KESTRIN_FULLSCREEN", "KESTRIN_FRAME_RATE_CAP",
      "KESTRIN_PER_PIXEL_LIGHTING", "KESTRIN_SHADOWS", "KESTRIN_BLOOM", "KESTRIN_FOG_CURVE",
      "KESTRIN_OVERRIDE_ROOT", "KESTRIN_CONTROLS", "KESTRIN_LOOK_X", "KESTRIN_LOOK_Y",
      "KESTRIN_LOOK_CURVE", "KESTRIN_LEFT_DEADZONE", "KESTRIN_RIGHT_DEADZONE",
      "KESTRIN_TRIGGER_THRESHOLD", "KESTRIN_INVERT_Y", "KESTRIN_VIEW_CENTERING",
      "KESTRIN_SPRINT_TOGGLE", "KESTRIN_MOUSE_SENSITIVITY", "KESTRIN_MOUSE_INVERT_Y",
      "KESTRIN_MOUSE_SMOOTHING", "SDL_XINPUT_ENABLED", "SDL_JOYSTICK_RAWINPUT",
      "SDL_JOYSTICK_RAWINPUT_CORRELATE_XINPUT", "SDL_JOYSTICK_HIDAPI_XBOX",
      "SDL_JOYSTICK_HIDAPI_XBOX_360", "SDL_JOYSTICK_HIDAPI_XBOX_ONE", "TERVALO_CONFIG"};
  // The key variables are built from kPads here and in defaults(), so the two lists cannot differ
  // in a key name.
  for (const char* pad : kPads) names.push_back(std::string("KESTRIN_KEY_") + pad);
  return names;
}

// Every variable of the export with its value when nothing was read.
Expected defaults() {
  // The values are compared as text, so "1.0" and "1" are different results. std::nullopt means
  // the variable must not exist at all, which is not the same as an empty value; it is used where
  // there is no default to export.
  Expected expected = {
      {"TERVALO_WINDOW", "1"}, {"TERVALO_AUDIO", "1"}, {"TERVALO_FRAME_LIMIT", "1"},
      {"TERVALO_RASTER_THREADS", "1"}, {"TERVALO_GE_BACKEND", "vulkan"},
      {"TERVALO_DX12_GE_READBACK", "0"}, {"TERVALO_DX12_GE_STRICT", "1"},
      {"TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER", "1"}, {"TERVALO_GE_GPU_HW_TRANSFORM", "1"},
      {"TERVALO_GE_GPU_HW_CULL", "0"}, {"KESTRIN_HD_CAPTURE", "0"}, {"KESTRIN_HD_PRESENT", "0"},
      {"KESTRIN_HD_START_VBLANK", "0"}, {"KESTRIN_FXAA", "0"}, {"KESTRIN_HD_SURFACE_TEXTURES", "0"},
      {"KESTRIN_OUTPUT_RESOLUTION", "1280x720"}, {"KESTRIN_FULLSCREEN", "0"},
      {"KESTRIN_FRAME_RATE_CAP", "60"}, {"KESTRIN_PER_PIXEL_LIGHTING", "0"},
      {"KESTRIN_SHADOWS", "0"}, {"KESTRIN_BLOOM", "0"}, {"KESTRIN_FOG_CURVE", "linear"},
      {"KESTRIN_OVERRIDE_ROOT", std::nullopt}, {"KESTRIN_CONTROLS", "modern"},
      {"KESTRIN_LOOK_X", "0.5"}, {"KESTRIN_LOOK_Y", "0.5"}, {"KESTRIN_LOOK_CURVE", "1.0"},
      {"KESTRIN_LEFT_DEADZONE", "0.2394"}, {"KESTRIN_RIGHT_DEADZONE", "0.2652"},
      {"KESTRIN_TRIGGER_THRESHOLD", "0.1176"}, {"KESTRIN_INVERT_Y", "0"},
      {"KESTRIN_VIEW_CENTERING", "0"}, {"KESTRIN_SPRINT_TOGGLE", "1"},
      {"KESTRIN_MOUSE_SENSITIVITY", "1.0"}, {"KESTRIN_MOUSE_INVERT_Y", "0"},
      {"KESTRIN_MOUSE_SMOOTHING", "0.1"}, {"SDL_XINPUT_ENABLED", "1"},
      {"SDL_JOYSTICK_RAWINPUT", "1"}, {"SDL_JOYSTICK_RAWINPUT_CORRELATE_XINPUT", "1"},
      {"SDL_JOYSTICK_HIDAPI_XBOX", "1"}, {"SDL_JOYSTICK_HIDAPI_XBOX_360", "1"},
      {"SDL_JOYSTICK_HIDAPI_XBOX_ONE", "1"}, {"TERVALO_CONFIG", std::nullopt}};
  for (const char* pad : kPads) expected.emplace_back(std::string("KESTRIN_KEY_") + pad, std::nullopt);
  return expected;
}

// The defaults with some entries replaced.
Expected defaults_with(const Expected& changes) {
  Expected expected = defaults();
  // A change replaces an entry that is already there and never adds one, so a name must appear in
  // defaults() for its new value to be checked.
  for (const auto& [name, value] : changes) {
    for (auto& entry : expected) {
      if (entry.first == name) entry.second = value;
    }
  }
  return expected;
}

// The fixture is built anew for each test, which gives every test its own folder to act as the
// program folder and its own sandbox. Both exist before the test body runs, so variables the body
// sets itself are in place when load_config looks at them.
class LoadConfig : public ::testing::Test {
 protected:
  // Checks just the names in the list; a variable outside it may hold anything without failing the
  // test.
  void expect_environment(const Expected& expected) {
    for (const auto& [name, value] : expected) {
      SCOPED_TRACE(name);
      EXPECT_EQ(value, env(name.c_str()));
    }
  }

  TempDir dir_;
  EnvSandbox sandbox_{written_variables()};
};

TEST_F(LoadConfig, WithoutAFileExportsEveryDefaultAndNoConfigPath) {
  load_config(dir_.path());
  expect_environment(defaults());
}

// The name exists on disk but is a directory. An existence test alone would take it for the
// settings file and export its path, while defaults() expects TERVALO_CONFIG to be absent.
TEST_F(LoadConfig, AFolderNamedLikeTheFileIsNoFile) {
  dir_.make_dir("KestrinVigil.ini");
  load_config(dir_.path());
  expect_environment(defaults());
}

TEST_F(LoadConfig, ExportsTheFileValuesAndItsPath) {
  // windowsize and WindowSize fold to the same key, so the second one, 2560x1440, is exported. The
  // yes, true, on and 1 spellings are mixed to show that they all end up as "1".
  const auto ini = dir_.write("KestrinVigil.ini",
                              "[Rendering]\nBackend = DirectX12\n"
                              "[Graphics]\nwindowsize = 1920x1080 ; full HD\nWindowSize = 2560x1440\n"
                              "Fullscreen = yes\nFrameRateCap = 144\nBloom = 1\nSmoothFog = ON\n"
                              "PerPixelLighting = true\nShadows = on\n"
                              "[Controller]\nScheme = Legacy\nLookSensitivityX = 0.7\n"
                              "LookSensitivityY = 0.8\nLookCurve = 2.0\nLeftDeadzone = 0.1\n"
                              "RightDeadzone = 0.3\nTriggerThreshold = 0.5\nInvertY = 1\n"
                              "ViewCentering = on\nSprintToggle = off\n"
                              "[Mouse]\nSensitivity = 2.5\nInvertY = yes\nSmoothing = 0\n");
  load_config(dir_.path());
  // Switches are normalised to "0" or "1", and SmoothFog selects the word "smooth" instead of
  // "linear". Numbers keep the text of the file, as "2.0" shows. The two InvertY keys do not
  // collide because the section is part of the key.
  expect_environment(defaults_with({
      {"TERVALO_GE_BACKEND", "directx12"}, {"KESTRIN_OUTPUT_RESOLUTION", "2560x1440"},
      {"KESTRIN_FULLSCREEN", "1"}, {"KESTRIN_FRAME_RATE_CAP", "144"},
      {"KESTRIN_PER_PIXEL_LIGHTING", "1"}, {"KESTRIN_SHADOWS", "1"}, {"KESTRIN_BLOOM", "1"},
      {"KESTRIN_FOG_CURVE", "smooth"}, {"KESTRIN_CONTROLS", "legacy"},
      {"KESTRIN_LOOK_X", "0.7"}, {"KESTRIN_LOOK_Y", "0.8"}, {"KESTRIN_LOOK_CURVE", "2.0"},
      {"KESTRIN_LEFT_DEADZONE", "0.1"}, {"KESTRIN_RIGHT_DEADZONE", "0.3"},
      {"KESTRIN_TRIGGER_THRESHOLD", "0.5"}, {"KESTRIN_INVERT_Y", "1"},
      {"KESTRIN_VIEW_CENTERING", "1"}, {"KESTRIN_SPRINT_TOGGLE", "0"},
      {"KESTRIN_MOUSE_SENSITIVITY", "2.5"}, {"KESTRIN_MOUSE_INVERT_Y", "1"},
      {"KESTRIN_MOUSE_SMOOTHING", "0"}, {"TERVALO_CONFIG", ini.string()},
  }));
}

// "WindowSize =" is stored as an empty value, which the lookup treats as missing, so the default
// size comes out. "fast" is no number but is still exported as it stands, which leaves the check
// to whoever reads the variable.
TEST_F(LoadConfig, PlainValuesPassUncheckedAndEmptyOnesTakeTheDefault) {
  dir_.write("KestrinVigil.ini",
             "[Controller]\nscheme = classic\n[Graphics]\nWindowSize =\nFrameRateCap = fast\n");
  load_config(dir_.path());
  EXPECT_EQ("classic", env("KESTRIN_CONTROLS"));  // judged later by the controls
  EXPECT_EQ("1280x720", env("KESTRIN_OUTPUT_RESOLUTION"));
  EXPECT_EQ("fast", env("KESTRIN_FRAME_RATE_CAP"));
}

// With a window scale set, the default size is held back, since exporting it would look like a
// size the player had asked for. A size written in the file is still exported.
TEST_F(LoadConfig, AWindowScaleGivesWayOnlyToTheFilesWindowSize) {
  ScopedEnv scale("TERVALO_WINDOW_SCALE", "2");
  load_config(dir_.path());
  EXPECT_EQ(std::nullopt, env("KESTRIN_OUTPUT_RESOLUTION"));  // no 1280x720 over the scale

  // This second load can share the sandbox because the first one left KESTRIN_OUTPUT_RESOLUTION
  // unset, so there is no earlier value to keep.
  dir_.write("KestrinVigil.ini", "[Graphics]\nWindowSize = 960x544\n");
  load_config(dir_.path());
  EXPECT_EQ("960x544", env("KESTRIN_OUTPUT_RESOLUTION"));
}

// Being set is what counts, not having content: the empty KESTRIN_FULLSCREEN stays empty although
// the file turns fullscreen on.
TEST_F(LoadConfig, VariablesSetBeforeStartAreKept) {
  ScopedEnv backend("TERVALO_GE_BACKEND", "software");
  ScopedEnv fullscreen("KESTRIN_FULLSCREEN", "");
  ScopedEnv config("TERVALO_CONFIG", "mine.ini");
  dir_.write("KestrinVigil.ini", "[Rendering]\nbackend = vulkan\n[Graphics]\nfullscreen = on\n");
  load_config(dir_.path());
  EXPECT_EQ("software", env("TERVALO_GE_BACKEND"));
  EXPECT_EQ("", env("KESTRIN_FULLSCREEN"));
  EXPECT_EQ("mine.ini", env("TERVALO_CONFIG"));
}

// The shadows variable becomes "1" only when both switches are on. Lighting does not depend on
// shadows, so the third row exports lighting alone, and in the last row "enabled" is not one of
// the true words.
TEST_F(LoadConfig, ShadowsNeedPerPixelLighting) {
  struct Case {
    const char* graphics;
    const char* lighting;
    const char* shadows;
  };
  const Case cases[] = {
      {"Shadows = yes\n", "0", "0"},
      {"Shadows = yes\nPerPixelLighting = On\n", "1", "1"},
      {"PerPixelLighting = On\n", "1", "0"},
      {"PerPixelLighting = On\nShadows = enabled\n", "1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphics);
    // Without a new sandbox the first row's exports would be kept: lighting would stay "0" in the
    // second row, where the file turns it on.
    EnvSandbox fresh{written_variables()};
    dir_.write("KestrinVigil.ini", std::string("[Graphics]\n") + c.graphics);
    load_config(dir_.path());
    EXPECT_EQ(c.lighting, env("KESTRIN_PER_PIXEL_LIGHTING"));
    EXPECT_EQ(c.shadows, env("KESTRIN_SHADOWS"));
  }
}

// mods/files is enough by itself, whatever ReplacementTextures says. mods/textures counts unless
// that switch is off, and the switch is on when the file does not mention it. The exported path is
// the mods folder, not the subfolder that was found.
TEST_F(LoadConfig, OverrideRootComesFromTheModsFolder) {
  struct Case {
    const char* folder;      // created under mods/, or nullptr
    const char* graphics;    // [Graphics] lines
    bool exported;
  };
  const Case cases[] = {
      {nullptr, "", false},
      {"files", "ReplacementTextures = false\n", true},
      {"textures", "", true},
      {"textures", "ReplacementTextures = no\n", false},
      {"other", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "no mods");
    // Each row needs an empty program folder. In a shared one, the mods/files folder of the second
    // row would still be there in the fourth and cause an export.
    TempDir exe;
    EnvSandbox fresh{written_variables()};
    if (c.folder != nullptr) exe.make_dir(std::filesystem::path("mods") / c.folder);
    exe.write("KestrinVigil.ini", std::string("[Graphics]\n") + c.graphics);
    load_config(exe.path());
    const std::optional<std::string> expected =
        c.exported ? std::optional<std::string>((exe.path() / "mods").string()) : std::nullopt;
    EXPECT_EQ(expected, env("KESTRIN_OVERRIDE_ROOT"));
  }
}

// Separates a mods entry that is simply no use from one that cannot be examined. A plain file
// named mods is passed over without a word, while the looping link makes the query itself fail and
// is reported on stderr. Neither exports a root.
TEST_F(LoadConfig, ModsFoldersMatchInAnyCaseAndOneThatCannotBeQueriedIsNotUsed) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& exe);
    const char* root;  // exported below exe, or nullptr
    bool line;         // the "[settings]" line names exe/mods
  };
  // The last row makes "mods" a link to the relative name "mods", so it points at itself and
  // resolving it ends in an error instead of a plain "not found".
  const Case cases[] = {
      {"Mods/Textures", [](const std::filesystem::path& e) { std::filesystem::create_directories(e / "Mods/Textures"); },
       "Mods", false},
      {"MODS/Files", [](const std::filesystem::path& e) { std::filesystem::create_directories(e / "MODS/Files"); },
       "MODS", false},
      {"a file named mods", [](const std::filesystem::path& e) { test_support::write_file(e / "mods", "x"); },
       nullptr, false},
      {"a symlink loop", [](const std::filesystem::path& e) { std::filesystem::create_directory_symlink("mods", e / "mods"); },
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.line && test_support::symlinks_unavailable()) continue;  // the loop is a link
    TempDir exe;
    EnvSandbox fresh{written_variables()};
    c.make(exe.path());
    // The capture starts after the row has built its folders, so the text compared below comes
    // from load_config alone.
    testing::internal::CaptureStderr();
    load_config(exe.path());
    const std::string printed = testing::internal::GetCapturedStderr();
    // The folder on disk (where names ignore case, as on Windows, the
    // spelling asked for already names it).
    const std::optional<std::string> root = env("KESTRIN_OVERRIDE_ROOT");
    // This has to stop the test on a mismatch, because the comparison below dereferences root.
    ASSERT_EQ(c.root != nullptr, root.has_value());
    // With an error code, equivalent returns false for a path it cannot query instead of throwing,
    // so a wrong root shows up as a failed expectation with the path printed.
    std::error_code ec;
    if (c.root != nullptr) {
      EXPECT_TRUE(std::filesystem::equivalent(*root, exe.path() / c.root, ec)) << *root;
    }
    EXPECT_EQ(c.line ? "[settings] mods folder " + (exe.path() / "mods").string() +
                           ": Too many levels of symbolic links; mods not used\n"
                     : "",
              printed);
  }
}

// An empty binding such as "Start =" is treated as absent, and "menu" is ignored because no such
// variable is exported. The space inside "Left Shift" is part of the value and survives.
TEST_F(LoadConfig, KeyBindingsAreExportedOnlyWhenPresent) {
  dir_.write("KestrinVigil.ini",
             "[Keyboard]\nBack = Escape\nStart =\nLT = Left Shift\npause = P\nmenu = M\n");
  load_config(dir_.path());
  for (const char* pad : kPads) {
    SCOPED_TRACE(pad);
    const std::string name = std::string("KESTRIN_KEY_") + pad;
    // Stays empty for every name without a match below, so the loop also proves that the unbound
    // keys, Start among them, have no variable.
    std::optional<std::string> expected;
    if (name == "KESTRIN_KEY_Back") expected = "Escape";
    if (name == "KESTRIN_KEY_LT") expected = "Left Shift";
    if (name == "KESTRIN_KEY_Pause") expected = "P";
    EXPECT_EQ(expected, env(name.c_str()));
  }
}

// Whatever the file holds, loading must finish and still export its path, because the file does
// exist. Bloom and the control scheme are then checked as samples of the defaults.
TEST_F(LoadConfig, MalformedFilesExportTheDefaults) {
  std::string garbage;
  // The fixed seed gives the same garbage on every run, so a failure can be repeated.
  uint32_t seed = 0xBADC0DEu;
  for (int i = 0; i < 65536; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of this kind of generator repeat after short
    // cycles.
    garbage.push_back(static_cast<char>(seed >> 24));
  }
  // The literal is split after \0 because an octal escape takes up to three digits: "\020" would
  // be one character, not a zero byte followed by "20". The zero byte inside the section name
  // keeps it from matching "controller", so the scheme below it has no effect.
  constexpr char kNul[] = "[Graphics]\nWindowSize = 19\0" "20x1080\n[Con\0troller]\nscheme = legacy\n";
  // The second case is a value of 10 << 20, that is 10,485,760, characters, which is not a true
  // word and leaves Bloom at "0". The third passes an explicit length, since a string built from
  // the pointer alone would end at the first zero byte; the minus one drops the terminator.
  const std::string cases[] = {
      garbage,
      "[Graphics]\nBloom = " + std::string(10 << 20, 'x') + "\n",
      std::string(kNul, sizeof(kNul) - 1),
  };
  for (const std::string& text : cases) {
    // Only the first 16 bytes label the case, or a failure would print megabytes.
    SCOPED_TRACE(text.substr(0, 16));
    EnvSandbox fresh{written_variables()};
    const auto ini = dir_.write("KestrinVigil.ini", text);
    load_config(dir_.path());
    EXPECT_EQ(ini.string(), env("TERVALO_CONFIG"));
    EXPECT_EQ("0", env("KESTRIN_BLOOM"));
    EXPECT_EQ("modern", env("KESTRIN_CONTROLS"));
  }
}

// The read and write paths are chosen separately. A writable folder uses the file beside the
// program for both, even if a per-user file exists. Otherwise writing goes to the per-user file,
// and reading does too unless the file beside the program is the only one there.
TEST(GameSettingsFile, AnUnwritableFolderSendsThePageToThePerUserFile) {
  TempDir dir;
  const std::filesystem::path exe = dir.path() / "game";
  const std::filesystem::path beside = exe / "KestrinVigil.ini";
  const std::filesystem::path user = dir.path() / "data" / "KestrinVigil.ini";
  struct Case {
    bool writable;
    bool beside_exists;
    bool user_exists;
    GameSettingsFile expected;
  };
  const Case cases[] = {
      {true, true, true, {beside, beside, false}},
      {false, false, false, {user, user, true}},
      {false, true, false, {beside, user, true}},  // read beside until the page writes
      {false, true, true, {user, user, true}},     // once written, the per-user file wins
      {false, false, true, {user, user, true}},
  };
  for (const Case& c : cases) {
    // The label is the three flags as digits, so "010" is the row with an unwritable folder and
    // only the file beside the program.
    SCOPED_TRACE(std::to_string(c.writable) + std::to_string(c.beside_exists) +
                 std::to_string(c.user_exists));
    // Both folders are removed first so that the files on disk match this row's flags and not
    // those of the row before.
    std::filesystem::remove_all(dir.path() / "game");
    std::filesystem::remove_all(dir.path() / "data");
    if (c.beside_exists) dir.write("game/KestrinVigil.ini", "");
    if (c.user_exists) dir.write("data/KestrinVigil.ini", "");
    // Writability is passed in as a flag, so the rows need no folder that is really read-only.
    const GameSettingsFile file = choose_game_settings_file(exe, c.writable, user);
    EXPECT_EQ(c.expected.read, file.read);
    EXPECT_EQ(c.expected.write, file.write);
    EXPECT_EQ(c.expected.per_user, file.per_user);
  }
}

TEST_F(LoadConfig, AProgramFolderThatCannotBeWrittenUsesThePerUserFile) {
  SKIP_WHERE_USER_DATA_IS_NOT_REDIRECTED();
  // procfs refuses new files even to root.
  const std::filesystem::path exe = "/proc/self";
  // Points the per-user data folder into the temporary one, so the test neither reads nor creates
  // files in the real one.
  ScopedEnv data("XDG_DATA_HOME", dir_.path().string());
  const std::filesystem::path user = dir_.path() / "KestrinVigil" / "KestrinVigil.ini";
  testing::internal::CaptureStderr();
  load_config(exe);
  EXPECT_EQ("[pc-settings] settings file " + user.string() + "\n",
            testing::internal::GetCapturedStderr());
  // Even before the file exists, its path is recorded for a later save and its folder is created.
  // TERVALO_CONFIG stays unset because there was nothing to read.
  EXPECT_EQ(user, pc_settings_ini_path());
  EXPECT_TRUE(std::filesystem::is_directory(user.parent_path()));
  EXPECT_EQ(std::nullopt, env("TERVALO_CONFIG"));

  dir_.write("KestrinVigil/KestrinVigil.ini", "[Graphics]\nFrameRateCap=90\n");
  // The first load already exported the default cap of 60, which would be kept over the 90 in the
  // file without this.
  EnvSandbox fresh{written_variables()};
  testing::internal::CaptureStderr();
  load_config(exe);
  // Ends the second capture; its text is dropped, as the message was checked on the first load.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(user.string(), env("TERVALO_CONFIG"));
  EXPECT_EQ("90", env("KESTRIN_FRAME_RATE_CAP"));
  // The recorded path would otherwise still name this test's temporary folder in later tests.
  set_pc_settings_ini_path({});
}

// Follows values from the page's slots through the saved ini file to the exported variables, so a
// key or a format that the writer and the reader disagree on shows up here.
TEST_F(LoadConfig, ASavedPageIsWhatTheNextStartExports) {
  tervalo::Runtime runtime(0x2000000);
  PcSettingsBridge& bridge = pc_settings_bridge();
  bridge.block = 0x08C40000;
  // Slots are consecutive 32-bit words from the block address, so slot n lies at 0x08C40000 + 4 *
  // n.
  const auto put = [&](int slot, uint32_t word) { runtime.memory.write32(0x08C40000 + 4 * slot, word); };
  put(kSlotResolution, 7);
  put(kSlotPerPixelLighting, 1);
  put(kSlotShadows, 1);
  put(kSlotControlScheme, 5);
  put(kSlotSprintToggle, 0);
  // These values are stored as floats and written as short decimals. The cap of 59.5 comes back as
  // "60", 7849 / 32767 = 0.23954 as "0.2395", and 10 without a decimal point.
  bridge.applied[kSlotFrameRateCap] = 59.5f;
  bridge.applied[kSlotLookX] = 1.5f;
  bridge.applied[kSlotLookY] = 0.05f;
  bridge.applied[kSlotLeftDeadzone] = 0.9f;
  bridge.applied[kSlotRightDeadzone] = 7849.0f / 32767.0f;
  bridge.applied[kSlotMouseSensitivity] = 10.0f;
  // The old file says no to shadows while the slot says yes, so the "1" expected below proves that
  // saving replaced the old value.
  const auto ini = dir_.write("KestrinVigil.ini", "[Graphics]\nShadows = no\n");
  // Must come before the save, which writes to the recorded path.
  set_pc_settings_ini_path(ini);
  testing::internal::CaptureStderr();
  pc_settings_save_ini(runtime);
  EXPECT_EQ("[pc-settings] saved " + ini.string() + "\n", testing::internal::GetCapturedStderr());
  // Cleared before the load, so the values exported next can come only from the file. It also
  // leaves no slots behind for later tests.
  bridge = {};

  load_config(dir_.path());
  expect_environment(defaults_with({
      {"TERVALO_CONFIG", ini.string()}, {"KESTRIN_OUTPUT_RESOLUTION", "desktop"},
      {"KESTRIN_FRAME_RATE_CAP", "60"}, {"KESTRIN_PER_PIXEL_LIGHTING", "1"},
      {"KESTRIN_SHADOWS", "1"}, {"KESTRIN_CONTROLS", "legacy"}, {"KESTRIN_LOOK_X", "1.5"},
      {"KESTRIN_LOOK_Y", "0.05"}, {"KESTRIN_LEFT_DEADZONE", "0.9"},
      {"KESTRIN_RIGHT_DEADZONE", "0.2395"}, {"KESTRIN_MOUSE_SENSITIVITY", "10"},
      {"KESTRIN_SPRINT_TOGGLE", "0"}}));
  // The next start accepts every value, and the GE's switches, first used
  // now, follow the export.
  EXPECT_EQ(60.0f, read_frame_rate_cap());
  EXPECT_NO_THROW(read_modern_control_config());
  EXPECT_TRUE(tervalo::per_pixel_lighting_enabled());
  EXPECT_TRUE(tervalo::shadow_lighting_enabled());
  set_pc_settings_ini_path({});
}

}  // namespace
}  // namespace kestrin
