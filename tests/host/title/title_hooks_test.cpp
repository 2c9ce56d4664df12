/*
 * Checks what install_title_services leaves behind: hooks registered in the Runtime it is given,
 * and function pointers stored in two process-wide service tables. The first test compares those
 * entries by address, so nothing hooked is run. The second makes the same call fail and compares
 * the error text. Because the tables outlive a Runtime, the fixture clears them after each test.
 */
#include "host/title/title_hooks.h"

#include <gtest/gtest.h>

#include "host/host_services.h"
#include "host/title/frame_rate_cap.h"
#include "host/title/menu_cursor.h"
#include "host/title/pc_settings.h"
#include "host/vblank_hub.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

uint64_t some_unit(tervalo::Runtime*, tervalo::AllegrexContext*) { return 0; }

class TitleHooksTest : public testing::Test {
 protected:
  // The service tables and the control state are globals, so a test that left them bound would
  // change what the next one starts from.
  ~TitleHooksTest() override {
    tervalo::vblank_services() = {};
    tervalo::host_services() = {};
    modern_controls() = {};
    control_map_tracker() = {};
  }
};

TEST_F(TitleHooksTest, StartingTheServicesInstallsTheHooksAndBindsTheSeams) {
  tervalo::Runtime runtime(0x2000000);
  ScopedEnv legacy("KESTRIN_CONTROLS", "legacy");
  install_title_services(runtime, some_unit);
  EXPECT_EQ(action_value_hook, runtime.find_function(kActionGetter));
  EXPECT_EQ(ownership_map_update_wrapper, runtime.find_function(kControlMapUpdate));
  // Update and reset share one wrapper, so both guest addresses must resolve to the same function.
  EXPECT_EQ(ownership_map_update_wrapper, runtime.find_function(kControlMapReset));
  EXPECT_EQ(&sample_modern_controls, tervalo::vblank_services().sample_modern_controls);
  EXPECT_EQ(&pc_settings_poll, tervalo::vblank_services().pc_settings_poll);
  EXPECT_EQ(&apply_frame_rate_cap, tervalo::vblank_services().apply_frame_rate_cap);
  EXPECT_EQ(&menu_cursor_update, tervalo::vblank_services().menu_cursor_update);
  const tervalo::HostServices& host = tervalo::host_services();
  EXPECT_EQ(&sample_modern_controls, host.sample_modern_controls);
  EXPECT_EQ(&modern_controls_mouse_active, host.modern_controls_mouse_active);
  EXPECT_EQ(&control_map_recently_changed, host.control_map_recently_changed);
  EXPECT_EQ(&pc_settings_not_installed, host.pc_settings_not_installed);
}

TEST_F(TitleHooksTest, ConfigurationErrorsSurfaceAtStartUp) {
  tervalo::Runtime runtime(0x2000000);
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  };
  const Case cases[] = {{"KESTRIN_CONTROLS", "", "KESTRIN_CONTROLS must be legacy or modern"},
                        {"KESTRIN_LOOK_X", "0", "Out-of-range KESTRIN_LOOK_X"},
                        {"KESTRIN_INVERT_Y", "true", "KESTRIN_INVERT_Y must be 0 or 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so a bad value does not carry over and hide the next case's
    // message.
    ScopedEnv variable(c.name, c.value);
    EXPECT_EQ(c.message, error_text([&] { install_title_services(runtime, some_unit); }));
  }
  // With a valid control scheme in place, the null unit is what the error is about.
  ScopedEnv legacy("KESTRIN_CONTROLS", "legacy");
  EXPECT_EQ("Missing original control-map unit",
            error_text([&] { install_title_services(runtime, nullptr); }));
}

}  // namespace
}  // namespace kestrin
