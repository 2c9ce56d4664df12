/*
 * Picks by platform what stands for an SDL window; on Windows the version must be stamped into the
 * query struct before SDL fills it.
 */
#include "host/native_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace tervalo {

void* native_window_handle(SDL_Window* window) {
#ifdef _WIN32
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return nullptr;
  if (info.subsystem != SDL_SYSWM_WINDOWS) {
    SDL_SetError("the window is not a Win32 window");
    return nullptr;
  }
  return info.info.win.window;
#else
  return window;
#endif
}

}  // namespace tervalo
