// Built with ThreadSanitizer, with the host's input and font sources: the
// button-prompt painter and binding_key_label on a second thread (the GE
// worker's place) while the main thread reads key labels and the pad, the
// key bindings resolving for the first time on whichever thread comes first.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/host_input.h"
#include "overrides/button_prompts.h"
#include "tests/overrides/prompt_fixture.h"
#include "tests/support/test_support.h"

namespace {

TEST(ButtonPromptThreads, ThePainterAndTheMainThreadShareLabelsAndFonts) {
  test_support::ScopedTempDir dir;
  const test_support::ScopedEnv key("KESTRIN_KEY_A", "F");
  test_support::write_file(dir.path() / "data" / "PSP_GAME" / "USRDIR" / "GRAPHICS" / "PSPBUTTONS.XRM",
                           prompt_fixture::AtlasWriter()
                               .name("pspbuttons")
                               .cell("big_x", 0, 0, 0.5f, 0.5f)
                               .cell("d_pad_up", 0.5f, 0.5f, 1, 1)
                               .finish());
  tervalo::reset_key_bindings();
  kestrin::overrides::reset_button_atlas();
  ASSERT_TRUE(prompt_fixture::bind_host_links(dir.path() / "FONTS.XRM"));
  tervalo::injected_input().active = 1;  // the pad reads without a window

  kestrin::overrides::Texture base;
  base.width = base.height = 32;
  base.pixels.assign(32 * 32 * 4, 0x80);
  std::atomic<int> painted{0};
  std::thread draw([&] {
    for (int i = 0; i < 200; ++i) {
      const char* name = i % 2 == 0 ? "button_x" : "pspbuttons";
      if (kestrin::overrides::provide_prompt_texture(name, base, dir.path() / "data") != nullptr) ++painted;
      if (tervalo::binding_key_label("A") != "F") ADD_FAILURE() << "label of A";
    }
  });
  uint32_t buttons = 0;
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ("F", tervalo::binding_key_label("LB"));
    EXPECT_EQ("ESC", tervalo::binding_key_label("Start"));
    buttons |= tervalo::read_host_pad().buttons;
  }
  draw.join();
  EXPECT_EQ(200, painted.load());
  EXPECT_EQ(0u, buttons);

  tervalo::injected_input() = {};
  kestrin::overrides::override_links() = {};
  kestrin::overrides::reset_button_atlas();
  tervalo::reset_key_bindings();
}

}  // namespace
