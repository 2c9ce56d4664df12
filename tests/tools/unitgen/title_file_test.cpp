/*
 * Checks the title-file reader from two sides. Real files on disk go through read_title_file and
 * must hold the expected settings, while short texts go through parse_title to pin down syntax,
 * defaults and the exact error messages. Both report failure by returning false and filling the
 * error string, and keys that were not given stay empty optionals, empty lists or false flags.
 */
#include "tools/unitgen/title_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unitgen {
namespace {

// The end-to-end tests translate the compute programs with the game title's
// resume-point settings; the two files must not drift apart.
TEST(TitleFile, EndToEndGameSettingsFollowTheGameTitle) {
  TitleConfig game;
  TitleConfig copy;
  std::string error;
  // A failed read stops the test here, since comparing two default configurations below would pass
  // without proving anything.
  ASSERT_TRUE(read_title_file(UNITGEN_SOURCE_DIR "/titles/qrvs40713.title", &game, &error)) << error;
  ASSERT_TRUE(read_title_file(UNITGEN_SOURCE_DIR "/tests/e2e/titles/game_settings.title", &copy,
                              &error))
      << error;
  EXPECT_EQ(game.relocation_entries, copy.relocation_entries);
  EXPECT_EQ(game.always_taken_continuations, copy.always_taken_continuations);
}

// The game's title file holds the values of the design: the range, the heap,
// the six hook sites with their hooks and the two callback-entry units.
TEST(TitleFile, GameTitleHoldsTheLayoutHooksAndCallbacks) {
  TitleConfig title;
  std::string error;
  ASSERT_TRUE(read_title_file(UNITGEN_SOURCE_DIR "/titles/qrvs40713.title", &title, &error)) << error;
  // A missing key falls back to 0 and so fails the comparison, instead of throwing from an empty
  // optional.
  EXPECT_EQ(0x08804000u, title.load_base.value_or(0));
  EXPECT_EQ(0x08B20000u, title.range_end.value_or(0));
  EXPECT_EQ(0x08C40000u, title.heap_start.value_or(0));
  EXPECT_TRUE(title.game.value_or(false));
  // Jump tables and function pointers reach code through loaded addresses.
  EXPECT_EQ(true, title.relocation_entries);
  EXPECT_EQ(true, title.always_taken_continuations);
  struct Hook {
    uint32_t address;
    const char* function;
  };
  const Hook hooks[] = {
      {0x088267D4, "kestrin::overrides::trace_model_name"},
      {0x08826800, "kestrin::overrides::trace_model_record"},
      {0x0882BA6C, "kestrin::overrides::capture_model_name"},
      {0x088F7428, "kestrin::overrides::record_model_load"},
      {0x08905E90, "kestrin::overrides::capture_pose_snapshot"},
      {0x08A97B7C, "kestrin::overrides::record_emitter_pose"},
  };
  // The sizes must agree before the loop, which indexes both lists with the same k. The order of
  // the hooks is checked along with their contents.
  ASSERT_EQ(std::size(hooks), title.hooks.size());
  for (size_t k = 0; k < std::size(hooks); ++k) {
    EXPECT_EQ(hooks[k].address, title.hooks[k].address);
    EXPECT_EQ(hooks[k].function, title.hooks[k].function);
  }
  // This has to be an ASSERT, because entries 0 and 1 are indexed right after it.
  ASSERT_EQ(2u, title.callbacks.size());
  EXPECT_EQ("kestrin_callback_08896118", title.callbacks[0].name);
  EXPECT_EQ(std::vector<uint32_t>({0x08896118, 0x0889611C, 0x08896120, 0x08896124, 0x08896128,
                                   0x0889612C, 0x08896134, 0x08896138}),
            title.callbacks[0].resume_points);
  EXPECT_EQ("kestrin_callback_08A2E2E4", title.callbacks[1].name);
  EXPECT_EQ(std::vector<uint32_t>({0x08A2E2E4, 0x08A2E310}), title.callbacks[1].resume_points);
}

TEST(TitleFile, CommentsBlankLinesAndDefaults) {
  TitleConfig title;
  std::string error;
  // One text covers several rules: a comment after a value is cut off with the spaces before it,
  // single spaces inside the title are kept, blank lines are skipped, and a line may end in CR LF,
  // so the value is read as "yes" without the CR.
  ASSERT_TRUE(parse_title("# only a comment\n\n  \ntitle  A demo: two words  # note\n"
                          "relocation_entries yes\r\n",
                          "t.title", &title, &error))
      << error;
  EXPECT_EQ("A demo: two words", title.title);
  EXPECT_EQ(true, title.relocation_entries);
  // Keys that were not given stay distinguishable from keys given as 0 or no.
  EXPECT_FALSE(title.load_base.has_value());
  EXPECT_FALSE(title.game.has_value());
  EXPECT_TRUE(title.hooks.empty());
  EXPECT_FALSE(title.psmf_prx_size.has_value());
  EXPECT_FALSE(title.psmf_prx_sha256.has_value());
}

TEST(TitleFile, ThePsmfModuleIdentity) {
  TitleConfig title;
  std::string error;
  // 64 digits is the exact length the key accepts; the error table below shows a shorter,
  // upper-case value being refused.
  const std::string digest(64, 'a');
  ASSERT_TRUE(parse_title("psmf_prx_size 0x1234\npsmf_prx_sha256 " + digest + "\n", "t.title", &title, &error))
      << error;
  // Numbers may be written in hexadecimal with a 0x prefix.
  EXPECT_EQ(0x1234u, title.psmf_prx_size.value_or(0));
  EXPECT_EQ(digest, title.psmf_prx_sha256.value_or(""));
}

TEST(TitleFile, MalformedLinesNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"heap 1\n", "t.title:1: unknown key 'heap'"},
      {"\nload_base\n", "t.title:2: 'load_base' takes one number"},
      {"range_end 0x10 0x20\n", "t.title:1: 'range_end' takes one number"},
      {"heap_start 12k\n", "t.title:1: '12k' is not a number"},
      {"heap_start 0x1FFFFFFFF\n", "t.title:1: '0x1FFFFFFFF' is not a number"},
      {"load_base 1\nload_base 1\n", "t.title:2: 'load_base' is given twice"},
      {"game maybe\n", "t.title:1: 'game' takes yes or no"},
      {"psmf_prx_sha256 ABCDEF\n", "t.title:1: 'psmf_prx_sha256' takes 64 lower-case hexadecimal digits"},
      {"hook 0x08804000\n", "t.title:1: 'hook' takes a guest address and a function name"},
      {"hook 0x08804002 f\n", "t.title:1: address 0x08804002 is not word-aligned"},
      {"hook 0x08804000 a::1b\n", "t.title:1: 'a::1b' is not a C++ function name"},
      {"hook 0x08804000 a:::b\n", "t.title:1: 'a:::b' is not a C++ function name"},
      {"hook 0x08804000 f\nhook 0x08804000 g\n", "t.title:2: hook site 0x08804000 is given twice"},
      {"callback c\n", "t.title:1: 'callback' takes a name and at least one resume point"},
      {"callback c-1 0x08804000\n", "t.title:1: 'c-1' is not a valid callback name"},
      {"callback recomp_unit_0001 0x08804000\n",
       "t.title:1: callback name 'recomp_unit_0001' is reserved for page units"},
      {"callback c 0x08804008 0x08804004\n", "t.title:1: resume points of callback 'c' must ascend"},
      {"callback c 0x08805FFC 0x08806000\n", "t.title:1: resume points of callback 'c' must lie in one page"},
      {"callback c 0x08804000\ncallback c 0x08804004\n", "t.title:2: callback 'c' is given twice"},
      {"callback c 0x08804000\ncallback d 0x08804000\n",
       "t.title:2: 0x08804000 is an entry of callback 'c' already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TitleConfig title;
    std::string error;
    EXPECT_FALSE(parse_title(c.text, "t.title", &title, &error));
    // The left side is a C string and the right side a std::string, so this compares the text and
    // not pointers.
    EXPECT_EQ(c.error, error);
  }
}

TEST(TitleFile, UnreadableFileIsAnError) {
  TitleConfig title;
  std::string error;
  // The path is repeated in the message as it was passed in, without a line number because no line
  // was read.
  EXPECT_FALSE(read_title_file("/nonexistent/x.title", &title, &error));
  EXPECT_EQ("cannot read the title file '/nonexistent/x.title'", error);
}

}  // namespace
}  // namespace unitgen
