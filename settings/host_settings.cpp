/*
 * Builds the runtime's settings and derives sizes, viewports and a HUD scale from them. Loading
 * fills a local HostSettings from the runtime file, then the cloud file, then the backend
 * variable, moves it into the process-wide instance under a mutex, and last exports derived values
 * to the environment. Warnings travel inside the settings object and are printed by a separate
 * call. The size and viewport functions work on the values passed to them, while the HUD scale
 * reads the published instance and so sees the defaults until loading has run.
 */
#include "settings/host_settings.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <ostream>
#include <utility>

#include "settings/ini_values.h"
#include "settings/settings_files.h"
#include "platform/platform.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

PixelSize platform_desktop_size() {
  const kestrin::platform::ScreenSize screen = kestrin::platform::desktop_size();
  return {screen.width, screen.height};
}

// The words must stay ones that parse_rendering_key accepts for "backend", because
// load_host_settings reads the same variable.
const char* backend_word(RenderBackend backend) {
  switch (backend) {
    case RenderBackend::DirectX12:
      return "directx12";
    case RenderBackend::Vulkan:
      return "vulkan";
    default:
      return "software";
  }
}

// The variables that other components read instead of the settings object.
// Each is written only when the environment does not hold it yet.
void export_environment(const HostSettings& settings) {
  const TimingSettings& timing = settings.Timing;
  const RenderingSettings& rendering = settings.Rendering;
  // Switches are exported only when on; a switch that is off leaves its variable unset rather than
  // writing "0".
  if (timing.RealtimeSpeedDiagnostics) set_env_default("TERVALO_REALTIME_SPEED_DIAG", "1");
  set_env_default("TERVALO_REALTIME_SPEED_INTERVAL",
                  std::to_string(timing.RealtimeSpeedIntervalVblanks));
  set_env_default("TERVALO_GE_BACKEND", backend_word(rendering.Backend));
  // Exports the resolved size, not the mode: Scale with InternalScale 3 gives "1440" and "816". In
  // Desktop mode this asks the platform layer, which ties the export to the main thread.
  const PixelSize internal = internal_render_size(rendering);
  set_env_default("TERVALO_INTERNAL_WIDTH", std::to_string(internal.width));
  set_env_default("TERVALO_INTERNAL_HEIGHT", std::to_string(internal.height));
  set_env_default("TERVALO_GE_GPU_TEXTURE_DECODE_LIMIT",
                  std::to_string(rendering.TextureCacheEntries));
  set_env_default("TERVALO_GE_GPU_TEXTURE_CACHE_MB", std::to_string(rendering.TextureCacheMB));
  if (rendering.ExperimentalGpuColorPreview) set_env_default("TERVALO_GE_GPU_COLOR_PREVIEW", "1");
  if (rendering.GeometryDebugColors) set_env_default("TERVALO_GE_GPU_GEOMETRY_DEBUG_COLORS", "1");
  if (rendering.DumpGpuFrameVblank != 0) {
    set_env_default("TERVALO_GE_GPU_DUMP_VBLANK", std::to_string(rendering.DumpGpuFrameVblank));
  }
}

// A size times `scale`, to the nearest integer (halves away from zero), at
// least 1 and at most `limit`.
uint32_t scaled_extent(uint32_t size, double scale, uint32_t limit) {
  const double rounded = std::round(static_cast<double>(size) * scale);
  if (rounded < 1.0) return 1;
  // fit_viewport subtracts the result from the unsigned target size, so a value above the limit
  // would wrap there.
  if (rounded > static_cast<double>(limit)) return limit;
  return static_cast<uint32_t>(rounded);
}

}  // namespace

HostSettings& host_settings() {
  static HostSettings instance;
  return instance;
}

void load_host_settings(const std::filesystem::path& settings_directory) {
  std::filesystem::path settings_path = settings_directory / "MarlNative.ini";
  if (const auto config = env_value("TERVALO_CONFIG"); config && !config->empty()) {
    settings_path = std::filesystem::path(*config);
  }
  // Must come first, since it returns a fresh object and would drop anything set before it.
  HostSettings settings = parse_settings_ini(settings_path);
  load_cloud_shader_ini(settings, settings_directory / "Nimbrel.ini");
  // Applied after the file so that the variable wins, and before export_environment, which writes
  // this same variable: a second load would find the exported word here and take it for an
  // override.
  if (const auto backend = env_value("TERVALO_GE_BACKEND"); backend && !backend->empty()) {
    // Exactly as a [Rendering] backend line; line 0 marks the environment.
    settings.parse_rendering_key("backend", *backend, 0);
  }
  settings.loaded = true;
  settings.settings_directory = settings_directory;
  {
    std::lock_guard<std::mutex> lock(settings_mutex());
    host_settings() = std::move(settings);
  }
  export_environment(host_settings());
}

void print_settings_warnings(const HostSettings& settings, std::ostream& out) {
  // A file of garbage can give a warning per line: the log shows the first
  // ones of each file and a count of the rest. Cloud file warnings carry its
  // name after the line number; every other one belongs to the runtime file.
  const auto is_cloud = [](const std::string& warning) {
    const size_t colon = warning.find(": ");
    return colon != std::string::npos &&
           std::string_view(warning).substr(colon + 2).starts_with("Nimbrel.ini: ");
  };
  const auto print_file = [&](bool cloud, const std::filesystem::path& file) {
    uint64_t count = 0;
    for (const std::string& warning : settings.warnings) {
      if (is_cloud(warning) != cloud) continue;
      // Counting goes on past the limit because the total feeds the summary line: 130 warnings
      // print 100 and report 30 more.
      if (++count <= kPrintedWarningsPerFile) out << "[settings] " << warning << '\n';
    }
    if (count > kPrintedWarningsPerFile) {
      out << "[settings] ... and " << count - kPrintedWarningsPerFile << " more warnings in "
          << file.string() << '\n';
    }
  };
  print_file(false, settings.settings_path);
  print_file(true, settings.settings_directory / "Nimbrel.ini");
  out.flush();
}

PixelSize display_size(const DisplaySettings& display, PixelSize desktop) {
  switch (display.ResolutionMode) {
    case ResolutionMode::Custom:
      return {std::clamp<uint32_t>(display.Width, 320, 16384),
              std::clamp<uint32_t>(display.Height, 180, 16384)};
    case ResolutionMode::Desktop:
      return {std::max<uint32_t>(desktop.width, 320), std::max<uint32_t>(desktop.height, 180)};
    default:
      return {480, 272};
  }
}

PixelSize display_size(const DisplaySettings& display) {
  // The empty size is not looked at outside Desktop mode, so the platform is asked only when its
  // answer matters.
  if (display.ResolutionMode != ResolutionMode::Desktop) return display_size(display, {});
  return display_size(display, platform_desktop_size());
}

PixelSize internal_render_size(const RenderingSettings& rendering, PixelSize desktop) {
  switch (rendering.InternalResolutionMode) {
    case InternalResolutionMode::Scale: {
      // Clamping before the multiplication keeps the size between 480 x 272 and 3840 x 2176
      // whatever the caller put in InternalScale.
      const uint32_t scale = std::clamp<uint32_t>(rendering.InternalScale, 1, 8);
      return {480 * scale, 272 * scale};
    }
    case InternalResolutionMode::Custom:
      return {std::clamp<uint32_t>(rendering.InternalWidth, 480, 16384),
              std::clamp<uint32_t>(rendering.InternalHeight, 272, 16384)};
    case InternalResolutionMode::Desktop:
      return {std::max<uint32_t>(desktop.width, 480), std::max<uint32_t>(desktop.height, 272)};
    default:
      return {480, 272};
  }
}

PixelSize internal_render_size(const RenderingSettings& rendering) {
  if (rendering.InternalResolutionMode != InternalResolutionMode::Desktop) {
    return internal_render_size(rendering, {});
  }
  return internal_render_size(rendering, platform_desktop_size());
}

ViewportRect fit_viewport(uint32_t target_width, uint32_t target_height, uint32_t source_width,
                          uint32_t source_height, AspectRatioMode aspect_mode, bool integer_scale) {
  if (target_width == 0 || target_height == 0) return {};
  // The empty source is sorted out before the divisions below, which need non-zero source sides.
  if (aspect_mode == AspectRatioMode::Stretch || source_width == 0 || source_height == 0) {
    return {0, 0, target_width, target_height};
  }
  // The smaller ratio makes both sides fit. For 480 x 272 in 1920 x 1080 it is 1080 / 272, about
  // 3.97, giving 1906 x 1080 at x 7; with integer_scale it drops to 3, giving 1440 x 816 at 240,
  // 132.
  double scale = std::min(static_cast<double>(target_height) / source_height,
                          static_cast<double>(target_width) / source_width);
  // Whole-number scaling only when the image fits at least once: it never
  // makes the image larger than the target.
  if (integer_scale && scale >= 1.0) scale = std::max(std::floor(scale), 1.0);
  ViewportRect rect;
  rect.width = scaled_extent(source_width, scale, target_width);
  rect.height = scaled_extent(source_height, scale, target_height);
  rect.x = (target_width - rect.width) / 2;
  rect.y = (target_height - rect.height) / 2;
  return rect;
}

float overlay_ui_scale_for_aspect(int output_width, int output_height) {
  const WidescreenSettings& wide = host_settings().Widescreen;
  if (!wide.Enabled) return 1.0f;
  float aspect = 1.0f;
  if (wide.AspectRatio.x != 0 && wide.AspectRatio.y != 0) {
    aspect = static_cast<float>(wide.AspectRatio.x) / static_cast<float>(wide.AspectRatio.y);
  } else if (output_width != 0 && output_height != 0) {
    aspect = static_cast<float>(output_width) / static_cast<float>(output_height);
  }
  // Written as a negated comparison so that a not-a-number aspect is caught as well.
  if (!(aspect > 0.0f) || !std::isfinite(aspect)) return 1.0f;
  // 1.7777778 is 16:9, so a forced 21:9 gives about 1.31 and 4:3 gives 0.75.
  return std::clamp(aspect / 1.7777778f, 0.5f, 4.0f);
}

}  // namespace tervalo
