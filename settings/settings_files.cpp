/*
 * Reads the two settings files line by line into a HostSettings. A stream reader tracks the
 * current section, splits a key line at its first "=", lower-cases the key and cuts the comment
 * off the value, then hands both to that section's key function. There a KeyLine matches the key
 * against its accepted spellings and either stores the parsed value or records a warning with the
 * line number. Members that no accepted line names keep their defaults, and for a repeated key the
 * last accepted line wins. The runtime file creates the object that the cloud file then adds to.
 */
#include "settings/settings_files.h"

#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "settings/ini_values.h"

namespace tervalo {
namespace {

// Applies one key line of a section: `is` matches the key against a row's
// names, the setters parse the value into the member or warn with the row's
// message for the line.
class KeyLine {
 public:
  // Stores references to the key and value, so a KeyLine must not outlive the strings it was built
  // from; its users create it as a local for one line.
  KeyLine(HostSettings& settings, const std::string& key, const std::string& value, uint64_t line)
      : settings_(settings), key_(key), value_(value), line_(line) {}

  // Compares exactly, so the names in a row must be written in lower case: the stream readers
  // lower-case the key before it gets here, and a mixed-case name would never match.
  bool is(std::initializer_list<std::string_view> names) const {
    for (std::string_view name : names) {
      if (key_ == name) return true;
    }
    return false;
  }

  // The parser may write straight into the member because it leaves its output alone on refusal; a
  // bad line thus keeps the earlier value and only adds the warning. The integer and aspect
  // setters rely on the same rule. With "Volume = 80" followed by "Volume = 999", the volume stays
  // 80.
  void boolean(bool& member, const char* message) const {
    if (!parse_settings_bool(value_, member)) settings_.warn(line_, message);
  }

  void integer(uint32_t& member, uint32_t minimum, uint32_t maximum, const char* message) const {
    if (!parse_settings_uint(value_, minimum, maximum, member)) settings_.warn(line_, message);
  }

  void integer64(uint64_t& member, uint64_t minimum, uint64_t maximum, const char* message) const {
    if (!parse_settings_uint64(value_, minimum, maximum, member)) settings_.warn(line_, message);
  }

  // An integer in [minimum, maximum] that must also be one of `allowed`.
  void choice(uint32_t& member, uint32_t minimum, uint32_t maximum,
              std::initializer_list<uint32_t> allowed, const char* message) const {
    // Parsed into a temporary, since a number can lie in the range and still be refused: MSAA 3 is
    // within 1..16 but not in the list, so it falls through to the warning.
    uint32_t parsed = 0;
    if (parse_settings_uint(value_, minimum, maximum, parsed)) {
      for (uint32_t candidate : allowed) {
        if (parsed == candidate) {
          member = parsed;
          return;
        }
      }
    }
    settings_.warn(line_, message);
  }

  // Enum is deduced from the member, as the nested braces in the calls give the compiler nothing
  // to deduce it from. Several words may map to one result, and the first match ends the search.
  template <typename Enum>
  void word(Enum& member, std::initializer_list<std::pair<std::string_view, Enum>> words,
            const char* message) const {
    const std::string text = lowercase_copy(trim_copy(value_));
    for (const auto& [name, result] : words) {
      if (text == name) {
        member = result;
        return;
      }
    }
    settings_.warn(line_, message);
  }

  void text(std::string& member, const char* message) const {
    // Keeps the letter case, unlike word(), because the text itself is stored. The member is
    // replaced only once the text is known not to be empty.
    std::string trimmed = trim_copy(value_);
    if (trimmed.empty()) {
      settings_.warn(line_, message);
      return;
    }
    member = std::move(trimmed);
  }

  void aspect(AspectRatioValue& member, const char* message) const {
    if (!parse_aspect_ratio(value_, member.x, member.y)) settings_.warn(line_, message);
  }

  void unknown(const char* section) const {
    settings_.warn(line_, std::string("unknown [") + section + "] key '" + key_ + "'");
  }

 private:
  HostSettings& settings_;
  const std::string& key_;
  const std::string& value_;
  uint64_t line_;
};

// Looks for the UTF-8 byte order mark. The casts matter where char is signed: there the first byte
// reads as a negative number and would never equal 0xEF.
bool starts_with_bom(const std::string& line) {
  return line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
         static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF;
}

bool is_section_line(const std::string& trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// Call it only on a line that is_section_line accepted, as it drops both brackets unseen. "[ Audio
// ]" gives "audio", and "[]" gives an empty name, which the runtime reader treats like no section
// at all.
std::string section_name(const std::string& trimmed) {
  return lowercase_copy(trim_copy(std::string_view(trimmed).substr(1, trimmed.size() - 2)));
}

// Expects trimmed text, so that an indented comment is recognised and a line of blanks is empty.
// The empty test must precede front().
bool is_comment_or_blank(const std::string& trimmed) {
  return trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#';
}

// Sections of the game settings file, which in the installed layout is also
// the runtime settings file: their lines belong to another reader.
bool is_game_settings_section(const std::string& section) {
  return section == "graphics" || section == "controller" || section == "mouse" ||
         section == "keyboard";
}

// One row of the cloud table. The key is in lower case for the comparison with the lower-cased key
// of the file, while name holds the spelling shown in warnings.
struct CloudReal {
  const char* key;
  // Points to the member that the row fills, which lets one loop serve the whole table; it can
  // point only at float members, so the integer and bool keys are handled apart from it.
  float VolumetricCloudSettings::*member;
  float minimum;
  float maximum;
  const char* name;
};

// The 26 real-valued keys of the cloud section, each refused value warned as
// "Nimbrel.ini: invalid " + name.
constexpr CloudReal kCloudReals[] = {
    {"coveragelow", &VolumetricCloudSettings::CoverageLow, 0.0f, 1.0f, "CoverageLow"},
    {"coveragemid", &VolumetricCloudSettings::CoverageMid, 0.0f, 1.0f, "CoverageMid"},
    {"coveragehigh", &VolumetricCloudSettings::CoverageHigh, 0.0f, 1.0f, "CoverageHigh"},
    {"opacity", &VolumetricCloudSettings::Opacity, 0.0f, 1.0f, "Opacity"},
    {"speed", &VolumetricCloudSettings::Speed, 0.0f, 1000.0f, "Speed"},
    {"brightness", &VolumetricCloudSettings::Brightness, 0.0f, 8.0f, "Brightness"},
    {"randomseed", &VolumetricCloudSettings::RandomSeed, 0.0f, 6.2831855f, "RandomSeed"},
    {"sundirectionx", &VolumetricCloudSettings::SunDirectionX, -1.0f, 1.0f, "SunDirectionX"},
    {"sundirectiony", &VolumetricCloudSettings::SunDirectionY, -1.0f, 1.0f, "SunDirectionY"},
    {"sundirectionz", &VolumetricCloudSettings::SunDirectionZ, -1.0f, 1.0f, "SunDirectionZ"},
    {"suncolorr", &VolumetricCloudSettings::SunColorR, 0.0f, 4.0f, "SunColorR"},
    {"suncolorg", &VolumetricCloudSettings::SunColorG, 0.0f, 4.0f, "SunColorG"},
    {"suncolorb", &VolumetricCloudSettings::SunColorB, 0.0f, 4.0f, "SunColorB"},
    {"cloudbasecolorr", &VolumetricCloudSettings::CloudBaseColorR, 0.0f, 4.0f, "CloudBaseColorR"},
    {"cloudbasecolorg", &VolumetricCloudSettings::CloudBaseColorG, 0.0f, 4.0f, "CloudBaseColorG"},
    {"cloudbasecolorb", &VolumetricCloudSettings::CloudBaseColorB, 0.0f, 4.0f, "CloudBaseColorB"},
    {"atmospheredensity", &VolumetricCloudSettings::AtmosphereDensity, 0.0f, 4.0f,
     "AtmosphereDensity"},
    {"mist", &VolumetricCloudSettings::Mist, 0.0f, 1.0f, "Mist"},
    {"fogcolorr", &VolumetricCloudSettings::FogColorR, 0.0f, 4.0f, "FogColorR"},
    {"fogcolorg", &VolumetricCloudSettings::FogColorG, 0.0f, 4.0f, "FogColorG"},
    {"fogcolorb", &VolumetricCloudSettings::FogColorB, 0.0f, 4.0f, "FogColorB"},
    {"fogstart", &VolumetricCloudSettings::FogStart, 1.0f, 100000.0f, "FogStart"},
    {"dayprogression", &VolumetricCloudSettings::DayProgression, -1.0f, 1.0f, "DayProgression"},
    {"temporalblend", &VolumetricCloudSettings::TemporalBlend, 0.0f, 0.95f, "TemporalBlend"},
    {"temporaldenoise", &VolumetricCloudSettings::TemporalDenoise, 0.0f, 16.0f, "TemporalDenoise"},
    {"temporalclamp", &VolumetricCloudSettings::TemporalClamp, 0.0f, 16.0f, "TemporalClamp"},
};

// Tries the bool and integer keys first, then the table of reals, and reports whatever is left as
// unknown. Every message starts with "Nimbrel.ini: " because print_settings_warnings tells the two
// files apart by that text; a new message needs it too.
void apply_cloud_key(HostSettings& settings, const std::string& key, const std::string& value,
                     uint64_t line) {
  VolumetricCloudSettings& clouds = settings.VolumetricClouds;
  const KeyLine k(settings, key, value, line);
  if (k.is({"enabled"})) return k.boolean(clouds.Enabled, "Nimbrel.ini: Enabled expects true/false");
  if (k.is({"downscalediv"})) {
    return k.integer(clouds.DownscaleDiv, 1, 8, "Nimbrel.ini: DownscaleDiv must be between 1 and 8");
  }
  if (k.is({"layers"})) {
    return k.integer(clouds.Layers, 1, 3, "Nimbrel.ini: Layers must be between 1 and 3");
  }
  if (k.is({"shadowsteps"})) {
    return k.integer(clouds.ShadowSteps, 2, 8, "Nimbrel.ini: ShadowSteps must be between 2 and 8");
  }
  for (const CloudReal& real : kCloudReals) {
    if (key != real.key) continue;
    if (!parse_settings_float(value, real.minimum, real.maximum, clouds.*real.member)) {
      settings.warn(line, std::string("Nimbrel.ini: invalid ") + real.name);
    }
    // Leaves for a refused value as well, or the same line would be reported a second time as an
    // unknown key.
    return;
  }
  settings.warn(line, "Nimbrel.ini: unknown [VolumetricClouds] key '" + key + "'");
}

}  // namespace

// print_settings_warnings searches for the first ": " to find where the message begins, so nothing
// before it may contain that pair.
void HostSettings::warn(uint64_t line, const std::string& message) {
  warnings.push_back("line " + std::to_string(line) + ": " + message);
}

void HostSettings::parse_controls_key(const std::string& key, const std::string& value,
                                      uint64_t line) {
  ControlsSettings& c = Controls;
  const KeyLine k(*this, key, value, line);
  // Extra names in a row are alternative spellings of one setting. They write the same member, so
  // if a file uses two of them the last accepted line decides.
  if (k.is({"camerastick", "mousecamera"})) {
    k.boolean(c.CameraStick, "Controls.CameraStick expects true/false");
  } else if (k.is({"mousesensitivity"})) {
    k.integer(c.MouseSensitivity, 1, 100, "Controls.MouseSensitivity must be between 1 and 100");
  } else if (k.is({"invertcameray"})) {
    k.boolean(c.InvertCameraY, "Controls.InvertCameraY expects true/false");
  } else if (k.is({"pedcamerauplimitdegrees", "pedcamerauplimit"})) {
    k.integer(c.PedCameraUpLimitDegrees, 10, 85,
              "Controls.PedCameraUpLimitDegrees must be between 10 and 85");
  } else if (k.is({"moderncontrolscheme"})) {
    k.boolean(c.ModernControlScheme, "Controls.ModernControlScheme expects true/false");
  } else {
    k.unknown("Controls");
  }
}

void HostSettings::parse_display_key(const std::string& key, const std::string& value,
                                     uint64_t line) {
  DisplaySettings& d = Display;
  const KeyLine k(*this, key, value, line);
  if (k.is({"enabled"})) {
    k.boolean(d.Enabled, "Display.Enabled expects true/false");
  } else if (k.is({"resolutionmode", "resolution"})) {
    // "native" means the desktop size, but "pspnative" and "nativepsp" mean 480 x 272; the whole
    // word has to match, so the order of the rows does not matter.
    k.word(d.ResolutionMode,
           {{"psp", ResolutionMode::PSP},
            {"pspnative", ResolutionMode::PSP},
            {"nativepsp", ResolutionMode::PSP},
            {"480x272", ResolutionMode::PSP},
            {"custom", ResolutionMode::Custom},
            {"desktop", ResolutionMode::Desktop},
            {"native", ResolutionMode::Desktop},
            {"monitor", ResolutionMode::Desktop}},
           "Display.ResolutionMode expects PSP, Custom or Desktop");
  } else if (k.is({"width"})) {
    // The width is stored whatever the mode is, and display_size uses it only in Custom mode, so
    // the mode and size keys may come in either order.
    k.integer(d.Width, 320, 16384, "Display.Width must be between 320 and 16384");
  } else if (k.is({"height"})) {
    k.integer(d.Height, 180, 16384, "Display.Height must be between 180 and 16384");
  } else if (k.is({"fullscreen", "borderlessfullscreen"})) {
    k.boolean(d.Fullscreen, "Display.Fullscreen expects true/false");
  } else if (k.is({"aspectratio", "aspectmode"})) {
    k.word(d.AspectRatio,
           {{"preserve", AspectRatioMode::Preserve},
            {"keep", AspectRatioMode::Preserve},
            {"letterbox", AspectRatioMode::Preserve},
            {"stretch", AspectRatioMode::Stretch},
            {"fill", AspectRatioMode::Stretch}},
           "Display.AspectRatio expects Preserve or Stretch");
  } else if (k.is({"upscalefilter", "filter"})) {
    k.word(d.UpscaleFilter,
           {{"nearest", UpscaleFilter::Nearest},
            {"point", UpscaleFilter::Nearest},
            {"pixel", UpscaleFilter::Nearest},
            {"bilinear", UpscaleFilter::Bilinear},
            {"linear", UpscaleFilter::Bilinear},
            {"smooth", UpscaleFilter::Bilinear}},
           "Display.UpscaleFilter expects Nearest or Bilinear");
  } else if (k.is({"integerscale"})) {
    k.boolean(d.IntegerScale, "Display.IntegerScale expects true/false");
  } else if (k.is({"showfps", "fpscounter"})) {
    k.boolean(d.ShowFPS, "Display.ShowFPS expects true/false");
  } else {
    k.unknown("Display");
  }
}

void HostSettings::parse_rendering_key(const std::string& key, const std::string& value,
                                       uint64_t line) {
  RenderingSettings& r = Rendering;
  const KeyLine k(*this, key, value, line);
  if (k.is({"backend", "renderingbackend"})) {
    // word() returns nothing, so success is detected by the number of warnings staying the same.
    const size_t warned = warnings.size();
    k.word(r.Backend,
           {{"software", RenderBackend::Software},
            {"cpu", RenderBackend::Software},
            {"directx12", RenderBackend::DirectX12},
            {"dx12", RenderBackend::DirectX12},
            {"d3d12", RenderBackend::DirectX12},
            {"gpu", RenderBackend::DirectX12},
            {"vulkan", RenderBackend::Vulkan}},
           "Rendering.Backend expects Software, DirectX12 or Vulkan");
    if (line != 0 && warnings.size() == warned) backend_from_file = true;
  } else if (k.is({"internalresolutionmode", "internalmode"})) {
    // Unlike the window's mode, "nativepsp" is no word here.
    k.word(r.InternalResolutionMode,
           {{"psp", InternalResolutionMode::PSP},
            {"pspnative", InternalResolutionMode::PSP},
            {"480x272", InternalResolutionMode::PSP},
            {"scale", InternalResolutionMode::Scale},
            {"scaled", InternalResolutionMode::Scale},
            {"custom", InternalResolutionMode::Custom},
            {"desktop", InternalResolutionMode::Desktop},
            {"native", InternalResolutionMode::Desktop},
            {"monitor", InternalResolutionMode::Desktop}},
           "Rendering.InternalResolutionMode expects PSP, Scale, Custom or Desktop");
  } else if (k.is({"internalscale", "scale"})) {
    k.integer(r.InternalScale, 1, 8, "Rendering.InternalScale must be between 1 and 8");
  } else if (k.is({"internalwidth"})) {
    k.integer(r.InternalWidth, 480, 16384, "Rendering.InternalWidth must be between 480 and 16384");
  } else if (k.is({"internalheight"})) {
    k.integer(r.InternalHeight, 272, 16384,
              "Rendering.InternalHeight must be between 272 and 16384");
  } else if (k.is({"msaa", "multisampling"})) {
    // The list decides; the bounds must enclose all of its entries, or a listed value would be
    // refused before it is compared.
    k.choice(r.MSAA, 1, 16, {1, 2, 4, 8, 16}, "Rendering.MSAA expects 1, 2, 4, 8 or 16");
  } else if (k.is({"hardwaretransform"})) {
    k.boolean(r.HardwareTransform, "Rendering.HardwareTransform expects true/false");
  } else if (k.is({"dx12gecolor", "directx12gecolor", "nativege"})) {
    k.boolean(r.DX12GEColor, "Rendering.DX12GEColor expects true/false");
  } else if (k.is({"texturecacheentries", "texturecachelimit"})) {
    k.integer(r.TextureCacheEntries, 256, 32768,
              "Rendering.TextureCacheEntries must be between 256 and 32768");
  } else if (k.is({"texturecachemb", "texturecachememorymb"})) {
    k.integer(r.TextureCacheMB, 32, 2048, "Rendering.TextureCacheMB must be between 32 and 2048");
  } else if (k.is({"depthprecision", "depthbits"})) {
    k.choice(r.DepthPrecision, 16, 32, {16, 24, 32}, "Rendering.DepthPrecision expects 16, 24 or 32");
  } else if (k.is({"smaa", "antialiasing"})) {
    k.boolean(r.SMAA, "Rendering.SMAA expects true/false");
  } else if (k.is({"anisotropicfiltering", "anisotropy"})) {
    k.integer(r.AnisotropicFiltering, 1, 16,
              "Rendering.AnisotropicFiltering must be between 1 and 16");
  } else if (k.is({"experimentalgpucolorpreview", "gpucolorpreview"})) {
    k.boolean(r.ExperimentalGpuColorPreview,
              "Rendering.ExperimentalGpuColorPreview expects true/false");
  } else if (k.is({"geometrydebugcolors", "gpugeometrydebugcolors"})) {
    k.boolean(r.GeometryDebugColors, "Rendering.GeometryDebugColors expects true/false");
  } else if (k.is({"dumpgpuframevblank", "dumpinternalframevblank"})) {
    // 0 is accepted because it switches the dump off; export_environment then does not write the
    // variable.
    k.integer64(r.DumpGpuFrameVblank, 0, 1000000000,
                "Rendering.DumpGpuFrameVblank must be between 0 and 1000000000");
  } else {
    k.unknown("Rendering");
  }
}

void HostSettings::parse_audio_key(const std::string& key, const std::string& value,
                                   uint64_t line) {
  AudioSettings& a = Audio;
  const KeyLine k(*this, key, value, line);
  if (k.is({"enabled"})) {
    k.boolean(a.Enabled, "Audio.Enabled expects true/false");
  } else if (k.is({"volume"})) {
    // The integer parser allows nothing after the digits, so "80%" is refused with a warning and
    // the old volume stays.
    k.integer(a.Volume, 0, 400, "Audio.Volume must be between 0 and 400 (percent)");
  } else if (k.is({"diagnostics", "performancelog"})) {
    k.boolean(a.Diagnostics, "Audio.Diagnostics expects true/false");
  } else if (k.is({"prebufferblocks"})) {
    k.integer(a.PrebufferBlocks, 2, 22, "Audio.PrebufferBlocks must be between 2 and 22");
  } else if (k.is({"recoveryprebufferblocks"})) {
    k.integer(a.RecoveryPrebufferBlocks, 2, 22,
              "Audio.RecoveryPrebufferBlocks must be between 2 and 22");
  } else {
    k.unknown("Audio");
  }
}

void HostSettings::parse_timing_key(const std::string& key, const std::string& value,
                                    uint64_t line) {
  TimingSettings& t = Timing;
  const KeyLine k(*this, key, value, line);
  if (k.is({"framerate", "fps", "targetfps"})) {
    k.choice(t.FrameRate, 30, 240, {30, 60, 120, 200, 240},
             "Timing.FrameRate expects 30, 60, 120, 200 or 240");
  } else if (k.is({"realtimespeeddiagnostics", "showspeeddiagnostics"})) {
    k.boolean(t.RealtimeSpeedDiagnostics, "Timing.RealtimeSpeedDiagnostics expects true/false");
  } else if (k.is({"realtimespeedintervalvblanks", "speedintervalvblanks"})) {
    // The lower bound of 1 means the interval that export_environment passes on is never 0.
    k.integer64(t.RealtimeSpeedIntervalVblanks, 1, 36000,
                "Timing.RealtimeSpeedIntervalVblanks must be between 1 and 36000");
  } else {
    k.unknown("Timing");
  }
}

void HostSettings::parse_diagnostics_key(const std::string& key, const std::string& value,
                                         uint64_t line) {
  DiagnosticsSettings& d = Diagnostics;
  const KeyLine k(*this, key, value, line);
  // "enabled" here switches the log file: each section has its own key function, so the same key
  // can mean different things.
  if (k.is({"logtofile", "enablelog", "enabled"})) {
    k.boolean(d.LogToFile, "Diagnostics.LogToFile expects true/false");
  } else if (k.is({"logfile", "filename"})) {
    // The inline comment is already cut, so a value such as "; none" arrives empty and is refused,
    // which keeps the previous file name.
    k.text(d.LogFile, "Diagnostics.LogFile must not be empty");
  } else if (k.is({"flusheveryline", "autoflush"})) {
    k.boolean(d.FlushEveryLine, "Diagnostics.FlushEveryLine expects true/false");
  } else {
    k.unknown("Diagnostics");
  }
}

void HostSettings::parse_widescreen_key(const std::string& key, const std::string& value,
                                        uint64_t line) {
  WidescreenSettings& w = Widescreen;
  const KeyLine k(*this, key, value, line);
  if (k.is({"enabled"})) {
    k.boolean(w.Enabled, "Widescreen.Enabled expects true/false");
  } else if (k.is({"aspectratio", "forceaspectratio"})) {
    // "auto" stores 0 and 0, which makes overlay_ui_scale_for_aspect fall back to the output size.
    k.aspect(w.AspectRatio, "Widescreen.AspectRatio expects 'auto' or 'x:y' (e.g. 21:9)");
  } else {
    k.unknown("Widescreen");
  }
}

void parse_settings_stream(std::istream& in, HostSettings& settings) {
  std::string section;
  std::string raw;
  // Line numbers count every line, blank ones and comments included, so they match what an editor
  // shows; the step sits in the loop header so that each continue still counts.
  for (uint64_t line = 1; std::getline(in, raw); ++line) {
    // Must happen before trimming, because the mark is not white space and would hide a leading
    // "[" or ";" on the first line.
    if (line == 1 && starts_with_bom(raw)) raw.erase(0, 3);
    const std::string trimmed = trim_copy(raw);
    if (is_comment_or_blank(trimmed)) continue;
    if (is_section_line(trimmed)) {
      // An unknown section is reported at each of its keys, not here.
      section = section_name(trimmed);
      continue;
    }
    // Only the first "=" splits the line; further ones belong to the value.
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) {
      settings.warn(line, "expected key=value");
      continue;
    }
    const std::string key = lowercase_copy(trim_copy(std::string_view(trimmed).substr(0, equals)));
    // Comments are cut from the value only. "Width = 1280 ; wide" gives the key "width" and the
    // value "1280".
    const std::string value = strip_inline_comment(std::string_view(trimmed).substr(equals + 1));
    if (section == "display") {
      settings.parse_display_key(key, value, line);
    } else if (section == "rendering") {
      settings.parse_rendering_key(key, value, line);
    } else if (section == "audio") {
      settings.parse_audio_key(key, value, line);
    } else if (section == "timing") {
      settings.parse_timing_key(key, value, line);
    } else if (section == "diagnostics" || section == "logging") {
      // Both section names lead to the same members; warnings about unknown keys say [Diagnostics]
      // for either.
      settings.parse_diagnostics_key(key, value, line);
    } else if (section == "widescreen") {
      settings.parse_widescreen_key(key, value, line);
    } else if (section == "controls") {
      settings.parse_controls_key(key, value, line);
    } else if (is_game_settings_section(section)) {
      continue;
    } else if (section.empty()) {
      settings.warn(line, "key outside a section");
    } else {
      settings.warn(line, "unknown section [" + section + "]");
    }
  }
}

HostSettings parse_settings_ini(const std::filesystem::path& path) {
  HostSettings settings;
  settings.settings_path = path;
  std::ifstream in;
  // A file that does not open adds no warning: the caller gets the defaults and can tell by
  // file_found being false.
  if (!open_settings_file(path, in)) return settings;
  settings.file_found = true;
  parse_settings_stream(in, settings);
  return settings;
}

void load_cloud_shader_stream(std::istream& in, HostSettings& settings) {
  std::string section;
  std::string raw;
  for (uint64_t line = 1; std::getline(in, raw); ++line) {
    const std::string trimmed = trim_copy(raw);
    if (is_comment_or_blank(trimmed)) continue;
    if (is_section_line(trimmed)) {
      section = section_name(trimmed);
      continue;
    }
    // This test comes before the "=" check, so lines of other sections pass without a warning,
    // whatever they look like. The name is accepted with and without the blank.
    if (section != "volumetricclouds" && section != "volumetric clouds") continue;
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) {
      settings.warn(line, "Nimbrel.ini: expected key=value");
      continue;
    }
    const std::string key = lowercase_copy(trim_copy(std::string_view(trimmed).substr(0, equals)));
    const std::string value = strip_inline_comment(std::string_view(trimmed).substr(equals + 1));
    apply_cloud_key(settings, key, value, line);
  }
}

void load_cloud_shader_ini(HostSettings& settings, const std::filesystem::path& path) {
  std::ifstream in;
  // Leaves the settings as they came in, with the cloud defaults and the warnings of the runtime
  // file.
  if (!open_settings_file(path, in)) return;
  load_cloud_shader_stream(in, settings);
}

}  // namespace tervalo
