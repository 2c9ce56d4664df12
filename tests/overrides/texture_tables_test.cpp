// names.tsv, manifest.json, the candidate paths, file probing, the alpha
// policy matcher and the state built from an override folder, in temporary
// directories.

#include "overrides/texture_tables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "overrides/texture_override_state.h"
#include "runtime/host_case.h"
#include "tests/overrides/image_files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kestrin::overrides::TextureNameEntry;
using kestrin::overrides::TextureOverrideState;
using Names = std::unordered_map<std::string, TextureNameEntry>;
using Manifest = std::unordered_map<std::string, std::string>;

// The table `parse` reads from `text`; its lines go to *printed.
template <typename Table>
Table table_of(void (*parse)(std::string_view, Table&), const std::string& text, std::string* printed) {
  Table table;
  // GoogleTest allows one stderr capture at a time. It starts just before the parse and ends
  // before the return, so callers can use this helper in loops and compare the exact output.
  testing::internal::CaptureStderr();
  parse(text, table);
  *printed = testing::internal::GetCapturedStderr();
  return table;
}

Names names_of(const std::string& text, std::string* printed) {
  return table_of<Names>(kestrin::overrides::parse_texture_names, text, printed);
}

Manifest manifest_of(const std::string& text, std::string* printed) {
  return table_of<Manifest>(kestrin::overrides::parse_texture_manifest, text, printed);
}

TEST(TextureNames, ReadsEachRowByItsRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string identity;  // "" when no entry is expected
    std::string name;
    uint32_t number;
  };
  // A row needs two tabs and must not start with "#"; the number is whatever leading digits the
  // third field has. Values past 32 bits stick at the top, so 4294967296 gives 4294967295, while
  // "-1" wraps to the same value. The NUL case passes explicit lengths because a plain C string
  // would end at the first NUL.
  const Case cases[] = {
      {"plain", "tex-v1-a\thud\t2\n", "tex-v1-a", "hud", 2},
      {"windows line end", "tex-v1-a\thud\t3\r\n", "tex-v1-a", "hud", 3},
      {"no line end", "tex-v1-a\thud\t4", "tex-v1-a", "hud", 4},
      {"nothing after the second tab", "id\tname\t\n", "id", "name", 0},
      {"empty name", "id\t\t7\n", "id", "", 7},
      {"leading space and plus", "id\tn\t  +12\n", "id", "n", 12},
      {"minus wraps", "id\tn\t-1\n", "id", "n", 4294967295u},
      {"trailing comment", "id\tn\t5 # five\n", "id", "n", 5},
      {"largest", "id\tn\t4294967295\n", "id", "n", 4294967295u},
      {"overflow saturates", "id\tn\t4294967296\n", "id", "n", 4294967295u},
      {"far overflow", "id\tn\t99999999999999999999999\n", "id", "n", 4294967295u},
      {"letters give 0", "id\tn\tx9\n", "id", "n", 0},
      {"one tab", "id\tname\n", "", "", 0},
      {"tab at the end", "id\t\n", "", "", 0},
      {"comment with two tabs", "#id\tn\t1\n", "", "", 0},
      {"carriage return only", "\r\n", "", "", 0},
      {"upper-case identity kept as written", "TEX-V1-A\tn\t1\n", "TEX-V1-A", "n", 1},
      {"NUL bytes are ordinary bytes", std::string("i\0d\tn\0m\t1\n", 11), std::string("i\0d", 3),
       std::string("n\0m", 3), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string printed;
    const Names names = names_of(c.text, &printed);
    // An empty identity marks text that must yield no row. Such rows are dropped without a message
    // of their own, and the summary line still appears with a count of 0.
    if (c.identity.empty()) {
      EXPECT_TRUE(names.empty());
      EXPECT_EQ("[overrides] texture names: 0 IDs\n", printed);
      continue;
    }
    ASSERT_EQ(1u, names.size());
    ASSERT_TRUE(names.contains(c.identity));
    EXPECT_EQ(c.name, names.at(c.identity).name);
    EXPECT_EQ(c.number, names.at(c.identity).number);
    EXPECT_EQ("[overrides] texture names: 1 IDs\n", printed);
  }
}

TEST(TextureNames, LaterRowsWinAndOddFilesStillParse) {
  std::string printed;
  Names names = names_of("a\tone\t1\nb\ttwo\t2\na\tthree\t3\n", &printed);
  // The count is of distinct identities, not of rows: three rows with "a" twice give 2.
  EXPECT_EQ("[overrides] texture names: 2 IDs\n", printed);
  EXPECT_EQ("three", names.at("a").name);

  // Carriage returns alone do not end lines: one row whose number stops at
  // the first "\r".
  names = names_of("a\tx\t1\rb\ty\t2\r", &printed);
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(1u, names.at("a").number);

  // A 10 MB line.
  const std::string long_name(10'000'000, 'n');
  // The short row after the long one shows that parsing picks up again at the right place.
  names = names_of("a\t" + long_name + "\t9\nb\tshort\t1\n", &printed);
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ(long_name.size(), names.at("a").name.size());
}

TEST(TextureNames, NamesOutsideTheFolderAreSkippedWithALine) {
  // A name is refused when it starts with a separator or has ".." as a whole path component. Both
  // "/" and "\" count as separators on every platform, and "ui/../../hud" shows that a harmless
  // first component does not help.
  for (const char* name : {"../hud", "ui/../../hud", "..\\hud", "/etc/hud", "\\hud", ".."}) {
    SCOPED_TRACE(name);
    std::string printed;
    const Names names = names_of(std::string("id\t") + name + "\t1\n", &printed);
    EXPECT_TRUE(names.empty());
    // The refused name is printed as written, before the summary, and it is not counted there.
    EXPECT_EQ(std::string("[overrides] texture name outside the textures folder ignored: ") + name +
                  "\n[overrides] texture names: 0 IDs\n",
              printed);
  }
  // Dots inside a longer component are fine: "a..b" and "..." are ordinary names, and "./hud"
  // stays in the folder.
  for (const char* name : {"ui/hud", "ui\\hud", "a..b", "...", "./hud"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(kestrin::overrides::texture_name_inside(name));
  }
}

TEST(TextureManifest, TakesEveryStringPairAtAnyDepth) {
  struct Case {
    const char* what;
    std::string text;
    Manifest expected;
  };
  const Case cases[] = {
      {"flat", R"({"hud": "hud.png", "map~2": "maps/map.dds"})",
       {{"hud", "hud.png"}, {"map~2", "maps/map.dds"}}},
      {"nested and in arrays", R"({"a": {"hud": "x.png", "list": [{"map": "m.tga"}, "loose"]}})",
       {{"hud", "x.png"}, {"map", "m.tga"}}},
      {"later wins", R"({"hud": "one.png", "o": {"hud": "two.png"}})", {{"hud", "two.png"}}},
      {"escapes decoded", R"({"h\u0075d": "UI\\hud.dds", "q": "a\"b.png"})",
       {{"hud", "UI\\hud.dds"}, {"q", "a\"b.png"}}},
      {"other values ignored", R"({"n": 1, "b": true, "z": null, "o": {}, "a": [], "s": "s.png"})",
       {{"s", "s.png"}}},
      {"comments", "// mod\n{ /* hud */ \"hud\": \"hud.png\" }", {{"hud", "hud.png"}}},
      {"top-level string", R"("hud")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string printed;
    EXPECT_EQ(c.expected, manifest_of(c.text, &printed));
    EXPECT_EQ("[overrides] texture manifest: " + std::to_string(c.expected.size()) + " entries\n", printed);
  }
}

TEST(TextureManifest, ASyntaxErrorKeepsThePairsBeforeIt) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
    // Default for the cases where the second value is broken, so that only the first pair was
    // complete. The trailing comma case overrides it because both of its pairs end before the
    // error.
    Manifest kept = {{"hud", "hud.png"}};
  };
  // The messages are the JSON library's own text, so a library update may require new strings
  // here. Columns count bytes from 1: the stray "}" is the 33rd byte, and the cut text has 28
  // bytes, so its error is at 29. In the last case 0xC3 opens a two-byte sequence that 0x28 cannot
  // continue, which puts the error on byte 27.
  const Case cases[] = {
      {"trailing comma", R"({"hud": "hud.png", "b": "b.png",})",
       "[json.exception.parse_error.101] parse error at line 1, column 33: syntax error while parsing "
       "object key - unexpected '}'; expected string literal",
       {{"hud", "hud.png"}, {"b", "b.png"}}},
      {"cut inside a string", R"({"hud": "hud.png", "b": "b.p)",
       "[json.exception.parse_error.101] parse error at line 1, column 29: syntax error while parsing "
       "value - invalid string: missing closing quote; last read: '\"b.p'"},
      {"invalid UTF-8", "{\"hud\": \"hud.png\", \"b\": \"\xC3\x28\"}",
       "[json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte; last read: '\"\xC3\x28'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string printed;
    const Manifest manifest = manifest_of(c.text, &printed);
    EXPECT_EQ(c.kept, manifest);
    // The error line comes first, and the summary still follows with the number of pairs kept.
    EXPECT_EQ("[overrides] texture manifest: " + c.message + "\n[overrides] texture manifest: " +
                  std::to_string(c.kept.size()) + " entries\n",
              printed);
  }
}

TEST(TextureManifest, SurvivesHugeValuesAndDeepNesting) {
  std::string printed;
  const std::string value(1'000'000, 'v');
  Manifest manifest = manifest_of("{\"hud\": \"" + value + "\"}", &printed);
  EXPECT_EQ(value, manifest.at("hud"));

  // This is valid JSON without any pair. At 100,000 levels, code that used one call frame per
  // level could exhaust the stack, so the parse must not recurse with depth.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  manifest = manifest_of(deep, &printed);
  EXPECT_TRUE(manifest.empty());
  EXPECT_EQ("[overrides] texture manifest: 0 entries\n", printed);

  manifest = manifest_of(std::string(100'000, '['), &printed);  // unclosed
  EXPECT_TRUE(manifest.empty());
  // Only the start of the message is checked, since the rest carries a position and library
  // wording that do not matter here.
  EXPECT_NE(std::string::npos, printed.find("[overrides] texture manifest: [json.exception.parse_error"));
}

TEST(TextureManifest, ValuesOutsideTheFolderAreSkipped) {
  std::string printed;
  // The bad second "hud" is refused before it is stored, so it neither replaces nor erases
  // "good.png". Its doubled backslashes decode to single ones, which count as separators.
  const Manifest manifest =
      manifest_of(R"({"hud": "good.png", "hud": "..\\..\\evil.png", "map": "/abs.png"})", &printed);
  EXPECT_EQ((Manifest{{"hud", "good.png"}}), manifest);
  EXPECT_EQ(
      "[overrides] texture name outside the textures folder ignored: ..\\..\\evil.png\n"
      "[overrides] texture name outside the textures folder ignored: /abs.png\n"
      "[overrides] texture manifest: 1 entries\n",
      printed);
}

TEST(TextureCandidates, FollowTheNamesEntryAndTheManifest) {
  TextureOverrideState state;
  state.textures = "/T";
  // One entry for each kind of identity, with the numbers 2, 1 and 0, since the number decides
  // whether a "~number" form of the name is tried.
  state.names = {{"tex-v1-V", {"hud", 2}}, {"tex-idx-I", {"icon", 1}}, {"tex-rgb-R", {"ui\\bar", 0}}};
  state.manifest = {{"hud~2", "UI\\hud.dds"}, {"hud", "hud_all.png"}, {"icon", "icons/icon.tga"}};
  struct Case {
    const char* what;
    std::string v1, idx, rgb;
    std::vector<std::string> paths;
    bool secondary;
  };
  // The tex-v1 path always leads, even without an entry. Then come the forms of the name, each
  // with its manifest value before the plain name: "hud" with number 2 gives the value of "hud~2",
  // "hud~2" itself, the value of "hud", then "hud". Numbers 0 and 1 add no "~" form. In the first
  // case all three identities have entries and tex-v1 wins; matched_by_secondary is set only when
  // tex-idx or tex-rgb supplied the entry.
  const Case cases[] = {
      {"by tex-v1, number 2", "tex-v1-V", "tex-idx-I", "tex-rgb-R",
       {"/T/tex-v1-V", "/T/UI/hud.dds", "/T/hud~2", "/T/hud_all.png", "/T/hud"}, false},
      {"by tex-idx, number 1", "tex-v1-X", "tex-idx-I", "tex-rgb-R",
       {"/T/tex-v1-X", "/T/icons/icon.tga", "/T/icon"}, true},
      {"by tex-rgb, number 0, no manifest", "tex-v1-X", "", "tex-rgb-R", {"/T/tex-v1-X", "/T/ui/bar"}, true},
      {"no entry", "tex-v1-X", "tex-idx-Y", "tex-rgb-Z", {"/T/tex-v1-X"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto candidates = kestrin::overrides::texture_override_candidates(state, c.v1, c.idx, c.rgb);
    std::vector<std::string> paths;
    // generic_string gives "/" on every platform, so one expected list serves all of them.
    // Backslashes in names and manifest values were already turned into separators, as "ui\bar"
    // shows.
    for (const fs::path& p : candidates.paths) paths.push_back(p.generic_string());
    EXPECT_EQ(c.paths, paths);
    EXPECT_EQ(c.secondary, candidates.matched_by_secondary);
  }
  state.names = {{"tex-v1-V", {"hud", 4294967295u}}};
  state.manifest.clear();
  const auto top = kestrin::overrides::texture_override_candidates(state, "tex-v1-V", "", "");
  // With no manifest the list is the tex-v1 path, the numbered name and the plain name. The
  // largest number must print as unsigned, not as -1.
  ASSERT_EQ(3u, top.paths.size());
  EXPECT_EQ("/T/hud~4294967295", top.paths[1].generic_string());
}

TEST(TextureProbe, ListsTheFilesOfEachBase) {
  struct Case {
    const char* base;
    const char* suffix;
    std::vector<std::string> files;
  };
  // A base without an extension is tried as .dds, .tga and .png, in that order. One with an
  // extension is taken as it is, even .bmp or a bare final dot. A suffix goes before the extension
  // and brings back all three types, so "hud.dds" with "_n" starts at "hud_n.dds". The extension
  // follows std::filesystem rules: dots in a folder name, a leading dot and ".." do not count.
  const Case cases[] = {
      {"/T/tex-v1-a", "", {"/T/tex-v1-a.dds", "/T/tex-v1-a.tga", "/T/tex-v1-a.png"}},
      {"/T/tex-v1-a", "_n", {"/T/tex-v1-a_n.dds", "/T/tex-v1-a_n.tga", "/T/tex-v1-a_n.png"}},
      {"/T/ui/hud.dds", "", {"/T/ui/hud.dds"}},
      {"/T/ui/hud.dds", "_n", {"/T/ui/hud_n.dds", "/T/ui/hud_n.tga", "/T/ui/hud_n.png"}},
      {"/T/hud.bmp", "", {"/T/hud.bmp"}},
      {"/T/a.b/hud", "", {"/T/a.b/hud.dds", "/T/a.b/hud.tga", "/T/a.b/hud.png"}},
      {"/T/.hidden", "", {"/T/.hidden.dds", "/T/.hidden.tga", "/T/.hidden.png"}},
      {"/T/..", "", {"/T/...dds", "/T/...tga", "/T/...png"}},
      {"/T/hud.", "", {"/T/hud."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + std::string(c.suffix));
    std::vector<std::string> files;
    for (const fs::path& p : kestrin::overrides::probe_texture_file(c.base, c.suffix)) files.push_back(p.string());
    EXPECT_EQ(c.files, files);
  }
}

TEST(AlphaPolicy, MatchesTheWholeTextOnly) {
  struct Case {
    std::string text;
    // True for "original", false for "replacement", and no value when the text is neither, so
    // callers can tell a missing policy from an explicit one.
    std::optional<bool> original;
  };
  // White space may stand around every token, but an extra key, a missing quote, other letter case
  // or a character before the brace rejects the whole text. The long cases check size: 1000 blanks
  // plus the 20 characters of the policy still match, while 1024 blanks or a 1000-letter value
  // give no result.
  const Case cases[] = {
      {R"({"alpha": "original"})", true},
      {R"({"alpha":"replacement"})", false},
      {" \n\t{ \r\n \"alpha\" \n : \n \"original\" \n } \n\n", true},
      {R"({"alpha":"ORIGINAL"})", std::nullopt},
      {R"({"alpha": "original", "x": 1})", std::nullopt},
      {R"({"alpha": original})", std::nullopt},
      {R"(x{"alpha": "original"})", std::nullopt},
      {"", std::nullopt},
      {std::string(1000, ' ') + R"({"alpha":"original"})", true},
      {std::string(1024, ' '), std::nullopt},
      {R"({"alpha":")" + std::string(1000, 'o') + "\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters so that the long cases do not flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(c.original, kestrin::overrides::parse_alpha_policy(c.text));
  }
}

class TextureStateTest : public testing::Test {
 protected:
  // The host case cache outlives a single test, so it is reset on both sides: nothing remembered
  // about another test's folders can enter, and nothing from this one stays behind.
  TextureStateTest() { tervalo::reset_host_case_cache(); }
  ~TextureStateTest() override { tervalo::reset_host_case_cache(); }
  // The fixture never creates this folder, so a test starts without one and decides itself what it
  // holds.
  fs::path root() const { return dir_.path() / "mods"; }
  fs::path textures() const { return root() / "textures"; }
  // The capture covers the load alone, so *printed is exactly what building the state wrote. It is
  // replaced on every call, not appended to.
  TextureOverrideState load(std::string* printed, const fs::path& dump = {}) {
    testing::internal::CaptureStderr();
    TextureOverrideState state = kestrin::overrides::load_texture_override_state(root(), dump);
    *printed = testing::internal::GetCapturedStderr();
    return state;
  }
  test_support::ScopedTempDir dir_;
};

TEST_F(TextureStateTest, ReadsTheTablesOfATexturesFolder) {
  image_files::write_file(textures() / "names.tsv", std::string("tex-v1-a\thud\t2\r\n"));
  image_files::write_file(textures() / "manifest.json", std::string(R"({"hud~2": "UI\\hud.dds"})"));
  std::string printed;
  const TextureOverrideState state = load(&printed);
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(textures(), state.textures);
  EXPECT_EQ("hud", state.names.at("tex-v1-a").name);
  // The state keeps the value as written, backslash included; separators are only converted when
  // candidate paths are built.
  EXPECT_EQ("UI\\hud.dds", state.manifest.at("hud~2"));
  EXPECT_EQ("[overrides] texture names: 1 IDs\n[overrides] texture manifest: 1 entries\n", printed);
}

TEST_F(TextureStateTest, FindsFoldersAndTablesInAnyCase) {
  image_files::write_file(root() / "Textures" / "NAMES.TSV", std::string("id\tn\t1\n"));
  std::string printed;
  const TextureOverrideState state = load(&printed);
  EXPECT_TRUE(state.enabled);
  // The path keeps the spelling found on disk, not the lower-case name that was looked for, so
  // later paths built from it also work where case matters.
  EXPECT_EQ(root() / "Textures", state.textures);
  EXPECT_EQ(1u, state.names.size());
}

// One test walks through several states of the same folder without resetting the case cache in
// between, so each load has to reflect what is there now.
TEST_F(TextureStateTest, WhatTheFolderHoldsDecidesEnabled) {
  std::string printed;
  {
    const TextureOverrideState state = load(&printed);  // no folder at all
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ("", printed);
  }
  // A plain file named "textures" does not count as the folder: overrides stay off without a
  // message, yet the dump directory is still taken over, since dumping does not depend on
  // replacements.
  image_files::write_file(textures(), std::string("a file"));
  {
    const TextureOverrideState state = load(&printed, "dumps");
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(fs::path("dumps"), state.dump_directory);
    EXPECT_EQ("", printed);
  }
  // The file has to go first, because create_directories cannot make a folder where a file has the
  // same name.
  fs::remove(textures());
  fs::create_directories(textures());
  {
    const TextureOverrideState state = load(&printed);  // no tables: nothing printed
    // The folder alone turns overrides on. The tables are optional, since a file named after its
    // tex-v1 identity needs neither.
    EXPECT_TRUE(state.enabled);
    EXPECT_TRUE(state.names.empty());
    EXPECT_EQ("", printed);
  }
  const TextureOverrideState none = kestrin::overrides::load_texture_override_state({}, {});
  EXPECT_FALSE(none.enabled);
  // An empty root must leave the path empty too; joining it with "textures" would point into the
  // working directory.
  EXPECT_TRUE(none.textures.empty());
}

TEST_F(TextureStateTest, ASymlinkLoopFailsConstructionWithStatus) {
  fs::create_directories(root());
  std::error_code links;
  // The link points at itself, so resolving it never ends. The error_code form does not throw
  // where links are unsupported or not permitted, and the test is skipped there.
  fs::create_symlink(textures(), textures(), links);
  if (links) GTEST_SKIP() << "this system makes no symbolic links: " << links.message();
  // A path that cannot be examined is an error and not a missing folder, so the load throws where
  // an absent folder would only turn overrides off. The text fixes the failing operation,
  // "status", and the path.
  EXPECT_EQ("filesystem error: status: Too many levels of symbolic links [" + textures().string() + "]",
            test_support::error_text([&] { kestrin::overrides::load_texture_override_state(root(), {}); }));
}

TEST_F(TextureStateTest, OddTableFilesAreIgnored) {
  fs::create_directories(textures());
#ifndef _WIN32  // no FIFOs in a Windows file system
  // Opening a FIFO for reading waits for a writer, so the loader must check the file type first.
  // If that check is lost, this test hangs instead of failing.
  ASSERT_EQ(0, mkfifo((textures() / "names.tsv").c_str(), 0600));  // would block if opened
#endif
  // A directory can have a table's name as well; it is passed over silently, like the FIFO.
  fs::create_directories(textures() / "manifest.json");
  std::string printed;
  TextureOverrideState state = load(&printed);
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ("", printed);

  // Where no FIFO was made there is nothing to remove, and fs::remove then returns false without
  // throwing.
  fs::remove(textures() / "names.tsv");
  fs::remove(textures() / "manifest.json");
  std::string expected;
  for (const char* table : {"names.tsv", "manifest.json"}) {
    image_files::write_file(textures() / table, std::string("{}"));
    // 65 MiB is one above the limit. Extending the file sets its size without writing the data,
    // which keeps the test quick.
    fs::resize_file(textures() / table, uint64_t{65} << 20);  // sparse
    // Built in the order the loader reads the tables, names before manifest, because the whole
    // output is compared at once.
    expected += "[overrides] " + (textures() / table).string() + " exceeds 64 MiB; ignored\n";
  }
  state = load(&printed);
  // An oversized table is reported and left out, but the folder itself stays in use.
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(expected, printed);
}

}  // namespace
