#include "gpu/gpu_backend.h"

namespace tervalo {
namespace {

struct GpuState {
  GeBackendStatus status;
  bool vulkan_active = false;
  uint32_t display_framebuffer = 0;
};

GpuState& gpu_state() {
  static GpuState state;
  return state;
}

}  // namespace

bool gpu_initialize(std::string* error) {
  gpu_shutdown();
  const RenderBackend backend = host_settings().Rendering.Backend;
  GpuState& state = gpu_state();
  state.vulkan_active = backend == RenderBackend::Vulkan;
  switch (backend) {
    case RenderBackend::Software:
      state.status = GeBackendStatus{};
      state.status.message = "Software GE backend active";
      return true;
    case RenderBackend::DirectX12:
      *error = "Direct3D 12 renderer is not built into this program; set [Rendering] Backend = Software";
      break;
    case RenderBackend::Vulkan:
      *error = "Vulkan renderer is not built into this program; set [Rendering] Backend = Software";
      break;
  }
  state.vulkan_active = false;
  return false;
}

const char* gpu_backend_name(uint32_t backend) {
  switch (backend) {
    case 0:
      return "software";
    case 1:
      return "directx12";
    case 2:
      return "Vulkan";
  }
  return "unknown";
}

const char* gpu_backend_name(RenderBackend backend) {
  return gpu_backend_name(static_cast<uint32_t>(backend));
}

GeBackendStatus gpu_backend_status() { return gpu_state().status; }

bool gpu_vulkan_active() { return gpu_state().vulkan_active; }

bool gpu_native_active() { return false; }

void gpu_set_display_framebuffer(uint32_t address) {
  gpu_state().display_framebuffer = address & 0x3FFFFFF;
}

bool gpu_draw_movie_frame(uint32_t, uint32_t, uint32_t, std::span<const uint8_t>) {
  return false;  // no native path to draw on
}

bool gpu_draw_dialog_overlay(uint32_t, uint32_t, uint32_t, std::span<const uint8_t>) {
  return false;  // no native path to draw on
}

bool gpu_end_frame(uint64_t) { return false; }

bool gpu_direct_present_active() { return false; }

std::span<const uint8_t> gpu_readback_frame() { return {}; }

void gpu_mark_frame_presented() {}

void gpu_shutdown() { gpu_state() = GpuState{}; }

}  // namespace tervalo
