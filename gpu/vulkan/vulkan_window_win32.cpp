// The window side of the Vulkan renderer on Windows: the native window
// handle is the game window's HWND (host/ takes it from SDL); the surface is
// a Win32 surface of the process module and the size its client rectangle.

#include "gpu/vulkan/vulkan_window.h"

#include <windows.h>

#include <vulkan/vulkan_win32.h>

#include "gpu/vulkan/vulkan_state.h"

namespace tervalo {

WindowPixels vulkan_window_pixels(void* window) {
  RECT client{};
  if (!GetClientRect(static_cast<HWND>(window), &client)) return {};
  const LONG width = client.right - client.left;
  const LONG height = client.bottom - client.top;
  return {static_cast<uint32_t>(width < 1 ? 0 : width),
          static_cast<uint32_t>(height < 1 ? 0 : height)};
}

bool vulkan_create_window_surface(void* window, VkInstance instance, VkSurfaceKHR* surface,
                                  std::string* error) {
  const auto create = reinterpret_cast<PFN_vkCreateWin32SurfaceKHR>(
      vulkan_state().vk.vkGetInstanceProcAddr(instance, "vkCreateWin32SurfaceKHR"));
  if (create == nullptr) {
    *error = "Vulkan entry point missing: vkCreateWin32SurfaceKHR";
    return false;
  }
  auto ci = vk_struct<VkWin32SurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR);
  ci.hinstance = GetModuleHandleW(nullptr);
  ci.hwnd = static_cast<HWND>(window);
  const VkResult result = create(instance, &ci, nullptr, surface);
  if (result == VK_SUCCESS) return true;
  *error = vk_error_text("vkCreateWin32SurfaceKHR(s.instance, &ci, nullptr, &s.surface)", result);
  return false;
}

}  // namespace tervalo
