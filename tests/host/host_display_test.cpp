/*
 * Checks the window switch read from TERVALO_WINDOW, the periodic hook that it installs, the title
 * text the hook writes and the range of the scale variable. The tests work on process-wide hook
 * slots and display state, so they clear these around their checks; otherwise values from one test
 * would show up in another.
 */
#include "host/host_display.h"
#include "host/vblank_hub.h"

#include <gtest/gtest.h>

#include "runtime/hook_slots.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

TEST(HostDisplay, WindowWantedUnlessUnsetEmptyOrZero) {
  struct Case {
    std::optional<std::string> value;
    bool wanted;
  };
  // The value is not judged as a number: "00" still asks for a window, while an empty text counts
  // as unset.
  const Case cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv window("TERVALO_WINDOW", c.value);
    hook_slots() = {};
    EXPECT_EQ(c.wanted, host_window_enabled());
    install_progress_title_hook();
    EXPECT_EQ(c.wanted ? progress_title_hook : nullptr, hook_slots().periodic);
    EXPECT_EQ(c.wanted ? 4000000u : 0u, hook_slots().periodic_interval);
  }
  hook_slots() = {};
}

TEST(HostDisplay, ProgressTitleShowsVblankDispatchMillionsAndPc) {
  host_display_state() = {};
  vblank_hub_state() = {};
  vblank_hub_state().vblank_count = 42;
  // 12999999 shows as 12M, since the division by a million drops the remainder and does not round
  // up to 13.
  progress_title_hook(12999999, 0x08804A10);
  EXPECT_EQ("Kestrin Vigil | vblank 42 | dispatch 12M | pc 0x08804A10",
            host_display_state().window_title);
  shutdown_host_display();
  EXPECT_EQ("", host_display_state().window_title);
}

TEST(HostDisplay, WindowScaleMustBeOneToFour) {
  ScopedEnv window("TERVALO_WINDOW", "1");
  for (const char* scale : {"1", "4"}) {
    ScopedEnv set("TERVALO_WINDOW_SCALE", scale);
    EXPECT_EQ("", error_text([] { init_host_display(); }));
    shutdown_host_display();
  }
  for (const char* scale : {"0", "5", "", "2x"}) {
    ScopedEnv set("TERVALO_WINDOW_SCALE", scale);
    EXPECT_EQ("TERVALO_WINDOW_SCALE must be 1, 2, 3, or 4", error_text([] { init_host_display(); }));
  }
  ScopedEnv no_window("TERVALO_WINDOW", "0");
  ScopedEnv bad("TERVALO_WINDOW_SCALE", "9");
  EXPECT_EQ("", error_text([] { init_host_display(); }));  // no window wanted: nothing read
}

}  // namespace
}  // namespace tervalo
