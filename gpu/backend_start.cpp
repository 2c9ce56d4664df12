/*
 * Starts the configured GPU backend, changing the setting itself before a fallback, so
 * gpu_initialize runs at most twice.
 */
#include "gpu/backend_start.h"

#include "gpu/dx12/dx12_api.h"
#include "gpu/gpu_backend.h"
#include "settings/host_settings.h"

namespace tervalo {

bool gpu_start_backend(bool backend_chosen, std::string* error, std::vector<std::string>* lines) {
  RenderingSettings& rendering = host_settings().Rendering;
  bool may_fall_back = !backend_chosen;
  if (rendering.Backend == RenderBackend::DirectX12 && dx12_platform_api() == nullptr) {
    lines->push_back("[ge-backend] Direct3D 12 is not part of the Linux build; using Vulkan");
    rendering.Backend = RenderBackend::Vulkan;
    // Vulkan only stands in here, so software remains possible even when the backend was chosen.
    may_fall_back = true;
  }
  if (gpu_initialize(error)) return true;
  if (rendering.Backend != RenderBackend::Vulkan || !may_fall_back) return false;
  // Built before the second start, which receives the same error string.
  lines->push_back("[ge-backend] Vulkan could not start (" + *error +
                   "); using the software renderer");
  rendering.Backend = RenderBackend::Software;
  return gpu_initialize(error);
}

}  // namespace tervalo
