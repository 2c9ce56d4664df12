#pragma once

// The host side of the display: the one SDL window, its title, presentation
// of the guest framebuffer (or an HD copy, or the GPU's read-back frame) below
// a 40-unit toolbar with the output-size menu, and the counters of presented
// frames.
//   host_display.h         window, presets, presentation, composition
//   host_services.h        what the window asks of the GPU, the GE and the
//                          title layers (bound later; seams until then)
//   host_events.h          the window's event pump, output menu, hot keys
//   host_input.h           keyboard, mouse, controller, bindings, injection
//   host_dialog_state.h    the host message dialog and text entry records
//   dialog_panels.h        the dialog panels in the built-in lettering
//   dialog_screen.h        the dialog overlay image for the GPU path
//   sce_ctrl.h             the sceCtrl handlers and the input replay table
//   display_state.h        the sceDisplay state and the framebuffer record
//   sce_display.h          the sceDisplay handlers and the display component
//   vblank_hub.h           the vblank hub, its services and the progress title
//   frame_limiter.h        frame pacing to host time and the precise sleep
//   framebuffer_readers.h  the displayed framebuffer as RGB or RGBA bytes
//   lettering.h            the built-in 5x7 lettering, canvas fills, word wrap
//   presentation_capture.h screenshots of the composed window as PPM
//   game_fonts.h           the game's bitmap fonts from FONTS.XRM
//   overlay_fonts.h        loading the game's fonts at start-up
//   title/                 this title's hooks and settings bridge
//
// Depends on runtime/, hle/, ge/, gpu/ and SDL2. Main thread only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/display_state.h"
#include "settings/host_settings.h"
#include "runtime/runtime.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
typedef struct _SDL_GameController SDL_GameController;

namespace tervalo {

// The title of the window; set_window_status_text appends " | " and a text.
inline constexpr const char* kGameTitle = "Kestrin Vigil";

// The toolbar above the picture, in window units.
inline constexpr int kToolbarHeight = 40;

// Vblanks presented, counted by the vblank hub; printed at exit. Lives for
// the whole process.
struct PresentCensus {
  uint64_t swapchain = 0;           // presented by a GPU backend's swap chain
  uint64_t software = 0;            // presented by the software path
  uint64_t software_after_gpu = 0;  // software presentations after the first swap-chain one
  bool gpu_presented_once = false;  // set by the first swap-chain presentation
};

// The process-wide host display state. A test resets it with
// `host_display_state() = {};` after shutdown_host_display.
struct HostDisplay {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;     // none with direct GPU presentation
  SDL_Texture* frame_texture = nullptr;  // streaming, SDL_PIXELFORMAT_ABGR8888
  int texture_width = 0;
  int texture_height = 0;
  SDL_GameController* controller = nullptr;
  bool quit_requested = false;
  bool focused = false;
  bool menu_open = false;
  int menu_highlight = 0;  // 0..5
  int preset = 1;          // 0..5
  int custom_width = 0;    // KESTRIN_OUTPUT_RESOLUTION; 0 = none or desktop
  int custom_height = 0;
  bool direct_presentation = false;
  bool fullscreen_requested = false;
  bool texture_inspect = false;
  std::array<uint8_t, 512> key_state{};  // by SDL scancode
  int mouse_motion_x = 0;                // relative motion since last consumed
  int mouse_motion_y = 0;
  std::array<uint8_t, 6> mouse_buttons{};  // index 1..5
  int wheel_up_pulse = 0;                  // frames left
  int wheel_down_pulse = 0;
  int wheel_steps = 0;  // since the pointer was last read
  bool mouse_moved = false;
  bool relative_mouse_mode = false;
  bool menu_cursor_mode = false;
  bool menu_has_target = false;
  uint32_t menu_target_buttons = 0;
  uint32_t menu_pad_buttons = 0;
  uint32_t last_presented_framebuffer = 0;
  std::string pending_screenshot_path;
  bool hd_notice_logged = false;

  std::string window_title;  // the last title set
  // A line for the player in the toolbar (show_toolbar_notice); empty: none.
  std::string toolbar_notice;
  PresentCensus census;
};
using HostDisplayState = HostDisplay;
HostDisplay& host_display_state();

// Key state, mouse motion, mouse buttons, both wheel pulses and the
// mouse-moved flag to zero; the wheel steps stay.
void clear_host_input(HostDisplay& display);

// One row of the output presets.
struct OutputPreset {
  int width;
  int height;
  const char* label;
};
inline constexpr std::array<OutputPreset, 6> kOutputPresets = {{
    {480, 272, "480 X 272 (1X)"},
    {960, 544, "960 X 544 (2X)"},
    {1440, 816, "1440 X 816 (3X)"},
    {1920, 1088, "1920 X 1088 (4X)"},
    {1280, 720, "1280 X 720 (720P)"},
    {1920, 1080, "1920 X 1080 (1080P)"},
}};

// The pointer sprite, 19 rows of which 12 characters each are drawn: "."
// transparent, "1" dark, anything else light.
extern const std::array<const char*, 19> kPointerSprite;

// True when TERVALO_WINDOW is set, not empty and not "0" (read at each use).
bool host_window_enabled();

// Sets the recorded title and, with a window, the window's title to
// "Kestrin Vigil | " + text ("native Tervalo" for an empty text).
void set_window_status_text(const std::string& text);

// Shows `text` (upper-case lettering) in the window's toolbar, in place of the
// internal-size line, until the window closes; the next composed frame draws
// it. Without a window only the record is kept.
void show_toolbar_notice(const std::string& text);

// The toolbar notice of a save that failed: "SAVE FAILED - THE LAST SAVE IS
// KEPT - SEE THE LOG". The save-data utility calls it (SavedataLinks).
void show_save_failure_notice(const std::string& reason);

// The index of the preset written "<width>x<height>" exactly, or -1.
int find_output_preset(const std::string& text);

// Whether KESTRIN_OUTPUT_RESOLUTION accepts `text`: a preset written
// "<width>x<height>", "desktop", or WIDTHxHEIGHT from 480x272 to 7680x4320.
bool output_resolution_valid(const std::string& text);

// Creates the window when it is enabled and none exists. Throws
// tervalo::Error:
//   "TERVALO_WINDOW_SCALE must be 1, 2, 3, or 4"
//   "Unsupported KESTRIN_OUTPUT_RESOLUTION; use WIDTHxHEIGHT (480x272 up to 7680x4320) or desktop"
//   "SDL video: ...", "SDL window: ...", "SDL window handle: ...", "SDL renderer: ..."
// A failure after SDL started shuts the display down first.
void init_host_display();

// Releases the controller, texture, renderer and window, clears the flags and
// the input and stops SDL video. Safe without a window.
void shutdown_host_display();

// Applies output preset `index` (0..5): throws "Invalid output-resolution
// selection" above 5.
void select_output_preset(int index);

// Fullscreen or windowed at width x height (the desktop size when either is
// not positive). Nothing without a window.
void set_video_mode(int width, int height, bool fullscreen);

// Software presentation of the vblank's framebuffer. Address 0, or a stride
// below the width, shows nothing new.
void present_guest_frame(Runtime& runtime, const DisplayFramebuffer& framebuffer);
// Presentation of the GPU's read-back frame (RGBA, width x height).
void present_color_preview(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           uint32_t address);
// Uploads a width x height RGBA image and composes; throws "Invalid SDL frame
// dimensions" for a side outside 1..4096 or too few bytes.
void upload_frame_texture(std::span<const uint8_t> pixels, int width, int height);
// Draws the whole window (picture, toolbar, panels, pointer, menu), takes a
// pending screenshot, and presents when `present`.
void compose_host_frame(bool present);

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// Where the picture lies in the window, in window units; false when there is
// none.
bool presentation_viewport(WindowRect& rect);

void set_menu_cursor_mode(bool on, bool has_target, uint32_t target_buttons);
void set_menu_pad_buttons(uint32_t buttons);
void request_quit();

// Throws tervalo::Error "<what>: <SDL error>" when result is negative.
void check_sdl_result(int result, const char* what);

// The vblank hub's dialog overlay for the GPU path (dialog_screen.cpp): false
// at once, nothing touched, unless the GPU presents straight to the window or
// KESTRIN_DIALOG_OVERLAY_TEST is on (read once; its value again at every
// call: "cursor" forces the overlay, "text" shows a sample text entry, any
// other value a sample message, each only while no real one is up). Else
// sets 960 x 544 and returns what render_dialog_screen returns for the
// pixels, which are resized and reused.
bool build_dialog_overlay(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);

}  // namespace tervalo
