/*
 * Runs the real display code against an SDL window that needs no screen, and lets tests compare
 * its pixels. The fixture sets the environment and clears the process-wide host state before a
 * test, and clears that state again afterwards. A test calls open_window() first, because the
 * helpers for size, pixels and events use the window or renderer it creates. Input goes through
 * SDL's queue: the push helpers only add an event, and pump() makes the host handle it. Output
 * comes back through compose() or read_back() as a Frame.
 */
#pragma once

// The host window on SDL's dummy driver (software renderer): a fixture that
// turns the window on with every window variable cleared, and verbs that
// read the composed window back, push SDL events and pump them.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_dialog_state.h"
#include "host/host_display.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_services.h"
#include "host/lettering.h"
#include "host/rgba_canvas.h"
#include "tests/support/test_support.h"

namespace window_test {

using test_support::ScopedEnv;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// Lets GoogleTest print a colour when a comparison fails. The casts matter because a uint8_t would
// be written as a character.
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

inline void reset_host_process_state() {
  // The shutdown comes first, since clearing the display state would drop the window and renderer
  // pointers it needs.
  tervalo::shutdown_host_display();
  tervalo::host_display_state() = {};
  tervalo::host_services() = {};
  tervalo::host_text_entry() = {};
  tervalo::host_message_dialog() = {};
  tervalo::injected_input() = {};
  tervalo::reset_key_bindings();
}

// A virtual game controller, attached on SDL's virtual joystick driver. The
// dummy driver never gives SDL's own keyboard focus to the window, so SDL is
// told to take controller input in the background.
inline int attach_virtual_controller() {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  // One bit for each button, the lowest n bits set: for n = 3, (1 << 3) - 1 = 7. The axis mask is
  // built the same way.
  desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  // The new device index, or -1 if SDL could not attach it.
  return SDL_JoystickAttachVirtualEx(&desc);
}

class WindowTest : public ::testing::Test {
 public:
  WindowTest()
      : window_("TERVALO_WINDOW", "1"),
        scale_("TERVALO_WINDOW_SCALE", std::nullopt),
        resolution_("KESTRIN_OUTPUT_RESOLUTION", std::nullopt),
        fullscreen_("KESTRIN_FULLSCREEN", std::nullopt),
        inspect_("KESTRIN_TEXTURE_INSPECT", std::nullopt),
        hd_("KESTRIN_HD_PRESENT", std::nullopt),
        screenshots_("KESTRIN_SCREENSHOT_DIRECTORY", std::nullopt) {
    // The environment members are already set when this body runs, so the reset happens under the
    // test's own variables.
    reset_host_process_state();
  }
  ~WindowTest() override {
    // GoogleTest allows one stderr capture at a time, so a test must have ended its own before it
    // finishes.
    testing::internal::CaptureStderr();
    reset_host_process_state();
    testing::internal::GetCapturedStderr();
  }

  // init_host_display with its log lines swallowed; returns them.
  static std::string open_window() {
    testing::internal::CaptureStderr();
    try {
      tervalo::init_host_display();
    } catch (...) {
      // Ends the capture on the error path too, because the next CaptureStderr would otherwise
      // abort the test program.
      testing::internal::GetCapturedStderr();
      throw;
    }
    return testing::internal::GetCapturedStderr();
  }

  static tervalo::HostDisplay& display() { return tervalo::host_display_state(); }

  static SDL_Point window_size() {
    SDL_Point size{0, 0};
    SDL_GetWindowSize(display().window, &size.x, &size.y);
    return size;
  }

  // The composed window, read back as RGB rows.
  struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgb at(int x, int y) const {
      // Four bytes per pixel, rows without padding: in a frame 480 wide, (2, 1) starts at byte
      // (480 + 2) * 4 = 1928. There is no bounds check, so the point must lie inside the frame.
      const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
      return Rgb{rgba[i], rgba[i + 1], rgba[i + 2]};
    }
  };
  static Frame read_back() {
    Frame frame;
    // Asks for the renderer's size in pixels, which can differ from the window size on scaled
    // displays.
    SDL_GetRendererOutputSize(display().renderer, &frame.width, &frame.height);
    frame.rgba.resize(size_t(frame.width) * size_t(frame.height) * 4);
    // On a little-endian machine this format puts the bytes in memory as R, G, B, A, the order
    // at() relies on.
    EXPECT_EQ(0, SDL_RenderReadPixels(display().renderer, nullptr, SDL_PIXELFORMAT_ABGR8888,
                                      frame.rgba.data(), frame.width * 4));
    return frame;
  }
  static Frame compose() {
    tervalo::compose_host_frame(false);
    return read_back();
  }

  // A solid width x height RGBA frame.
  static std::vector<uint8_t> solid(int width, int height, Rgb colour) {
    // The fill with 255 also makes alpha opaque, so the loop sets only the three colour bytes.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 255);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = colour.r;
      pixels[i + 1] = colour.g;
      pixels[i + 2] = colour.b;
    }
    return pixels;
  }

  // Every ink square of the lettering is `colour`, and the first blank
  // square of each cell is not.
  static void expect_lettering(const Frame& frame, int x, int y, const std::string& text,
                               Rgb colour, int scale) {
    SCOPED_TRACE(text);
    for (size_t n = 0; n < text.size(); ++n) {
      const tervalo::Glyph glyph = tervalo::lettering_glyph(text[n]);
      bool blank_checked = false;
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          // A cell is five columns and one blank, six squares in all. At scale 2, column 3 of
          // character 1 is at x + 12 + 6 = x + 18, the left edge of its square.
          const int px = x + int(n) * 6 * scale + col * scale;
          const int py = y + row * scale;
          // Bit 4 is the leftmost of the five columns.
          if ((glyph[row] >> (4 - col)) & 1) {
            EXPECT_EQ(colour, frame.at(px, py)) << "character " << n << " row " << row << " col " << col;
          } else if (!blank_checked && glyph != tervalo::Glyph{}) {
            // Catches a cell filled solid with the ink colour. A glyph without ink, such as a
            // space, skips this check.
            EXPECT_NE(colour, frame.at(px, py)) << "character " << n;
            blank_checked = true;
          }
        }
      }
    }
  }

  static uint32_t window_id() { return SDL_GetWindowID(display().window); }

  static void push_window_event(SDL_WindowEventID id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window_id();
    e.window.event = static_cast<uint8_t>(id);
    SDL_PushEvent(&e);
  }
  static void push_key(SDL_Scancode code, bool down, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    // Only the scancode is filled in; keysym.sym stays 0.
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  static void push_wheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id();
    e.wheel.y = y;
    SDL_PushEvent(&e);
  }
  static void push_button(int button, bool down, int x = 600, int y = 300) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window_id();
    e.button.button = static_cast<uint8_t>(button);
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
  static void pump() { tervalo::run_host_event_pump(); }
  // Unlike the push helpers, this one also pumps, so the host has seen the focus change on return.
  static void focus() {
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    pump();
  }

 private:
  // Destroyed after the destructor body, so the final shutdown still runs under the test's
  // variables.
  ScopedEnv window_, scale_, resolution_, fullscreen_, inspect_, hd_, screenshots_;
};

}  // namespace window_test
