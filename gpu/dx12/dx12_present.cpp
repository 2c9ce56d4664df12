// The window, the swap chain with its back buffers and the draw that
// presents the display target ("direct present").

#include <algorithm>

#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"
#include "runtime/timestamped_log.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

// View i sits i descriptor strides past the heap start: with a stride of 32, index 1 is 32 bytes
// on. The heap must exist and the increment must have been read from the device.
uint64_t swap_rtv(Dx12GeState& s, uint32_t index) {
  return dx12_api()->heap_cpu_start(s.swap_rtv_heap.get()) + uint64_t{index} * s.swap_rtv_increment;
}

// Records the new size and makes the back-buffer views. A swap chain that
// could not be given views is dropped, and the next frame makes another:
// nothing presents without views.
bool take_size_and_views(Dx12GeState& s, PixelSize size, std::string* error) {
  s.swap_width = size.width;
  s.swap_height = size.height;
  if (s.create_back_buffer_views(error)) return true;
  s.drop_swap_chain();
  return false;
}

}  // namespace

// ResizeBuffers fails while a reference to a back buffer is still held, so this has to come before
// it.
void Dx12GeState::release_back_buffers() {
  for (Dx12Ref& buffer : back_buffers) buffer.reset();
}

// Puts the fields back to the state of having no swap chain, which makes ensure_swap_chain take
// its creation path next time. It does not wait for the GPU, so a caller with frames in flight
// calls wait_gpu_idle first.
void Dx12GeState::drop_swap_chain() {
  release_back_buffers();
  swap_chain.reset();
  swap_rtv_heap.reset();
  swap_rtv_increment = 0;
  swap_width = 0;
  swap_height = 0;
  last_present_succeeded = false;
  presented_address = 0;
  frames_without_present = 0;
  status.swapchain = 0;
}

// Writes the view of buffer i to heap slot i, the pairing present_display_target relies on. A
// failure on the second buffer leaves the first one held; take_size_and_views then drops
// everything.
bool Dx12GeState::create_back_buffer_views(std::string* error) {
  Dx12Api& api = *dx12_api();
  for (uint32_t i = 0; i < 2; ++i) {
    if (!dx12_check(api.get_buffer(swap_chain.get(), i, back_buffers[i].put()),
               "IDXGISwapChain::GetBuffer(DX12 GE)", error)) {
      return false;
    }
    api.create_rtv(device.get(), back_buffers[i].get(), swap_rtv(*this, i));
  }
  return true;
}

// Runs at the start of each present. An unchanged client size returns at once, a changed one
// resizes the chain, and a missing chain is created. error must not be null, as the first two
// failures write straight through it.
bool Dx12GeState::ensure_swap_chain(std::string* error) {
  if (window == nullptr) {
    *error = kDx12NoWindow;
    return false;
  }
  Dx12Api& api = *dx12_api();
  int32_t client_width = 0;
  int32_t client_height = 0;
  if (!api.client_size(window, &client_width, &client_height)) {
    *error = kDx12ClientRectFailed;
    return false;
  }
  const PixelSize size = dx12_swap_size(client_width, client_height);
  if (swap_chain) {
    if (size.width == swap_width && size.height == swap_height) return true;
    // The order is fixed: the GPU finishes with the back buffers, then they are released, then the
    // chain is resized.
    if (!wait_gpu_idle(error)) return false;
    release_back_buffers();
    // DXGI does not let a resize add or remove the tearing flag, so this must repeat what the
    // chain was created with.
    const uint32_t flags = tearing_supported ? kDxgiSwapChainAllowTearing : 0;
    // A swap chain that could not be resized is dropped too.
    if (!dx12_check(api.resize_buffers(swap_chain.get(), size.width, size.height, flags),
               "IDXGISwapChain::ResizeBuffers(DX12 GE)", error)) {
      drop_swap_chain();
      return false;
    }
    return take_size_and_views(*this, size, error);
  }
  if (!dx12_check(api.create_heap(device.get(), Dx12DescriptorKind::Rtv, 2, false, swap_rtv_heap.put()),
             "CreateDescriptorHeap(DX12 GE swap RTV)", error)) {
    return false;
  }
  swap_rtv_increment = api.descriptor_increment(device.get(), Dx12DescriptorKind::Rtv);
  Dx12Ref created;
  // Tearing support is found by trying: if creation with the flag fails, a second call goes
  // without it, and the answer is kept for later resizes.
  Dx12Result result = api.create_swap_chain(factory.get(), queue.get(), window, size.width,
                                            size.height, kDxgiSwapChainAllowTearing, created.put());
  tearing_supported = !dx12_failed(result);
  if (!tearing_supported) {
    result = api.create_swap_chain(factory.get(), queue.get(), window, size.width, size.height, 0,
                                   created.put());
  }
  if (!dx12_check(result, "CreateSwapChainForHwnd(DX12 GE)", error)) {
    drop_swap_chain();
    return false;
  }
  api.associate_window(factory.get(), window);
  // The current back buffer's index is available only from the IDXGISwapChain3 interface, so that
  // is the one kept.
  if (!dx12_check(api.query_swap_chain3(created.get(), swap_chain.put()),
             "Query IDXGISwapChain3(DX12 GE)", error)) {
    drop_swap_chain();
    return false;
  }
  if (!take_size_and_views(*this, size, error)) return false;
  status.swapchain = 1;
  log_line("dx12 ge direct swapchain created " + std::to_string(size.width) + "x" +
           std::to_string(size.height));
  return true;
}

// Records into the command list, which must already be open; submitting the list and calling
// Present are left to the caller.
bool Dx12GeState::present_display_target(FramebufferTarget& target, std::string* error) {
  if (!ensure_swap_chain(error)) return false;
  Dx12Api& api = *dx12_api();
  Dx12Object* list = command_list.get();
  // The mask keeps the index within the two entries of back_buffers.
  const uint32_t index = api.current_back_buffer(swap_chain.get()) & 1;
  finish_target(target, false);
  Dx12Object* back_buffer = back_buffers[index].get();
  // A back buffer must be in the common state when it is presented, so it becomes a render target
  // only for this draw and is handed back after it.
  api.barrier(list, back_buffer, kStateCommon, kStateRenderTarget);
  const uint64_t rtv = swap_rtv(*this, index);
  api.set_target(list, rtv, 0);
  // The whole buffer is cleared to black, so whatever the fitted rectangle leaves uncovered shows
  // as black bars.
  api.clear_target(list, rtv, {0.0f, 0.0f, 0.0f, 1.0f});
  const DisplaySettings& display = host_settings().Display;
  const ViewportRect rect = fit_viewport(swap_width, swap_height, render_width, render_height,
                                         display.AspectRatio, display.IntegerScale);
  // An empty rectangle still gives a viewport and scissor of one pixel.
  const uint32_t width = std::max<uint32_t>(1, rect.width);
  const uint32_t height = std::max<uint32_t>(1, rect.height);
  api.set_viewport(list, static_cast<float>(rect.x), static_cast<float>(rect.y),
                   static_cast<float>(width), static_cast<float>(height));
  api.set_scissor(list, static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y),
                  static_cast<int32_t>(rect.x + width), static_cast<int32_t>(rect.y + height));
  api.set_pipeline(list, present_pipeline.get());
  api.set_root_signature(list, ge_root_signature.get());
  api.set_heaps(list, srv_heap.get(), sampler_heap.get());
  api.set_root_table(list, 0, srv_gpu_handle(target.srv_slot));
  api.set_root_table(list, 1, sampler_gpu_handle(present_sampler()));
  // The root signature is shared with the GE batches, so parameter 3 is filled here as well, with
  // 21 zero words.
  const uint32_t pixel_state[21] = {};
  api.set_root_constants(list, 3, pixel_state);
  api.draw_triangles(list, 3);
  api.barrier(list, back_buffer, kStateRenderTarget, kStateCommon);
  return true;
}

void dx12_attach_window(void* window) {
  Dx12GeState& s = dx12_state();
  if (window == s.window) return;
  if (s.swap_chain) {
    std::string ignored;
    s.wait_gpu_idle(&ignored);
    // The chain is tied to the old window; ensure_swap_chain makes one for the new window at the
    // next present.
    s.drop_swap_chain();
  }
  s.window = window;
}

}  // namespace tervalo
