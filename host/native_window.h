#pragma once

// The handle of an SDL window that the GPU backend makes its surface from:
// the SDL window itself on Linux (its backend asks SDL for the surface), the
// window's HWND on Windows (taken from SDL_GetWindowWMInfo). Null when SDL
// cannot tell it (SDL_GetError says why).

struct SDL_Window;

namespace tervalo {

void* native_window_handle(SDL_Window* window);

}  // namespace tervalo
