/*
 * Tests the first-launch setup that turns a disc image lying beside the executable into a verified
 * data/PSP_GAME tree. The fixture writes a small source tree, takes its expected digests from
 * those same files, and masters the tree into an image. Tests then run the setup and compare three
 * things: the error text, the lines on standard error and a listing of the directories. Images
 * that a mastering tool would not write are assembled block by block instead. The tests at the end
 * call the layout check, the link check and the single-file copy directly, without the fixture.
 */
#include "launcher/disc_extraction.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/program_name.h"
#include "platform/platform.h"
#include "runtime/sha256.h"
#include "tests/launcher/disc_test_support.h"
#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using namespace disc_test;
using test_support::error_text;

constexpr char kExtracting[] =
    "[setup] Extracting Game.ISO into data/PSP_GAME; the ISO is unchanged.\n";
constexpr char kComplete[] = "[setup] US disc verified; extraction complete.\n";
// Expected both for a digest that differs and for an image that lacks part of the layout; the two
// failures share one message.
constexpr char kWrongDisc[] =
    "Extracted ISO does not match the supported US disc (QRVS40713)";

// A 2.5 MiB file, so the copy runs through its 1 MiB buffer three times.
std::string big_contents() {
  std::string data(0x280000, '\0');
  // The multiplication repeats every 256 bytes, and the division shifts the pattern by one for
  // each 4 KiB, so neighbouring 4 KiB stretches differ: byte 0 is 0, while byte 4096 is 28672 + 1,
  // which the cast reduces to 1.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 4096);
  return data;
}

// The installation directory of one test: the executable would sit in
// `exe_dir`, the image beside it, the game tree in `exe_dir`/data.
class DiscExtractionTest : public ::testing::Test {
 public:
  // Creates the installation directory but not data/, so a test that needs something there
  // beforehand must make it, and otherwise the setup starts from nothing.
  DiscExtractionTest()
      : exe_dir(tmp.path() / "install"),
        data(exe_dir / "data"),
        source(tmp.path() / "src") {
    fs::create_directories(exe_dir);
    // Lies outside PSP_GAME, so it goes into the image but must not turn up in the extracted tree.
    write_file(source / "UMD_DATA.BIN", "QRVS-40713|");
    write_file(source / "PSP_GAME" / "PARAM.SFO", "PSF\x01 title");
    // The literal is split because a hex escape takes in as many hex digits as follow: unsplit,
    // the E of ELF would become part of it. The result is 1 + 8 = 9 bytes, the size set in the
    // identity below.
    write_file(source / "PSP_GAME" / "SYSDIR" / "BOOT.BIN",
               "\x7F"
               "ELF boot");
    // Covers two edge cases at once: a file of zero bytes, and a lower-case name that comes out of
    // the image as EMPTY.DAT.
    write_file(source / "PSP_GAME" / "USRDIR" / "empty.dat", "");
    write_file(source / "PSP_GAME" / "USRDIR" / "DATA" / "BIG.BIN",
               big_contents());
    identity.boot_bin_size = 9;
    // Must come after the files are written, since the digests are computed from what is on disk.
    identity.boot_bin_sha256 =
        tervalo::sha256_file_hex(source / "PSP_GAME" / "SYSDIR" / "BOOT.BIN");
    identity.param_sfo_sha256 =
        tervalo::sha256_file_hex(source / "PSP_GAME" / "PARAM.SFO");
  }

  // Masters the source tree into `name` beside the executable.
  void place_image(const std::string& name) {
    master_with_xorriso(source, exe_dir / name);
  }

  // Gives an empty string when the setup succeeds and the error message when it fails. The
  // identity is read at the time of the call, so a test can change it between two attempts.
  std::string prepare() {
    return error_text([&] { prepare_installed_data(exe_dir, identity); });
  }

  // Members are initialised in the order of declaration, whatever the constructor's list says: the
  // paths below are built from this one, and `data` from `exe_dir`, so the order has to stay.
  ScopedTempDir tmp;
  fs::path exe_dir;
  fs::path data;
  fs::path source;
  DiscIdentity identity;
};

// Covers the first start, with its messages, names and contents, and then a second start on the
// finished tree.
TEST_F(DiscExtractionTest, ExtractsVerifiesAndMovesTheTreeIntoPlace) {
  place_image("Game.ISO");
  const std::string image_before = read_file(exe_dir / "Game.ISO");
  {
    // The inner scope puts std::cerr back before the second capture, which therefore sees nothing
    // of the first start's output.
    CaptureCerr cerr;
    EXPECT_EQ("", prepare());
    EXPECT_EQ(std::string(kExtracting) + kComplete, cerr.text());
  }
  // Compared as a whole, so a leftover temporary tree or a stray UMD_DATA.BIN in data/ fails the
  // test just as a missing file does.
  const std::vector<std::string> expected = {
      "PSP_GAME/",
      "PSP_GAME/PARAM.SFO",        "PSP_GAME/SYSDIR/",
      "PSP_GAME/SYSDIR/BOOT.BIN",  "PSP_GAME/USRDIR/",
      "PSP_GAME/USRDIR/DATA/",     "PSP_GAME/USRDIR/DATA/BIG.BIN",
      "PSP_GAME/USRDIR/EMPTY.DAT",
  };
  EXPECT_EQ(expected, tree_listing(data));
  struct File {
    const char* extracted;
    const char* original;
  };
  const File files[] = {
      {"PSP_GAME/PARAM.SFO", "PSP_GAME/PARAM.SFO"},
      {"PSP_GAME/SYSDIR/BOOT.BIN", "PSP_GAME/SYSDIR/BOOT.BIN"},
      {"PSP_GAME/USRDIR/DATA/BIG.BIN", "PSP_GAME/USRDIR/DATA/BIG.BIN"},
      {"PSP_GAME/USRDIR/EMPTY.DAT", "PSP_GAME/USRDIR/empty.dat"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.extracted);
    EXPECT_EQ(read_file(source / f.original), read_file(data / f.extracted));
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two images of more than 2.5 MiB
  // each.
  EXPECT_TRUE(read_file(exe_dir / "Game.ISO") == image_before);

  // Later starts find the tree complete and never look for an image.
  fs::remove(exe_dir / "Game.ISO");
  CaptureCerr cerr;
  EXPECT_EQ("", prepare());
  EXPECT_EQ("", cerr.text());
  EXPECT_EQ(expected, tree_listing(data));
}

// Trees left by starts that ended without cleaning up are removed before
// anything else happens; a tree whose owner still runs (here: its lock held
// by this test) and anything that is not such a tree stay. Links inside a
// stale tree are removed as links, their targets stay untouched.
TEST_F(DiscExtractionTest, RemovesTreesNoRunningStartOwns) {
  place_image("game.iso");
  const fs::path outside = tmp.path() / "outside";
  write_file(outside / "keep.txt", "not ours");
  // Killed during its copy: the lock file is there, nobody holds it.
  write_file(data / ".iso-extracting-11" / ".owner", "");
  write_file(data / ".iso-extracting-11" / "PSP_GAME" / "USRDIR" / "PART.BIN", "part");
  // Left by a build without lock files; its links lead outside data/, and
  // its lock file name is a dangling link that must not be created.
  fs::create_directories(data / ".iso-extracting-12" / "PSP_GAME");
  fs::create_directory_symlink(outside, data / ".iso-extracting-12" / "PSP_GAME" / "OUT");
  // The target does not exist, so opening this name in a creating mode would follow the link and
  // make owner.lock in `outside`. The listing of `outside` at the end would show it.
  fs::create_symlink(outside / "owner.lock", data / ".iso-extracting-12" / ".owner");
  // A running start's tree.
  write_file(data / ".iso-extracting-13" / "PSP_GAME" / "PARAM.SFO", "sfo");
  std::string err;
  // Has to stay in scope until after prepare(), because this object is what marks tree 13 as
  // owned.
  const platform::FileLock running =
      platform::FileLock::acquire(data / ".iso-extracting-13" / ".owner", false, &err);
  ASSERT_TRUE(running.held()) << err;
  // Not trees: a link with the prefix and an unrelated directory.
  fs::create_directory_symlink(outside, data / ".iso-extracting-14");
  fs::create_directories(data / "saves");

  CaptureCerr cerr;
  EXPECT_EQ("", prepare());
  // Trees 13 and 14 are passed over without a message, and the removals are reported before the
  // extraction is announced.
  EXPECT_EQ(
      std::string(
          "[setup] Removed data/.iso-extracting-11, left by an extraction that did not finish.\n"
          "[setup] Removed data/.iso-extracting-12, left by an extraction that did not finish.\n"
          "[setup] Extracting game.iso into data/PSP_GAME; the ISO is unchanged.\n") +
          kComplete,
      cerr.text());
  const std::vector<std::string> kept = {".iso-extracting-13/",
                                         ".iso-extracting-13/.owner",
                                         ".iso-extracting-13/PSP_GAME/",
                                         ".iso-extracting-13/PSP_GAME/PARAM.SFO",
                                         "saves/"};
  // fs::relative resolves links, so .iso-extracting-14 is listed as ../../outside. That entry and
  // the newly extracted PSP_GAME are filtered out, which leaves what was there before; the link
  // itself is checked separately below.
  std::vector<std::string> listing = tree_listing(data);
  // The listing shows the link by its target (resolved relative path).
  std::erase_if(listing, [](const std::string& name) {
    return name.starts_with("PSP_GAME") || name.starts_with("../");
  });
  EXPECT_EQ(kept, listing);
  EXPECT_TRUE(fs::is_symlink(data / ".iso-extracting-14"));
  // One comparison shows both that keep.txt survived the removal of the links and that no
  // owner.lock was created through the dangling one.
  EXPECT_EQ((std::vector<std::string>{"keep.txt"}), tree_listing(outside));
  EXPECT_TRUE(installed_layout_complete(data));
}

// Refusals before extraction begins write nothing anywhere.
TEST_F(DiscExtractionTest, RefusesBeforeWritingAnything) {
  // The setup functions take the fixture as a parameter, so they need no captures. The message is
  // a std::string because some texts contain the program's file name, known only at run time.
  struct Case {
    const char* label;
    std::function<void(DiscExtractionTest&)> setup;
    std::string message;
  };
  const Case cases[] = {
      {"no image; a directory named x.iso is none",
       [](DiscExtractionTest& t) {
         fs::create_directories(t.exe_dir / "x.iso");
       },
       "Place your US Kestrin Vigil ISO beside " + program_file_name() +
           ". First launch extracts it automatically into data/PSP_GAME."},
      {"two images",
       [](DiscExtractionTest& t) {
         t.place_image("a.iso");
         // The mixed-case extension must count as an image too; otherwise a.iso would be the sole
         // candidate and the setup would go ahead.
         fs::copy_file(t.exe_dir / "a.iso", t.exe_dir / "B.IsO");
       },
       "More than one ISO found. Leave only the US Kestrin Vigil ISO beside " +
           program_file_name() + " for first-run setup."},
      {"incomplete data/PSP_GAME",
       [](DiscExtractionTest& t) {
         t.place_image("game.iso");
         write_file(t.data / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", "boot");
         // BOOT.BIN and PARAM.SFO are both present, so the missing USRDIR alone makes this tree
         // incomplete.
         write_file(t.data / "PSP_GAME" / "PARAM.SFO", "sfo");
       },
       "data/PSP_GAME is incomplete. Move that incomplete folder aside and run "
       "again to extract your ISO."},
      {"dangling link as data/PSP_GAME",
       [](DiscExtractionTest& t) {
         t.place_image("game.iso");
         fs::create_directories(t.data);
         // A check that follows links would report that nothing is there. The link itself has to
         // count as an existing PSP_GAME.
         fs::create_directory_symlink(t.tmp.path() / "gone",
                                      t.data / "PSP_GAME");
       },
       "data/PSP_GAME is incomplete. Move that incomplete folder aside and run "
       "again to extract your ISO."},
      {"data is a link",
       [](DiscExtractionTest& t) {
         t.place_image("game.iso");
         fs::create_directories(t.tmp.path() / "elsewhere");
         fs::create_directory_symlink(t.tmp.path() / "elsewhere", t.data);
       },
       "Extraction destination must not contain symbolic links"},
      {"names equal after normalisation",
       [](DiscExtractionTest& t) {
         ImageWriter image = game_image({dir("SYSDIR", 20), dir("USRDIR", 21)});
         // Without the version suffix ";1" and with case folded, both records name BOOT.BIN.
         image.directory(20,
                         {file("boot.bin;1", 22, 4), file("BOOT.BIN", 22, 4)});
         image.directory(21, {});
         image.save(t.exe_dir / "game.iso");
       },
       "Duplicate ISO filename"},
      {"files sharing one extent write more than the image holds",
       [](DiscExtractionTest& t) {
         // Four 40,000-byte files over the same blocks of a 128 KiB image:
         // each lies inside it, together they would write 160,000 bytes.
         ImageWriter image = game_image({dir("USRDIR", 20)}, 64);
         // Block 24 starts at byte 49,152, so each file ends at 89,152, inside the 131,072 bytes
         // of the image. Three files would come to 120,000 bytes and still fit; the fourth takes
         // the sum over the limit.
         image.directory(20, {file("A.BIN", 24, 40000), file("B.BIN", 24, 40000),
                              file("C.BIN", 24, 40000), file("D.BIN", 24, 40000)});
         image.save(t.exe_dir / "game.iso");
       },
       "ISO files together exceed image size"},
      {"a name climbing out of the tree",
       [](DiscExtractionTest& t) {
         ImageWriter image = game_image({dir("USRDIR", 20)});
         // A record whose name is literally two dots, unlike the parent entry that directory()
         // writes itself with the single byte 1 as its name.
         image.directory(20, {file("..", 22, 4)});
         image.save(t.exe_dir / "game.iso");
       },
       "Unsafe filename in game ISO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty installation. "elsewhere" lies outside it and has to be
    // removed separately.
    fs::remove_all(exe_dir);
    fs::remove_all(tmp.path() / "elsewhere");
    fs::create_directories(exe_dir);
    c.setup(*this);
    // Lists the whole scratch directory rather than the installation alone, so that a write
    // through the data link or a climbing name would show.
    const std::vector<std::string> before = tree_listing(tmp.path());
    CaptureCerr cerr;
    EXPECT_EQ(c.message, prepare());
    EXPECT_EQ(before, tree_listing(tmp.path()));
    // Not even the "Extracting" line may appear: these refusals come before the extraction is
    // announced.
    EXPECT_EQ("", cerr.text());
  }
}

// A failed attempt removes its own temporary tree, so repeated failures do
// not fill the disk; the next attempt with the right data succeeds.
TEST_F(DiscExtractionTest, FailedVerificationLeavesNothingBehind) {
  place_image("game.iso");
  // The loop alters the fixture's identity, so an untouched copy is kept to restore it for each
  // case and for the final attempt.
  const DiscIdentity right = identity;
  std::string upper_case = right.boot_bin_sha256;
  for (char& c : upper_case) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* label;
    std::function<void(DiscIdentity&)> change;
  };
  // The altered digests pin down an exact comparison of the full text. Flipping the lowest bit
  // changes one character, such as '4' to '5'; index 63 is the last of the 64 digits, so the
  // comparison must reach the end. The 63-digit case is a true prefix and must still fail, and an
  // identity with nothing filled in must match no disc.
  const Case cases[] = {
      {"wrong BOOT.BIN digest",
       [](DiscIdentity& d) { d.boot_bin_sha256[0] ^= 1; }},
      {"wrong PARAM.SFO digest",
       [](DiscIdentity& d) { d.param_sfo_sha256[63] ^= 1; }},
      {"digest in upper case",
       [&](DiscIdentity& d) { d.boot_bin_sha256 = upper_case; }},
      {"digest of 63 digits",
       [](DiscIdentity& d) { d.param_sfo_sha256.pop_back(); }},
      {"expected digests empty", [](DiscIdentity& d) { d = DiscIdentity{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    identity = right;
    c.change(identity);
    CaptureCerr cerr;
    EXPECT_EQ(kWrongDisc, prepare());
    // An empty listing also shows that data/ itself remains, since iterating over a missing
    // directory would throw.
    EXPECT_EQ(std::vector<std::string>{}, tree_listing(data));
  }
  identity = right;
  CaptureCerr cerr;
  // The image was placed once, at the start, so this success also shows that the failed attempts
  // left it usable.
  EXPECT_EQ("", prepare());
  EXPECT_TRUE(installed_layout_complete(data));
}

// The identity stays correct here. Without USRDIR, for example, both digests still match, so
// verification has to look at the layout as well.
TEST_F(DiscExtractionTest, ImageWithoutTheWholeLayoutFailsVerification) {
  struct Case {
    const char* label;
    const char* remove;
  };
  const Case cases[] = {
      {"no USRDIR", "PSP_GAME/USRDIR"},
      {"no PARAM.SFO", "PSP_GAME/PARAM.SFO"},
      {"no BOOT.BIN", "PSP_GAME/SYSDIR/BOOT.BIN"},
  };
  const fs::path full = tmp.path() / "full";
  fs::copy(source, full, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The source must go before the copy, because fs::copy without an overwrite option reports an
    // error for files that already exist. `full` keeps the uncut tree from which each case starts.
    fs::remove_all(source);
    fs::copy(full, source, fs::copy_options::recursive);
    fs::remove_all(source / c.remove);
    fs::remove_all(exe_dir);
    fs::create_directories(exe_dir);
    place_image("game.iso");
    CaptureCerr cerr;
    EXPECT_EQ(kWrongDisc, prepare());
    EXPECT_EQ(std::vector<std::string>{}, tree_listing(data));
  }
}

// Checks type as well as presence: a directory called BOOT.BIN or a file called USRDIR does not
// count. The files hold just "x", so the layout check cannot depend on their contents.
TEST(InstalledLayout, CompleteOnlyWithBootParamAndUsrdir) {
  struct Case {
    const char* label;
    std::vector<const char*> files;
    std::vector<const char*> dirs;
    bool complete;
  };
  const Case cases[] = {
      {"complete",
       {"PSP_GAME/SYSDIR/BOOT.BIN", "PSP_GAME/PARAM.SFO"},
       {"PSP_GAME/USRDIR"},
       true},
      {"nothing", {}, {}, false},
      {"no BOOT.BIN", {"PSP_GAME/PARAM.SFO"}, {"PSP_GAME/USRDIR"}, false},
      {"no PARAM.SFO",
       {"PSP_GAME/SYSDIR/BOOT.BIN"},
       {"PSP_GAME/USRDIR"},
       false},
      {"no USRDIR",
       {"PSP_GAME/SYSDIR/BOOT.BIN", "PSP_GAME/PARAM.SFO"},
       {},
       false},
      {"BOOT.BIN a directory",
       {"PSP_GAME/PARAM.SFO"},
       {"PSP_GAME/SYSDIR/BOOT.BIN", "PSP_GAME/USRDIR"},
       false},
      {"USRDIR a file",
       {"PSP_GAME/SYSDIR/BOOT.BIN", "PSP_GAME/PARAM.SFO", "PSP_GAME/USRDIR"},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir tmp;
    for (const char* f : c.files) write_file(tmp.path() / f, "x");
    for (const char* d : c.dirs) fs::create_directories(tmp.path() / d);
    EXPECT_EQ(c.complete, installed_layout_complete(tmp.path()));
  }
}

TEST(InstalledLayout, FollowsLinks) {
  SKIP_WITHOUT_SYMLINKS();
  ScopedTempDir tmp;
  const fs::path real = tmp.path() / "real";
  write_file(real / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", "x");
  write_file(real / "PSP_GAME" / "PARAM.SFO", "x");
  fs::create_directories(real / "PSP_GAME" / "USRDIR");
  fs::create_directories(tmp.path() / "linked");
  // A finished tree may be reached through a link, whereas the extraction destination may not
  // contain one, as the next test shows.
  fs::create_directory_symlink(real / "PSP_GAME",
                               tmp.path() / "linked" / "PSP_GAME");
  EXPECT_TRUE(installed_layout_complete(tmp.path() / "linked"));
}

TEST(RejectLinkComponents, RefusesALinkAnywhereOnThePath) {
  SKIP_WITHOUT_SYMLINKS();
  ScopedTempDir tmp;
  fs::create_directories(tmp.path() / "real" / "sub");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  fs::create_symlink(tmp.path() / "missing", tmp.path() / "real" / "dangling");
  struct Case {
    const char* path;
    const char* message;
  };
  // Components that do not exist yet are accepted, since the destination may still have to be
  // created. A link is refused as the last component, further up, before missing components, or
  // when its own target is missing.
  const Case cases[] = {
      {"real/sub", ""},
      {"real/sub/not/yet/there", ""},
      {"link", "Extraction destination must not contain symbolic links"},
      {"link/sub/file",
       "Extraction destination must not contain symbolic links"},
      {"link/not/yet",
       "Extraction destination must not contain symbolic links"},
      {"real/dangling",
       "Extraction destination must not contain symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.message,
              error_text([&] { reject_link_components(tmp.path() / c.path); }));
  }
}

TEST(ExtractIsoFile, CopiesTheExtentOrRefuses) {
  ScopedTempDir tmp;
  // Three blocks, with "hello" at the start of block 1 and zeros elsewhere.
  std::string image(3 * kBlock, '\0');
  image.replace(kBlock, 5, "hello");
  struct Case {
    IsoEntry entry;
    fs::path dest;
    const char* message;
    std::string written;
  };
  // In each entry the first number is the starting block and the second the length in bytes. T
  // runs from byte 2,048 for 4,096 bytes and ends exactly at the image's end, 6,144; L asks for
  // one byte more and must fail. N shows that a missing parent directory is not created, and F
  // uses a device on which writes fail for lack of space.
  const Case cases[] = {
      {{"A", 1, 5, false}, tmp.path() / "a", "", "hello"},
      {{"E", 2, 0, false}, tmp.path() / "e", "", ""},
      {{"T", 1, 2 * kBlock, false}, tmp.path() / "t", "", image.substr(kBlock)},
      {{"L", 1, 2 * kBlock + 1, false}, tmp.path() / "l", "Cannot read game ISO", ""},
      {{"N", 1, 5, false},
       tmp.path() / "no" / "dir",
       "Cannot create extracted game file",
       ""},
      {{"F", 1, 5, false},
       "/dev/full",
       "Game extraction failed; check free disk space",
       ""},
  };
  // An existing file is truncated, not merged.
  write_file(tmp.path() / "a", std::string(100, 'z'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.path.string());
    // A new stream for each case, so that neither the position nor a failure state, such as the
    // one left by L, carries over.
    std::istringstream stream(image);
    EXPECT_EQ(c.message,
              error_text([&] { extract_iso_file(stream, c.entry, c.dest); }));
    // The output is read back just where success is expected: N leaves no file to read, and
    // /dev/full supplies zeros without end.
    if (*c.message == '\0') {
      EXPECT_EQ(c.written, read_file(c.dest));
    }
  }
}

}  // namespace
}  // namespace kestrin
