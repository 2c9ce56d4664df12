#include "gpu/dx12/dx12_backend.h"

#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"

namespace tervalo {

bool Dx12Backend::initialize(std::string* error) { return dx12_initialize(error); }

void Dx12Backend::shutdown() { dx12_shutdown(); }

bool Dx12Backend::native_active() { return dx12_state().native_initialised; }

GeBackendStatus Dx12Backend::backend_status() { return dx12_state().status; }

uint32_t Dx12Backend::display_framebuffer() {
  const Dx12GeState& s = dx12_state();
  return s.native_initialised ? s.display_framebuffer_address : 0;
}

void Dx12Backend::set_display_framebuffer(uint32_t address) {
  dx12_set_display_framebuffer(address);
}

void Dx12Backend::attach_window(void* window) { dx12_attach_window(window); }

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
