// The texture lookup over a constructed state and a counting view of the
// files below T, in temporary directories.

#include "overrides/texture_overrides.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "overrides/button_prompts.h"
#include "overrides/texture_identity.h"
#include "runtime/host_case.h"
#include "tests/overrides/image_files.h"
#include "tests/overrides/prompt_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kestrin::overrides::Texture;
using kestrin::overrides::TextureOverrideState;
using image_files::Bytes;

// The host's files, counted.
class CountingFiles : public kestrin::overrides::TextureFiles {
 public:
  fs::file_status status(const fs::path& textures, const fs::path& path, fs::path* found,
                         std::error_code* ec) override {
    // lexically_relative works on the text of the path alone, so files that do not exist are
    // recorded too. Order and repeats are kept.
    probed.push_back(path.lexically_relative(textures).string());
    return kestrin::overrides::host_texture_files().status(textures, path, found, ec);
  }
  std::vector<std::string> probed;
};

// A 2 x 2 game texture; `shade` tells textures apart.
Bytes game_pixels(uint8_t shade) {
  // Four RGBA pixels with the alphas 255, 128, 64 and 0. The shade appears in every pixel, so
  // another shade gives another tex-v1 and tex-rgb identity.
  return {shade, 0, 0, 255, 0, shade, 0, 128, 0, 0, shade, 64, shade, shade, shade, 0};
}

// Just the red value varies; a test reads it back from pixels[0] to see that the file was used.
Bytes solid_png(uint32_t width, uint32_t height, uint8_t r) {
  Bytes pixels;
  for (uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, 2, 3, 200});
  return image_files::png_rgba(width, height, pixels);
}

// A test writes its files, calls load and then find, which works on state_ and files_ and replaces
// printed_ each time. The host case cache belongs to the process and may remember another folder's
// names, so it is reset on both sides of a test.
class TextureLookupTest : public testing::Test {
 protected:
  TextureLookupTest() { tervalo::reset_host_case_cache(); }
  ~TextureLookupTest() override { tervalo::reset_host_case_cache(); }

  fs::path textures() const { return dir_.path() / "mods" / "textures"; }
  void write(const std::string& name, const Bytes& bytes) { image_files::write_file(textures() / name, bytes); }
  void write(const std::string& name, const std::string& text) { image_files::write_file(textures() / name, text); }

  // Builds the state from the folder as it is now.
  void load() {
    // Makes the folder for tests that write no files.
    fs::create_directories(textures());
    testing::internal::CaptureStderr();
    state_ = kestrin::overrides::load_texture_override_state(dir_.path() / "mods", {});
    // Ends the capture and drops what loading printed, so printed_ holds lines from lookups alone.
    testing::internal::GetCapturedStderr();
  }

  // One lookup of `pixels` (2 x 2 unless given); the lines it printed go to
  // printed_, the paths it probed to files_.probed.
  std::shared_ptr<const Texture> find(const Bytes& pixels, const kestrin::overrides::GuestTextureInfo* info = nullptr,
                                      uint32_t width = 2, uint32_t height = 2) {
    files_.probed.clear();
    testing::internal::CaptureStderr();
    auto result = kestrin::overrides::find_texture_override(state_, files_, width, height, pixels, info);
    printed_ = testing::internal::GetCapturedStderr();
    return result;
  }

  // Valid for 2 x 2 textures; the 28 x 28 ones below have id28.
  static std::string id(const Bytes& pixels) { return kestrin::overrides::texture_identity_v1(2, 2, pixels); }

  test_support::ScopedTempDir dir_;
  TextureOverrideState state_;
  CountingFiles files_;
  std::string printed_;
};

TEST_F(TextureLookupTest, NoFilesProbesSixTimesThenAnswersFromTheCache) {
  load();
  const Bytes pixels = game_pixels(1);
  const std::string v = id(pixels);
  EXPECT_EQ(nullptr, find(pixels));
  // The colour image is looked for first and the normal map "_n" after it, each as dds, tga and
  // then png.
  EXPECT_EQ((std::vector<std::string>{v + ".dds", v + ".tga", v + ".png", v + "_n.dds", v + "_n.tga",
                                      v + "_n.png"}),
            files_.probed);
  EXPECT_EQ("", printed_);
  EXPECT_EQ(nullptr, find(pixels));
  EXPECT_TRUE(files_.probed.empty());
  EXPECT_EQ("", printed_);
  // The entry holds a null pointer. That the key is present, not its value, is what tells a known
  // miss from a texture not yet looked up.
  EXPECT_EQ(1u, state_.results.count(v));
  // The use counter rises on cached answers as well: 1 for the first lookup, 2 for the second.
  EXPECT_EQ(2u, state_.last_use.at(v));
}

TEST_F(TextureLookupTest, AFileThatDoesNotDecodeGivesWayToTheNext) {
  const Bytes pixels = game_pixels(2);
  const std::string v = id(pixels);
  write(v + ".dds", std::string("not a dds"));
  // The replacement is 4 x 2 for a 2 x 2 game texture; the sizes need not agree.
  write(v + ".png", solid_png(4, 2, 9));
  load();
  const auto texture = find(pixels);
  ASSERT_NE(nullptr, texture);
  EXPECT_EQ(4u, texture->width);
  EXPECT_EQ(2u, texture->height);
  EXPECT_EQ(9, texture->pixels[0]);
  EXPECT_FALSE(texture->keep_guest_alpha);
  EXPECT_EQ(nullptr, texture->normal_map);
  EXPECT_EQ("[overrides] " + (textures() / (v + ".dds")).string() +
                ": Invalid texture data; retaining original or next candidate\n"
                "[overrides] texture " + v + " loaded from " + (textures() / (v + ".png")).string() + "\n",
            printed_);
  // The count is of decoded pixels, 4 x 2 x 4 = 32 bytes, not of the file's size.
  EXPECT_EQ(uint64_t{4 * 2 * 4}, state_.result_bytes);
  // Compares the pointers: the second lookup hands out the same object.
  EXPECT_EQ(texture, find(pixels));
  EXPECT_EQ("", printed_);
}

TEST_F(TextureLookupTest, ANormalMapAloneKeepsTheGamePixels) {
  const Bytes pixels = game_pixels(3);
  const std::string v = id(pixels);
  write(v + "_n.png", solid_png(8, 4, 7));
  load();
  const auto texture = find(pixels);
  ASSERT_NE(nullptr, texture);
  // With no colour file the answer carries the game's own pixels, so that the normal map has a
  // texture to hang on.
  EXPECT_EQ(pixels, texture->pixels);
  ASSERT_NE(nullptr, texture->normal_map);
  EXPECT_EQ(8u, texture->normal_map->width);
  EXPECT_EQ("[overrides] normal map " + v + "_n loaded (8x4)\n[overrides] texture " + v + " loaded\n", printed_);
  // The normal map counts as well: 16 bytes of game pixels and 8 x 4 x 4 = 128 make 144.
  EXPECT_EQ(uint64_t{16 + 8 * 4 * 4}, state_.result_bytes);
}

TEST_F(TextureLookupTest, SecondaryMatchesKeepTheGameAlphaUnlessAPolicySaysOtherwise) {
  const Bytes pixels = game_pixels(4);
  const std::string v = id(pixels);
  const std::string rgb = kestrin::overrides::texture_identity_rgb(2, 2, pixels);
  struct Case {
    const char* what;
    std::string names;
    std::vector<std::pair<std::string, Bytes>> files;
    bool keep_guest_alpha;
    std::string source;
  };
  // The text {"alpha":"replacement"} as bytes, since the files of a row are held as Bytes.
  const Bytes policy_replacement = image_files::Bytes{'{', '"', 'a', 'l', 'p', 'h', 'a', '"', ':', '"', 'r', 'e', 'p',
                                                      'l', 'a', 'c', 'e', 'm', 'e', 'n', 't', '"', '}'};
  // tex-rgb leaves alpha out, so a match by it says nothing about the game's alpha, which is kept
  // unless a policy file decides. A match by tex-v1 covers alpha, whether through the names list
  // or the file name, and the file's own alpha is used.
  const Case cases[] = {
      {"found by tex-rgb", rgb + "\thud\t1\n", {{"hud.png", solid_png(2, 2, 1)}}, true, "hud.png"},
      {"policy clears it", rgb + "\thud\t1\n",
       {{"hud.png", solid_png(2, 2, 1)}, {"hud.json", policy_replacement}}, false, "hud.png"},
      {"found by tex-v1", v + "\thud\t1\n", {{"hud.png", solid_png(2, 2, 1)}}, false, "hud.png"},
      {"file named by tex-v1", rgb + "\thud\t1\n", {{v + ".png", solid_png(2, 2, 1)}}, false, v + ".png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(textures());
    // The folder is rebuilt for each row, so names cached from the last one would be stale.
    tervalo::reset_host_case_cache();
    write("names.tsv", c.names);
    for (const auto& [name, bytes] : c.files) write(name, bytes);
    load();
    const auto texture = find(pixels);
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(c.keep_guest_alpha, texture->keep_guest_alpha);
    EXPECT_EQ("[overrides] texture " + v + " loaded from " + (textures() / c.source).string() +
                  (c.keep_guest_alpha ? " alpha=original" : "") + "\n",
              printed_);
  }
}

TEST_F(TextureLookupTest, IndexedIdentityNamesEveryPaletteVariant) {
  const Bytes raw = {0, 1, 1, 0};
  kestrin::overrides::GuestTextureInfo info;
  // With this format the raw data is one byte per texel, so four bytes cover 2 x 2.
  info.format = 5;
  info.buffer_width = 2;
  info.raw_texels = raw.data();
  info.raw_texel_bytes = raw.size();
  const std::string idx = kestrin::overrides::texture_identity_indexed(2, 2, info);
  write("names.tsv", idx + "\thud\t2\n");
  // The manifest key joins the name and the number of the names entry with '~'. Its value has a
  // backslash and capitals, yet it must lead to ui/hud.png.
  write("manifest.json", std::string(R"({"hud~2": "UI\\Hud.PNG"})"));
  write("ui/hud.png", solid_png(4, 4, 5));
  load();
  // The two shades have different tex-v1 and tex-rgb identities but the same raw texels, so the
  // names entry can be reached by the indexed identity alone. Such a match keeps the game's alpha
  // too.
  for (uint8_t shade : {10, 20}) {
    const auto texture = find(game_pixels(shade), &info);
    ASSERT_NE(nullptr, texture);
    EXPECT_TRUE(texture->keep_guest_alpha);
    EXPECT_EQ("[overrides] texture " + id(game_pixels(shade)) + " loaded from " +
                  (textures() / "ui" / "hud.png").string() + " alpha=original\n",
              printed_);
  }
}

TEST_F(TextureLookupTest, OddCandidatesAreSkippedOrReported) {
  const Bytes pixels = game_pixels(5);
  const std::string v = id(pixels);
  fs::create_directories(textures() / (v + ".dds"));                          // a directory
#ifndef _WIN32  // no FIFOs in a Windows file system
  // Opening a FIFO to read waits for a writer, so the lookup has to judge the candidate by its
  // status first. Neither this nor the directory gives a line.
  ASSERT_EQ(0, mkfifo((textures() / (v + ".tga")).c_str(), 0600));           // a FIFO
#endif
  write(v + ".png", solid_png(2, 2, 3));
  load();
  ASSERT_NE(nullptr, find(pixels));
  EXPECT_EQ("[overrides] texture " + v + " loaded from " + (textures() / (v + ".png")).string() + "\n", printed_);

  const Bytes other = game_pixels(6);
  const std::string w = id(other);
  std::error_code links;
  // Made after load: the lookup asks for the status of files at the time of the call.
  fs::create_symlink(textures() / (w + ".dds"), textures() / (w + ".dds"), links);
  if (links) GTEST_SKIP() << "this system makes no symbolic links: " << links.message();
  EXPECT_EQ(nullptr, find(other));
  // A failing status ends in the message that keeps the original, whereas a file that does not
  // decode leaves room for the next candidate.
  EXPECT_EQ("[overrides] filesystem error: status: Too many levels of symbolic links [" +
                (textures() / (w + ".dds")).string() + "]; original texture retained\n",
            printed_);
  EXPECT_EQ(nullptr, find(other));  // answered from the cache, without a second line
  EXPECT_EQ("", printed_);
}

TEST_F(TextureLookupTest, UnusablePoliciesFailOnceAndAnswerNothing) {
  struct Case {
    const char* what;
    std::string policy;
    std::string message;  // after "[overrides] "
  };
  const std::string path = (textures() / "hud.json").string();
  // The first policy would be valid but for its length: 1,005 spaces and 20 characters make 1,025,
  // one over the limit. The other two are short enough and fail on their content.
  const Case cases[] = {
      {"1,025 bytes", std::string(1005, ' ') + R"({"alpha":"original"})", "Texture alpha policy exceeds 1024 bytes"},
      {"upper case", R"({"alpha":"ORIGINAL"})", "Invalid texture alpha policy: " + path},
      {"a second key", R"({"alpha":"original","x":"y"})", "Invalid texture alpha policy: " + path},
  };
  ASSERT_EQ(1025u, cases[0].policy.size());
  uint8_t shade = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row has its own texture, with the shades 41, 42 and 43.
    const Bytes pixels = game_pixels(++shade);
    const std::string v = id(pixels);
    fs::remove_all(textures());
    tervalo::reset_host_case_cache();
    write("names.tsv", v + "\thud\t1\n");
    write("hud.png", solid_png(2, 2, 1));
    write("hud.json", c.policy);
    load();
    // hud.png would decode, but an unusable policy withholds the whole answer instead of falling
    // back to a default.
    EXPECT_EQ(nullptr, find(pixels));
    EXPECT_EQ("[overrides] " + c.message + "; original texture retained\n", printed_);
    EXPECT_EQ(nullptr, find(pixels));
    EXPECT_EQ("", printed_);
    // find clears the list first, so this speaks of the second lookup: the failure was cached and
    // no file was asked for again.
    EXPECT_TRUE(files_.probed.empty());
  }
}

TEST_F(TextureLookupTest, APolicyBesideNoFileIsNamedAfterTheIdentity) {
  const Bytes pixels = game_pixels(7);
  const std::string v = id(pixels);
  write(v + "_n.png", solid_png(2, 2, 1));
  // Spaces inside the object and a newline after it are accepted.
  write(v + ".json", std::string("{ \"alpha\" : \"original\" }\n"));
  load();
  const auto texture = find(pixels);
  ASSERT_NE(nullptr, texture);
  // The policy applies although the pixels are the game's own and just the normal map came from a
  // file.
  EXPECT_TRUE(texture->keep_guest_alpha);
  EXPECT_EQ("[overrides] normal map " + v + "_n loaded (2x2)\n[overrides] texture " + v + " loaded alpha=original\n",
            printed_);
}

TEST_F(TextureLookupTest, BadDimensionsAreReportedAndNotCached) {
  load();
  // 2 x 2 needs 16 bytes. Without a valid size there is no identity, and so no key under which the
  // failure could be stored.
  const Bytes wrong(15);
  EXPECT_EQ(nullptr, find(wrong));
  EXPECT_EQ("[overrides] Invalid texture identity dimensions; original texture retained\n", printed_);
  EXPECT_TRUE(state_.results.empty());
  const Bytes empty;
  // Zero bytes do fit 0 x 0, so it is the zero size itself that is refused.
  EXPECT_EQ(nullptr, find(empty, nullptr, 0, 0));
  EXPECT_TRUE(state_.results.empty());
}

TEST_F(TextureLookupTest, AFullCacheEvictsTheLeastRecentlyUsedQuarter) {
  load();
  for (uint64_t i = 0; i < 16384; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "k%05llu", static_cast<unsigned long long>(i));
    // The entries go straight into the maps. Null answers take no bytes, so the number of entries
    // alone brings on the eviction.
    state_.results[key] = nullptr;
    state_.last_use[key] = 16384 - i;  // the later keys are the older ones
  }
  // Continues from the highest last_use, so the new lookup counts as the most recent.
  state_.use_counter = 16384;
  const Bytes pixels = game_pixels(8);
  EXPECT_EQ(nullptr, find(pixels));
  // 16,384 less a quarter, 4,096, leaves 12,288, and the new answer makes 12,289. Both maps must
  // lose the same keys.
  EXPECT_EQ(12289u, state_.results.size());
  EXPECT_EQ(12289u, state_.last_use.size());
  EXPECT_TRUE(state_.results.contains("k00000"));   // the newest stays
  // The edge of the eviction: k12287 has last use 4,097 and stays, k12288 has 4,096 and goes.
  EXPECT_TRUE(state_.results.contains("k12287"));
  EXPECT_FALSE(state_.results.contains("k12288"));  // the oldest 4,096 went
  EXPECT_FALSE(state_.results.contains("k16383"));
  EXPECT_TRUE(state_.results.contains(id(pixels)));
}

TEST_F(TextureLookupTest, EvictionAlsoHoldsTheByteMark) {
  load();
  // Three entries of 1 byte each under a byte count at the high mark: the
  // byte mark alone starts the eviction, which removes all three and still
  // stays above the low mark.
  auto big = std::make_shared<Texture>();
  big->width = 1;
  big->height = 1;
  big->pixels.resize(1);
  for (int i = 0; i < 3; ++i) {
    const std::string key = "big" + std::to_string(i);
    // The three keys share one object, but each counts for its single byte when it is removed.
    state_.results[key] = big;
    state_.last_use[key] = static_cast<uint64_t>(i + 1);
  }
  state_.use_counter = 3;
  state_.result_bytes = 2147483648ull;  // at the high mark
  EXPECT_EQ(nullptr, find(game_pixels(9)));
  // The entry that remains is the new lookup's null answer.
  EXPECT_EQ(1u, state_.results.size());
  // Eviction subtracts the size of each removed entry and does not add up the cache afresh:
  // 2,147,483,648 - 3. The null answer adds nothing.
  EXPECT_EQ(2147483645ull, state_.result_bytes);
}

}  // namespace

// Button prompts: a names entry "button_x" or "pspbuttons" is painted for
// keyboard and mouse over the ordinary answer, once per identity.
class PromptLookupTest : public TextureLookupTest {
 protected:
  // Bindings, atlas, fonts and links belong to the process, so they are set here and undone in the
  // destructor. The bind is checked with EXPECT_TRUE because the ASSERT macros cannot be used in a
  // constructor.
  PromptLookupTest() {
    tervalo::reset_key_bindings();
    kestrin::overrides::reset_button_atlas();
    EXPECT_TRUE(prompt_fixture::bind_host_links(dir_.path() / "FONTS.XRM"));
    // The lambda captures nothing; it reads a static member, so a test can switch between mouse
    // and gamepad by assigning to it.
    kestrin::overrides::override_links().modern_controls_mouse_active = [] { return mouse_active_; };
  }
  ~PromptLookupTest() override {
    kestrin::overrides::override_links() = {};
    tervalo::reset_key_bindings();
    kestrin::overrides::reset_button_atlas();
    // Loading from a path that does not exist leaves the process without fonts, as a later test
    // relies on.
    tervalo::load_game_fonts("/nonexistent/FONTS.XRM");
    // Static, so a test that switched to the gamepad would otherwise change the next one.
    mouse_active_ = true;
  }
  // A 28 x 28 game texture of one shade.
  static Bytes shade(uint8_t s) { return Bytes(28 * 28 * 4, s); }
  std::shared_ptr<const Texture> find28(const Bytes& pixels) { return find(pixels, nullptr, 28, 28); }
  static std::string id28(const Bytes& pixels) { return kestrin::overrides::texture_identity_v1(28, 28, pixels); }

  static inline bool mouse_active_ = true;
  // Members are initialised before the constructor's body runs, so the variable is already set
  // when the key bindings are reset there.
  test_support::ScopedEnv key_a_{"KESTRIN_KEY_A", "F"};
};

TEST_F(PromptLookupTest, APromptIsPaintedOverTheOrdinaryAnswerOncePerIdentity) {
  const Bytes replaced = shade(1), own = shade(2), home = shade(3);
  // Three cases in one list: a button with a file, a button without one, and a button for which no
  // label exists.
  write("names.tsv", id28(replaced) + "\tbutton_x\t1\n" + id28(own) + "\tbutton_circle\t2\n" + id28(home) +
                         "\tbutton_home\t3\n");
  write(id28(replaced) + ".png", solid_png(28, 28, 9));
  load();

  const auto painted = find28(replaced);
  ASSERT_NE(nullptr, painted);
  EXPECT_TRUE(painted->prompt);
  // The file's first pixel was 9, 2, 3, 200. The painted one is fully transparent, so the prompt
  // replaces the picture here and does not blend with it.
  EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 0}), (std::array<uint8_t, 4>{painted->pixels[0], painted->pixels[1],
                                                                          painted->pixels[2], painted->pixels[3]}));
  EXPECT_EQ("[overrides] texture " + id28(replaced) + " loaded from " +
                (textures() / (id28(replaced) + ".png")).string() + "\n[overrides] keyboard prompts for button_x\n",
            printed_);
  ASSERT_NE(nullptr, state_.results.at(id28(replaced)));
  // results keeps the ordinary answer apart from the painted one, which is what lets the gamepad
  // get it back below.
  EXPECT_FALSE(state_.results.at(id28(replaced))->prompt);
  // The mark must be down again once the lookup has returned.
  EXPECT_FALSE(state_.resolving);
  EXPECT_EQ(painted, find28(replaced));
  EXPECT_EQ("", printed_);
  EXPECT_TRUE(files_.probed.empty());

  // Over the game's own pixels when there is no file; "nothing" stays the
  // ordinary answer.
  const auto circle = find28(own);
  ASSERT_NE(nullptr, circle);
  EXPECT_TRUE(circle->prompt);
  EXPECT_EQ(28u, circle->width);
  // The prompt was painted, yet the stored ordinary answer is still "no replacement".
  EXPECT_EQ(nullptr, state_.results.at(id28(own)));
  EXPECT_EQ("[overrides] keyboard prompts for button_circle\n", printed_);

  // No label: the ordinary answer, no line.
  EXPECT_EQ(nullptr, find28(home));
  EXPECT_EQ("", printed_);

  // The gamepad: the ordinary answers.
  mouse_active_ = false;
  const auto file = find28(replaced);
  ASSERT_NE(nullptr, file);
  EXPECT_FALSE(file->prompt);
  EXPECT_EQ(nullptr, find28(own));
}

TEST_F(PromptLookupTest, WithoutFontsTheOrdinaryAnswerStandsUntilTheyAreReady) {
  const Bytes own = shade(4);
  write("names.tsv", id28(own) + "\tbutton_x\t1\n");
  load();
  // Takes away the fonts that the fixture's constructor bound.
  tervalo::load_game_fonts("/nonexistent/FONTS.XRM");
  EXPECT_EQ(nullptr, find28(own));
  EXPECT_EQ("", printed_);
  ASSERT_TRUE(prompt_fixture::bind_host_links(dir_.path() / "FONTS.XRM"));
  // The same state and identity as before: the lookup without fonts was not stored as a final
  // answer for the prompt, so it is painted now.
  const auto painted = find28(own);
  ASSERT_NE(nullptr, painted);
  EXPECT_EQ("[overrides] keyboard prompts for button_x\n", printed_);
}

// The atlas lies in "data" beside the override folder, also when the folder
// is given with a trailing separator.
TEST_F(PromptLookupTest, TheAtlasIsFoundBesideARootWithATrailingSeparator) {
  const Bytes own = shade(5);
  write("names.tsv", id28(own) + "\tpspbuttons\t1\n");
  // "data" lies next to "mods" in the temporary folder. One cell, big_x, is enough for the atlas
  // to be painted.
  test_support::write_file(dir_.path() / "data" / "PSP_GAME" / "USRDIR" / "GRAPHICS" / "PSPBUTTONS.XRM",
                           prompt_fixture::AtlasWriter().name("atlas").cell("big_x", 0, 0, 1, 1).finish());
  load();
  // Set after load, which replaces the whole state. With a separator at the end, the standard
  // parent_path takes off the separator alone and yields "mods" itself, not the folder that holds
  // "data".
  state_.override_root = (dir_.path() / "mods").string() + "/";
  const auto painted = find28(own);
  ASSERT_NE(nullptr, painted);
  EXPECT_EQ("[overrides] keyboard prompts for pspbuttons\n", printed_);
}
