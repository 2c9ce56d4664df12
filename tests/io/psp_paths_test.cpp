#include "io/psp_paths.h"

#include <gtest/gtest.h>

#include <cctype>

#include "tests/io/io_fixture.h"

namespace {
namespace fs = std::filesystem;
using test_support::error_text;

class PspPathTest : public io_test::IoTest {
 protected:
  PspPathTest() {
    usr_file("DATA.BIN", "d");
    usr_file("A.BIN", "upper");
    usr_file("a.bin", "lower");
    disc().make_dir("PSP_GAME/SYSDIR");
  }
  // The resolved path relative to the disc root, "" for the root itself.
  std::string resolve(const std::string& psp) {
    const fs::path host = tervalo::resolve_psp_path(runtime(), psp);
    return host == runtime().host_root() ? ""
                                         : host.lexically_relative(runtime().host_root()).generic_string();
  }
  // Where the file system ignores case the name as written already opens
  // the file (no listing is read), and names differing only in case cannot
  // both exist: the cases about spellings hold only where case counts.
  bool names_ignore_case() { return test_support::names_ignore_case(runtime().host_root()); }
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

#define SKIP_WHERE_NAMES_IGNORE_CASE() \
  if (names_ignore_case()) GTEST_SKIP() << "the file system ignores case"

TEST_F(PspPathTest, ResolvesEverySpellingUnderTheDiscRoot) {
  struct Case {
    const char* psp;
    const char* host;
  };
  const Case cases[] = {
      {"disc0:/PSP_GAME/USRDIR/DATA.BIN", "PSP_GAME/USRDIR/DATA.BIN"},
      {"umd0:PSP_GAME\\USRDIR\\DATA.BIN", "PSP_GAME/USRDIR/DATA.BIN"},
      {"host0://PSP_GAME/./USRDIR/DATA.BIN", "PSP_GAME/USRDIR/DATA.BIN"},
      {"ms0:/\\/PSP_GAME//USRDIR///DATA.BIN", "PSP_GAME/USRDIR/DATA.BIN"},
      {"PSP_GAME/ICON0.PNG", "PSP_GAME/ICON0.PNG"},  // no device: relative to the root
      {"PSP_GAME/a:b", "b"},                         // the device ends at the first ':'
      {"disc0:/PSP_GAME/...", "PSP_GAME/..."},       // ordinary names
      {"disc0:/PSP_GAME/a..b", "PSP_GAME/a..b"},
      {"disc0:", ""},
      {"disc0:/", ""},
      // Case: the name on disk wherever the exact one is missing.
      {"disc0:/psp_game/usrdir/data.bin", "PSP_GAME/USRDIR/DATA.BIN"},
      {"disc0:/Psp_Game/UsrDir/DaTa.BiN", "PSP_GAME/USRDIR/DATA.BIN"},
      {"disc0:/PSP_GAME/USRDIR/a.bin", "PSP_GAME/USRDIR/a.bin"},  // exact name first
      {"disc0:/PSP_GAME/USRDIR/A.BIN", "PSP_GAME/USRDIR/A.BIN"},
      // A missing element and what follows stay as written.
      {"disc0:/psp_game/nothere/data.bin", "PSP_GAME/nothere/data.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.psp);
    if (names_ignore_case()) {
      EXPECT_EQ(lower(c.host), lower(resolve(c.psp)));
    } else {
      EXPECT_EQ(c.host, resolve(c.psp));
    }
  }
}

TEST_F(PspPathTest, RejectsEveryDotDotElement) {
  for (const char* psp : {"disc0:/PSP_GAME/../x", "disc0:/PSP_GAME/USRDIR/../SYSDIR/X", "..",
                          "umd0:\\..\\etc", "disc0:/./.."}) {
    SCOPED_TRACE(psp);
    EXPECT_EQ(std::string("Rejected PSP path traversal: ") + psp,
              error_text([&] { tervalo::resolve_psp_path(runtime(), psp); }));
  }
}

TEST_F(PspPathTest, AmbiguousCaseTakesTheFirstNameInByteOrderAndSaysSoOnce) {
  SKIP_WHERE_NAMES_IGNORE_CASE();
  testing::internal::CaptureStderr();
  EXPECT_EQ("PSP_GAME/USRDIR/A.BIN", resolve("disc0:/PSP_GAME/USRDIR/A.bin"));
  EXPECT_EQ("PSP_GAME/USRDIR/A.BIN", resolve("disc0:/PSP_GAME/USRDIR/A.bin"));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ("[io] ambiguous name \"A.bin\" in \"" +
                (runtime().host_root() / "PSP_GAME/USRDIR").string() + "\" -> \"A.BIN\"\n",
            printed);
}

TEST_F(PspPathTest, ACachedNameThatVanishedIsLookedUpAgain) {
  SKIP_WHERE_NAMES_IGNORE_CASE();
  EXPECT_EQ("PSP_GAME/USRDIR/DATA.BIN", resolve("disc0:/psp_game/usrdir/data.bin"));
  const fs::path usrdir = runtime().host_root() / "PSP_GAME/USRDIR";
  fs::rename(usrdir / "DATA.BIN", usrdir / "Data.Bin");
  EXPECT_EQ("PSP_GAME/USRDIR/Data.Bin", resolve("disc0:/psp_game/usrdir/data.bin"));
  usr_file("NEW.BIN", "n");  // a name added after the listing was read
  EXPECT_EQ("PSP_GAME/USRDIR/NEW.BIN", resolve("disc0:/psp_game/usrdir/new.bin"));
}

TEST_F(PspPathTest, BytesFromHexEightyCompareExactly) {
  SKIP_WHERE_NAMES_IGNORE_CASE();
  usr_file("\xC3\x89T\xC3\x89.BIN", "e");  // "ÉTÉ.BIN" in UTF-8
  EXPECT_EQ("PSP_GAME/USRDIR/\xC3\x89T\xC3\x89.BIN",
            resolve("disc0:/psp_game/usrdir/\xC3\x89t\xC3\x89.bin"));
  EXPECT_EQ("PSP_GAME/USRDIR/\xC3\xA9t\xC3\xA9.bin",
            resolve("disc0:/psp_game/usrdir/\xC3\xA9t\xC3\xA9.bin"));
}

TEST(RawSectorPath, ParsesOnlyTheExactForm) {
  struct Case {
    const char* path;
    bool raw;
    uint32_t lbn;
    uint64_t size;
  };
  const Case cases[] = {
      {"disc0:/sce_lbn0x10a5_size0x8000", true, 0x10A5, 0x8000},
      {"disc0:/sce_lbn0x10000_size0x0", true, 0x10000, 0},
      {"disc0:/sce_lbn0xFFFFFFFF_size0xFFFFFFFFFFFFFFFF", true, 0xFFFFFFFF, ~uint64_t{0}},
      {"disc0:/sce_lbn0x_size0x10", false, 0, 0},                   // no sector digits
      {"disc0:/sce_lbn0x10_size0x", false, 0, 0},                   // no size digits
      {"disc0:/sce_lbn0x10_size0x10z", false, 0, 0},                // trailing garbage
      {"disc0:/sce_lbn0x100000000_size0x10", false, 0, 0},          // sector above 32 bits
      {"disc0:/sce_lbn0x10_size0x10000000000000000", false, 0, 0},  // size above 64 bits
      {"Disc0:/sce_lbn0x10_size0x10", false, 0, 0},                 // other case
      {"disc0:/sce_lbn0x10", false, 0, 0},                          // no size part
      {"disc0:/sce_lbn0x", false, 0, 0},
      {"disc0:/sce_lbn", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto parsed = tervalo::parse_raw_sector_path(c.path);
    ASSERT_EQ(c.raw, parsed.has_value());
    if (!parsed) continue;
    EXPECT_EQ(c.lbn, parsed->lbn);
    EXPECT_EQ(c.size, parsed->size);
  }
}

}  // namespace
