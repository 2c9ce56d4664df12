// The dialog overlay's test mode. KESTRIN_DIALOG_OVERLAY_TEST is read once to
// switch the mode on, so this test has an executable of its own whose main()
// sets it; each test then sets the value the builder reads at every call.

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "host/dialog_screen.h"
#include "host/host_display.h"
#include "host/vblank_hub.h"
#include "tests/host/dialog_screen_checks.h"
#include "tests/host/display_fixture.h"

namespace dialog_screen_test {
namespace {

class OverlayTestMode : public ScreenTest {
 public:
  // One build with the variable at `value`; the image as a canvas.
  bool build(const char* value, tervalo::RgbaCanvas& canvas) {
    setenv("KESTRIN_DIALOG_OVERLAY_TEST", value, 1);
    uint32_t width = 0;
    uint32_t height = 0;
    const bool drawn = tervalo::build_dialog_overlay(canvas.pixels, width, height);
    canvas.width = int(width);
    canvas.height = int(height);
    return drawn;
  }
};

TEST_F(OverlayTestMode, CursorBuildsTheOverlayWithoutDirectPresentation) {
  ASSERT_TRUE(tervalo::dialog_overlay_test_mode());
  tervalo::RgbaCanvas canvas;
  EXPECT_FALSE(build("cursor", canvas));  // no pointer requested
  EXPECT_TRUE(canvas.pixels.empty());
  tervalo::host_display_state().menu_cursor_mode = true;
  tervalo::inject_pointer_absolute(240.0f, 136.0f);
  ASSERT_TRUE(build("cursor", canvas));
  EXPECT_EQ(960, canvas.width);
  EXPECT_EQ(544, canvas.height);
  expect_probes(canvas, {{480, 272, 0x0A1018FF}, {481, 272, 0}, {481, 273, 0x0A1018FF}});
}

TEST_F(OverlayTestMode, TextShowsTheSampleEntryAndLeavesTheEntryReset) {
  tervalo::RgbaCanvas canvas;
  ASSERT_TRUE(build("text", canvas));
  expect_entry_panel(canvas, "NEW PROFILE NAME", "OSKEL VARN");
  const tervalo::HostTextEntry& e = entry();
  EXPECT_FALSE(e.active);
  EXPECT_EQ("", e.title);
  EXPECT_EQ("", e.text);
  EXPECT_EQ(16u, e.limit);
}

TEST_F(OverlayTestMode, OtherValuesShowTheSampleMessageAndRestoreTheRecord) {
  dialog().ok_button = true;
  dialog().cross_confirms = false;
  dialog().yes_selected = false;
  dialog().scroll_line = 3;
  dialog().text = "kept";
  const tervalo::HostMessageDialog saved = dialog();
  for (const char* value : {"1", "message"}) {
    SCOPED_TRACE(value);
    tervalo::RgbaCanvas canvas;
    ASSERT_TRUE(build(value, canvas));
    EXPECT_EQ(saved, dialog());
    // One line: the panel is 900 x 148 at (30, 198).
    const uint32_t panel = 0x181F2BEB;
    expect_lettering(canvas, 54, 248, "OVERLAY TEST. DO YOU WANT TO SAVE YOUR PROGRESS?",
                     0xEEF3FAFF, panel);
    expect_lettering(canvas, 54, 292, " YES    (NO)", 0x85D7F7FF, panel);
    expect_lettering(canvas, 54, 314, "CIRCLE: CONFIRM  CROSS: BACK", 0xC2D4E9FF, panel);
  }
}

TEST_F(OverlayTestMode, RealDialogsComeFirst) {
  // "text" during a real entry falls through to the message sample, but the
  // entry is what is drawn; the message record is restored.
  entry().active = true;
  entry().title = "REAL";
  entry().text = "ABC";
  tervalo::RgbaCanvas canvas;
  ASSERT_TRUE(build("text", canvas));
  expect_entry_panel(canvas, "REAL", "ABC");
  EXPECT_EQ(tervalo::HostMessageDialog{}, dialog());
  EXPECT_EQ("REAL", entry().title);

  // A visible message is drawn as it is.
  entry() = {};
  show("Real message");
  ASSERT_TRUE(build("1", canvas));
  expect_lettering(canvas, 54, 248, "REAL MESSAGE", 0xEEF3FAFF, 0x181F2BEB);
  EXPECT_EQ("Real message", dialog().text);
}

// The hub hands a built overlay to the GPU.
struct DrawnOverlay {
  int calls = 0;
  uint32_t address = 0, width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
DrawnOverlay g_drawn;

class OverlayHub : public display_test::DisplayTest {};

TEST_F(OverlayHub, TheHubHandsTheCanvasToTheGpu) {
  reset_dialog_screen_state();
  g_drawn = {};
  tervalo::vblank_services().gpu_draw_dialog_overlay =
      [](uint32_t address, uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
        ++g_drawn.calls;
        g_drawn = {g_drawn.calls, address, width, height, {pixels.begin(), pixels.end()}};
        return true;
      };
  setenv("KESTRIN_DIALOG_OVERLAY_TEST", "1", 1);
  context_.gpr[tervalo::kRa] = 0x08804100;
  runtime().call_hle(PSP(sceDisplayWaitVblankStart), context_);
  ASSERT_EQ(1, g_drawn.calls);
  EXPECT_EQ(960u, g_drawn.width);
  EXPECT_EQ(544u, g_drawn.height);
  tervalo::RgbaCanvas canvas;
  canvas.width = 960;
  canvas.height = 544;
  canvas.pixels = g_drawn.pixels;
  ASSERT_EQ(size_t(960) * 544 * 4, canvas.pixels.size());
  expect_lettering(canvas, 54, 248, "OVERLAY TEST. DO YOU WANT TO SAVE YOUR PROGRESS?", 0xEEF3FAFF,
                   0x181F2BEB);
  EXPECT_FALSE(tervalo::host_message_dialog().visible);
}

}  // namespace
}  // namespace dialog_screen_test

int main(int argc, char** argv) {
  setenv("KESTRIN_DIALOG_OVERLAY_TEST", "1", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
