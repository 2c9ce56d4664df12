/*
 * Runs the generator over a one-page guest image built in memory and checks how a title's hooks
 * and callbacks affect the outcome. A site or entry outside the translated range makes the run
 * fail with an exact message, while a hook inside it turns its word into a resume point.
 */
#include "tools/unitgen/generator.h"

#include <gtest/gtest.h>

#include <string>

namespace unitgen {
namespace {

constexpr uint32_t kBase = 0x08804000;

// One page of "jr ra; nop" pairs.
GuestImage one_page() {
  GuestImage image;
  image.source_name = "one_page.prx";
  image.range_start = kBase;
  image.range_end = kBase + kPageSize;
  // The bound is inclusive, so the image also holds the word at range_end itself: a page of 0x2000
  // bytes gives 2048 words plus one.
  for (uint32_t address = kBase; address <= image.range_end; address += 4) {
    image.words.push_back((address & 4) == 0 ? 0x03E00008 : 0);
  }
  return image;
}

TEST(Generator, TitleInputsOutsideTheRangeAreRejected) {
  struct Case {
    std::vector<HookSite> hooks;
    std::vector<CallbackEntry> callbacks;
    const char* error;
  };
  const Case cases[] = {
      {{{kBase + kPageSize, "f"}}, {},
       "hook site 0x08806000 lies outside the translated range 0x08804000-0x08805FFF"},
      {{}, {{"c", {kBase - 4}}},
       "callback entry 0x08803FFC lies outside the translated range 0x08804000-0x08805FFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    GeneratorOptions options;
    options.hooks = c.hooks;
    options.callbacks = c.callbacks;
    Generation generation;
    std::string error;
    EXPECT_FALSE(generate(one_page(), options, &generation, &error));
    EXPECT_EQ(c.error, error);
  }
}

// A word in the middle of straight-line code becomes a resume point once it
// is a hook site.
TEST(Generator, HookSitesBecomeResumePoints) {
  GeneratorOptions options;
  Generation generation;
  std::string error;
  ASSERT_TRUE(generate(one_page(), options, &generation, &error)) << error;
  // Case 0 means the address is no resume point, so this first run without hooks shows that the
  // second result comes from the hook alone.
  EXPECT_EQ(0u, generation.plan.case_of(kBase + 0x100));
  options.hooks = {{kBase + 0x100, "hooks::at_100"}};
  ASSERT_TRUE(generate(one_page(), options, &generation, &error)) << error;
  EXPECT_NE(0u, generation.plan.case_of(kBase + 0x100));
}

}  // namespace
}  // namespace unitgen
