// The fence waits of the Direct3D 12 renderer.

#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_state.h"

namespace tervalo {
namespace {

// Arms the event for `value` and waits at most 5000 ms.
bool wait_for(Dx12GeState& s, uint64_t value, bool frame_fence, std::string* error) {
  Dx12Api& api = *dx12_api();
  // If the fence has already reached the value, Direct3D 12 signals the event at once, so
  // completion between the caller's check and this call is not missed.
  const Dx12Result armed = api.fence_set_event(s.fence.get(), value, s.fence_event);
  if (dx12_failed(armed)) {
    *error = format_hresult_error(frame_fence ? "ID3D12Fence::SetEventOnCompletion(GE frame)"
                                              : "ID3D12Fence::SetEventOnCompletion(GE)",
                                  armed);
    return false;
  }
  const uint32_t waited = api.wait_event(s.fence_event, kDx12FenceWaitMs);
  // A timeout counts as a failure like any other result.
  if (waited == kDx12WaitObject0) return true;
  *error = dx12_fence_wait_text(frame_fence, waited, api.device_removed_reason(s.device.get()));
  return false;
}

}  // namespace

bool Dx12GeState::wait_gpu_idle(std::string* error) {
  if (!queue || !fence) return true;
  Dx12Api& api = *dx12_api();
  // A new value signalled behind the work already queued is reached once that work is done. It is
  // used up even if the signal fails.
  const uint64_t value = fence_counter++;
  const Dx12Result signalled = api.signal(queue.get(), fence.get(), value);
  if (dx12_failed(signalled)) {
    *error = format_hresult_error("ID3D12CommandQueue::Signal(GE)", signalled);
    return false;
  }
  if (api.fence_completed(fence.get()) >= value) return true;
  return wait_for(*this, value, false, error);
}

bool Dx12GeState::wait_fence(uint64_t value, std::string* error) {
  // A value of 0 means there is nothing to wait for, as with a slot that has not been submitted.
  if (value == 0 || !fence) return true;
  if (dx12_api()->fence_completed(fence.get()) >= value) return true;
  return wait_for(*this, value, true, error);
}

}  // namespace tervalo
