#pragma once

// The window side of the Vulkan renderer. On Linux the native window handle
// is the SDL window, created with SDL_WINDOW_VULKAN while Vulkan is the
// started backend (vulkan_window_sdl.cpp); on Windows it is the window's
// HWND (vulkan_window_win32.cpp).

#include <cstdint>
#include <string>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

namespace tervalo {

struct WindowPixels {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The drawable (client) size of the window in pixels; 0 x 0 while it is
// minimised.
WindowPixels vulkan_window_pixels(void* window);

// Creates the window's surface on `instance`. False with the reason.
bool vulkan_create_window_surface(void* window, VkInstance instance, VkSurfaceKHR* surface,
                                  std::string* error);

}  // namespace tervalo
