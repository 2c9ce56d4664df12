#pragma once

// The runtime's settings object: every host-side setting (controls, window,
// GPU rendering, audio, timing, logging, widescreen, volumetric clouds), where
// it was read from, and the warnings found while reading it.
//
// One process-wide instance, reached through host_settings(), holds the
// built-in defaults from the start of the process. The program entry calls
// load_host_settings() once during start-up, on the main thread, before any
// GPU backend, window or worker thread exists; after that the instance is
// only read, from any thread, without a lock. It must not be republished
// while other threads read it.
//
// The readers of the files are in settings_files.cpp; the value rules in
// ini_values.h.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace tervalo {

enum class RenderBackend : uint8_t { Software = 0, DirectX12 = 1, Vulkan = 2 };
enum class ResolutionMode : uint8_t { PSP = 0, Custom = 1, Desktop = 2 };
enum class AspectRatioMode : uint8_t { Preserve = 0, Stretch = 1 };
enum class UpscaleFilter : uint8_t { Nearest = 0, Bilinear = 1 };
enum class InternalResolutionMode : uint8_t { PSP = 0, Scale = 1, Custom = 2, Desktop = 3 };

// Member names follow the settings file's keys. Ranges are those the reader
// enforces; nothing else writes these members.
struct ControlsSettings {
  bool CameraStick = true;
  uint32_t MouseSensitivity = 12;         // 1..100
  bool InvertCameraY = false;
  uint32_t PedCameraUpLimitDegrees = 45;  // 10..85
  bool ModernControlScheme = false;
};

struct DisplaySettings {
  bool Enabled = true;
  tervalo::ResolutionMode ResolutionMode = tervalo::ResolutionMode::PSP;
  uint32_t Width = 480;   // 320..16384, used in Custom mode
  uint32_t Height = 272;  // 180..16384, used in Custom mode
  bool Fullscreen = false;
  tervalo::AspectRatioMode AspectRatio = tervalo::AspectRatioMode::Preserve;
  tervalo::UpscaleFilter UpscaleFilter = tervalo::UpscaleFilter::Nearest;
  bool IntegerScale = false;
  bool ShowFPS = false;
};

struct RenderingSettings {
  RenderBackend Backend = RenderBackend::Software;
  tervalo::InternalResolutionMode InternalResolutionMode = tervalo::InternalResolutionMode::PSP;
  uint32_t InternalScale = 2;             // 1..8, used in Scale mode
  uint32_t InternalWidth = 960;           // 480..16384, used in Custom mode
  uint32_t InternalHeight = 544;          // 272..16384, used in Custom mode
  uint32_t AnisotropicFiltering = 1;      // 1..16
  uint32_t MSAA = 4;                      // 1, 2, 4, 8 or 16 samples
  uint32_t DepthPrecision = 24;           // 16, 24 or 32 bits
  uint32_t TextureCacheEntries = 8192;    // 256..32768
  uint32_t TextureCacheMB = 256;          // 32..2048 mebibytes
  bool HardwareTransform = false;
  bool DX12GEColor = false;
  bool SMAA = false;
  bool ExperimentalGpuColorPreview = false;
  bool GeometryDebugColors = false;
  uint64_t DumpGpuFrameVblank = 0;        // vblank number, 0 = off; 0..1000000000
};

struct AudioSettings {
  bool Enabled = true;
  uint32_t Volume = 100;                  // percent, 0..400
  bool Diagnostics = true;
  uint32_t PrebufferBlocks = 5;           // 2..22; blocks of 512 frames: the device cushion
  uint32_t RecoveryPrebufferBlocks = 12;  // 2..22
};

struct TimingSettings {
  uint32_t FrameRate = 240;                       // 30, 60, 120, 200 or 240
  bool RealtimeSpeedDiagnostics = false;
  uint64_t RealtimeSpeedIntervalVblanks = 120;    // 1..36000
};

struct DiagnosticsSettings {
  bool LogToFile = false;
  std::string LogFile = "MarlNative.log";  // never empty
  bool FlushEveryLine = true;
};

// A forced aspect ratio x:y, each 1..1000, or both 0 for automatic.
struct AspectRatioValue {
  uint32_t x = 0;
  uint32_t y = 0;
};

struct WidescreenSettings {
  bool Enabled = false;
  AspectRatioValue AspectRatio;
};

// Filled from the cloud settings file. Ranges in the reader's table.
struct VolumetricCloudSettings {
  bool Enabled = false;
  uint32_t DownscaleDiv = 2;  // 1..8
  uint32_t Layers = 2;        // 1..3
  uint32_t ShadowSteps = 8;   // 2..8
  float CoverageLow = 0.35f;
  float CoverageMid = 0.25f;
  float CoverageHigh = 0.18f;
  float Opacity = 1.0f;
  float Speed = 0.0f;
  float Brightness = 1.0f;
  float RandomSeed = 0.0f;
  float SunDirectionX = 0.38f;
  float SunDirectionY = -0.28f;
  float SunDirectionZ = 0.88f;
  float SunColorR = 1.0f;
  float SunColorG = 0.97f;
  float SunColorB = 0.88f;
  float CloudBaseColorR = 0.7f;
  float CloudBaseColorG = 0.7f;
  float CloudBaseColorB = 0.7f;
  float AtmosphereDensity = 0.0f;
  float Mist = 0.5f;
  float FogColorR = 0.58f;
  float FogColorG = 0.68f;
  float FogColorB = 0.78f;
  float FogStart = 4500.0f;
  float DayProgression = 0.88f;
  float TemporalBlend = 0.5f;
  float TemporalDenoise = 1.0f;
  float TemporalClamp = 1.0f;
};

// A plain, copyable value. The parse_*_key members apply one key of their
// section (key lower-cased, value as written after the "=" with its inline
// comment cut) and add a warning instead when the key or value is not
// accepted; the member keeps its value then.
struct HostSettings {
  ControlsSettings Controls;
  DisplaySettings Display;
  RenderingSettings Rendering;
  AudioSettings Audio;
  TimingSettings Timing;
  DiagnosticsSettings Diagnostics;
  WidescreenSettings Widescreen;
  VolumetricCloudSettings VolumetricClouds;

  // The runtime settings file that was read (set even when it did not open).
  std::filesystem::path settings_path;
  // The directory given to load_host_settings; readers place files beside it.
  std::filesystem::path settings_directory;
  // True in every instance that load_host_settings published.
  bool loaded = false;
  // True when the runtime settings file opened.
  bool file_found = false;
  // True when a line of the runtime settings file chose Rendering.Backend
  // (not the environment, not the default).
  bool backend_from_file = false;
  // "line N: message", in reading order (runtime file, then cloud file).
  std::vector<std::string> warnings;

  // Appends "line " + line + ": " + message.
  void warn(uint64_t line, const std::string& message);

  void parse_controls_key(const std::string& key, const std::string& value, uint64_t line);
  void parse_display_key(const std::string& key, const std::string& value, uint64_t line);
  void parse_rendering_key(const std::string& key, const std::string& value, uint64_t line);
  void parse_audio_key(const std::string& key, const std::string& value, uint64_t line);
  void parse_timing_key(const std::string& key, const std::string& value, uint64_t line);
  void parse_diagnostics_key(const std::string& key, const std::string& value, uint64_t line);
  void parse_widescreen_key(const std::string& key, const std::string& value, uint64_t line);
};

// The process-wide instance. Never fails, takes no lock. Shows the defaults
// (loaded false) until load_host_settings has run. Callers read only; a test
// fixture may reset it with host_settings() = HostSettings{}.
HostSettings& host_settings();

// Reads the runtime settings file (TERVALO_CONFIG when set and not empty,
// else settings_directory/"MarlNative.ini") and the cloud settings file
// settings_directory/"Nimbrel.ini", lets a non-empty TERVALO_GE_BACKEND choose
// the backend (an invalid one is a warning for line 0), publishes the result
// into host_settings() under the settings mutex, then exports the derived
// environment variables (never changing one that is already set). Never fails
// for a setting problem: unusable files and lines become defaults and
// warnings. Does not print the warnings (see print_settings_warnings). Main
// thread, once, during start-up.
void load_host_settings(const std::filesystem::path& settings_directory);

// The most warnings print_settings_warnings writes for one file.
inline constexpr uint64_t kPrintedWarningsPerFile = 100;

// Writes each warning of `settings` as one line "[settings] " + warning to
// `out`, at most kPrintedWarningsPerFile for each of the two files (the cloud
// file's warnings are those that name "Nimbrel.ini: " after the line number;
// all others count for the runtime file, settings_path). The runtime file's
// come first. For each file with more, one line "[settings] ... and N more
// warnings in <file>" follows its printed ones. The program entry calls it once after load_host_settings with
// the standard error stream, so that a mistyped setting is seen in the log.
void print_settings_warnings(const HostSettings& settings, std::ostream& out);

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The window size. Custom: Width and Height clamped to 320..16384 and
// 180..16384. Desktop: the desktop size, raised to at least 320 x 180 (so no
// display gives 320 x 180). PSP and anything else: 480 x 272. The one-argument
// form asks the platform layer for the desktop size (main thread).
PixelSize display_size(const DisplaySettings& display, PixelSize desktop);
PixelSize display_size(const DisplaySettings& display);

// The GPU render-target size. Scale: 480 x 272 times InternalScale clamped to
// 1..8. Custom: InternalWidth and InternalHeight clamped to 480..16384 and
// 272..16384. Desktop: the desktop size, raised to at least 480 x 272. PSP and
// anything else: 480 x 272. The one-argument form asks the platform layer for
// the desktop size at every call (main thread).
PixelSize internal_render_size(const RenderingSettings& rendering, PixelSize desktop);
PixelSize internal_render_size(const RenderingSettings& rendering);

struct ViewportRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ViewportRect&) const = default;
};

// Places a source image inside a target: all zero for an empty target; the
// whole target for Stretch or an empty source; otherwise the largest size with
// the source's aspect ratio (whole-number scale when integer_scale and the
// image fits at least once), at least 1 x 1 and at most the target, centred
// (offsets rounded down).
ViewportRect fit_viewport(uint32_t target_width, uint32_t target_height, uint32_t source_width,
                          uint32_t source_height, AspectRatioMode aspect_mode, bool integer_scale);

// The widescreen HUD scale for an output size: 1 while Widescreen.Enabled
// is off; else the aspect (Widescreen.AspectRatio when both terms are
// non-zero, else width / height, 1 when either is 0) over 16:9, clamped to
// 0.5..4, and 1 for an aspect that is not positive or not finite.
float overlay_ui_scale_for_aspect(int output_width, int output_height);

}  // namespace tervalo
