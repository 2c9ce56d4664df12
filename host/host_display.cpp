/*
 * Opens the host window and shows the guest's picture in it, either directly from the GPU or
 * through an SDL renderer that adds a toolbar, an output menu and panels. On the renderer path a
 * frame goes from present_guest_frame or present_color_preview to upload_frame_texture, which
 * fills a texture, and on to compose_host_frame, which redraws the whole window. Under direct
 * presentation the same calls just pump events. They share one HostDisplay record, which
 * init_host_display fills on first use and shutdown_host_display resets, and they reach the GPU
 * side through the function pointers in HostServices.
 */
#include "host/host_display.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ge/display_list.h"
#include "gpu/gpu_backend.h"
#include "host/dialog_panels.h"
#include "host/framebuffer_readers.h"
#include "host/host_dialog_state.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_services.h"
#include "host/lettering.h"
#include "host/native_window.h"
#include "host/presentation_capture.h"
#include "host/rgba_canvas.h"
#include "platform/screen_driver.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

constexpr const char* kResolutionError =
    "Unsupported KESTRIN_OUTPUT_RESOLUTION; use WIDTHxHEIGHT (480x272 up to 7680x4320) or desktop";

void log_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

// Whether init_host_display started SDL's video and controller subsystems
// (SDL counts its users; shutdown releases exactly this one).
bool g_sdl_started = false;

// A decimal number of at most 5 digits, the whole text.
bool parse_small_decimal(std::string_view text, int& out) {
  // Five digits keep the value at 99999 or less, so the int cannot overflow; out is written only
  // on success.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// WIDTHxHEIGHT within 480x272..7680x4320.
bool parse_custom_resolution(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  return x != std::string::npos &&
         parse_small_decimal(std::string_view(text).substr(0, x), width) &&
         parse_small_decimal(std::string_view(text).substr(x + 1), height) && width >= 480 &&
         width <= 7680 && height >= 272 && height <= 4320;
}

// A preset's exact text selects it, "desktop" stores 0 x 0 for set_video_mode to resolve, and any
// other text must parse or it throws. The last two set preset 4, whose size create_window uses
// while custom_width is 0.
void apply_output_resolution(HostDisplay& d, const std::string& text) {
  const int found = find_output_preset(text);
  if (found >= 0) {
    d.preset = found;
    d.custom_width = kOutputPresets[found].width;
    d.custom_height = kOutputPresets[found].height;
    return;
  }
  if (text == "desktop") {
    d.custom_width = 0;
    d.custom_height = 0;
    d.preset = 4;
    return;
  }
  int width = 0;
  int height = 0;
  if (!parse_custom_resolution(text, width, height)) throw Error(kResolutionError);
  d.custom_width = width;
  d.custom_height = height;
  d.preset = 4;
}

// A controller that fails to open is passed over for the next; with none, d.controller stays as it
// was.
void open_first_controller(HostDisplay& d) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    if (SDL_GameController* controller = SDL_GameControllerOpen(i)) {
      d.controller = controller;
      return;
    }
  }
}

// Needs d.window, since the focus is read from its flags. Both paths of create_window call it once
// the window exists, so input starts with nothing held.
void start_window_state(HostDisplay& d) {
  d.focused = (SDL_GetWindowFlags(d.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  d.quit_requested = false;
  d.menu_open = false;
  d.menu_highlight = d.preset;
  clear_host_input(d);
  open_first_controller(d);
  // A list run that takes long still hears the window's close button.
  ge_long_run_interrupted = &pump_host_events;
}

// SDL's video drivers that show nothing (dummy, offscreen).
bool screenless_video_driver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && kestrin::platform::is_screenless_driver(driver);
}

// Tries a Vulkan window, then a plain one, and adds an SDL renderer when the GPU does not present
// directly. Each fallback clears direct_presentation, because the toolbar, the drawing path and
// the presenting calls depend on it. Throws Error when no window or renderer can be made;
// init_host_display then cleans up.
void create_window(HostDisplay& d) {
  const int width = d.custom_width > 0 ? d.custom_width : kOutputPresets[d.preset].width;
  const int height = d.custom_width > 0 ? d.custom_height : kOutputPresets[d.preset].height;
  HostServices& services = host_services();
  const std::optional<std::string> direct = env_value("KESTRIN_DIRECT_PRESENT");
  d.direct_presentation = services.gpu_native_active != nullptr && services.gpu_native_active() &&
                          !(direct && *direct == "0");
  const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (d.direct_presentation && services.gpu_vulkan_active != nullptr &&
      services.gpu_vulkan_active()) {
    d.window = SDL_CreateWindow(kGameTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                width, height, flags | SDL_WINDOW_VULKAN);
    if (d.window == nullptr) {
      // A video driver without Vulkan (dummy, offscreen): the read-back frame
      // is shown through the SDL renderer instead.
      log_line(std::string("[display-sdl] Vulkan window unavailable (") + SDL_GetError() +
               "); presenting the GPU frame through the SDL renderer");
      d.direct_presentation = false;
    }
  }
  // Only the renderer path draws a toolbar, so only it needs the extra height.
  const int client_height = d.direct_presentation ? height : height + kToolbarHeight;
  if (d.window == nullptr) {
    d.window = SDL_CreateWindow(kGameTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                width, client_height, flags);
  }
  if (d.window == nullptr) throw Error(std::string("SDL window: ") + SDL_GetError());
  // Without an attach hook no native handle is needed; the window pointer is used then, so that
  // the null test below passes.
  void* handle = d.direct_presentation && services.gpu_attach_window != nullptr
                     ? native_window_handle(d.window)
                     : d.window;
  if (d.direct_presentation && handle == nullptr) {
    // A video driver without native windows (dummy, offscreen on Windows).
    log_line(std::string("[display-sdl] no native window handle (") + SDL_GetError() +
             "); presenting the GPU frame through the SDL renderer");
    d.direct_presentation = false;
    SDL_SetWindowSize(d.window, width, height + kToolbarHeight);
  }
  // 272 rows for the picture, plus 40 for the toolbar when there is one: 312.
  SDL_SetWindowMinimumSize(d.window, 480, d.direct_presentation ? 272 : 312);
  if (d.direct_presentation) {
    if (services.gpu_attach_window != nullptr) services.gpu_attach_window(handle);
    start_window_state(d);
    log_line("[display-sdl] direct GPU presentation " + std::to_string(width) + "x" +
             std::to_string(height) + "; SDL renderer disabled");
    // A custom size of 0 x 0, from "desktop" or from no setting at all, makes set_video_mode take
    // the desktop's size. The environment check keeps a window without a resolution setting at its
    // preset size.
    if (d.fullscreen_requested) {
      set_video_mode(d.custom_width, d.custom_height, true);
    } else if (d.custom_width == 0 && env_exists("KESTRIN_OUTPUT_RESOLUTION")) {
      set_video_mode(0, d.custom_height, false);
    }
    return;
  }
  // Without a screen (the dummy and offscreen drivers) only the software
  // renderer keeps a picture that captures can read back: an accelerated one
  // (Direct3D on Windows) would draw into nothing.
  if (!screenless_video_driver()) {
    d.renderer = SDL_CreateRenderer(d.window, -1, SDL_RENDERER_ACCELERATED);
  }
  if (d.renderer == nullptr) d.renderer = SDL_CreateRenderer(d.window, -1, SDL_RENDERER_SOFTWARE);
  if (d.renderer == nullptr) throw Error(std::string("SDL renderer: ") + SDL_GetError());
  start_window_state(d);
  compose_host_frame(true);
  log_line(
      "[display-sdl] output selector active below title bar; initial guest framebuffer=480x272; HD "
      "presentation follows when available");
}

// The picture's rectangle inside (0, top, out_w, out_h - top) for a source
// of src_w x src_h: full height and centred across when the area is wider
// than the picture's aspect, else full width and centred down.
SDL_Rect fit_picture(int out_w, int out_h, int top, int src_w, int src_h) {
  // A 1280 x 760 output with top 40 leaves 1280 x 720. For a 480 x 272 source, 1280 x 272 exceeds
  // 720 x 480, so the width becomes 1270 and x is 5. src_w and src_h must be positive, as they
  // divide.
  const int area_h = out_h - top;
  SDL_Rect r{0, top, out_w, area_h};
  if (int64_t{out_w} * src_h > int64_t{area_h} * src_w) {
    r.w = static_cast<int>(int64_t{area_h} * src_w / src_h);
    r.x = (out_w - r.w) / 2;
  } else {
    r.h = static_cast<int>(int64_t{out_w} * src_h / src_w);
    r.y = top + (area_h - r.h) / 2;
  }
  return r;
}

void fill(SDL_Renderer* renderer, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  fill_output_rect(renderer, x, y, w, h, rgba_colour(r, g, b));
}

// e is the edge of one sprite pixel in window units. A '.' leaves the picture showing, '1' is the
// dark outline and other characters are filled light.
void draw_pointer_sprite(SDL_Renderer* renderer, int x, int y, int e) {
  for (size_t row = 0; row < kPointerSprite.size(); ++row) {
    const char* text = kPointerSprite[row];
    for (int col = 0; col < 12 && text[col] != '\0'; ++col) {
      const char c = text[col];
      if (c == '.') continue;
      if (c == '1') {
        fill(renderer, x + col * e, y + static_cast<int>(row) * e, e, e, 10, 16, 24);
      } else {
        fill(renderer, x + col * e, y + static_cast<int>(row) * e, e, e, 240, 244, 248);
      }
    }
  }
}

}  // namespace

const std::array<const char*, 19> kPointerSprite = {
    "1...........", "11..........", "121.........", "1221........", "12221.......",
    "122221......", "1222221.....", "12222221....", "122222221...", "1222222221..",
    "12222222221.", "122222222221", "1222222111111", "122122221....", "12211222.1...",
    "121.1222.1...", "11...12221...", "1....12221...", ".....1111....",
};

HostDisplay& host_display_state() {
  static HostDisplay state;
  return state;
}

HostServices::HostServices()
    : gpu_native_active(&tervalo::gpu_native_active),
      gpu_vulkan_active(&tervalo::gpu_vulkan_active) {}

HostServices& host_services() {
  static HostServices services;
  return services;
}

// Forgets held keys, buttons and pulses. It runs when a window starts or ends, a preset is picked
// or a text entry closes, so that a press whose release went elsewhere does not stay held.
void clear_host_input(HostDisplay& d) {
  d.key_state.fill(0);
  d.mouse_motion_x = 0;
  d.mouse_motion_y = 0;
  d.mouse_buttons.fill(0);
  d.wheel_up_pulse = 0;
  d.wheel_down_pulse = 0;
  d.mouse_moved = false;
}

bool host_window_enabled() { return env_switch("TERVALO_WINDOW"); }

void set_window_status_text(const std::string& text) {
  HostDisplay& d = host_display_state();
  d.window_title = std::string(kGameTitle) + " | " + (text.empty() ? "native Tervalo" : text);
  if (d.window != nullptr) SDL_SetWindowTitle(d.window, d.window_title.c_str());
}

// The notice stays until it is replaced; an empty text removes it. Under direct presentation it is
// stored but not drawn, as there is no toolbar.
void show_toolbar_notice(const std::string& text) {
  HostDisplay& d = host_display_state();
  d.toolbar_notice = text;
  if (d.window != nullptr && !d.direct_presentation) compose_host_frame(true);
}

void show_save_failure_notice(const std::string&) {
  // The reason is in the log already; the toolbar has room for one line.
  show_toolbar_notice("SAVE FAILED - THE LAST SAVE IS KEPT - SEE THE LOG");
}

int find_output_preset(const std::string& text) {
  for (size_t i = 0; i < kOutputPresets.size(); ++i) {
    if (text == std::to_string(kOutputPresets[i].width) + "x" +
                    std::to_string(kOutputPresets[i].height)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void check_sdl_result(int result, const char* what) {
  if (result < 0) throw Error(std::string(what) + ": " + SDL_GetError());
}

// Accepts what apply_output_resolution accepts without throwing; the two must change together.
bool output_resolution_valid(const std::string& text) {
  int width = 0;
  int height = 0;
  return find_output_preset(text) >= 0 || text == "desktop" ||
         parse_custom_resolution(text, width, height);
}

// Opens the window on first use and returns at once when it is open, so the presenting calls can
// run it for every frame. It does nothing unless TERVALO_WINDOW is on. Bad settings throw before
// SDL is started, so they leave nothing to release.
void init_host_display() {
  HostDisplay& d = host_display_state();
  if (!host_window_enabled() || d.window != nullptr) return;
  d.texture_inspect = env_switch("KESTRIN_TEXTURE_INSPECT");
  if (host_services().set_texture_inspect_probe != nullptr) {
    host_services().set_texture_inspect_probe(d.texture_inspect, 240, 136);
  }
  d.preset = 1;
  if (const std::optional<std::string> scale = env_value("TERVALO_WINDOW_SCALE")) {
    if (scale->size() != 1 || (*scale)[0] < '1' || (*scale)[0] > '4') {
      throw Error("TERVALO_WINDOW_SCALE must be 1, 2, 3, or 4");
    }
    // "1" to "4" become presets 0 to 3. KESTRIN_OUTPUT_RESOLUTION is read later and so overrides
    // this.
    d.preset = (*scale)[0] - '1';
  }
  d.custom_width = 0;
  d.custom_height = 0;
  if (const std::optional<std::string> resolution = env_value("KESTRIN_OUTPUT_RESOLUTION")) {
    apply_output_resolution(d, *resolution);
  }
  d.fullscreen_requested = env_switch("KESTRIN_FULLSCREEN");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    throw Error(std::string("SDL video: ") + SDL_GetError());
  }
  g_sdl_started = true;
  // Without a screen SDL falls back to a driver that shows nothing; the
  // player should know why no window appears.
  if (screenless_video_driver()) {
    const std::string driver = SDL_GetCurrentVideoDriver();
    log_line("[display-sdl] no display: the window is not shown (SDL video driver " + driver +
             "); the game runs on without a picture");
  }
  try {
    create_window(d);
  } catch (...) {
    // create_window may fail with a window or GPU attachment already in place; this releases
    // whatever exists before the error goes on.
    shutdown_host_display();
    throw;
  }
}

// Releases in dependency order: the GPU lets go of the window first, then texture, renderer and
// window are destroyed, since a texture belongs to its renderer and a renderer to its window. With
// the pointers cleared, a second call finds nothing left to release, and init_host_display can
// open a new window afterwards.
void shutdown_host_display() {
  HostDisplay& d = host_display_state();
  if (d.direct_presentation) {
    if (host_services().gpu_attach_window != nullptr) host_services().gpu_attach_window(nullptr);
    d.direct_presentation = false;
  }
  if (d.controller != nullptr) SDL_GameControllerClose(d.controller);
  if (d.frame_texture != nullptr) SDL_DestroyTexture(d.frame_texture);
  if (d.renderer != nullptr) SDL_DestroyRenderer(d.renderer);
  if (d.window != nullptr) SDL_DestroyWindow(d.window);
  // The hook would otherwise go on pumping events for a window that is gone.
  ge_long_run_interrupted = nullptr;
  d.controller = nullptr;
  d.frame_texture = nullptr;
  d.renderer = nullptr;
  d.window = nullptr;
  d.pending_screenshot_path.clear();
  d.texture_width = 0;
  d.texture_height = 0;
  d.focused = false;
  d.menu_open = false;
  d.quit_requested = false;
  d.relative_mouse_mode = false;
  d.window_title.clear();
  d.toolbar_notice.clear();
  clear_host_input(d);
  if (g_sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
  g_sdl_started = false;
}

// Without a window the choice is only recorded. The preset gives the size of the picture, so the
// toolbar height is added.
void select_output_preset(int index) {
  if (index < 0 || index > 5) throw Error("Invalid output-resolution selection");
  HostDisplay& d = host_display_state();
  d.preset = index;
  d.menu_highlight = index;
  d.menu_open = false;
  clear_host_input(d);
  const OutputPreset& p = kOutputPresets[index];
  if (d.window != nullptr) {
    if ((SDL_GetWindowFlags(d.window) & SDL_WINDOW_MAXIMIZED) != 0) SDL_RestoreWindow(d.window);
    SDL_SetWindowSize(d.window, p.width, p.height + kToolbarHeight);
  }
  log_line("[display-sdl] output=" + std::to_string(p.width) + "x" + std::to_string(p.height) +
           " toolbar=40 internal=480x272 fallback; HD presentation follows when available");
}

// A width or height of 0 or less asks for the desktop size of the window's display, or 1280 x 720
// when SDL cannot tell. Failing to go fullscreen is logged and not thrown, so the game goes on in
// the window it has.
void set_video_mode(int width, int height, bool fullscreen) {
  HostDisplay& d = host_display_state();
  if (d.window == nullptr) return;
  if (width <= 0 || height <= 0) {
    int display = SDL_GetWindowDisplayIndex(d.window);
    if (display < 0) display = 0;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display, &mode) == 0) {
      width = mode.w;
      height = mode.h;
    } else {
      width = 1280;
      height = 720;
    }
  }
  if (fullscreen) {
    SDL_DisplayMode mode{};
    mode.w = width;
    mode.h = height;
    // The display mode has to be set first, because SDL uses it when it enters exclusive
    // fullscreen.
    if (SDL_SetWindowDisplayMode(d.window, &mode) != 0 ||
        SDL_SetWindowFullscreen(d.window, SDL_WINDOW_FULLSCREEN) != 0) {
      log_line(std::string("[display-sdl] fullscreen failed: ") + SDL_GetError());
    }
  } else {
    SDL_SetWindowFullscreen(d.window, 0);
    if ((SDL_GetWindowFlags(d.window) & SDL_WINDOW_MAXIMIZED) != 0) SDL_RestoreWindow(d.window);
    SDL_SetWindowSize(d.window, width, d.direct_presentation ? height : height + kToolbarHeight);
    SDL_SetWindowPosition(d.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  log_line("[display-sdl] video mode " + std::to_string(width) + "x" + std::to_string(height) +
           (fullscreen ? " fullscreen" : " windowed"));
}

// Shows the frame by the first path that applies: just an event pump under direct presentation,
// the 1280 x 720 surface when KESTRIN_HD_PRESENT is 1 and its hook returns pixels, else the
// guest's own framebuffer. Errors from reading that framebuffer reach the caller.
void present_guest_frame(Runtime& runtime, const DisplayFramebuffer& framebuffer) {
  HostDisplay& d = host_display_state();
  // Recorded even when nothing is shown; the texture panel passes this address to its probe.
  d.last_presented_framebuffer = framebuffer.address;
  // A stride below the width is accepted by the display handlers (stride 0,
  // or a mode raised later) but cannot be read: like address 0, the previous
  // picture stays.
  if (!host_window_enabled() || framebuffer.address == 0 ||
      framebuffer.stride < framebuffer.width) {
    return;
  }
  init_host_display();
  if (d.direct_presentation) {
    run_host_event_pump();
    return;
  }
  const std::optional<std::string> hd = env_value("KESTRIN_HD_PRESENT");
  if (hd && *hd == "1") {
    HostServices& services = host_services();
    std::vector<uint8_t> rgb = services.hd_surface_rgb != nullptr
                                   ? services.hd_surface_rgb(framebuffer.address, framebuffer.format)
                                   : std::vector<uint8_t>();
    if (!rgb.empty()) {
      const std::optional<std::string> fxaa = env_value("KESTRIN_FXAA");
      const bool use_fxaa = fxaa && *fxaa == "1";
      if (use_fxaa && services.hd_surface_rgb_fxaa != nullptr) {
        rgb = services.hd_surface_rgb_fxaa(framebuffer.address, framebuffer.format);
      }
      // Filling with 255 makes each pixel opaque, so the loop copies only three channels. The
      // pixel count is limited to both buffers, so a surface of another size overruns neither.
      std::vector<uint8_t> rgba(size_t{1280} * 720 * 4, 255);
      const size_t pixels = std::min(rgb.size() / 3, size_t{1280} * 720);
      for (size_t i = 0; i < pixels; ++i) {
        rgba[i * 4] = rgb[i * 3];
        rgba[i * 4 + 1] = rgb[i * 3 + 1];
        rgba[i * 4 + 2] = rgb[i * 3 + 2];
      }
      if (!d.hd_notice_logged) {
        d.hd_notice_logged = true;
        log_line(std::string("[display-sdl] internal=1280x720 fxaa=") + (use_fxaa ? "1" : "0") +
                 " guest_vram_preserved=1");
      }
      upload_frame_texture(rgba, 1280, 720);
      return;
    }
  }
  const std::vector<uint8_t> rgba = read_framebuffer_rgba(runtime, framebuffer);
  upload_frame_texture(rgba, static_cast<int>(framebuffer.width),
                       static_cast<int>(framebuffer.height));
}

// Like present_guest_frame, but for pixels already in RGBA. It opens no window itself:
// upload_frame_texture does that on the first frame.
void present_color_preview(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           uint32_t address) {
  HostDisplay& d = host_display_state();
  d.last_presented_framebuffer = address;
  if (!host_window_enabled()) return;
  if (d.direct_presentation) {
    run_host_event_pump();
    return;
  }
  if (env_switch("KESTRIN_FXAA") && host_services().fxaa_rgba != nullptr) {
    const std::vector<uint8_t> smoothed = host_services().fxaa_rgba(address, width, height, pixels);
    upload_frame_texture(smoothed, static_cast<int>(width), static_cast<int>(height));
    return;
  }
  upload_frame_texture(pixels, static_cast<int>(width), static_cast<int>(height));
}

void upload_frame_texture(std::span<const uint8_t> pixels, int width, int height) {
  if (!host_window_enabled()) return;
  init_host_display();
  HostDisplay& d = host_display_state();
  run_host_event_pump();
  // Tested after init_host_display, since this very call may have opened a window with direct
  // presentation, which has no renderer.
  if (d.direct_presentation || d.renderer == nullptr) return;
  // SDL reads width x 4 bytes for each row, so a short buffer must be refused: 480 x 272 needs
  // 522240 bytes.
  if (width < 1 || width > 4096 || height < 1 || height > 4096 ||
      pixels.size() < size_t(width) * size_t(height) * 4) {
    throw Error("Invalid SDL frame dimensions");
  }
  // The texture is kept while the frame size stays the same. The record is emptied before a new
  // one is created, so that a failure does not leave a pointer to the destroyed texture.
  if (d.frame_texture == nullptr || d.texture_width != width || d.texture_height != height) {
    if (d.frame_texture != nullptr) SDL_DestroyTexture(d.frame_texture);
    d.frame_texture = nullptr;
    d.texture_width = 0;
    d.texture_height = 0;
    // On a little-endian host this format is R, G, B, A in memory order, as read_framebuffer_rgba
    // delivers it.
    d.frame_texture = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_ABGR8888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    if (d.frame_texture == nullptr) throw Error(SDL_GetError());
    d.texture_width = width;
    d.texture_height = height;
    // Alpha is ignored, so 5551 pixels with alpha 0 still show their colour.
    check_sdl_result(SDL_SetTextureBlendMode(d.frame_texture, SDL_BLENDMODE_NONE),
                     "frame blending");
    check_sdl_result(SDL_SetTextureScaleMode(d.frame_texture, SDL_ScaleModeNearest),
                     "nearest output scaling");
  }
  check_sdl_result(SDL_UpdateTexture(d.frame_texture, nullptr, pixels.data(), width * 4),
                   "frame upload");
  compose_host_frame(true);
}

// Redraws the whole window from the shared record, back to front, so later parts cover earlier
// ones. It returns without drawing when there is no renderer, which includes direct presentation.
// With present false the picture is drawn but not shown.
void compose_host_frame(bool present) {
  HostDisplay& d = host_display_state();
  if (d.window == nullptr || d.renderer == nullptr) return;
  SDL_Renderer* r = d.renderer;
  // An earlier call that threw part way may have left the UI scale set.
  check_sdl_result(SDL_RenderSetViewport(r, nullptr), "viewport reset");
  check_sdl_result(SDL_RenderSetScale(r, 1.0f, 1.0f), "scale reset");
  check_sdl_result(SDL_SetRenderDrawColor(r, 0, 0, 0, 255), "clear color");
  check_sdl_result(SDL_RenderClear(r), "clear");
  int out_w = 0;
  int out_h = 0;
  check_sdl_result(SDL_GetRendererOutputSize(r, &out_w, &out_h), "output size");
  int win_w = 0;
  int win_h = 0;
  SDL_GetWindowSize(d.window, &win_w, &win_h);
  if (out_w <= 0 || out_h <= 0 || win_w <= 0 || win_h <= 0) return;

  // 3. The picture, letterboxed below the toolbar.
  if (d.frame_texture != nullptr) {
    // The toolbar's height in output pixels, rounded up so that the picture does not start under
    // it: a window 760 units high with 1520 output rows gives 80.
    const int t = std::min((out_h * kToolbarHeight + win_h - 1) / win_h, out_h);
    if (t < out_h && d.texture_width > 0 && d.texture_height > 0) {
      const SDL_Rect dst = fit_picture(out_w, out_h, t, d.texture_width, d.texture_height);
      if (dst.w > 0 && dst.h > 0) {
        check_sdl_result(SDL_RenderCopy(r, d.frame_texture, nullptr, &dst), "frame copy");
      }
    }
  }
  // 4. Everything below is in window units.
  check_sdl_result(SDL_RenderSetScale(r, static_cast<float>(out_w) / static_cast<float>(win_w),
                                      static_cast<float>(out_h) / static_cast<float>(win_h)),
                   "UI scale");

  // 5. The toolbar.
  fill(r, 0, 0, win_w, kToolbarHeight, 27, 32, 42);
  fill(r, 0, 39, win_w, 1, 70, 82, 99);
  draw_lettering(r, 12, 13, "OUTPUT SIZE", rgba_colour(197, 207, 219), 2);
  if (d.menu_open) {
    fill(r, 162, 6, 282, 28, 51, 73, 98);
  } else {
    fill(r, 162, 6, 282, 28, 42, 51, 66);
  }
  SDL_SetRenderDrawColor(r, 92, 151, 202, 255);
  const SDL_Rect size_box{162, 6, 282, 28};
  SDL_RenderDrawRect(r, &size_box);
  const OutputPreset& current = kOutputPresets[std::clamp(d.preset, 0, 5)];
  std::string label;
  // A preset's label shows only at its exact size; a 1000 x 740 window that fits no preset reads
  // "1000 X 700 CUSTOM".
  if (win_w == current.width && win_h == current.height + kToolbarHeight) {
    label = current.label;
  } else {
    label = std::to_string(win_w) + " X " +
            std::to_string(win_h > kToolbarHeight ? win_h - kToolbarHeight : 0) + " CUSTOM";
  }
  draw_lettering(r, 172, 13, label, rgba_colour(231, 239, 250), 2);
  SDL_SetRenderDrawColor(r, 183, 216, 245, 255);
  for (int i = 18; i <= 22; ++i) SDL_RenderDrawLine(r, 409 + i, i, 453 - i, i);
  if (!d.toolbar_notice.empty()) {
    draw_lettering(r, 468, 16, d.toolbar_notice, rgba_colour(255, 140, 120), 1);
  } else if (win_w >= 790) {
    draw_lettering(r, 468, 16,
                   "INTERNAL " + std::to_string(d.texture_width) + " X " +
                       std::to_string(d.texture_height) + " - F9 TEXTURE - ALT R SIZE",
                   rgba_colour(151, 167, 189), 1);
  }

  // 6. The texture-inspect panel.
  if (d.texture_inspect) {
    const std::vector<std::string> lines =
        host_services().texture_probe_overlay_lines != nullptr
            ? host_services().texture_probe_overlay_lines(d.last_presented_framebuffer)
            : std::vector<std::string>();
    fill(r, 8, 48, std::min(win_w - 16, 950), 15 * static_cast<int>(lines.size()) + 12, 18, 23, 30);
    for (size_t i = 0; i < lines.size(); ++i) {
      draw_lettering(r, 14, 54 + 15 * static_cast<int>(i), lines[i], rgba_colour(229, 236, 244), 1);
    }
  }

  // 7. The message dialog panel.
  draw_message_dialog_panel(win_w, win_h);

  // 8. The pointer sprite.
  if (d.menu_cursor_mode && d.focused && !d.menu_open && !d.relative_mouse_mode) {
    int mx = 0;
    int my = 0;
    SDL_GetMouseState(&mx, &my);
    WindowRect view;
    // Mouse position and viewport are both in window units. The sprite is left out over the
    // toolbar and over the bars around the picture.
    if (presentation_viewport(view) && mx >= view.x && mx < view.x + view.width &&
        my >= view.y && my < view.y + view.height) {
      // Grows in whole steps: a view less than 1088 high gives 1, one of 1088 gives 2.
      draw_pointer_sprite(r, mx, my, std::max(1, view.height / 544));
    }
  }

  // 9. The text-entry panel.
  if (host_text_entry().active) {
    draw_text_entry_panel(win_w, win_h, kToolbarHeight, win_w < 800 ? 1 : 2);
  }

  // 10. The output menu.
  if (d.menu_open) {
    fill(r, 162, 40, 282, 180, 28, 36, 48);
    // Six rows of 30 units fill the 180-unit box; row i is highlighted from 40 + 30 x i, 8 above
    // its text. The highlight follows menu_highlight, while the small bar marks the preset in use.
    for (int i = 0; i < 6; ++i) {
      const int y = 48 + 30 * i;
      if (i == d.menu_highlight) fill(r, 162, y - 8, 282, 30, 47, 77, 107);
      if (i == d.preset) fill(r, 166, y + 1, 3, 12, 100, 200, 235);
      draw_lettering(r, 174, y, kOutputPresets[i].label, rgba_colour(232, 239, 247), 2);
    }
  }

  check_sdl_result(SDL_RenderSetScale(r, 1.0f, 1.0f), "UI scale reset");
  if (!d.pending_screenshot_path.empty()) {
    // The path is cleared before the capture, so that a failing one is not repeated at each
    // redraw. The capture comes before SDL_RenderPresent, after which the drawn picture can no
    // longer be relied on.
    const std::string path = std::move(d.pending_screenshot_path);
    d.pending_screenshot_path.clear();
    save_presentation_capture(r, std::filesystem::path(path));
  }
  if (present) SDL_RenderPresent(r);
}

// Gives the picture's place in window units. Direct presentation asks the GPU hook; otherwise this
// repeats the fit_picture step that compose_host_frame does in output pixels, so the two must
// change together. On false, rect may still have been written and must not be used.
bool presentation_viewport(WindowRect& rect) {
  const HostDisplay& d = host_display_state();
  if (d.window == nullptr) return false;
  int win_w = 0;
  int win_h = 0;
  SDL_GetWindowSize(d.window, &win_w, &win_h);
  if (win_w <= 0 || win_h <= 0) return false;
  if (d.direct_presentation) {
    return host_services().gpu_present_rect != nullptr &&
           host_services().gpu_present_rect(win_w, win_h, rect.x, rect.y, rect.width, rect.height);
  }
  if (win_h < kToolbarHeight + 1 || d.texture_width < 0 || d.texture_height < 0) return false;
  // Before the first frame there is no texture, so the guest screen's 480 x 272 is assumed.
  const int src_w = d.texture_width == 0 ? 480 : d.texture_width;
  const int src_h = d.texture_height == 0 ? 272 : d.texture_height;
  const SDL_Rect r = fit_picture(win_w, win_h, kToolbarHeight, src_w, src_h);
  rect = WindowRect{r.x, r.y, r.w, r.h};
  return r.w > 0 && r.h > 0;
}

void set_menu_cursor_mode(bool on, bool has_target, uint32_t target_buttons) {
  HostDisplay& d = host_display_state();
  if (on != d.menu_cursor_mode && d.window != nullptr && !d.direct_presentation) {
    compose_host_frame(true);
  }
  d.menu_cursor_mode = on;
  d.menu_has_target = has_target;
  d.menu_target_buttons = target_buttons;
  if (d.window != nullptr) {
    // The system cursor is hidden both while the menu sprite replaces it and in relative mouse
    // mode.
    SDL_ShowCursor(d.menu_cursor_mode || d.relative_mouse_mode ? SDL_DISABLE : SDL_ENABLE);
  }
}

void set_menu_pad_buttons(uint32_t buttons) { host_display_state().menu_pad_buttons = buttons; }

void request_quit() { host_display_state().quit_requested = true; }

}  // namespace tervalo
