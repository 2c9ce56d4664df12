/*
 * Saves frames read back from the GPU renderer, once or at intervals. Each call passes a series of
 * gates: the vblank schedule, the presence of a read-back, its size, the copy and the main write.
 * A call stopped at one of them leaves the schedule as it was, so the next call tries again. The
 * schedule, the cached switches and the flags for lines already printed live in one process-wide
 * state, while the renderer is reached through replaceable function pointers.
 */
#include "diagnostics/gpu_frame_capture.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ge/hd_surfaces.h"
#include "gpu/gpu_backend.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace tervalo {
namespace {

// At four bytes a pixel this bounds the frame buffer to 16384 x 16384 x 4 = 1,073,741,824 bytes.
constexpr uint32_t kMaximumSide = 16384;

// Later changes to the environment have no effect until the state is reset, which clears
// switches_read.
void read_switches(GpuFrameCaptureState& state) {
  if (state.switches_read) return;
  state.switches_read = true;
  state.dump_vblank = parse_gpu_dump_vblank(std::getenv("TERVALO_GE_GPU_DUMP_VBLANK"));
  state.stride = diag_env_u64("TERVALO_GE_GPU_DUMP_STRIDE", 0);
}

// With a stride the vblank keeps successive files apart: "out/shot.ppm" at vblank 120 becomes
// "out/shot_120.ppm". The default name uses the vblank of the read-back itself, which need not
// equal the argument.
std::string main_image_path(const GeBackendStatus& status, uint64_t vblank, uint64_t stride) {
  const std::optional<std::string> path = env_value("TERVALO_GE_GPU_DUMP_PATH");
  if (path && !path->empty()) {
    if (stride == 0) return *path;
    const std::filesystem::path given(*path);
    return (given.parent_path() /
            (given.stem().string() + "_" + std::to_string(vblank) + given.extension().string()))
        .string();
  }
  // The longest possible name takes 74 bytes: 33 of fixed text, two 10-digit sides, a 20-digit
  // vblank and the terminating zero.
  char name[96];
  std::snprintf(name, sizeof name, "MarlNative_internal_%ux%u_vblank_%06llu.ppm",
                status.readback_width, status.readback_height,
                static_cast<unsigned long long>(status.readback_vblank));
  return name;
}

// The frame's RGB bytes after the PPM header; true when all were written.
bool write_rgb_ppm(const std::string& path, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& rgba) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::vector<uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  // Copies three bytes of every four, dropping alpha; the bound stops before an incomplete last
  // pixel.
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    rgb.insert(rgb.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
               rgba.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  out << "P6\n" << width << ' ' << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // Flushing hands the buffered bytes on before the stream state is taken as the result.
  out.flush();
  return static_cast<bool>(out);
}

// Each kind of failure passes its own flag, so a fault that repeats at every frame prints one line
// without hiding the other kind.
void report_once(bool& reported, const std::string& line) {
  if (reported) return;
  reported = true;
  std::cerr << line << '\n' << std::flush;
}

}  // namespace

uint64_t parse_gpu_dump_vblank(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  const char* end = text + std::strlen(text);
  uint64_t value = 0;
  // from_chars takes no leading blank, plus sign or 0x prefix, and reports overflow as an error.
  // So "120" gives 120, while " 120", "0x78" and "120a" all give 0, which means off.
  const auto [stop, error] = std::from_chars(text, end, value, 10);
  if (error != std::errc() || stop != end) return 0;
  return value;
}

uint64_t gpu_dump_vblank() {
  GpuFrameCaptureState& state = gpu_frame_capture_state();
  read_switches(state);
  return state.dump_vblank;
}

GpuCaptureSources::GpuCaptureSources()
    : status(&gpu_backend_status),
      copy_readback(&gpu_copy_readback),
      fxaa_rgba(&tervalo::fxaa_rgba),
      display_framebuffer(&gpu_display_framebuffer) {}

GpuCaptureSources& gpu_capture_sources() {
  static GpuCaptureSources sources;
  return sources;
}

GpuFrameCaptureState& gpu_frame_capture_state() {
  static GpuFrameCaptureState state;
  return state;
}

std::string gpu_internal_frame_line(const GeBackendStatus& s, const std::string& path) {
  std::ostringstream line;
  // A uint8_t would go to the stream as a raw character; this turns it into the digit 0 or 1.
  const auto flag = [](uint8_t value) { return value != 0 ? 1 : 0; };
  line << "[gpu-internal-frame] vblank=" << s.readback_vblank << " resolution=" << s.readback_width
       << 'x' << s.readback_height << " changed_pixels=" << s.changed_pixels
       << " checksum=" << s.checksum << " depth_attachment=" << flag(s.depth_attachment)
       << " depth_variants=" << s.depth_variants << " depth_tested_draws=" << s.depth_tested_draws
       << " depth_writing_draws=" << s.depth_writing_draws
       << " alpha_shader=" << flag(s.alpha_shader) << " alpha_tested_draws=" << s.alpha_tested_draws
       << " blend_active=" << flag(s.blend_active)
       << " observed_blends_active=" << flag(s.observed_blends_active)
       << " blend_variants=" << s.blend_variants
       << " standard_blended_draws=" << s.standard_blended_draws
       << " fixed_replace_blended_draws=" << s.fixed_replace_blended_draws
       << " additive_blended_draws=" << s.additive_blended_draws
       << " unsupported_blend_draws=" << s.unsupported_blend_draws
       << " texture_function_active=" << flag(s.texture_function_active)
       << " complete_texture_functions=" << flag(s.complete_texture_functions)
       << " modulate_texture_draws=" << s.modulate_texture_draws
       << " decal_texture_draws=" << s.decal_texture_draws
       << " blend_texture_draws=" << s.blend_texture_draws
       << " replace_texture_draws=" << s.replace_texture_draws
       << " add_texture_draws=" << s.add_texture_draws
       << " double_color_texture_draws=" << s.double_color_texture_draws
       << " unsupported_texture_function_draws=" << s.unsupported_texture_function_draws
       << " color_mask_active=" << flag(s.color_mask_active)
       << " color_mask_variants=" << s.color_mask_variants
       << " masked_color_draws=" << s.masked_color_draws
       << " unsupported_partial_color_masks=" << s.unsupported_partial_color_masks
       << " base_texture_formats=" << flag(s.base_texture_formats)
       << " decoded_direct16=" << s.decoded_direct16 << " decoded_direct32=" << s.decoded_direct32
       << " decoded_indexed16=" << s.decoded_indexed16
       << " decoded_indexed32=" << s.decoded_indexed32
       << " compressed_texture_formats=" << flag(s.compressed_texture_formats)
       << " decoded_dxt1=" << s.decoded_dxt1 << " decoded_dxt3=" << s.decoded_dxt3
       << " decoded_dxt5=" << s.decoded_dxt5 << " mipmap_state=" << flag(s.mipmap_state)
       << " mipmapped_draws=" << s.mipmapped_draws << " mip_linear_draws=" << s.mip_linear_draws
       << " fixed_lod_draws=" << s.fixed_lod_draws
       << " selected_nonzero_mip_draws=" << s.selected_nonzero_mip_draws
       << " fog_shader=" << flag(s.fog_shader) << " fogged_draws=" << s.fogged_draws
       << " path=" << path << '\n';
  return line.str();
}

void capture_gpu_internal_frame(uint64_t vblank) {
  GpuFrameCaptureState& state = gpu_frame_capture_state();
  read_switches(state);
  const uint64_t first = state.dump_vblank;
  // next_vblank stays 0 until a capture succeeds, so the first one waits for dump_vblank alone.
  if (state.done || first == 0 || vblank < std::max(first, state.next_vblank)) return;

  const GpuCaptureSources& sources = gpu_capture_sources();
  const GeBackendStatus status = sources.status();
  // Nothing has been read back yet; this is an ordinary wait, so no line is printed.
  if (status.readback_vblank == 0 || status.readback_width == 0 || status.readback_height == 0 ||
      status.readback_bytes == 0) {
    return;
  }
  const uint32_t width = status.readback_width;
  const uint32_t height = status.readback_height;
  // The sides are tested along with the 64-bit byte count before the buffer is allocated. A
  // 480x272 frame, for example, must report exactly 522,240 bytes.
  if (width > kMaximumSide || height > kMaximumSide ||
      status.readback_bytes != uint64_t{width} * height * 4) {
    report_once(state.size_reported,
                "[gpu-internal-frame] skipped: read-back of " + std::to_string(status.readback_bytes) +
                    " bytes is not a " + std::to_string(width) + "x" + std::to_string(height) +
                    " RGBA frame");
    return;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(status.readback_bytes), 0);
  if (!sources.copy_readback(frame)) return;

  const std::string path = main_image_path(status, vblank, state.stride);
  // write_rgb_ppm returns only true or false, so errno is cleared first; otherwise a value left by
  // an earlier call could be printed as the reason.
  errno = 0;
  if (!write_rgb_ppm(path, width, height, frame)) {
    const char* reason = errno != 0 ? std::strerror(errno) : "write failed";
    report_once(state.write_reported,
                "[gpu-internal-frame] cannot write " + path + ": " + reason);
    return;
  }
  // An unset variable compares unequal to "1", as does any other text, so both leave the filter
  // off.
  if (env_value("KESTRIN_FXAA") == std::optional<std::string>("1")) {
    const std::filesystem::path main(path);
    // The suffix follows the finished main name, so a strided "shot_120.ppm" is paired with
    // "shot_120-fxaa.ppm".
    const std::string fxaa_path = (main.parent_path() / (main.stem().string() + "-fxaa.ppm")).string();
    const std::vector<uint8_t> filtered =
        sources.fxaa_rgba(sources.display_framebuffer(), width, height, frame);
    // Unlike a failed main image, this raises an error. The main image is already on disk by then,
    // but neither the schedule nor the summary line has been reached.
    if (!write_rgb_ppm(fxaa_path, width, height, filtered)) {
      throw Error("Could not save GPU FXAA capture");
    }
  }
  // The interval runs from the vblank actually captured, not from a fixed grid: with a start of
  // 100 and a stride of 30, a first capture at 103 makes 133 the next earliest vblank.
  if (state.stride != 0) {
    state.next_vblank = vblank + state.stride;
  } else {
    state.done = true;
  }
  std::cerr << gpu_internal_frame_line(status, path) << std::flush;
}

}  // namespace tervalo
