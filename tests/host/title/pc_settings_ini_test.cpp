/*
 * Checks how settings are merged into the lines of an existing INI file, and how that result is
 * read, written and reported on disk. The merge tests work on text in memory: the text is split
 * into lines, merged with a fixed list of values and compared as a whole, so untouched lines,
 * comments and blank lines count too. The save tests fill the process-wide settings bridge by
 * hand, set a path and compare both the file and the single log line.
 */
#include "host/title/pc_settings_ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/title/pc_settings.h"
#include "tests/support/system_reasons.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::ScopedTempDir;

// The page's values for the merge cases.
const std::vector<IniSetting> kValues = {
    {"Graphics", "WindowSize", "1920x1080"}, {"Graphics", "Fullscreen", "false"},
    {"Graphics", "FrameRateCap", "60"},      {"Graphics", "PerPixelLighting", "true"},
    {"Graphics", "Shadows", "true"},         {"Graphics", "Bloom", "false"},
    {"Graphics", "SmoothFog", "false"},      {"Controller", "Scheme", "modern"},
    {"Controller", "LookSensitivityX", "0.5"}, {"Controller", "LookSensitivityY", "0.5"},
    {"Controller", "InvertY", "true"},       {"Controller", "LeftDeadzone", "0.2395"},
    {"Controller", "RightDeadzone", "0.2652"}, {"Controller", "ViewCentering", "false"},
    {"Controller", "SprintToggle", "true"},  {"Mouse", "Sensitivity", "1"},
    {"Mouse", "InvertY", "false"},
};

// These three blocks repeat kValues section by section and in its order, so the two must change
// together. One merge case uses kGraphics + 21 to skip the first line: "WindowSize=1920x1080" and
// its newline are 21 characters, and a value of another length would break that offset.
constexpr char kGraphics[] =
    "WindowSize=1920x1080\nFullscreen=false\nFrameRateCap=60\nPerPixelLighting=true\n"
    "Shadows=true\nBloom=false\nSmoothFog=false\n";
constexpr char kController[] =
    "Scheme=modern\nLookSensitivityX=0.5\nLookSensitivityY=0.5\nInvertY=true\n"
    "LeftDeadzone=0.2395\nRightDeadzone=0.2652\nViewCentering=false\nSprintToggle=true\n";
constexpr char kMouse[] = "Sensitivity=1\nInvertY=false\n";

std::string text_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A final newline does not produce an extra empty line, and empty text gives no lines, which
// stands for a file that does not exist yet.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string merged(const std::string& before) {
  return text_of(merge_ini_lines(lines_of(before), kValues));
}

// Binary mode keeps carriage returns visible, so a check for them means the same on platforms that
// translate line ends.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PcSettingsIni, FloatsKeepFourSignificantDigits) {
  // The form is that of %.4g: trailing zeros are dropped, and the exponent form starts at 10000 or
  // below 0.0001. So 12346 becomes 1.235e+04 while 240 stays as it is.
  const std::pair<float, const char*> cases[] = {
      {0.5f, "0.5"}, {1.0f, "1"}, {0.23953979f, "0.2395"}, {12346.0f, "1.235e+04"},
      {0.1f, "0.1"}, {0.00001f, "1e-05"}, {240.0f, "240"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(text, format_ini_float(value));
}

TEST(PcSettingsIni, MergesIntoTheFileAsItIs) {
  // Missing sections are appended in the order of the values, with a blank line between them but
  // none at the top of an empty file.
  const std::string all = std::string("[Graphics]\n") + kGraphics + "\n[Controller]\n" +
                          kController + "\n[Mouse]\n" + kMouse;
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Section and key names match without regard to case. A matched line is rewritten with the key's
  // own spelling, no indent and two blanks before its comment, while the header keeps its
  // spelling. Keys that are missing go in behind the section's last key in list order, so InvertY,
  // found in the file, stays ahead of the added Sensitivity. With two Graphics headers the stale
  // Bloom=true under the first one is left as it was.
  const Case cases[] = {
      {"no file", "", all},
      {"lower-case key with blanks and a comment",
       "[graphics]\n  windowsize  =  640x480 ; mine\n",
       std::string("[graphics]\nWindowSize=1920x1080  ; mine\n") + (kGraphics + 21) +
           "\n[Controller]\n" + kController + "\n[Mouse]\n" + kMouse},
      {"missing keys go after the last key, before blank lines",
       "[Controller]\nScheme=legacy\n\n\n[Other]\nx=1\n",
       std::string("[Controller]\n") + kController + "\n\n[Other]\nx=1\n\n[Graphics]\n" +
           kGraphics + "\n[Mouse]\n" + kMouse},
      {"only the second Graphics header takes the keys",
       "[Graphics]\nBloom=true\n[Graphics]\n",
       std::string("[Graphics]\nBloom=true\n[Graphics]\n") + kGraphics + "\n[Controller]\n" +
           kController + "\n[Mouse]\n" + kMouse},
      {"blanks inside the brackets do not match",
       "[ Graphics ]\nBloom=true\n",
       std::string("[ Graphics ]\nBloom=true\n\n[Graphics]\n") + kGraphics + "\n[Controller]\n" +
           kController + "\n[Mouse]\n" + kMouse},
      {"a bare word is no key; a # comment is kept",
       "[Mouse]\nBloom\ninverty = true # flip\n",
       std::string("[Mouse]\nBloom\nInvertY=false  # flip\nSensitivity=1\n\n[Graphics]\n") +
           kGraphics + "\n[Controller]\n" + kController},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.after, merged(c.before));
  }
}

TEST(PcSettingsIni, ReadsEveryLineOfAnyFile) {
  ScopedTempDir dir;
  // The explicit length 6 is needed because the literal holds a zero byte, which would otherwise
  // end the string after "a". The second line is 10 MiB long and the last has no newline, so
  // neither a fixed line buffer nor a missing final newline may lose data.
  std::string binary = std::string("a\0b\xff\r\n", 6) + std::string(10 << 20, 'x') + "\nlast";
  const std::filesystem::path file = dir.write("KestrinVigil.ini", binary);
  std::vector<std::string> lines;
  std::string err;
  ASSERT_TRUE(read_ini_lines(file, &lines, &err));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(std::string("a\0b\xff", 4), lines[0]);
  EXPECT_EQ(size_t{10 << 20}, lines[1].size());
  EXPECT_EQ("last", lines[2]);
  ASSERT_TRUE(write_ini_lines(file, lines, &err));
  // Writing ends every line with a bare newline: the carriage return is gone, and "last" gains the
  // newline it lacked.
  EXPECT_EQ(std::string("a\0b\xff\n", 5) + std::string(10 << 20, 'x') + "\nlast\n",
            read_file(file));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "KestrinVigil.ini.tmp"));
}

class PcSettingsSave : public testing::Test {
 protected:
  PcSettingsSave() {
    pc_settings_bridge() = {};
    // A block address and applied values set by hand stand in for an installed bridge, so no guest
    // code has to run.
    pc_settings_bridge().block = 0x08C40000;
    // The cap is saved as a whole number, so 59.5 is expected as 60 in the file, although other
    // floats keep their fraction.
    pc_settings_bridge().applied[kSlotFrameRateCap] = 59.5f;
    pc_settings_bridge().applied[kSlotLookX] = 0.1f;
  }
  ~PcSettingsSave() override {
    pc_settings_bridge() = {};
    // The path outlives the fixture, and the directory it points into is removed once this body
    // has finished.
    set_pc_settings_ini_path({});
  }
  std::string save(const std::filesystem::path& path) {
    set_pc_settings_ini_path(path);
    testing::internal::CaptureStderr();
    pc_settings_save_ini(runtime);
    return testing::internal::GetCapturedStderr();
  }
  tervalo::Runtime runtime{0x2000000};
  ScopedTempDir dir;
};

TEST_F(PcSettingsSave, WritesTheAppliedValuesOverCrlfInput) {
  const std::filesystem::path file = dir.write("KestrinVigil.ini", "; mine\r\n[Graphics]\r\n");
  EXPECT_EQ("[pc-settings] saved " + file.string() + "\n", save(file));
  const std::string text = read_file(file);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // resolution was never set here, and its default is written as 1280x720.
  EXPECT_EQ(0u, text.rfind("; mine\n[Graphics]\nWindowSize=1280x720\n", 0)) << text;
  EXPECT_NE(std::string::npos, text.find("\nFrameRateCap=60\n"));
  EXPECT_NE(std::string::npos, text.find("\nLookSensitivityX=0.1\n"));
  EXPECT_EQ(std::string::npos, text.find('\r'));
}

TEST_F(PcSettingsSave, AFileThatCannotBeReadOrReplacedIsLeftAlone) {
  const std::filesystem::path locked = dir.write("locked.ini", "[Graphics]\nBloom=true\n");
  // On POSIX, renaming another file over this one needs write access to the directory, not to the
  // file, so the refusal has to come from looking at the file's own permissions.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read);
  std::filesystem::create_directory(dir.path() / "folder.ini");
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  // A missing parent directory is an error and is not created. The directory case takes its
  // expected reason from the support header.
  const Case cases[] = {{locked, "the file is read-only"},
                        {dir.path() / "folder.ini", test_support::kIsADirectoryReason},
                        {dir.path() / "missing" / "KestrinVigil.ini", "No such file or directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ("[pc-settings] could not save " + c.path.string() + ": " + c.reason + "\n",
              save(c.path));
  }
  EXPECT_EQ("[Graphics]\nBloom=true\n", read_file(locked));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.ini"));
}

TEST_F(PcSettingsSave, WithoutAPathNothingIsWritten) { EXPECT_EQ("", save({})); }

}  // namespace
}  // namespace kestrin
