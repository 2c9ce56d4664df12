#pragma once

// The Direct3D 12 renderer's lifecycle and window: initialisation with its
// fallback to the software GE, bring-up, shutdown, the display framebuffer
// and the window. The state is dx12_state() (gpu/dx12/dx12_state.h); the
// calls go through dx12_api() (gpu/dx12/dx12_api.h).
//
// Main thread only.

#include <cstdint>
#include <string>

namespace tervalo {

// Releases everything and starts from host_settings(). Not DirectX12:
// "Software GE backend active". DirectX12 without DX12GEColor: the
// presentation-only message. Otherwise the bring-up; its failure is logged
// under "dx12 ge initialize", leaves nothing behind and the fallback message
// with the reason, and returns false only when TERVALO_DX12_GE_STRICT is on
// (the reason stays in `error`). `error` is empty after a success.
bool dx12_initialize(std::string* error);
// The bring-up steps; false with the failed step's text, leaving what was
// made for release_all. Without a layer (the Linux build): "Direct3D 12 is
// not part of the Linux build".
bool dx12_bring_up(std::string* error);
// Logs "dx12 ge shutdown" when the native path was on, releases everything,
// resets the status and the display address.
void dx12_shutdown();

// The main root signature (every batch, shadows, present) and the cloud root
// signature; the serialiser's text or the call's failure text.
bool create_ge_root_signature(std::string* error);
bool create_cloud_root_signature(std::string* error);

// Replays the frame's recording into one command list on the current slot,
// presents or reads back the display target, signals the fence and flips the
// slot. The recording is emptied on every path. True when the frame was
// presented, or read back with output on the display target.
bool dx12_end_frame(uint64_t vblank);

// Stores address AND 0x1FFFF0; with the native path on, makes its target
// (a failure is logged under "dx12 display framebuffer") and gives the target
// the logical size 480 x 272.
void dx12_set_display_framebuffer(uint32_t address);
// The same handle: nothing. Otherwise drops the swap chain (after the GPU
// went idle) and stores the handle (null detaches).
void dx12_attach_window(void* window);

}  // namespace tervalo
