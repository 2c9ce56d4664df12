/*
 * Turns raw inputs of the Direct3D 12 setup, such as environment strings, settings, window sizes
 * and result codes, into the values and messages the renderer uses. The functions share no state
 * and need no call order; what the device supports comes in as an argument or a callback. Each
 * size function keeps both sides above zero. Error text runs from dx12_check through
 * format_hresult_error, which asks the layer for the system's wording, to format_hresult_text.
 */
#include "gpu/dx12/dx12_choices.h"

#include <algorithm>
#include <cstdio>

namespace tervalo {

// Only the first character counts, so "01" is off while "false" and "off" are on.
bool dx12_switch_on(const std::optional<std::string>& value) {
  return value && !value->empty() && (*value)[0] != '0';
}

bool dx12_upload_ring_on(const std::optional<std::string>& value) {
  if (!value || value->empty()) return true;
  const std::string& v = *value;
  // The words match exactly, so "False" and "Off" leave the ring on, while the leading '0' also
  // turns "01" off.
  return v[0] != '0' && v != "false" && v != "FALSE" && v != "off" && v != "OFF";
}

namespace {

bool spelled_off(const std::string& v) {
  return v.empty() || v == "0" || v == "false" || v == "FALSE" || v == "off" || v == "OFF";
}

}  // namespace

bool dx12_indexed_draw_on(const std::optional<std::string>& value) {
  return value && !spelled_off(*value);
}

bool dx12_batch_merge_on(const std::optional<std::string>& value) {
  return !value || !spelled_off(*value);
}

PixelSize dx12_render_size(PixelSize settings_size) {
  return {std::max<uint32_t>(1, settings_size.width), std::max<uint32_t>(1, settings_size.height)};
}

Dx12DepthChoice dx12_choose_depth(uint32_t precision, bool d32_depth_supported) {
  if (precision > 24 && d32_depth_supported) return {Dx12Format::D32FloatS8X24, 32};
  return {Dx12Format::D24UnormS8, 24};
}

uint32_t dx12_choose_msaa(uint32_t setting, const std::function<bool(uint32_t)>& supported) {
  uint32_t request = std::clamp<uint32_t>(setting, 1, 16);
  // A setting of 6 gives 1, not the next lower count 4.
  if (request != 1 && request != 2 && request != 4 && request != 8 && request != 16) return 1;
  // With a setting of 8 and only 2 accepted, the callback sees 8, 4 and 2. It is never asked about
  // 1.
  for (uint32_t count = request; count >= 2; count /= 2) {
    if (supported(count)) return count;
  }
  return 1;
}

namespace {

uint32_t history_side(uint32_t side, uint32_t divisor) {
  // Rounds up by the remainder, as adding divisor - 1 first could overflow for a huge side.
  const uint32_t scaled = side / divisor + (side % divisor != 0 ? 1 : 0);
  if (scaled < 3) return 2;
  // 1080 / 8 = 135 becomes 136; an even side makes the march size an exact half.
  return scaled + (scaled & 1);
}

}  // namespace

Dx12CloudSizes dx12_cloud_sizes(uint32_t render_width, uint32_t render_height,
                                uint32_t downscale_div) {
  Dx12CloudSizes sizes;
  sizes.divisor = std::clamp<uint32_t>(downscale_div, 1, 8);
  sizes.history_width = history_side(render_width, sizes.divisor);
  sizes.history_height = history_side(render_height, sizes.divisor);
  sizes.march_width = sizes.history_width / 2;
  sizes.march_height = sizes.history_height / 2;
  return sizes;
}

PixelSize dx12_bloom_size(uint32_t render_width, uint32_t render_height) {
  return {render_width > 3 ? render_width / 2 : 1, render_height > 3 ? render_height / 2 : 1};
}

PixelSize dx12_swap_size(int32_t client_width, int32_t client_height) {
  // Clamped while still signed: a side of -5 becomes 1 instead of wrapping to a huge unsigned
  // number.
  return {static_cast<uint32_t>(std::max<int32_t>(1, client_width)),
          static_cast<uint32_t>(std::max<int32_t>(1, client_height))};
}

std::string format_hresult_text(const std::string& call, Dx12Result result,
                                const std::string& system_text) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%X", static_cast<unsigned>(result));
  std::string text = call + " failed (HRESULT=0x" + digits + ")";
  std::string message = system_text;
  // A text made only of line breaks ends up empty and so adds no colon.
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) {
    message.pop_back();
  }
  if (!message.empty()) text += ": " + message;
  return text;
}

std::string format_hresult_error(const std::string& call, Dx12Result result) {
  Dx12Api* api = dx12_api();
  return format_hresult_text(call, result, api != nullptr ? api->message_text(result) : "");
}

bool dx12_check(Dx12Result result, const char* label, std::string* error) {
  // `error` is written only on failure, so it must be non-null then; a success leaves earlier text
  // in place.
  if (!dx12_failed(result)) return true;
  *error = format_hresult_error(label, result);
  return false;
}

std::string dx12_fence_wait_text(bool frame_fence, uint32_t wait_result,
                                 Dx12Result removed_reason) {
  std::string text = frame_fence ? "DirectX 12 frame fence wait failed/timed out (wait="
                                 : "DirectX 12 GE fence wait failed/timed out (wait=";
  text += std::to_string(wait_result) + ")";
  if (dx12_failed(removed_reason)) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%x", static_cast<unsigned>(removed_reason));
    text += std::string("; device removed reason=0x") + digits;
  }
  return text;
}

}  // namespace tervalo
