#pragma once

// The decisions of the Direct3D 12 bring-up, targets and swap chain, apart
// from the calls that gather their inputs: the switches read from the
// environment, depth format, MSAA count, render, cloud, bloom and swap-chain
// sizes, and the failure texts. Pure functions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gpu/dx12/dx12_api.h"
#include "settings/host_settings.h"

namespace tervalo {

// TERVALO_DX12_GE_STRICT and TERVALO_DX12_GE_READBACK: set, non-empty and not
// starting with '0'.
bool dx12_switch_on(const std::optional<std::string>& value);
// TERVALO_DX12_TEXTURE_UPLOAD_RING: on when unset or empty; off when it starts
// with '0' or is "false", "FALSE", "off" or "OFF"; on for anything else.
bool dx12_upload_ring_on(const std::optional<std::string>& value);

// TERVALO_DX12_NATIVE_INDEXED_DRAW: on only when set, non-empty and not "0",
// "false", "FALSE", "off" or "OFF".
bool dx12_indexed_draw_on(const std::optional<std::string>& value);
// TERVALO_DX12_BATCH_MERGE: on when unset; off when empty, "0", "false",
// "FALSE", "off" or "OFF"; on for anything else.
bool dx12_batch_merge_on(const std::optional<std::string>& value);

// Each side at least 1.
PixelSize dx12_render_size(PixelSize settings_size);

struct Dx12DepthChoice {
  Dx12Format format = Dx12Format::D24UnormS8;
  uint32_t bits = 24;
  bool operator==(const Dx12DepthChoice&) const = default;
};
// Up to 24 bits: 24 with D24_UNORM_S8_UINT. Above: 32 with
// D32_FLOAT_S8X24_UINT when the device can use it as a depth buffer, else 24.
Dx12DepthChoice dx12_choose_depth(uint32_t precision, bool d32_depth_supported);

// The MSAA count: the setting (0 read as 1, above 16 as 16; anything but 1,
// 2, 4, 8 or 16 gives 1), halved until `supported` accepts it; 1 when none
// does.
uint32_t dx12_choose_msaa(uint32_t setting, const std::function<bool(uint32_t)>& supported);

struct Dx12CloudSizes {
  uint32_t divisor = 1;
  uint32_t history_width = 0, history_height = 0;
  uint32_t march_width = 0, march_height = 0;
  bool operator==(const Dx12CloudSizes&) const = default;
};
// DownscaleDiv 0 read as 1 and above 8 as 8; history sides ceil(side /
// divisor), 2 when below 3, else rounded up to even; march = history / 2.
Dx12CloudSizes dx12_cloud_sizes(uint32_t render_width, uint32_t render_height,
                                uint32_t downscale_div);

// Half the render size per side when that side is above 3, else 1.
PixelSize dx12_bloom_size(uint32_t render_width, uint32_t render_height);

// A client rectangle's size, each side at least 1.
PixelSize dx12_swap_size(int32_t client_width, int32_t client_height);

// "<call> failed (HRESULT=0x<upper-case hex>)", then ": " and the system's
// text with its trailing CR and LF removed, when anything is left of it.
std::string format_hresult_text(const std::string& call, Dx12Result result,
                                const std::string& system_text);
// The same with the system's text from the layer in use (none without one).
std::string format_hresult_error(const std::string& call, Dx12Result result);
// True for a success; otherwise format_hresult_error of `label` in `error`.
bool dx12_check(Dx12Result result, const char* label, std::string* error);

// "DirectX 12 GE fence wait failed/timed out (wait=<n>)" or, for the frame
// fence, "DirectX 12 frame fence wait failed/timed out (wait=<n>)", then
// "; device removed reason=0x<lower-case hex>" when the reason is a failure.
std::string dx12_fence_wait_text(bool frame_fence, uint32_t wait_result,
                                 Dx12Result removed_reason);

// The texts of the renderer, one place for each.
inline constexpr const char* kDx12SoftwareMessage = "Software GE backend active";
inline constexpr const char* kDx12PresentationOnlyMessage =
    "DirectX 12 presentation active; native DX12 GE path is available but DX12GEColor=false";
inline constexpr const char* kDx12FallbackMessage =
    "Native DirectX 12 GE failed; using stable software GE with DX12 presentation: ";
inline constexpr const char* kDx12NativeMessage =
    "DirectX 12 native GE path: packed/lit 0x0115 GPU decode + native strips/indexing + hardware "
    "culling + batch merge + PSP textures + widescreen HUD + direct swapchain";
inline constexpr const char* kDx12NoAdapter =
    "No Direct3D 12-capable hardware adapter was found for the GE renderer";
inline constexpr const char* kDx12NoLayer = "Direct3D 12 is not part of the Linux build";
inline constexpr const char* kDx12EventFailed = "CreateEventW failed for DX12 GE fence";
inline constexpr const char* kDx12TargetsExhausted =
    "DX12 framebuffer target/descriptor capacity exhausted";
inline constexpr const char* kDx12FeedbackExhausted =
    "DX12 feedback SRV descriptor capacity exhausted";
inline constexpr const char* kDx12CloudsExhausted =
    "DX12 GE descriptor capacity exhausted by Vaporel temporal targets";
inline constexpr const char* kDx12SrvHeapExhausted = "SRV descriptor heap exhausted";
inline constexpr const char* kDx12ArenaNotMapped = "frame upload arena is not mapped";
inline constexpr const char* kDx12NoWindow =
    "DX12 GE direct present has no active display window";
inline constexpr const char* kDx12ClientRectFailed =
    "GetClientRect failed for DX12 GE direct present";

}  // namespace tervalo
