/*
 * Checks how ini text becomes a HostSettings: which keys and words are accepted, what a rejected
 * line leaves behind, and the exact warnings it adds. Most tests hand text to the stream readers
 * through two small helpers, while the tests about missing files, byte-order marks and odd bytes
 * write temporary files and go through the path-based readers. The runtime settings and the cloud
 * settings have separate readers, but both fill the same HostSettings and append to its one
 * warnings list. Tables drive most tests, and warnings are mostly compared as whole lists, so an
 * extra, missing or reordered warning fails as well.
 */
#include "settings/settings_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher/settings_test_support.h"

namespace tervalo {
namespace {

using settings_test::TempDir;
using Strings = std::vector<std::string>;

// Starts from a default-constructed HostSettings, so a member that no accepted line touches still
// holds its default when a test looks at it. Taking the text as a stream keeps these tests free of
// the file system.
HostSettings parse(const std::string& text) {
  HostSettings settings;
  std::istringstream in(text);
  parse_settings_stream(in, settings);
  return settings;
}

// The counterpart of parse() for the cloud reader, again on fresh defaults, so the returned
// warnings come from the cloud text alone.
HostSettings parse_clouds(const std::string& text) {
  HostSettings settings;
  std::istringstream in(text);
  load_cloud_shader_stream(in, settings);
  return settings;
}

// Taking uint64_t lets bool and unsigned members share one text form: true becomes "1" and 640
// becomes "640". A negative value would wrap to a huge number, so signed members do not belong
// here.
std::string num(uint64_t value) { return std::to_string(value); }
// The explicit cast is needed for scoped enums, which do not convert to num()'s parameter by
// themselves. The key table thereby also pins enumerator values: "vulkan" must give "2", so
// reordering the enum fails a row.
template <typename Enum>
std::string num_of(Enum value) {
  return std::to_string(static_cast<int>(value));
}

// One row of a section's key table: every name of the row must set the
// member from `good`, and `bad` must leave it alone with the row's warning.
struct KeyRow {
  // Written between the brackets of the header line. It can differ from the section named in the
  // warning: the [Logging] rows expect texts that start with "Diagnostics.", because both
  // spellings fill the same members.
  const char* section;
  // All accepted spellings of one key. The warning uses a single canonical name whichever spelling
  // the line had, so "multisampling = 3" is reported as Rendering.MSAA.
  Strings names;
  // Choose a value other than the member's default when adding a row; with the default itself, the
  // row would also pass if the line were accepted but never stored. Range rows often use a limit
  // here and its neighbour in `bad`, such as 100 and 101.
  const char* good;
  const char* expected;  // the member after `good`, as text
  const char* bad;
  const char* warning;
  // Returning text lets one table hold flags, numbers, enums, a file name and a two-part ratio. A
  // plain function pointer is enough because the lambdas capture nothing.
  std::string (*member)(const HostSettings&);
};

// Each spelling is parsed twice from fresh settings, once with the good and once with the bad
// value, so neither result can leak into the other.
TEST(SettingsFiles, EveryKeyAndAliasSetsItsMemberOrWarns) {
  // clang-format off
  const KeyRow rows[] = {
      {"Controls", {"camerastick", "mousecamera"}, "off", "0", "maybe", "Controls.CameraStick expects true/false", [](const HostSettings& s) { return num(s.Controls.CameraStick); }},
      {"Controls", {"mousesensitivity"}, "100", "100", "101", "Controls.MouseSensitivity must be between 1 and 100", [](const HostSettings& s) { return num(s.Controls.MouseSensitivity); }},
      {"Controls", {"invertcameray"}, "yes", "1", "2", "Controls.InvertCameraY expects true/false", [](const HostSettings& s) { return num(s.Controls.InvertCameraY); }},
      {"Controls", {"pedcamerauplimitdegrees", "pedcamerauplimit"}, "10", "10", "86", "Controls.PedCameraUpLimitDegrees must be between 10 and 85", [](const HostSettings& s) { return num(s.Controls.PedCameraUpLimitDegrees); }},
      {"Controls", {"moderncontrolscheme"}, "on", "1", "", "Controls.ModernControlScheme expects true/false", [](const HostSettings& s) { return num(s.Controls.ModernControlScheme); }},
      {"Display", {"enabled"}, "false", "0", "y", "Display.Enabled expects true/false", [](const HostSettings& s) { return num(s.Display.Enabled); }},
      {"Display", {"resolutionmode", "resolution"}, "Custom", "1", "fullhd", "Display.ResolutionMode expects PSP, Custom or Desktop", [](const HostSettings& s) { return num_of(s.Display.ResolutionMode); }},
      {"Display", {"width"}, "640", "640", "0x200", "Display.Width must be between 320 and 16384", [](const HostSettings& s) { return num(s.Display.Width); }},
      {"Display", {"height"}, "180", "180", "179", "Display.Height must be between 180 and 16384", [](const HostSettings& s) { return num(s.Display.Height); }},
      {"Display", {"fullscreen", "borderlessfullscreen"}, "true", "1", "2", "Display.Fullscreen expects true/false", [](const HostSettings& s) { return num(s.Display.Fullscreen); }},
      {"Display", {"aspectratio", "aspectmode"}, "stretch", "1", "21:9", "Display.AspectRatio expects Preserve or Stretch", [](const HostSettings& s) { return num_of(s.Display.AspectRatio); }},
      {"Display", {"upscalefilter", "filter"}, "bilinear", "1", "cubic", "Display.UpscaleFilter expects Nearest or Bilinear", [](const HostSettings& s) { return num_of(s.Display.UpscaleFilter); }},
      {"Display", {"integerscale"}, "1", "1", "x", "Display.IntegerScale expects true/false", [](const HostSettings& s) { return num(s.Display.IntegerScale); }},
      {"Display", {"showfps", "fpscounter"}, "on", "1", "shown", "Display.ShowFPS expects true/false", [](const HostSettings& s) { return num(s.Display.ShowFPS); }},
      {"Rendering", {"backend", "renderingbackend"}, "vulkan", "2", "metal", "Rendering.Backend expects Software, DirectX12 or Vulkan", [](const HostSettings& s) { return num_of(s.Rendering.Backend); }},
      {"Rendering", {"internalresolutionmode", "internalmode"}, "scale", "1", "nativepsp", "Rendering.InternalResolutionMode expects PSP, Scale, Custom or Desktop", [](const HostSettings& s) { return num_of(s.Rendering.InternalResolutionMode); }},
      {"Rendering", {"internalscale", "scale"}, "8", "8", "9", "Rendering.InternalScale must be between 1 and 8", [](const HostSettings& s) { return num(s.Rendering.InternalScale); }},
      {"Rendering", {"internalwidth"}, "16384", "16384", "479", "Rendering.InternalWidth must be between 480 and 16384", [](const HostSettings& s) { return num(s.Rendering.InternalWidth); }},
      {"Rendering", {"internalheight"}, "272", "272", "16385", "Rendering.InternalHeight must be between 272 and 16384", [](const HostSettings& s) { return num(s.Rendering.InternalHeight); }},
      {"Rendering", {"msaa", "multisampling"}, "16", "16", "3", "Rendering.MSAA expects 1, 2, 4, 8 or 16", [](const HostSettings& s) { return num(s.Rendering.MSAA); }},
      {"Rendering", {"hardwaretransform"}, "yes", "1", "maybe", "Rendering.HardwareTransform expects true/false", [](const HostSettings& s) { return num(s.Rendering.HardwareTransform); }},
      {"Rendering", {"dx12gecolor", "directx12gecolor", "nativege"}, "on", "1", "2", "Rendering.DX12GEColor expects true/false", [](const HostSettings& s) { return num(s.Rendering.DX12GEColor); }},
      {"Rendering", {"texturecacheentries", "texturecachelimit"}, "256", "256", "255", "Rendering.TextureCacheEntries must be between 256 and 32768", [](const HostSettings& s) { return num(s.Rendering.TextureCacheEntries); }},
      {"Rendering", {"texturecachemb", "texturecachememorymb"}, "2048", "2048", "2049", "Rendering.TextureCacheMB must be between 32 and 2048", [](const HostSettings& s) { return num(s.Rendering.TextureCacheMB); }},
      {"Rendering", {"depthprecision", "depthbits"}, "32", "32", "20", "Rendering.DepthPrecision expects 16, 24 or 32", [](const HostSettings& s) { return num(s.Rendering.DepthPrecision); }},
      {"Rendering", {"smaa", "antialiasing"}, "true", "1", "fxaa", "Rendering.SMAA expects true/false", [](const HostSettings& s) { return num(s.Rendering.SMAA); }},
      {"Rendering", {"anisotropicfiltering", "anisotropy"}, "16", "16", "0", "Rendering.AnisotropicFiltering must be between 1 and 16", [](const HostSettings& s) { return num(s.Rendering.AnisotropicFiltering); }},
      {"Rendering", {"experimentalgpucolorpreview", "gpucolorpreview"}, "1", "1", "-1", "Rendering.ExperimentalGpuColorPreview expects true/false", [](const HostSettings& s) { return num(s.Rendering.ExperimentalGpuColorPreview); }},
      {"Rendering", {"geometrydebugcolors", "gpugeometrydebugcolors"}, "1", "1", "two", "Rendering.GeometryDebugColors expects true/false", [](const HostSettings& s) { return num(s.Rendering.GeometryDebugColors); }},
      {"Rendering", {"dumpgpuframevblank", "dumpinternalframevblank"}, "1000000000", "1000000000", "1000000001", "Rendering.DumpGpuFrameVblank must be between 0 and 1000000000", [](const HostSettings& s) { return num(s.Rendering.DumpGpuFrameVblank); }},
      {"Audio", {"enabled"}, "off", "0", "", "Audio.Enabled expects true/false", [](const HostSettings& s) { return num(s.Audio.Enabled); }},
      {"Audio", {"volume"}, "400", "400", "401", "Audio.Volume must be between 0 and 400 (percent)", [](const HostSettings& s) { return num(s.Audio.Volume); }},
      {"Audio", {"diagnostics", "performancelog"}, "no", "0", "quiet", "Audio.Diagnostics expects true/false", [](const HostSettings& s) { return num(s.Audio.Diagnostics); }},
      {"Audio", {"prebufferblocks"}, "22", "22", "1", "Audio.PrebufferBlocks must be between 2 and 22", [](const HostSettings& s) { return num(s.Audio.PrebufferBlocks); }},
      {"Audio", {"recoveryprebufferblocks"}, "2", "2", "23", "Audio.RecoveryPrebufferBlocks must be between 2 and 22", [](const HostSettings& s) { return num(s.Audio.RecoveryPrebufferBlocks); }},
      {"Timing", {"framerate", "fps", "targetfps"}, "200", "200", "90", "Timing.FrameRate expects 30, 60, 120, 200 or 240", [](const HostSettings& s) { return num(s.Timing.FrameRate); }},
      {"Timing", {"realtimespeeddiagnostics", "showspeeddiagnostics"}, "true", "1", "t", "Timing.RealtimeSpeedDiagnostics expects true/false", [](const HostSettings& s) { return num(s.Timing.RealtimeSpeedDiagnostics); }},
      {"Timing", {"realtimespeedintervalvblanks", "speedintervalvblanks"}, "36000", "36000", "36001", "Timing.RealtimeSpeedIntervalVblanks must be between 1 and 36000", [](const HostSettings& s) { return num(s.Timing.RealtimeSpeedIntervalVblanks); }},
      {"Diagnostics", {"logtofile", "enablelog", "enabled"}, "TRUE", "1", "sure", "Diagnostics.LogToFile expects true/false", [](const HostSettings& s) { return num(s.Diagnostics.LogToFile); }},
      {"Logging", {"logtofile", "enablelog", "enabled"}, "TRUE", "1", "sure", "Diagnostics.LogToFile expects true/false", [](const HostSettings& s) { return num(s.Diagnostics.LogToFile); }},
      {"Diagnostics", {"logfile", "filename"}, "Run Log.txt", "Run Log.txt", "", "Diagnostics.LogFile must not be empty", [](const HostSettings& s) { return s.Diagnostics.LogFile; }},
      {"Logging", {"flusheveryline", "autoflush"}, "off", "0", "never", "Diagnostics.FlushEveryLine expects true/false", [](const HostSettings& s) { return num(s.Diagnostics.FlushEveryLine); }},
      {"Widescreen", {"enabled"}, "on", "1", "wide", "Widescreen.Enabled expects true/false", [](const HostSettings& s) { return num(s.Widescreen.Enabled); }},
      {"Widescreen", {"aspectratio", "forceaspectratio"}, "21:9", "21:9", "21:0", "Widescreen.AspectRatio expects 'auto' or 'x:y' (e.g. 21:9)", [](const HostSettings& s) { return num(s.Widescreen.AspectRatio.x) + ":" + num(s.Widescreen.AspectRatio.y); }},
  };
  // clang-format on
  const HostSettings defaults;
  for (const KeyRow& row : rows) {
    for (const std::string& name : row.names) {
      // Names the section and the spelling in a failure message, since all rows share the same few
      // assertions.
      SCOPED_TRACE(std::string(row.section) + "." + name);
      const std::string header = std::string("[") + row.section + "]\n";
      const HostSettings good = parse(header + name + " = " + row.good + "\n");
      EXPECT_EQ(row.expected, row.member(good));
      EXPECT_EQ(Strings{}, good.warnings);
      const HostSettings bad = parse(header + name + " = " + row.bad + "\n");
      // Compared with a default-constructed object instead of a literal, so changing a default
      // does not mean editing the table.
      EXPECT_EQ(row.member(defaults), row.member(bad));
      EXPECT_EQ(Strings{std::string("line 2: ") + row.warning}, bad.warnings);
    }
  }
}

// Covers the words and numbers that the key table leaves out, in mixed case, and checks that each
// is stored as the right enumerator or number without a warning.
TEST(SettingsFiles, WordValuesMapEveryListedWordInAnyCase) {
  struct Case {
    const char* line;
    int expected;
    int (*member)(const HostSettings&);
  };
  // Casting to int gives enum and numeric members the same signature, so one table can mix them.
  const auto resolution = [](const HostSettings& s) { return int(s.Display.ResolutionMode); };
  const auto aspect = [](const HostSettings& s) { return int(s.Display.AspectRatio); };
  const auto filter = [](const HostSettings& s) { return int(s.Display.UpscaleFilter); };
  const auto backend = [](const HostSettings& s) { return int(s.Rendering.Backend); };
  const auto internal = [](const HostSettings& s) { return int(s.Rendering.InternalResolutionMode); };
  const auto msaa = [](const HostSettings& s) { return int(s.Rendering.MSAA); };
  const auto depth = [](const HostSettings& s) { return int(s.Rendering.DepthPrecision); };
  const auto fps = [](const HostSettings& s) { return int(s.Timing.FrameRate); };
  // Rows with two assignments first move the member away from the expected value, so the second
  // line has to change it. For example, "backend = vulkan" stores 2 and "backend = CPU" must bring
  // it back to 0; with the second line alone, an ignored word could hide behind the default. The
  // texts have no final newline, so the last line must be read without one.
  const Case cases[] = {
      {"[Display]\nresolutionmode = desktop\nresolutionmode = PSP", 0, resolution},
      {"[Display]\nresolutionmode = desktop\nresolutionmode = pspnative", 0, resolution},
      {"[Display]\nresolutionmode = desktop\nresolutionmode = NativePSP", 0, resolution},
      {"[Display]\nresolutionmode = desktop\nresolutionmode = 480x272", 0, resolution},
      {"[Display]\nresolutionmode = desktop", 2, resolution},
      {"[Display]\nresolutionmode = Native", 2, resolution},
      {"[Display]\nresolutionmode = monitor", 2, resolution},
      {"[Display]\naspectratio = fill\naspectratio = Keep", 0, aspect},
      {"[Display]\naspectratio = fill\naspectratio = letterbox", 0, aspect},
      {"[Display]\naspectratio = fill\naspectratio = preserve", 0, aspect},
      {"[Display]\naspectratio = FILL", 1, aspect},
      {"[Display]\nfilter = smooth\nfilter = point", 0, filter},
      {"[Display]\nfilter = smooth\nfilter = pixel", 0, filter},
      {"[Display]\nfilter = smooth\nfilter = nearest", 0, filter},
      {"[Display]\nfilter = Linear", 1, filter},
      {"[Display]\nfilter = SMOOTH", 1, filter},
      {"[Rendering]\nbackend = vulkan\nbackend = CPU", 0, backend},
      {"[Rendering]\nbackend = vulkan\nbackend = software", 0, backend},
      {"[Rendering]\nbackend = DirectX12", 1, backend},
      {"[Rendering]\nbackend = dx12", 1, backend},
      {"[Rendering]\nbackend = D3D12", 1, backend},
      {"[Rendering]\nbackend = gpu", 1, backend},
      {"[Rendering]\ninternalmode = desktop\ninternalmode = psp", 0, internal},
      {"[Rendering]\ninternalmode = desktop\ninternalmode = PSPNative", 0, internal},
      {"[Rendering]\ninternalmode = desktop\ninternalmode = 480x272", 0, internal},
      {"[Rendering]\ninternalmode = Scaled", 1, internal},
      {"[Rendering]\ninternalmode = custom", 2, internal},
      {"[Rendering]\ninternalmode = native", 3, internal},
      {"[Rendering]\ninternalmode = Monitor", 3, internal},
      {"[Rendering]\nmsaa = 1", 1, msaa},
      {"[Rendering]\nmsaa = 2", 2, msaa},
      {"[Rendering]\nmsaa = 8\nmsaa = 4", 4, msaa},
      {"[Rendering]\nmsaa = 8", 8, msaa},
      {"[Rendering]\ndepthbits = 16", 16, depth},
      {"[Rendering]\ndepthbits = 32\ndepthbits = 24", 24, depth},
      {"[Timing]\nfps = 30", 30, fps},
      {"[Timing]\nfps = 60", 60, fps},
      {"[Timing]\nfps = 120", 120, fps},
      {"[Timing]\nfps = 30\nfps = 240", 240, fps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const HostSettings settings = parse(c.line);
    EXPECT_EQ(c.expected, c.member(settings));
    EXPECT_EQ(Strings{}, settings.warnings);
  }
}

// Every line of the text counts towards the reported number, including blank lines, comments and
// headers, so a user can find the line in an editor.
TEST(SettingsFiles, LinesThatCannotBeUsedWarnWithTheirPhysicalLineNumber) {
  struct Case {
    const char* text;
    Strings warnings;
  };
  // A header alone never warns here; an unknown section is reported once for each key line under
  // it. "[]" leaves the reader outside a section. The older section names are accepted silently,
  // yet a line without '=' under them is still reported. Lines split at the first '=', so "a=b=c"
  // complains about key 'a'. Keys and unknown sections are reported in lower case, and [Logging]
  // is reported as [Diagnostics]. In the row with comments, "volume = 401" is the seventh physical
  // line. Carriage returns must be trimmed, or "[Display]\r" would not be taken as a header.
  const Case cases[] = {
      {"width = 640\n", {"line 1: key outside a section"}},
      {"[]\nwidth = 640\n", {"line 2: key outside a section"}},
      {"[Foo]\nx = 1\ny = 2\n", {"line 2: unknown section [foo]", "line 3: unknown section [foo]"}},
      {"[Video]\nwidth = 640\n", {"line 2: unknown section [video]"}},  // older files' sections
      {"[Graphics]\nWindowSize = 1920x1080\nFullscreen = maybe\n", {}},
      {"[Controller]\nscheme=modern\n[Mouse]\nx=1\n[Keyboard]\nBack=Escape\n", {}},
      {"[Graphics]\njust words\n", {"line 2: expected key=value"}},
      {"[Controls]\na=b=c\n", {"line 2: unknown [Controls] key 'a'"}},
      {"[Logging]\nVerbose = 1\n", {"line 2: unknown [Diagnostics] key 'verbose'"}},
      {"[Display]\nDepth = 1\n", {"line 2: unknown [Display] key 'depth'"}},
      {"[Rendering]\n= 1\n", {"line 2: unknown [Rendering] key ''"}},
      {"[Audio]\nreverb = 1\n", {"line 2: unknown [Audio] key 'reverb'"}},
      {"[Timing]\nvsync = 1\n", {"line 2: unknown [Timing] key 'vsync'"}},
      {"[Widescreen]\nhud = 1\n", {"line 2: unknown [Widescreen] key 'hud'"}},
      {"[Controls]\nDeadZone = 1\n", {"line 2: unknown [Controls] key 'deadzone'"}},
      // A section line with a trailing comment is no section line.
      {"[Display] ; window\nwidth = 640\n", {"line 1: expected key=value", "line 2: key outside a section"}},
      {"[\n", {"line 1: expected key=value"}},
      {"\n; note\n# note\n   \n[Audio]\n\nvolume = 401\n", {"line 7: Audio.Volume must be between 0 and 400 (percent)"}},
      {"[Display]\r\nWidth = 100\r\nHeight = 100\r\n", {"line 2: Display.Width must be between 320 and 16384", "line 3: Display.Height must be between 180 and 16384"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the warnings matter here; what the accepted lines store is covered by the other tests.
    EXPECT_EQ(c.warnings, parse(c.text).warnings);
  }
}

// One text combines the tolerated variations: spaces inside the brackets and around keys, any
// letter case, trailing comments, and repeated keys.
TEST(SettingsFiles, SectionsKeysAndCommentsAreReadLoosely) {
  const HostSettings settings = parse(
      "[ display ]\n"
      "  WIDTH = 640 ; a semicolon comment\n"
      "Height=400# a hash comment\n"
      "[DIAGNOSTICS]\n"
      "logfile = \"logs;old#1.txt\" ; the quotes stay\n"
      "[Logging]\n"
      "Enabled = TRUE\n"
      "[Audio]\n"
      "volume = +50\n"
      "volume = 401\n"
      "Volume = -0\n"
      "volume = 70 oops\n");
  EXPECT_EQ(640u, settings.Display.Width);
  EXPECT_EQ(400u, settings.Display.Height);
  // A ';' or '#' inside quotes does not start a comment, while the one after the closing quote
  // does. The quotes themselves remain part of the stored name.
  EXPECT_EQ("\"logs;old#1.txt\"", settings.Diagnostics.LogFile);
  // Set through "Enabled" under [Logging], which is the same member that [Diagnostics] fills.
  EXPECT_TRUE(settings.Diagnostics.LogToFile);
  // Traced: "+50" stores 50, 401 is rejected and leaves 50, "-0" is accepted and stores 0, and "70
  // oops" is rejected as a whole instead of being read as 70.
  EXPECT_EQ(0u, settings.Audio.Volume);  // the last accepted line wins
  EXPECT_EQ((Strings{"line 10: Audio.Volume must be between 0 and 400 (percent)",
                     "line 12: Audio.Volume must be between 0 and 400 (percent)"}),
            settings.warnings);
}

TEST(SettingsFiles, FileReaderSkipsByteOrderMarkOnTheFirstLineOnly) {
  TempDir dir;
  // A hex escape runs on for as long as hex digits follow. Here '[' ends it; text starting with a
  // digit or a letter from a to f would have to go into a separate literal.
  const auto with_bom = dir.write("with_bom.ini", "\xEF\xBB\xBF[Display]\nwidth = 640\n");
  const HostSettings first = parse_settings_ini(with_bom);
  EXPECT_TRUE(first.file_found);
  EXPECT_EQ(with_bom, first.settings_path);
  EXPECT_EQ(640u, first.Display.Width);
  EXPECT_EQ(Strings{}, first.warnings);

  const auto later = dir.write("later.ini", "[Display]\n\xEF\xBB\xBFwidth = 640\n");
  const HostSettings second = parse_settings_ini(later);
  EXPECT_EQ(480u, second.Display.Width);
  EXPECT_EQ(Strings{"line 2: unknown [Display] key '\xEF\xBB\xBFwidth'"}, second.warnings);
}

// Whether a line of the file chose the backend: an accepted Backend line
// does, a rejected one, its absence or the environment's line 0 do not.
TEST(SettingsFiles, BackendFromFileOnlyForAnAcceptedLine) {
  struct Case {
    const char* text;
    bool chosen;
  };
  // Both spellings of the key count, and so does "software", although that is already the default
  // backend: the flag records that a line chose it, not that the value changed.
  const Case cases[] = {
      {"[Rendering]\nBackend = Vulkan\n", true},
      {"[Rendering]\nRenderingBackend = software\n", true},
      {"[Rendering]\nBackend = Metal\n", false},
      {"[Rendering]\nMSAA = 2\n", false},
      {"", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every round uses the same file name, so this relies on write() replacing the earlier
    // content; a leftover Vulkan line would turn the later false cases true.
    EXPECT_EQ(c.chosen, parse_settings_ini(dir.write("backend.ini", c.text)).backend_from_file);
  }
  HostSettings from_environment;
  // Key and value match the first accepted case apart from letter case, so it is the line number 0
  // that must keep the flag false.
  from_environment.parse_rendering_key("backend", "vulkan", 0);
  EXPECT_FALSE(from_environment.backend_from_file);
}

TEST(SettingsFiles, MissingFileGivesDefaultsWithoutWarnings) {
  TempDir dir;
  // A directory exists at this path but cannot be read as a settings file, so it must give the
  // same result as a name that is absent.
  dir.make_dir("folder.ini");
  for (const char* name : {"absent.ini", "folder.ini"}) {
    SCOPED_TRACE(name);
    // Not const, because the cloud loader below adds to the same object.
    HostSettings settings = parse_settings_ini(dir.path() / name);
    EXPECT_FALSE(settings.file_found);
    // The path is recorded even though nothing was read, so a caller can still tell where the file
    // was looked for.
    EXPECT_EQ(dir.path() / name, settings.settings_path);
    EXPECT_EQ(480u, settings.Display.Width);
    EXPECT_EQ(RenderBackend::Software, settings.Rendering.Backend);
    // The cloud loader must stay silent about an unreadable path too: Mist keeps its default of
    // 0.5 and the shared warnings list stays empty.
    load_cloud_shader_ini(settings, dir.path() / name);
    EXPECT_EQ(0.5f, settings.VolumetricClouds.Mist);
    EXPECT_EQ(Strings{}, settings.warnings);
  }
}

// Each block feeds one kind of damaged or unusual file to the path-based reader and checks that
// usable lines around the damage still take effect.
TEST(SettingsFiles, MalformedFilesGiveWarningsAndDefaultsNeverACrash) {
  std::string garbage;
  // A constant seed makes every run produce the same bytes, so a failure can be repeated. The
  // arithmetic is unsigned and wraps modulo 2^32, which the language defines.
  uint32_t seed = 0x1234567u;
  for (int i = 0; i < 65536; ++i) {
    seed = seed * 1664525u + 1013904223u;  // fixed sequence, any byte value
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    garbage.push_back(static_cast<char>(seed >> 24));
  }
  const std::string huge_line = "[Display]\nwidth = " + std::string(10 << 20, '9') + "\nheight = 300\n";
  // The literal is split after "\0" because an octal escape takes up to three digits: "\040" would
  // be a single space instead of a NUL followed by "40". In "[Au\0dio]" the 'd' ends the escape,
  // so no split is needed.
  constexpr char kNulBytes[] = "[Display]\nwidth = 6\0" "40\nheight = 300\n[Au\0dio]\nvolume=1\n";
  // The length is passed explicitly, since building the string from the bare pointer would stop at
  // the first NUL, after "width = 6". The - 1 leaves out the terminator that the array adds.
  const std::string nul_bytes(kNulBytes, sizeof(kNulBytes) - 1);
  // The warning repeats the section name with its NUL, so the expected text needs the same
  // explicit length when it becomes a string.
  constexpr char kNulSection[] = "line 5: unknown section [au\0dio]";

  TempDir dir;
  {
    SCOPED_TRACE("binary garbage");
    const HostSettings settings = parse_settings_ini(dir.write("garbage.ini", garbage));
    EXPECT_TRUE(settings.file_found);
    // The random bytes are only required to leave the width alone; how many warnings they cause is
    // left open.
    EXPECT_EQ(480u, settings.Display.Width);
  }
  {
    SCOPED_TRACE("10 MB line");
    const HostSettings settings = parse_settings_ini(dir.write("huge.ini", huge_line));
    EXPECT_EQ(480u, settings.Display.Width);
    EXPECT_EQ(300u, settings.Display.Height);
    EXPECT_EQ(Strings{"line 2: Display.Width must be between 320 and 16384"}, settings.warnings);
  }
  {
    SCOPED_TRACE("NUL bytes");
    // Not "nul.ini": on Windows that names the null device.
    const HostSettings settings = parse_settings_ini(dir.write("with_nul_bytes.ini", nul_bytes));
    // If the reader dropped the NUL, the value would become 640, which is in range and would be
    // stored; 480 rules that out.
    EXPECT_EQ(480u, settings.Display.Width);
    EXPECT_EQ(300u, settings.Display.Height);
    EXPECT_EQ((Strings{"line 2: Display.Width must be between 320 and 16384",
                       std::string(kNulSection, sizeof(kNulSection) - 1)}),
              settings.warnings);
  }
  {
    SCOPED_TRACE("no newline at the end");
    // The last line counts even when the file ends without a newline.
    const HostSettings settings = parse_settings_ini(dir.write("open_end.ini", "[Display]\nwidth = 640"));
    EXPECT_EQ(640u, settings.Display.Width);
    EXPECT_EQ(Strings{}, settings.warnings);
  }
  {
    SCOPED_TRACE("empty file");
    const HostSettings settings = parse_settings_ini(dir.write("empty.ini", ""));
    // An empty file is still a file that was found, unlike the absent path and the directory in
    // the test above.
    EXPECT_TRUE(settings.file_found);
    EXPECT_EQ(Strings{}, settings.warnings);
  }
}

// One row per floating-point key of the cloud section, the counterpart of KeyRow. A good value
// must be stored exactly and a bad one must leave the default.
struct CloudReal {
  const char* key;
  const char* good;
  float expected;
  const char* bad;
  // The spelling used in the warning; `key` is the lower-case form written into the test text.
  const char* name;
  // A pointer to member lets one loop reach every float field. Flags and whole-number fields do
  // not fit this type and are checked after the loop.
  float VolumetricCloudSettings::*member;
};

// The float keys go through the table; Enabled and the three whole-number keys have warnings of
// their own and follow in a single text.
TEST(CloudSettingsFile, EveryKeyIsRangeCheckedAndWarnsWithTheFileName) {
  using V = VolumetricCloudSettings;
  // clang-format off
  const CloudReal reals[] = {
      {"coveragelow", "0", 0.0f, "1.01", "CoverageLow", &V::CoverageLow},
      {"coveragemid", "1", 1.0f, "-0.1", "CoverageMid", &V::CoverageMid},
      {"coveragehigh", "0.5", 0.5f, "2", "CoverageHigh", &V::CoverageHigh},
      {"opacity", "0.25", 0.25f, "1.5", "Opacity", &V::Opacity},
      {"speed", "1000", 1000.0f, "inf", "Speed", &V::Speed},
      {"brightness", "8", 8.0f, "8.5", "Brightness", &V::Brightness},
      {"randomseed", "6.2831855", 6.2831855f, "6.3", "RandomSeed", &V::RandomSeed},
      {"sundirectionx", "-1", -1.0f, "-1.5", "SunDirectionX", &V::SunDirectionX},
      {"sundirectiony", "1", 1.0f, "nan", "SunDirectionY", &V::SunDirectionY},
      {"sundirectionz", "0", 0.0f, "", "SunDirectionZ", &V::SunDirectionZ},
      {"suncolorr", "4", 4.0f, "4.1", "SunColorR", &V::SunColorR},
      {"suncolorg", "0", 0.0f, "-1", "SunColorG", &V::SunColorG},
      {"suncolorb", "2", 2.0f, "red", "SunColorB", &V::SunColorB},
      {"cloudbasecolorr", "4", 4.0f, "5", "CloudBaseColorR", &V::CloudBaseColorR},
      {"cloudbasecolorg", "0.1", 0.1f, "0.1.2", "CloudBaseColorG", &V::CloudBaseColorG},
      {"cloudbasecolorb", "3", 3.0f, "1e39", "CloudBaseColorB", &V::CloudBaseColorB},
      {"atmospheredensity", "4", 4.0f, "4.5", "AtmosphereDensity", &V::AtmosphereDensity},
      {"mist", "1", 1.0f, "1.1", "Mist", &V::Mist},
      {"fogcolorr", "0", 0.0f, "-0.5", "FogColorR", &V::FogColorR},
      {"fogcolorg", "4", 4.0f, "9", "FogColorG", &V::FogColorG},
      {"fogcolorb", "1.5", 1.5f, "1,5", "FogColorB", &V::FogColorB},
      {"fogstart", "100000", 100000.0f, "0.5", "FogStart", &V::FogStart},
      {"dayprogression", "-1", -1.0f, "1.5", "DayProgression", &V::DayProgression},
      {"temporalblend", "0.95", 0.95f, "0.96", "TemporalBlend", &V::TemporalBlend},
      {"temporaldenoise", "16", 16.0f, "17", "TemporalDenoise", &V::TemporalDenoise},
      {"temporalclamp", "0", 0.0f, "-inf", "TemporalClamp", &V::TemporalClamp},
  };
  // clang-format on
  const V defaults;
  // The bad values go beyond simple range errors: "inf", "nan" and the empty value are rejected,
  // as is 1e39, which exceeds the largest float of about 3.4e38. "0.1.2" and "1,5" must be refused
  // as a whole, not read up to the second separator or the comma.
  for (const CloudReal& real : reals) {
    SCOPED_TRACE(real.key);
    const HostSettings good = parse_clouds(std::string("[VolumetricClouds]\n") + real.key + " = " + real.good + "\n");
    // An exact comparison, so the parsed text must round to the same float as the literal: "0.1"
    // has to give 0.1f.
    EXPECT_EQ(real.expected, good.VolumetricClouds.*real.member);
    EXPECT_EQ(Strings{}, good.warnings);
    const HostSettings bad = parse_clouds(std::string("[VolumetricClouds]\n") + real.key + " = " + real.bad + "\n");
    // A NaN that slipped through would fail here too, because it compares unequal to everything.
    EXPECT_EQ(defaults.*real.member, bad.VolumetricClouds.*real.member);
    // Float keys share the short "invalid" wording without their range. The stream carries no file
    // name, so the one in the warning comes from the reader.
    EXPECT_EQ(Strings{std::string("line 2: Nimbrel.ini: invalid ") + real.name}, bad.warnings);
  }

  const HostSettings others = parse_clouds(
      "[VolumetricClouds]\nEnabled = yes\nDownscaleDiv = 8\nLayers = 1\nShadowSteps = 2\n"
      "enabled = sometimes\ndownscalediv = 9\nlayers = 4\nshadowsteps = 1\nwind = 3\n");
  EXPECT_TRUE(others.VolumetricClouds.Enabled);
  EXPECT_EQ(8u, others.VolumetricClouds.DownscaleDiv);
  EXPECT_EQ(1u, others.VolumetricClouds.Layers);
  EXPECT_EQ(2u, others.VolumetricClouds.ShadowSteps);
  EXPECT_EQ((Strings{"line 6: Nimbrel.ini: Enabled expects true/false",
                     "line 7: Nimbrel.ini: DownscaleDiv must be between 1 and 8",
                     "line 8: Nimbrel.ini: Layers must be between 1 and 3",
                     "line 9: Nimbrel.ini: ShadowSteps must be between 2 and 8",
                     "line 10: Nimbrel.ini: unknown [VolumetricClouds] key 'wind'"}),
            others.warnings);
}

// Outside its own section the cloud reader ignores everything without a warning, even lines that
// have no '='. The runtime reader, in contrast, reports such lines.
TEST(CloudSettingsFile, OnlyItsOwnSectionIsReadInEitherSpelling) {
  struct Case {
    const char* text;
    float mist;
    Strings warnings;
  };
  // Mist starts at 0.5, so 0.25 shows that the line was read. A header followed by a comment is
  // not a header, with two outcomes: before the section it opens nothing and is ignored silently,
  // while inside the section it is a malformed line that warns and leaves the section open, so the
  // mist line after it still counts.
  const Case cases[] = {
      {"[VolumetricClouds]\nmist = 0.25 ; thin\n", 0.25f, {}},
      {"[ volumetric clouds ]\nmist = 0.25\n", 0.25f, {}},
      {"mist = 0.25\nno equals\n", 0.5f, {}},                          // before any section
      {"[Other]\nmist = 0.25\nno equals\n", 0.5f, {}},
      {"[VolumetricClouds]\nno equals\n", 0.5f, {"line 2: Nimbrel.ini: expected key=value"}},
      {"[VolumetricClouds]\n[Other]\nmist = 0.25\n", 0.5f, {}},
      // No byte-order mark is removed here: the marked line is no section line.
      {"\xEF\xBB\xBF[VolumetricClouds]\nmist = 0.25\n", 0.5f, {}},
      {"[VolumetricClouds] ; note\nmist = 0.25\n", 0.5f, {}},
      {"[VolumetricClouds]\n[VolumetricClouds] ; note\nmist = 0.25\n", 0.25f,
       {"line 2: Nimbrel.ini: expected key=value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const HostSettings settings = parse_clouds(c.text);
    EXPECT_EQ(c.mist, settings.VolumetricClouds.Mist);
    EXPECT_EQ(c.warnings, settings.warnings);
  }
}

// Loads one object from two files in turn, as the two loaders are meant to be combined: the
// runtime file creates the settings and the cloud file adds to them.
TEST(CloudSettingsFile, WarningsFollowThoseOfTheRuntimeFileWithTheirOwnNumbers) {
  TempDir dir;
  HostSettings settings = parse_settings_ini(dir.write("runtime.ini", "\n\n\n\n\n\n[Audio]\nvolume = 999\n"));
  load_cloud_shader_ini(settings, dir.write("clouds.ini", "[VolumetricClouds]\n\nfogstart = 0.5\n"));
  // A load from an absent path must neither add a warning nor clear those already collected.
  load_cloud_shader_ini(settings, dir.path() / "absent.ini");
  EXPECT_EQ((Strings{"line 8: Audio.Volume must be between 0 and 400 (percent)",
                     "line 3: Nimbrel.ini: invalid FogStart"}),
            settings.warnings);
  // 0.5 was refused, so FogStart still has its default after both cloud loads.
  EXPECT_EQ(4500.0f, settings.VolumetricClouds.FogStart);
}

}  // namespace
}  // namespace tervalo
