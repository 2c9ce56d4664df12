// The Vulkan headers first: SDL then takes their handle types.
#include "gpu/vulkan/vulkan_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

namespace tervalo {

// Answers the renderer's two window questions through SDL: how many pixels can be drawn, and which
// surface belongs to the window. Both expect the handle to be an SDL_Window.
WindowPixels vulkan_window_pixels(void* window) {
  SDL_Window* w = static_cast<SDL_Window*>(window);
  if ((SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0) return {};
  int width = 0;
  int height = 0;
  SDL_Vulkan_GetDrawableSize(w, &width, &height);
  // Negative sizes become 0 before the cast, which would otherwise wrap them to huge values.
  return {static_cast<uint32_t>(width < 1 ? 0 : width),
          static_cast<uint32_t>(height < 1 ? 0 : height)};
}

bool vulkan_create_window_surface(void* window, VkInstance instance, VkSurfaceKHR* surface,
                                  std::string* error) {
  if (SDL_Vulkan_CreateSurface(static_cast<SDL_Window*>(window), instance, surface)) return true;
  *error = std::string("SDL_Vulkan_CreateSurface: ") + SDL_GetError();
  return false;
}

}  // namespace tervalo
