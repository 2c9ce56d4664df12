// The process-wide state behind texture_overrides_active, built from the
// environment on first use.

#include "overrides/texture_override_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/host_case.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// Checks when texture_overrides_active answers true and what it prints, for different values of
// KESTRIN_OVERRIDE_ROOT and KESTRIN_DUMP_TEXTURES. The state outlives a test within the process,
// so the fixture resets it, along with the host case cache, before and after each one. A test sets
// the variables and folders first and then calls active, because the first successful call builds
// the state that later calls use.
class ProcessStateTest : public testing::Test {
 protected:
  ProcessStateTest() { reset(); }
  ~ProcessStateTest() override { reset(); }
  static void reset() {
    kestrin::overrides::reset_texture_override_state();
    tervalo::reset_host_case_cache();
  }
  // texture_overrides_active and what it printed.
  static bool active(std::string* printed) {
    testing::internal::CaptureStderr();
    const bool on = kestrin::overrides::texture_overrides_active();
    *printed = testing::internal::GetCapturedStderr();
    return on;
  }
  test_support::ScopedTempDir dir_;
};

TEST_F(ProcessStateTest, TheEnvironmentDecides) {
  struct Case {
    const char* what;
    std::optional<std::string> root;
    std::optional<std::string> dump;
    bool textures_folder;
    bool active;
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, false, false},
      {"empty root counts as unset", "", "", true, false},
      {"dump directory alone", std::nullopt, "dumps", false, true},
      {"root without a textures folder", "ROOT", std::nullopt, false, false},
      {"root with a textures folder", "ROOT", std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the state built for an earlier row would answer for the new environment.
    reset();
    // The rows share one temporary folder, so a textures folder from an earlier row has to go.
    fs::remove_all(dir_.path() / "textures");
    if (c.textures_folder) fs::create_directories(dir_.path() / "textures");
    // "ROOT" stands for the temporary folder's path; other values, unset and empty included, pass
    // through as they are.
    const ScopedEnv root("KESTRIN_OVERRIDE_ROOT",
                         c.root && *c.root == "ROOT" ? std::optional<std::string>(dir_.path().string()) : c.root);
    const ScopedEnv dump("KESTRIN_DUMP_TEXTURES", c.dump);
    std::string printed;
    EXPECT_EQ(c.active, active(&printed));
    EXPECT_EQ("", printed);
    // Active and enabled are different things. A dump directory alone makes the lookup active
    // while enabled stays false; a textures folder sets both.
    EXPECT_EQ(c.active && !c.dump, kestrin::overrides::texture_override_state().enabled);
  }
}

TEST_F(ProcessStateTest, AFailedConstructionIsReportedOnceAndRetried) {
  const ScopedEnv root("KESTRIN_OVERRIDE_ROOT", dir_.path().string());
  const ScopedEnv dump("KESTRIN_DUMP_TEXTURES", std::nullopt);
  const fs::path textures = dir_.path() / "textures";
  std::error_code links;
  // The link points to itself, so asking for its status fails with an error, unlike a missing
  // folder, which simply counts as no textures.
  fs::create_symlink(textures, textures, links);
  if (links) GTEST_SKIP() << "this system makes no symbolic links: " << links.message();
  std::string printed;
  EXPECT_FALSE(active(&printed));
  EXPECT_EQ("[overrides] filesystem error: status: Too many levels of symbolic links [" + textures.string() +
                "]; original texture retained\n",
            printed);
  // The state still cannot be built, but the same failure is not printed a second time.
  EXPECT_FALSE(active(&printed));
  EXPECT_EQ("", printed);
  // remove deletes the link itself and does not follow it, which frees the name for a real folder.
  // No reset follows, so the next call has to retry by itself.
  fs::remove(textures);
  fs::create_directories(textures);
  EXPECT_TRUE(active(&printed));  // the next call built the state
  EXPECT_EQ("", printed);
}

}  // namespace
