/*
 * Sorts window, mouse, keyboard and controller events into the shared host display state. The pump
 * feeds queued events one by one to a handler whose steps run in priority order: quit and window
 * events, then text entry, then the size menu, then input for the game. A step that returns keeps
 * the event from the steps after it, so moving one changes who receives a key or click. The
 * handler's result only asks for a redraw, and the pump merges these requests into a single
 * composition.
 */
#include "host/host_events.h"

#include <SDL2/SDL.h>

#include <filesystem>
#include <string>

#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "host/host_services.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

// Menu geometry in window units, as compose_host_frame draws it.
bool in_size_button(int x, int y) { return x >= 162 && x <= 443 && y >= 6 && y <= 33; }
bool in_menu(int x, int y) { return x >= 162 && x <= 443 && y >= 40 && y <= 219; }
// Expects a y that in_menu accepted: 40 gives row 0 and 219 gives (219 - 40) / 30 = 5, the last
// preset. A y of 220 would give 6, which select_output_preset rejects by throwing.
int menu_row(int y) { return (y - 40) / 30; }

// Input is cleared in both directions because key and button releases are not recorded while the
// menu is open; a key held at opening would otherwise stay down for the game.
void toggle_menu(HostDisplay& d) {
  d.menu_open = !d.menu_open;
  if (d.menu_open) d.menu_highlight = d.preset;
  clear_host_input(d);
}

bool is_enter(SDL_Scancode code) {
  return code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER;
}

// A device that fails to open is passed over and the next one tried; with none usable,
// d.controller is left as it was.
void open_first_controller(HostDisplay& d) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    if (SDL_GameController* controller = SDL_GameControllerOpen(i)) {
      d.controller = controller;
      return;
    }
  }
}

// One event; returns whether it asks for a redraw.
bool handle_event(HostDisplay& d, const SDL_Event& e, uint32_t window_id) {
  bool redraw = false;
  // 1. Quit.
  if (e.type == SDL_QUIT) {
    d.quit_requested = true;
    return false;
  }
  // 2. Window events.
  if (e.type == SDL_WINDOWEVENT) {
    if (e.window.windowID != window_id) return false;
    switch (e.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        d.quit_requested = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        d.focused = false;
        d.menu_open = false;
        // Key events are ignored without focus, so a release that happens elsewhere is never seen;
        // held input has to be dropped here.
        clear_host_input(d);
        redraw = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        d.focused = true;
        clear_host_input(d);
        break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        redraw = true;
        break;
      default:
        break;
    }
    return redraw;
  }
  // 3. The host text entry takes the keyboard.
  HostTextEntry& entry = host_text_entry();
  if (entry.active && !entry.done) {
    if (e.type == SDL_TEXTINPUT) {
      for (const char* c = e.text.text; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        // Only printable ASCII is kept, one byte per character. The bytes of a multi-byte UTF-8
        // character are all 0x80 or above, so it is dropped whole, and Backspace can remove a
        // typed character with one pop_back.
        if (byte >= 0x20 && byte <= 0x7E && entry.text.size() < entry.limit) entry.text += *c;
      }
      return true;
    }
    if (e.type == SDL_KEYDOWN) {
      const SDL_Scancode code = e.key.keysym.scancode;
      if (is_enter(code)) {
        entry.done = true;
      } else if (code == SDL_SCANCODE_ESCAPE) {
        entry.done = true;
        // Escape sets done as well, which ends the typing; cancelled is what tells it from Enter.
        entry.cancelled = true;
      } else if (code == SDL_SCANCODE_BACKSPACE && !entry.text.empty()) {
        entry.text.pop_back();
      }
      return true;
    }
    if (e.type == SDL_KEYUP) return false;
  }
  // 4. Left click: the size button and the open menu.
  if (e.type == SDL_MOUSEBUTTONDOWN && e.button.windowID == window_id &&
      e.button.button == SDL_BUTTON_LEFT) {
    const int x = e.button.x;
    const int y = e.button.y;
    if (in_size_button(x, y)) {
      toggle_menu(d);
      return true;
    }
    if (d.menu_open) {
      if (in_menu(x, y)) {
        select_output_preset(menu_row(y));
      } else {
        d.menu_open = false;
        clear_host_input(d);
      }
      // A click made while the menu is open is used up here, inside or outside it, so step 6 does
      // not record it as a press for the game.
      return true;
    }
  }
  // 5. Motion: the menu highlight, and the relative motion for the game.
  if (e.type == SDL_MOUSEMOTION && e.motion.windowID == window_id) {
    if (d.menu_open && in_menu(e.motion.x, e.motion.y)) {
      d.menu_highlight = menu_row(e.motion.y);
      redraw = true;
    }
    if (d.focused && !d.menu_open) {
      // Several motion events can arrive in one drain, so they are summed until the reader
      // consumes them.
      d.mouse_motion_x += e.motion.xrel;
      d.mouse_motion_y += e.motion.yrel;
      if (e.motion.xrel != 0 || e.motion.yrel != 0) d.mouse_moved = true;
    }
  }
  // 6. Mouse buttons 1..5.
  if ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) &&
      e.button.windowID == window_id && !d.menu_open && e.button.button >= 1 &&
      e.button.button <= 5) {
    d.mouse_buttons[e.button.button] = e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
  }
  // 7. The wheel.
  if (e.type == SDL_MOUSEWHEEL) {
    if (d.focused) {
      // A new notch restarts the pulse at 6 instead of adding to it, while wheel_steps keeps the
      // signed sum: two events of +1 leave a pulse of 6 and add 2 steps.
      if (e.wheel.y > 0) d.wheel_up_pulse = 6;
      if (e.wheel.y < 0) d.wheel_down_pulse = 6;
      d.wheel_steps += e.wheel.y;
    }
    return redraw;
  }
  // 8. Keys.
  if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.windowID == window_id) {
    if (!d.focused) return redraw;
    const SDL_Scancode code = e.key.keysym.scancode;
    const bool down = e.type == SDL_KEYDOWN;
    const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
    const bool hot_key = code == SDL_SCANCODE_F9 || code == SDL_SCANCODE_F12 ||
                         (code == SDL_SCANCODE_R && alt);
    // Only the press is discarded; a release goes on to key_state, so an R pressed before Alt is
    // still cleared when let go.
    if (d.direct_presentation && down && hot_key) return redraw;
    // Auto-repeat is excluded so that holding a hot key does not toggle its setting over and over.
    if (down && e.key.repeat == 0) {
      if (code == SDL_SCANCODE_F9) {
        d.texture_inspect = !d.texture_inspect;
        if (host_services().set_texture_inspect_probe != nullptr) {
          host_services().set_texture_inspect_probe(d.texture_inspect, 240, 136);
        }
        return true;
      }
      if (code == SDL_SCANCODE_F12) {
        const std::optional<std::string> directory = env_value("KESTRIN_SCREENSHOT_DIRECTORY");
        if (directory && !directory->empty()) {
          // Only the path is stored; the redraw requested by the return makes compose_host_frame
          // take the picture. The number is SDL's millisecond tick count.
          d.pending_screenshot_path =
              (std::filesystem::path(*directory) /
               ("presentation-" + std::to_string(SDL_GetTicks64()) + ".ppm"))
                  .string();
        }
        return true;
      }
      if (code == SDL_SCANCODE_R && alt) {
        toggle_menu(d);
        return true;
      }
    }
    if (d.menu_open) {
      if (down && e.key.repeat == 0) {
        if (code == SDL_SCANCODE_DOWN) {
          d.menu_highlight = (d.menu_highlight + 1) % 6;
        } else if (code == SDL_SCANCODE_UP) {
          // Adding 5 steps back by one modulo 6 without going negative: 0 becomes 5, and 3 becomes
          // 2.
          d.menu_highlight = (d.menu_highlight + 5) % 6;
        } else if (is_enter(code)) {
          select_output_preset(d.menu_highlight);
        } else if (code == SDL_SCANCODE_ESCAPE) {
          d.menu_open = false;
          clear_host_input(d);
        }
      }
      return true;
    }
    if (code >= 0 && code < 512) d.key_state[code] = down ? 1 : 0;
    return redraw;
  }
  // 9. A controller plugged in.
  if (e.type == SDL_CONTROLLERDEVICEADDED) {
    // For an added device, which is a device index; for a removed one it is an instance ID, hence
    // the different comparison in step 10.
    if (d.controller == nullptr && SDL_IsGameController(e.cdevice.which)) {
      d.controller = SDL_GameControllerOpen(e.cdevice.which);
    }
    return redraw;
  }
  // 10. A controller unplugged.
  if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
    if (d.controller != nullptr &&
        SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(d.controller)) == e.cdevice.which) {
      SDL_GameControllerClose(d.controller);
      d.controller = nullptr;
    }
    if (d.controller == nullptr) open_first_controller(d);
    return redraw;
  }
  return redraw;
}

}  // namespace

void run_host_event_pump() {
  HostDisplay& d = host_display_state();
  if (d.window == nullptr) return;
  const uint32_t window_id = SDL_GetWindowID(d.window);
  bool redraw = false;
  SDL_Event event;
  // The window is tested before each poll, so draining stops if handling an event closed it.
  while (d.window != nullptr && SDL_PollEvent(&event) != 0) {
    if (handle_event(d, event, window_id)) redraw = true;
  }
  if (redraw) compose_host_frame(true);
}

}  // namespace tervalo
