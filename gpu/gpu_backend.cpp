#include "gpu/gpu_backend.h"

namespace tervalo {
namespace {

struct GpuState {
  GeBackendStatus status;
  bool vulkan_active = false;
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

void gpu_shutdown() { gpu_state() = GpuState{}; }

}  // namespace tervalo
