#include "gpu/dx12/dx12_backend.h"

#include "runtime/environment.h"
#include "settings/host_settings.h"

namespace tervalo {

bool Dx12Backend::initialize(std::string* error) {
  shutdown();
  const RenderingSettings& rendering = host_settings().Rendering;
  const bool configured = rendering.Backend == RenderBackend::DirectX12;
  status_.configured_backend = configured ? 1 : 0;
  status_.active_backend = 0;
  status_.mode = 2;
  error->clear();
  if (!configured) {
    status_.message = "Software GE backend active";
    return true;
  }
  if (!rendering.DX12GEColor) {
    status_.message =
        "DirectX 12 presentation active; native DX12 GE path is available but DX12GEColor=false";
    return true;
  }
  // The native path needs a Direct3D 12 device, which this build cannot make.
  *error = "Direct3D 12 is not part of the Linux build";
  status_.message =
      "Native DirectX 12 GE failed; using stable software GE with DX12 presentation: " + *error;
  const std::optional<std::string> strict = env_value("TERVALO_DX12_GE_STRICT");
  return !(strict && !strict->empty() && (*strict)[0] != '0');
}

void Dx12Backend::shutdown() {
  status_ = GeBackendStatus{};
  display_address_ = 0;
}

bool Dx12Backend::upload_texture_rgba(const GeDrawState&, uint32_t, uint32_t,
                                      std::vector<uint8_t>&& pixels) {
  std::vector<uint8_t>().swap(pixels);
  return false;
}

bool Dx12Backend::upload_texture_levels(const GeDrawState&, uint32_t, uint32_t, uint32_t,
                                        std::vector<uint8_t>&& bytes) {
  std::vector<uint8_t>().swap(bytes);
  return false;
}

}  // namespace tervalo
