/*
 * Counts vblanks and writes the displayed framebuffer of the selected ones as a PPM, with 720p
 * companions of the same name in subdirectories. frame_capture_vblank loads the settings, raises
 * the count, asks due and passes the frame to dump_frame, which drops a picture whose hash equals
 * the last one. They share one process-wide FrameDumpConfig, whose written and failed counts feed
 * back into the limit. A standard exception during a dump is counted and printed instead of ending
 * the run. The registered reset service restores the defaults, so the next vblank reads the
 * environment again.
 */
#include "diagnostics/frame_capture.h"

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/collision_probes.h"
#include "diagnostics/frame_dump.h"
#include "ge/hd_surfaces.h"
#include "hle/handler_table.h"
#include "host/display_state.h"
#include "host/framebuffer_readers.h"
#include "diagnostics/render_report.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/stderr_line.h"

namespace tervalo {
namespace {

constexpr DisplayFramebuffer kHdFrame{0, kHdWidth, kHdHeight, kHdWidth, 3};

void print_line(const std::string& text) {
  std::ostringstream line;
  line << text << '\n';
  flush_to_stderr(line);
}

// 64-bit FNV-1a over the bytes, from the dumps' own starting value.
uint64_t frame_hash(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0x14650FB0739D0383;
  for (const uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001B3;
  }
  return hash;
}

std::string frame_file_name(uint64_t count) {
  std::string digits = std::to_string(count);
  // The test keeps 6 - size from wrapping: 42 becomes "000042", while 1234567 keeps its seven
  // digits.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "frame_" + digits + ".ppm";
}

bool due(const FrameDumpConfig& config, const DisplayFramebuffer& fb) {
  const uint64_t count = config.capture_count;
  // The start is compared before the unsigned subtraction. With a start of 10 and a stride of 5,
  // counts 10, 15 and 20 are due.
  if (!config.enabled || count < config.start || (count - config.start) % config.stride != 0) {
    return false;
  }
  // Failed dumps use up the limit too, so a lasting error cannot repeat forever under a limit;
  // skipped duplicates use up nothing. A limit of 0 means none.
  if (config.limit != 0 && uint64_t{config.written} + config.failed >= config.limit) return false;
  return fb.address != 0 && fb.width != 0 && fb.height != 0 && fb.stride != 0;
}

// A base-0 number wholly parsed, or nothing.
std::optional<uint64_t> env_number(const char* name) {
  const std::optional<std::string> value = env_value(name);
  return value ? parse_base0_u64(*value) : std::nullopt;
}

// The requested headless resolution, checked before any file of the frame
// is written; nullopt when the variable is unset.
std::optional<std::string> headless_resolution() {
  std::optional<std::string> value = env_value("KESTRIN_HEADLESS_OUTPUT_RESOLUTION");
  // The throw is caught in frame_capture_vblank, so a wrong value fails the dump and not the run.
  if (value && *value != "1280x720") throw Error("Headless output currently supports 1280x720 only");
  return value;
}

// The files of one frame that passed the gates, and their lines.
void dump_frame(FrameDumpConfig& config, const Runtime& runtime, const DisplayFramebuffer& fb) {
  const std::vector<uint8_t> rgb = read_framebuffer_rgb(runtime, fb);
  const uint64_t hash = frame_hash(rgb);
  // Only the last hash is compared: pictures A, A, B, A give three dumps. A duplicate leaves here
  // before any file is written or counted.
  if (!config.keep_duplicates && config.has_last_hash && hash == config.last_hash) return;
  config.last_hash = hash;
  config.has_last_hash = true;
  const bool headless = headless_resolution().has_value();

  const std::string name = frame_file_name(config.capture_count);
  const std::filesystem::path path = config.directory / name;
  write_ppm_rgb(path, fb, rgb);

  // Empty when there is no HD picture for this address and format; the dump then consists of the
  // guest picture and, if requested, the headless one.
  const std::vector<uint8_t> hd = hd_surface_rgb(fb.address, fb.format);
  if (!hd.empty()) {
    write_ppm_rgb(config.directory / "render-720p" / name, kHdFrame, hd);
    if (env_value("KESTRIN_FXAA") == "1") {
      write_ppm_rgb(config.directory / "render-720p-fxaa" / name, kHdFrame,
                    hd_surface_rgb_fxaa(fb.address, fb.format));
      if (env_nonempty("KESTRIN_RENDER_REPORT")) {
        // Filters the RGB picture already read above, whereas the file before it comes from the
        // surface's own filtered read.
        write_ppm_rgb(config.directory / "render-720p-fxaa-whole-frame" / name, kHdFrame,
                      fxaa_rgb(hd, kHdWidth, kHdHeight));
      }
      print_line("[frame] fxaa=1 output=1280x720 unfiltered_capture_preserved=1");
    }
    print_line("[frame] shadow_raster=1280x720 native_guest_vram_preserved=1");
  }

  if (headless) {
    write_ppm_rgb(config.directory / "presentation-720p" / name, kHdFrame,
                  presentation_720p_rgb(rgb, fb.width, fb.height));
    print_line("[frame] headless_output=1280x720 internal=" + std::to_string(fb.width) + "x" +
               std::to_string(fb.height) + " scaling=nearest aspect=preserved");
  }

  // Counted after the last file, so a dump that throws halfway counts as failed and not as
  // written.
  ++config.written;
  std::ostringstream line;
  // The hash comes last because std::hex stays in effect on the stream and would turn the decimal
  // fields hexadecimal.
  line << "[frame] dump=" << path.string() << " address=" << format_hex32(fb.address)
       << " size=" << fb.width << "x" << fb.height << " stride=" << fb.stride
       << " format=" << fb.format << " hash=0x" << std::hex << hash << '\n';
  flush_to_stderr(line);
}

}  // namespace

void FrameDumpConfig::load_from_env() {
  if (loaded) return;
  // Set before the directory is looked at, so a run without dumps does not search the environment
  // at every vblank.
  loaded = true;
  const std::optional<std::string> dir = env_value("TERVALO_FRAME_DUMP_DIR");
  if (!dir || dir->empty()) return;
  enabled = true;
  directory = std::filesystem::path(*dir);
  keep_duplicates = env_exists("TERVALO_FRAME_DUMP_DUPLICATES");
  // A stride of 0 is ignored, since due divides by it; an unreadable value likewise keeps the
  // default.
  if (const std::optional<uint64_t> value = env_number("TERVALO_FRAME_DUMP_STRIDE");
      value && *value != 0) {
    stride = *value;
  }
  if (const std::optional<uint32_t> value = env_u32("TERVALO_FRAME_DUMP_LIMIT")) limit = *value;
  if (const std::optional<uint64_t> value = env_number("TERVALO_FRAME_DUMP_START")) {
    start = *value;
  }
}

FrameDumpConfig& frame_dump_config() {
  static FrameDumpConfig config;
  return config;
}

void frame_dump_reset() { frame_dump_config() = FrameDumpConfig{}; }

void frame_capture_vblank(Runtime& runtime, const DisplayFramebuffer& framebuffer) {
  FrameDumpConfig& config = frame_dump_config();
  config.load_from_env();
  // Counted on every call, dumps enabled or not, so file numbers follow the vblanks and show gaps
  // where nothing was written.
  render_report_vblank(++config.capture_count);
  if (!due(config, framebuffer)) return;
  try {
    dump_frame(config, runtime, framebuffer);
  } catch (const std::exception& e) {
    ++config.failed;
    print_line(std::string("[frame] capture failed: ") + e.what());
  }
}

void provide_diagnostics_component() {
  marl::ComponentServices services;
  // Acts on two profile steps and ignores the rest.
  services.reset = [](Runtime&, marl::ProfileStep step, uint32_t) {
    if (step == marl::ProfileStep::kDiagnostics) frame_dump_reset();
    if (step == marl::ProfileStep::kHooks) install_collision_probes();
  };
  marl::provide_component(marl::Component::kDiagnostics, services);
}

}  // namespace tervalo
