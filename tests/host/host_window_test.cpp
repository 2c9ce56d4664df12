// The host window on SDL's dummy driver: creation from the variables,
// composition read back with SDL_RenderReadPixels, presentation of guest
// frames.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host_display.h"
#include "host/native_window.h"
#include "settings/host_settings.h"
#include "tests/host/window_fixture.h"

namespace window_test {
namespace {

using test_support::error_text;

// The tests compare these with pixels read back from the renderer, with no tolerance. A changed
// colour in the toolbar or menu drawing has to be changed here too.
constexpr Rgb kToolbar{27, 32, 42};
constexpr Rgb kToolbarLine{70, 82, 99};
constexpr Rgb kBoxClosed{42, 51, 66};
constexpr Rgb kBoxOpen{51, 73, 98};
constexpr Rgb kBoxOutline{92, 151, 202};
constexpr Rgb kLabel{231, 239, 250};
constexpr Rgb kMenu{28, 36, 48};
constexpr Rgb kHighlight{47, 77, 107};
constexpr Rgb kMarker{100, 200, 235};
constexpr Rgb kMenuLabel{232, 239, 247};
constexpr Rgb kBlack{0, 0, 0};

// Pins the layout of the default window by single pixels, mostly at the corners and edges of each
// part, so that a shift by one pixel shows. Preset 1 gives a picture of 960 x 544, and the toolbar
// of 40 rows makes the window 584 high.
TEST_F(WindowTest, DefaultWindowIs960x584WithToolbarAndPicture) {
  const std::string log = open_window();
  EXPECT_NE(std::string::npos, log.find("[display-sdl] output selector active below title bar; "
                                        "initial guest framebuffer=480x272; HD presentation "
                                        "follows when available\n"));
  EXPECT_EQ((SDL_Point{960, 584}.x), window_size().x);
  EXPECT_EQ(584, window_size().y);
  EXPECT_STREQ("Kestrin Vigil", SDL_GetWindowTitle(display().window));
  EXPECT_EQ(1, display().preset);
  // The status is put after the fixed title with a bar between them and does not replace it.
  tervalo::set_window_status_text("vblank 3");
  EXPECT_STREQ("Kestrin Vigil | vblank 3", SDL_GetWindowTitle(display().window));

  const Rgb red{200, 10, 20};
  tervalo::upload_frame_texture(solid(480, 272, red), 480, 272);
  const Frame f = read_back();
  ASSERT_EQ(960, f.width);
  ASSERT_EQ(584, f.height);
  // The toolbar fill ends at row 38; row 39 is its dividing line, and the picture starts at row
  // 40.
  EXPECT_EQ(kToolbar, f.at(0, 0));
  EXPECT_EQ(kToolbar, f.at(959, 38));
  EXPECT_EQ(kToolbarLine, f.at(500, 39));
  EXPECT_EQ(kBoxOutline, f.at(162, 6));
  // The two outline probes are opposite corners, so the size box covers x 162 to 443 and y 6 to
  // 33, both ends included.
  EXPECT_EQ(kBoxOutline, f.at(443, 33));
  EXPECT_EQ(kBoxClosed, f.at(164, 8));
  expect_lettering(f, 12, 13, "OUTPUT SIZE", Rgb{197, 207, 219}, 2);
  expect_lettering(f, 172, 13, "960 X 544 (2X)", kLabel, 2);
  expect_lettering(f, 468, 16, "INTERNAL 480 X 272 - F9 TEXTURE - ALT R SIZE",
                   Rgb{151, 167, 189}, 1);
  // The arrow: row 18 from 427 to 435, row 22 from 431 to 431.
  EXPECT_EQ((Rgb{183, 216, 245}), f.at(427, 18));
  // Four rows down and four pixels further in: the arrow narrows from nine pixels to its tip.
  EXPECT_EQ((Rgb{183, 216, 245}), f.at(431, 22));
  EXPECT_EQ(kBoxClosed, f.at(426, 18));
  // The picture fills everything below the toolbar at 2x.
  EXPECT_EQ(red, f.at(0, 40));
  // The last pixel of the window still belongs to the picture. At exactly 2x there is no letterbox
  // on any side.
  EXPECT_EQ(red, f.at(959, 583));

  // A failed save takes the internal-size line's place.
  tervalo::show_save_failure_notice("staged save failed: disk full");
  expect_lettering(read_back(), 468, 16, "SAVE FAILED - THE LAST SAVE IS KEPT - SEE THE LOG",
                   Rgb{255, 140, 120}, 1);
}

TEST_F(WindowTest, AScreenlessDriverIsSaidInOneLine) {
  // The dummy driver counts as having no screen. That is only logged, and the window is still
  // made, which is what lets the other tests read it back.
  EXPECT_NE(std::string::npos,
            open_window().find("[display-sdl] no display: the window is not shown (SDL video "
                               "driver dummy); the game runs on without a picture\n"));
}

TEST_F(WindowTest, SizeBoxAndMenuRowsWithMarker) {
  open_window();
  display().menu_open = true;
  // The highlight is on row 3 while the preset in use is 1, so a mix-up between the two marks
  // would show.
  display().menu_highlight = 3;
  Frame f = compose();
  EXPECT_EQ(kBoxOpen, f.at(164, 8));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // This is the top of the label. The row itself runs from 8 above it to 21 below it, 30 pixels
    // in all: row 0 covers y 40 to 69 and row 5 ends at 219.
    const int y = 48 + 30 * i;
    EXPECT_EQ(i == 3 ? kHighlight : kMenu, f.at(440, y - 8));
    // First and last line of the row: the highlight fills it completely and does not spill into
    // its neighbours.
    EXPECT_EQ(i == 3 ? kHighlight : kMenu, f.at(440, y + 21));
    // The marker of the current preset (1).
    EXPECT_EQ(i == 1 ? kMarker : (i == 3 ? kHighlight : kMenu), f.at(167, y + 6));
    expect_lettering(f, 174, y, tervalo::kOutputPresets[i].label, kMenuLabel, 2);
  }
  EXPECT_NE(kMenu, f.at(440, 221));  // below the menu: the black letterbox
  display().menu_open = false;
  f = compose();
  EXPECT_EQ(kBoxClosed, f.at(164, 8));
  // The same spot was covered by the menu before. With the menu closed and nothing uploaded, the
  // picture area is plain black.
  EXPECT_EQ(kBlack, f.at(440, 50));  // no frame texture yet
}

TEST_F(WindowTest, LetterboxInACustomSizeWindowWithItsLabel) {
  open_window();
  SDL_SetWindowSize(display().window, 1000, 600);
  const Rgb green{10, 220, 30};
  tervalo::upload_frame_texture(solid(480, 272, green), 480, 272);
  const Frame f = read_back();
  ASSERT_EQ(1000, f.width);
  // Area 1000 x 560 below the toolbar; 560 x 480 / 272 = 988 wide, x = 6.
  EXPECT_EQ(kBlack, f.at(5, 300));
  EXPECT_EQ(green, f.at(6, 40));
  // The picture covers x 6 to 6 + 988 - 1 = 993 and y 40 to 599, so this is its last pixel and 994
  // is letterbox again.
  EXPECT_EQ(green, f.at(993, 599));
  EXPECT_EQ(kBlack, f.at(994, 300));
  // The label gives the area below the toolbar, 600 - 40 = 560, and not the outer size of the
  // window or the 988 of the picture.
  expect_lettering(f, 172, 13, "1000 X 560 CUSTOM", kLabel, 2);
  tervalo::WindowRect view;
  ASSERT_TRUE(tervalo::presentation_viewport(view));
  EXPECT_EQ(6, view.x);
  EXPECT_EQ(40, view.y);
  EXPECT_EQ(988, view.width);
  EXPECT_EQ(560, view.height);
  // SDL does not make a window smaller than its minimum size, so the minimum has to go first, or
  // the next call would not reach a height of 40.
  SDL_SetWindowMinimumSize(display().window, 1, 1);
  SDL_SetWindowSize(display().window, 600, 40);
  // A height of 40 is all toolbar and leaves no rows for a picture, so there is no viewport to
  // report.
  EXPECT_FALSE(tervalo::presentation_viewport(view));
}

TEST_F(WindowTest, PointerSpriteAtScaleOneAndTwo) {
  struct Case {
    int preset;
    int e;
  };
  // The second number is the side in window pixels of one sprite pixel: 1 for preset 1 and 2 for
  // preset 3.
  for (const Case c : {Case{1, 1}, Case{3, 2}}) {
    SCOPED_TRACE(c.preset);
    open_window();
    testing::internal::CaptureStderr();
    tervalo::select_output_preset(c.preset);
    testing::internal::GetCapturedStderr();
    focus();
    const Rgb blue{0, 0, 200};
    tervalo::upload_frame_texture(solid(480, 272, blue), 480, 272);
    tervalo::set_menu_cursor_mode(true, false, 0);
    // The sprite's top left corner is drawn at the pointer, so every probe below is 300 or 200
    // plus a sprite column or row times e.
    SDL_WarpMouseInWindow(display().window, 300, 200);
    pump();
    const Frame f = compose();
    const int e = c.e;
    EXPECT_EQ((Rgb{10, 16, 24}), f.at(300, 200));                  // row 0 "1"
    EXPECT_EQ(blue, f.at(300 + e, 200));                            // row 0 "."
    EXPECT_EQ((Rgb{240, 244, 248}), f.at(300 + e, 200 + 2 * e));  // row 2 "2"
    // The far corner of the same sprite pixel: with e = 2 it covers x 302 to 303 and y 204 to 205.
    // A sprite drawn at the wrong scale would miss one of the two probes.
    EXPECT_EQ((Rgb{240, 244, 248}), f.at(300 + 2 * e - 1, 200 + 3 * e - 1));
    EXPECT_EQ((Rgb{10, 16, 24}), f.at(300 + 5 * e, 200 + 18 * e));  // row 18 "1"
    EXPECT_EQ(blue, f.at(300 + 4 * e, 200 + 18 * e));
    tervalo::set_menu_cursor_mode(false, false, 0);
    // Leaving menu cursor mode takes the sprite away and shows the picture under it.
    EXPECT_EQ(blue, compose().at(300, 200));
    testing::internal::CaptureStderr();
    // The window is closed after each pass, so that the next preset starts from a newly opened
    // one.
    tervalo::shutdown_host_display();
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(WindowTest, GuestFramesAddressZeroAndNarrowStrideKeepTheOldPicture) {
  tervalo::Runtime runtime(0x2000000);
  constexpr uint32_t kEdram = 0x04000000;
  for (uint32_t y = 0; y < 272; ++y) {
    // Rows are 512 pixels apart although only 480 are shown, hence y * 512 + x, at four bytes
    // each. Red is in the lowest byte: 0xFF3020C0 is shown as C0, 20, 30.
    for (uint32_t x = 0; x < 480; ++x) runtime.memory.write32(kEdram + (y * 512 + x) * 4, 0xFF3020C0);
  }
  tervalo::present_guest_frame(runtime, {kEdram, 480, 272, 512, 3});  // opens the window lazily
  ASSERT_NE(nullptr, display().window);
  const Rgb shown{0xC0, 0x20, 0x30};
  EXPECT_EQ(shown, compose().at(480, 300));
  EXPECT_EQ(kEdram, display().last_presented_framebuffer);
  // Three frames that cannot be shown: address 0, stride 0, and a stride of 256, which is less
  // than the width of 480. None of them may throw, as the game goes on running.
  for (const tervalo::DisplayFramebuffer fb :
       {tervalo::DisplayFramebuffer{0, 480, 272, 512, 3},
        tervalo::DisplayFramebuffer{kEdram + 4, 480, 272, 0, 3},
        tervalo::DisplayFramebuffer{kEdram + 8, 480, 272, 256, 3}}) {
    SCOPED_TRACE(fb.stride);
    runtime.memory.write32(kEdram, 0xFF00FF00);
    EXPECT_EQ("", error_text([&] { tervalo::present_guest_frame(runtime, fb); }));
    // The address is recorded even though the frame is not drawn, so last_presented_framebuffer
    // does not prove that a picture was uploaded.
    EXPECT_EQ(fb.address, display().last_presented_framebuffer);
    EXPECT_EQ(shown, compose().at(0, 40));
  }
}

TEST_F(WindowTest, FrameSizesOutsideOneTo4096AreRefused) {
  open_window();
  // Large enough for the widest case, so that 4097 is refused for its width and not for missing
  // bytes.
  const std::vector<uint8_t> pixels(4097 * 4, 0);
  struct Case {
    int width, height;
    size_t bytes;
  };
  // The last case has valid sides but too little data: 2 x 2 pixels need 16 bytes and it gets 15.
  for (const Case c : {Case{0, 1, 16}, Case{4097, 1, 4097 * 4}, Case{1, 0, 16}, Case{2, 2, 15}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ("Invalid SDL frame dimensions", error_text([&] {
                tervalo::upload_frame_texture(std::span(pixels).first(c.bytes), c.width, c.height);
              }));
  }
  // 4096 is still allowed, and the four bytes beyond what it needs do no harm.
  EXPECT_EQ("", error_text([&] { tervalo::upload_frame_texture(pixels, 4096, 1); }));
  EXPECT_EQ(4096, display().texture_width);
}

TEST_F(WindowTest, WindowScaleVariable) {
  struct Case {
    const char* value;
    int width, height;  // 0: refused
  };
  // The height is 272 times the scale plus the toolbar: 3 gives 816 + 40 = 856. The long number is
  // 2 to the power of 64 plus 1, which would wrap round to a valid 1 if the overflow went
  // unnoticed. Leading spaces and trailing letters are refused too.
  const Case cases[] = {{"1", 480, 312},  {"2", 960, 584},  {"3", 1440, 856}, {"4", 1920, 1128},
                        {"0", 0, 0},      {"5", 0, 0},      {"", 0, 0},       {"2x", 0, 0},
                        {"18446744073709551617", 0, 0}, {" 2", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv scale("TERVALO_WINDOW_SCALE", c.value);
    const std::string error = error_text([] { open_window(); });
    if (c.width == 0) {
      EXPECT_EQ("TERVALO_WINDOW_SCALE must be 1, 2, 3, or 4", error);
      // The value is checked before the window is made, so a refusal leaves nothing to clean up.
      EXPECT_EQ(nullptr, display().window);
    } else {
      EXPECT_EQ("", error);
      EXPECT_EQ(c.width, window_size().x);
      EXPECT_EQ(c.height, window_size().y);
    }
    tervalo::shutdown_host_display();
  }
}

TEST_F(WindowTest, OutputResolutionVariable) {
  const std::string refused =
      "Unsupported KESTRIN_OUTPUT_RESOLUTION; use WIDTHxHEIGHT (480x272 up to 7680x4320) or "
      "desktop";
  struct Case {
    const char* value;
    int preset, custom_width, custom_height, width, height;  // width 0: refused
  };
  // 1000x600 matches no preset and gets index 4 with its custom size; the window is 600 + 40 high.
  // "desktop" also gets 4, but with a custom size of 0. Refused are a capital X, a plus sign,
  // trailing text, numbers that overflow, and sizes one step outside the range, such as 479 or
  // 4321.
  const Case cases[] = {
      {"960x544", 1, 960, 544, 960, 584},     {"960X544", 0, 0, 0, 0, 0},
      {"1000x600", 4, 1000, 600, 1000, 640},  {"1000x600a", 0, 0, 0, 0, 0},
      {"desktop", 4, 0, 0, 1280, 760},        {"479x272", 0, 0, 0, 0, 0},
      {"7680x4321", 0, 0, 0, 0, 0},           {"99999999999999999999x300", 0, 0, 0, 0, 0},
      {"x", 0, 0, 0, 0, 0},                   {"", 0, 0, 0, 0, 0},
      {"480x272", 0, 480, 272, 480, 312},     {"+600x300", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The separate check and the opening of the window have to agree on each value, so both are
    // held to the same table.
    EXPECT_EQ(c.width != 0, tervalo::output_resolution_valid(c.value));
    ScopedEnv resolution("KESTRIN_OUTPUT_RESOLUTION", c.value);
    const std::string error = error_text([] { open_window(); });
    if (c.width == 0) {
      EXPECT_EQ(refused, error);
      EXPECT_EQ(nullptr, display().window);
    } else {
      ASSERT_EQ("", error);
      EXPECT_EQ(c.preset, display().preset);
      EXPECT_EQ(c.custom_width, display().custom_width);
      EXPECT_EQ(c.custom_height, display().custom_height);
      EXPECT_EQ(c.width, window_size().x);
      EXPECT_EQ(c.height, window_size().y);
    }
    tervalo::shutdown_host_display();
  }
}

TEST_F(WindowTest, PresetSelectionResizesAndRefusesIndexSix) {
  open_window();
  testing::internal::CaptureStderr();
  tervalo::select_output_preset(0);
  EXPECT_EQ("[display-sdl] output=480x272 toolbar=40 internal=480x272 fallback; HD presentation "
            "follows when available\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(480, window_size().x);
  EXPECT_EQ(312, window_size().y);
  // The presets are numbered 0 to 5, so 6 is the first bad index. It throws before anything
  // changes, and preset 0 stays chosen.
  EXPECT_EQ("Invalid output-resolution selection",
            error_text([] { tervalo::select_output_preset(6); }));
  EXPECT_EQ(0, display().preset);
}

TEST_F(WindowTest, FindOutputPresetMatchesExactText) {
  EXPECT_EQ(0, tervalo::find_output_preset("480x272"));
  EXPECT_EQ(5, tervalo::find_output_preset("1920x1080"));
  // The text has to match to the last character; a capital X or a trailing space gives -1, the
  // result for no match.
  EXPECT_EQ(-1, tervalo::find_output_preset("1920X1080"));
  EXPECT_EQ(-1, tervalo::find_output_preset("1920x1080 "));
}

// A fake GPU that presents into the window: no renderer, the window handed
// over and taken back, the viewport asked of the GPU.
struct FakeGpu {
  // These are static so that the service lambdas can reach them without a capture. They outlive a
  // test, so each test that counts calls sets them back first.
  static inline void* attached = nullptr;
  static inline int attach_calls = 0;
};

// SDL's dummy driver has no Vulkan: a Vulkan renderer's frame is then shown
// through the SDL renderer (the hub's colour preview), said in one line.
TEST_F(WindowTest, VulkanWindowThatTheDriverCannotMakeFallsBackToTheRenderer) {
  FakeGpu::attach_calls = 0;
  tervalo::host_services().gpu_native_active = [] { return true; };
  tervalo::host_services().gpu_vulkan_active = [] { return true; };
  tervalo::host_services().gpu_attach_window = [](void*) { ++FakeGpu::attach_calls; };
  const std::string log = open_window();
  const std::string line = "[display-sdl] Vulkan window unavailable (";
  const size_t at = log.find(line);
  ASSERT_NE(std::string::npos, at) << log;
  // Searching again from just behind the first hit shows that the line is logged once and not
  // repeated.
  EXPECT_EQ(std::string::npos, log.find(line, at + 1));
  EXPECT_NE(std::string::npos,
            log.find("); presenting the GPU frame through the SDL renderer\n", at));
  EXPECT_FALSE(display().direct_presentation);
  EXPECT_NE(nullptr, display().renderer);
  EXPECT_EQ(0, FakeGpu::attach_calls);
  // The fallback uses the SDL renderer, so the toolbar is back and adds its height to the 544
  // rows.
  EXPECT_EQ(544 + tervalo::kToolbarHeight, window_size().y);
}

TEST_F(WindowTest, DirectPresentationHandsTheWindowToTheGpu) {
  FakeGpu::attached = nullptr;
  FakeGpu::attach_calls = 0;
  tervalo::host_services().gpu_native_active = [] { return true; };
  tervalo::host_services().gpu_attach_window = [](void* handle) {
    FakeGpu::attached = handle;
    ++FakeGpu::attach_calls;
  };
  // The insets make this rectangle different from the full window, so the 958 checked below (960 -
  // 2) can only come from the GPU's answer.
  tervalo::host_services().gpu_present_rect = [](int w, int h, int& x, int& y, int& pw, int& ph) {
    x = 1;
    y = 2;
    pw = w - 2;
    ph = h - 4;
    return true;
  };
  const std::string log = open_window();
  void* handle = tervalo::native_window_handle(display().window);
  if (handle == nullptr) {
    // Windows: SDL's dummy driver makes no native window, so the GPU frame
    // goes through the SDL renderer.
    EXPECT_NE(std::string::npos, log.find("[display-sdl] no native window handle (")) << log;
    EXPECT_FALSE(display().direct_presentation);
    EXPECT_NE(nullptr, display().renderer);
    EXPECT_EQ(0, FakeGpu::attach_calls);
    EXPECT_EQ(544 + tervalo::kToolbarHeight, window_size().y);
    return;
  }
  EXPECT_NE(std::string::npos,
            log.find("[display-sdl] direct GPU presentation 960x544; SDL renderer disabled\n"));
  EXPECT_TRUE(display().direct_presentation);
  EXPECT_EQ(nullptr, display().renderer);
  EXPECT_EQ(handle, FakeGpu::attached);
  EXPECT_EQ(960, window_size().x);
  // Without the SDL renderer there is no toolbar, so the window is exactly as high as the picture.
  EXPECT_EQ(544, window_size().y);
  tervalo::WindowRect view;
  ASSERT_TRUE(tervalo::presentation_viewport(view));
  EXPECT_EQ(958, view.width);
  // Hot keys do nothing; other keys reach the key state.
  focus();
  push_key(SDL_SCANCODE_R, true, KMOD_LALT);
  push_key(SDL_SCANCODE_F9, true);
  push_key(SDL_SCANCODE_D, true);
  pump();
  EXPECT_FALSE(display().menu_open);
  EXPECT_FALSE(display().texture_inspect);
  EXPECT_EQ(1, display().key_state[SDL_SCANCODE_D]);
  tervalo::shutdown_host_display();
  EXPECT_EQ(nullptr, FakeGpu::attached);
  // One call hands the window over and one, with null, takes it back at shutdown. The GPU must not
  // keep a handle to a window that is gone.
  EXPECT_EQ(2, FakeGpu::attach_calls);

  // KESTRIN_DIRECT_PRESENT=0 keeps the renderer.
  ScopedEnv off("KESTRIN_DIRECT_PRESENT", "0");
  open_window();
  EXPECT_FALSE(display().direct_presentation);
  EXPECT_NE(nullptr, display().renderer);
}


TEST_F(WindowTest, HdPathOnlyForOneAndPreviewFxaaForAnyValue) {
  tervalo::Runtime runtime(0x2000000);
  constexpr uint32_t kEdram = 0x04000000;
  tervalo::host_services().hd_surface_rgb = [](uint32_t, uint32_t) {
    std::vector<uint8_t> rgb(size_t{1280} * 720 * 3, 0);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 250;  // red
    return rgb;
  };
  tervalo::host_services().hd_surface_rgb_fxaa = [](uint32_t, uint32_t) {
    return std::vector<uint8_t>(size_t{1280} * 720 * 3, 77);  // grey
  };
  tervalo::host_services().fxaa_rgba = [](uint32_t, uint32_t w, uint32_t h,
                                          std::span<const uint8_t>) {
    return std::vector<uint8_t>(size_t{w} * h * 4, 33);
  };
  struct Case {
    const char* hd;
    const char* fxaa;
    int texture_width;
    Rgb centre;
    const char* notice;
  };
  // Only the exact "1" turns each option on here. "true" leaves the guest's own 480-wide frame,
  // black because its memory was never written, and "yes" for FXAA gives the red HD picture
  // without the filter.
  const Case cases[] = {
      {"true", "1", 480, Rgb{0, 0, 0}, ""},
      {"1", nullptr, 1280, Rgb{250, 0, 0}, "[display-sdl] internal=1280x720 fxaa=0 guest_vram_preserved=1\n"},
      {"1", "yes", 1280, Rgb{250, 0, 0}, "[display-sdl] internal=1280x720 fxaa=0 guest_vram_preserved=1\n"},
      {"1", "1", 1280, Rgb{77, 77, 77}, "[display-sdl] internal=1280x720 fxaa=1 guest_vram_preserved=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hd) + " " + (c.fxaa ? c.fxaa : "(unset)"));
    ScopedEnv hd("KESTRIN_HD_PRESENT", c.hd);
    ScopedEnv fxaa("KESTRIN_FXAA", c.fxaa ? std::optional<std::string>(c.fxaa) : std::nullopt);
    open_window();
    testing::internal::CaptureStderr();
    // The same frame is presented twice, while the expected text holds a single line.
    tervalo::present_guest_frame(runtime, {kEdram, 480, 272, 512, 3});
    tervalo::present_guest_frame(runtime, {kEdram, 480, 272, 512, 3});
    EXPECT_EQ(c.notice, testing::internal::GetCapturedStderr());  // once only
    EXPECT_EQ(c.texture_width, display().texture_width);
    EXPECT_EQ(c.centre, compose().at(480, 300));
    testing::internal::CaptureStderr();
    tervalo::shutdown_host_display();
    // Each case starts from a default display state, so no texture or notice carries over from the
    // last one.
    display() = {};
    testing::internal::GetCapturedStderr();
  }
  // The colour preview: FXAA for any value but "" and "0".
  for (const char* value : {"0", "yes"}) {
    SCOPED_TRACE(value);
    ScopedEnv fxaa("KESTRIN_FXAA", value);
    open_window();
    tervalo::present_color_preview(solid(64, 32, Rgb{200, 200, 200}), 64, 32, 0x04100000);
    EXPECT_EQ(0x04100000u, display().last_presented_framebuffer);
    // The preview is less strict than the HD path above: "yes" is enough to switch the filter on,
    // and the fake filter's 33 replaces the uploaded 200.
    const Rgb expected = std::string(value) == "0" ? Rgb{200, 200, 200} : Rgb{33, 33, 33};
    EXPECT_EQ(expected, compose().at(480, 300));
    tervalo::shutdown_host_display();
  }
}

TEST_F(WindowTest, DesktopInDirectModeSizesTheWindowToTheDesktop) {
  tervalo::host_services().gpu_native_active = [] { return true; };
  ScopedEnv resolution("KESTRIN_OUTPUT_RESOLUTION", "desktop");
  const std::string log = open_window();
  SDL_DisplayMode desktop;
  // The size is asked of SDL instead of being written down, and the window matches it exactly
  // because direct presentation has no toolbar.
  ASSERT_EQ(0, SDL_GetDesktopDisplayMode(0, &desktop));
  EXPECT_NE(std::string::npos,
            log.find("[display-sdl] video mode " + std::to_string(desktop.w) + "x" +
                     std::to_string(desktop.h) + " windowed\n"))
      << log;
  EXPECT_EQ(desktop.w, window_size().x);
  EXPECT_EQ(desktop.h, window_size().y);
}

TEST_F(WindowTest, RelativeMouseModeFollowsTheModernControls) {
  open_window();
  focus();
  EXPECT_FALSE(tervalo::pump_host_events());
  EXPECT_FALSE(display().relative_mouse_mode);
  tervalo::host_services().modern_controls_mouse_active = [] { return true; };
  // The mode is brought up to date by the pump, so each change of a setting shows only after the
  // next call.
  tervalo::pump_host_events();
  EXPECT_TRUE(display().relative_mouse_mode);
  // A visible menu cursor needs an absolute position, so it overrides the modern controls even
  // though their service still says yes.
  tervalo::set_menu_cursor_mode(true, false, 0);
  tervalo::pump_host_events();
  EXPECT_FALSE(display().relative_mouse_mode);
  tervalo::request_quit();
  EXPECT_TRUE(tervalo::pump_host_events());
}

TEST(HostDisplayScale, OverlayUiScaleForAspect) {
  struct Case {
    bool enabled;
    uint32_t ax, ay;
    int width, height;
    float scale;
  };
  // The scale is the aspect ratio divided by 16:9, so 21:9 gives 1.3125. If either number of the
  // setting is 0, the window's ratio is used: 2560 / 1080 gives 1.3333. A window side of 0 counts
  // as a ratio of 1, hence 0.5625. The result stays within 0.5 and 4.
  const Case cases[] = {
      {false, 21, 9, 2560, 1080, 1.0f},  {true, 0, 0, 1920, 1080, 1.0f},
      {true, 21, 9, 1920, 1080, 1.3125f}, {true, 0, 9, 2560, 1080, 1.3333334f},
      {true, 0, 0, 0, 1080, 0.5625f},     {true, 1, 100, 0, 0, 0.5f},
      {true, 100, 1, 0, 0, 4.0f},
  };
  for (const Case& c : cases) {
    tervalo::host_settings() = tervalo::HostSettings{};
    tervalo::host_settings().Widescreen.Enabled = c.enabled;
    tervalo::host_settings().Widescreen.AspectRatio = {c.ax, c.ay};
    EXPECT_NEAR(c.scale, tervalo::overlay_ui_scale_for_aspect(c.width, c.height), 1e-5)
        << c.ax << ":" << c.ay << " " << c.width << "x" << c.height;
  }
  // The settings are shared by the whole process, so the defaults are put back for later tests.
  tervalo::host_settings() = tervalo::HostSettings{};
}

}  // namespace
}  // namespace window_test
