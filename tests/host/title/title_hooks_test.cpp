#include "host/title/title_hooks.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

uint64_t some_unit(tervalo::Runtime*, tervalo::AllegrexContext*) { return 0; }

TEST(TitleHooks, ControlSchemeIsLegacyOrModern) {
  tervalo::Runtime runtime(0x2000000);
  struct Case {
    std::optional<std::string> value;
    const char* message;
  };
  const Case cases[] = {{std::nullopt, ""},
                        {"legacy", ""},
                        {"modern", ""},
                        {"Modern", "KESTRIN_CONTROLS must be legacy or modern"},
                        {"", "KESTRIN_CONTROLS must be legacy or modern"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv controls("KESTRIN_CONTROLS", c.value);
    EXPECT_EQ(c.message, error_text([&] { install_action_hook(runtime); }));
  }
}

TEST(TitleHooks, ModernSchemeNeedsTheOriginalControlMapUnit) {
  tervalo::Runtime runtime(0x2000000);
  {
    ScopedEnv legacy("KESTRIN_CONTROLS", "legacy");
    EXPECT_EQ("", error_text([&] { install_control_map_ownership_hook(runtime, nullptr); }));
  }
  ScopedEnv modern("KESTRIN_CONTROLS", "modern");
  EXPECT_EQ("Missing original control-map unit",
            error_text([&] { install_control_map_ownership_hook(runtime, nullptr); }));
  EXPECT_EQ("", error_text([&] { install_control_map_ownership_hook(runtime, some_unit); }));
  // Nothing is registered while the wrappers are not built.
  EXPECT_EQ(nullptr, runtime.find_function(kControlMapUpdate));
  EXPECT_EQ(nullptr, runtime.find_function(kControlMapReset));
}

}  // namespace
}  // namespace kestrin
