/*
 * Drives the save-data utility as a game does: a parameter block in guest memory, then the init,
 * update, status and shutdown calls, with a scratch directory as save root. Each test prepares
 * files and block words, mostly lets run() take one mode through a whole cycle, and compares the
 * result word, guest memory, log text and the tree left on disk. The fixture presets the
 * process-wide savedata_host() and savedata_links() and clears them afterwards. Later tests add a
 * second process, a linked profile, an unlockable lock file and a second root.
 */
#include "io/savedata_utility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "io/savedata_layout.h"
#include "tests/hle/installed_fixture.h"
#include "tests/io/helper_process.h"
#include "tests/io/savedata_record.h"
#include "tests/io/savedata_test_support.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using savedata_test::tree;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using Tree = std::map<std::string, std::string>;
using tervalo::SavedataBuffer;

// The four areas lie 1 MiB apart, far more than a test puts in one of them. kRamEnd is the first
// address after RAM: a block placed at kRamEnd - 1472 has exactly 1472 mapped bytes.
constexpr uint32_t kParam = 0x08900000;
constexpr uint32_t kBuffer = 0x08A00000;
constexpr uint32_t kIcon = 0x08B00000;
constexpr uint32_t kRecords = 0x08C00000;
constexpr uint32_t kRamEnd = 0x0A000000;

// Marks the root as chosen and already recovered, so an operation neither picks a root from the
// settings nor looks for interrupted commits. A test about recovery has to set recovered back to
// false.
class SavedataUtility : public hle_test::InstalledTest {
 public:
  SavedataUtility() {
    tervalo::provide_savedata_component();
    install();
    tervalo::savedata_host() = {};
    tervalo::savedata_host().root = root();
    tervalo::savedata_host().chosen = true;
    tervalo::savedata_host().recovered = true;
    tervalo::savedata_links() = {};
    block(kParam, "GAME01", "SLOT0", "");
  }
  // The links hold functions set by single tests; cleared here, they cannot answer for a dialog or
  // collect failures in the next test.
  ~SavedataUtility() override {
    tervalo::savedata_host() = {};
    tervalo::savedata_links() = {};
  }

  // Only a path: the directory does not exist until a test or a save creates it, and some tests
  // check that it stays absent.
  fs::path root() const { return dir_.path() / "SAVEDATA"; }
  fs::path profile() const { return root() / "GAME01SLOT0"; }

  void bytes(uint32_t address, const std::string& text) {
    runtime().memory.copy_in(address, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // A zeroed 1536-byte block with its size word and names (written as given,
  // without a zero byte of their own).
  void block(uint32_t at, const std::string& game, const std::string& save, const std::string& file) {
    // Zeroing the whole block first ends names shorter than their fields and sets the buffer, icon
    // and record addresses to 0. An empty file name makes the operations use DATA.BIN.
    runtime().memory.zero(at, 1536);
    write32(at, 1536);
    bytes(at + 60, game);
    bytes(at + 76, save);
    bytes(at + 100, file);
  }
  // Buffer address, capacity and actual size. A save takes the size as its byte count; a
  // successful load replaces it with the number of bytes loaded. Tests of failing loads put a
  // marker there to see that it was left alone.
  void data(uint32_t address, uint32_t capacity, uint32_t size) {
    write32(kParam + 116, address);
    write32(kParam + 120, capacity);
    write32(kParam + 124, size);
  }

  // Each call returns the guest's v0. status() is more than a look: it answers 1 and moves on to
  // 2, or answers 4 and moves on to 0, so adding or dropping a status call changes what the next
  // call does.
  uint32_t init(uint32_t at = kParam) { return call(PSP(sceUtilitySavedataInitStart), {at}); }
  uint32_t update() { return call(PSP(sceUtilitySavedataUpdate)); }
  uint32_t status() { return call(PSP(sceUtilitySavedataGetStatus)); }
  uint32_t shutdown() { return call(PSP(sceUtilitySavedataShutdownStart)); }

  // One whole run of `mode` as a game drives it; the result word.
  uint32_t run(uint32_t mode) {
    // One update is enough because the status call before it has moved 1 to 2, and an update that
    // finds 2 runs the operation. After shutdown, status answers 4 once and then 0, which leaves
    // the utility ready for another run() in the same test.
    write32(kParam + 48, mode);
    EXPECT_EQ(0u, init());
    EXPECT_EQ(1u, status());
    EXPECT_EQ(0u, update());
    EXPECT_EQ(3u, status());
    EXPECT_EQ(0u, shutdown());
    EXPECT_EQ(4u, status());
    EXPECT_EQ(0u, status());
    return read32(kParam + 28);
  }
  // The same with the standard error stream captured into `log`.
  uint32_t run_logged(uint32_t mode, std::string* log) {
    // The capture spans the whole cycle, so comparing the log with an exact text also shows that
    // no other call of the run printed anything.
    testing::internal::CaptureStderr();
    const uint32_t result = run(mode);
    *log = testing::internal::GetCapturedStderr();
    return result;
  }

  // The bytes the last load wrote, as many as its data size says.
  std::string loaded() {
    // Meaningful after a successful load only; after a failed one the size word still holds what
    // data() wrote, and the buffer was not filled.
    std::string bytes(read32(kParam + 124), '\0');
    runtime().memory.copy_out(kBuffer, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
  }

  ScopedTempDir dir_;
};

TEST_F(SavedataUtility, StatusWordsFollowTheTable) {
  struct Step {
    const char* call;
    uint32_t v0;
    uint32_t status_after;
  };
  write32(kParam + 48, 12);  // an operation without host work
  // Update moves 1 to 2 and 2 to 3 and then stays at 3; shutdown is accepted at 3 alone, and init
  // at 0 alone. A refused call answers 0x80110001 and leaves the status as it was. Status answers
  // the value from before its own move, so the last row gives 1 and leaves 2.
  const Step steps[] = {
      {"update", 0x80110001, 0}, {"shutdown", 0x80110001, 0}, {"status", 0, 0},
      {"init", 0, 1},            {"init", 0x80110001, 1},     {"shutdown", 0x80110001, 1},
      {"update", 0, 2},          {"init", 0x80110001, 2},     {"shutdown", 0x80110001, 2},
      {"status", 2, 2},          {"update", 0, 3},            {"update", 0, 3},
      {"init", 0x80110001, 3},   {"status", 3, 3},            {"shutdown", 0, 4},
      {"update", 0x80110001, 4}, {"shutdown", 0x80110001, 4}, {"init", 0x80110001, 4},
      {"status", 4, 0},          {"init", 0, 1},              {"status", 1, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    const std::string name = step.call;
    const uint32_t v0 = name == "init" ? init() : name == "update" ? update() : name == "status" ? status() : shutdown();
    EXPECT_EQ(step.v0, v0);
    // Read from the state directly, since asking through status() could move it.
    EXPECT_EQ(step.status_after, tervalo::savedata_utility_state().status);
  }
}

TEST_F(SavedataUtility, OperationRunsOnTheUpdateThatFindsItRunning) {
  write32(kParam + 48, 9);  // delete: 0x80110347 for a missing profile
  EXPECT_EQ(0u, init());
  // The marker shows which update writes the result word: it outlives the first, is replaced by
  // the second, and a fresh marker outlives the third.
  write32(kParam + 28, 0xAAAA);
  EXPECT_EQ(0u, update());  // 1 -> 2, nothing run
  EXPECT_EQ(0xAAAAu, read32(kParam + 28));
  EXPECT_EQ(0u, update());
  EXPECT_EQ(0x80110347u, read32(kParam + 28));
  write32(kParam + 28, 0xBBBB);
  EXPECT_EQ(0u, update());  // finished: runs no second time
  EXPECT_EQ(0xBBBBu, read32(kParam + 28));
}

TEST_F(SavedataUtility, InitStartRefusesBadBlocks) {
  struct Case {
    const char* label;
    uint32_t at;
    uint32_t size;
    uint32_t v0;
  };
  // 1472 bytes is the smallest size accepted. The declared size has to be mapped, but only up to
  // 1536 bytes: 1500 declared with 1472 mapped fails, while 0xFFFFFFFF with 1536 mapped passes.
  const Case cases[] = {
      {"address 0", 0, 1536, 0x80110004},
      {"unmapped", 0x0B000000, 1536, 0x80110004},
      {"1471 bytes", kParam, 1471, 0x80110004},
      {"size 0", kParam, 0, 0x80110004},
      {"1472 bytes at the end of RAM", kRamEnd - 1472, 1472, 0},
      {"1500 declared, 1472 mapped", kRamEnd - 1472, 1500, 0x80110004},
      {"huge size, 1536 mapped", kRamEnd - 1536, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An accepted block leaves status 1, at which the next init would be refused with 0x80110001
    // whatever its block looks like.
    tervalo::savedata_utility_state() = {};
    // Writes the size word only where there is memory to hold it; the address 0 and unmapped cases
    // have none.
    if (c.at != 0 && c.at < 0x0A000000) write32(c.at, c.size);
    EXPECT_EQ(c.v0, init(c.at));
    EXPECT_EQ(c.v0 == 0 ? 1u : 0u, tervalo::savedata_utility_state().status);
  }
}

TEST_F(SavedataUtility, BlockEndingBeforeItsListWordFailsTheList) {
  // The list takes its header address from offset 1524, which a 1472-byte block does not reach. As
  // the block ends with RAM, at + 1524 is not mapped either, and the list has to fail by its own
  // code.
  const uint32_t at = kRamEnd - 1472;
  runtime().memory.zero(at, 1472);
  write32(at, 1472);
  write32(at + 48, 11);
  EXPECT_EQ(0u, init(at));
  // No status call comes between, so two updates are needed: the first moves 1 to 2, the second
  // runs the list.
  EXPECT_EQ(0u, update());
  EXPECT_EQ(0u, update());
  EXPECT_EQ(0x80110328u, read32(at + 28));
}

TEST_F(SavedataUtility, InitStartWaitsForTheMessageDialog) {
  tervalo::savedata_links().message_dialog_status = [] { return 2u; };
  EXPECT_EQ(0x80110001u, init());
  // The refused init must not have moved the utility's own status; otherwise this second init
  // would be refused too.
  tervalo::savedata_links().message_dialog_status = [] { return 0u; };
  EXPECT_EQ(0u, init());
}

TEST_F(SavedataUtility, InstallingTheProfileResetsTheState) {
  EXPECT_EQ(0u, init());
  // The first init left status 1, which would block a new start. Installing again has to forget
  // both the status and the block's address.
  install();
  EXPECT_EQ(0u, tervalo::savedata_utility_state().status);
  EXPECT_EQ(0u, tervalo::savedata_utility_state().parameter);
  EXPECT_EQ(0u, init());
}

// The first operation of the process settles what a killed commit left.
TEST_F(SavedataUtility, FirstOperationRecoversAnInterruptedCommit) {
  // The profile itself is missing while "previous" and "new" both exist: the commit died after
  // moving the old profile away and before publishing. Recovery puts "previous" back and drops the
  // new data, here cut short to show that it is not used.
  dir_.write("SAVEDATA/.kestrin-save-1-0/target", "GAME01SLOT0");
  dir_.write("SAVEDATA/.kestrin-save-1-0/previous/DATA.BIN", "old save");
  dir_.write("SAVEDATA/.kestrin-save-1-0/new/DATA.BIN", "new sa");
  // Undoes the fixture's preset. The recovery has to come before the load itself, which would
  // otherwise find no profile and answer 0x80110307.
  tervalo::savedata_host().recovered = false;
  data(kBuffer, 64, 0);
  std::string log;
  EXPECT_EQ(0u, run_logged(0, &log));
  EXPECT_EQ("old save", runtime().memory.read_c_string(kBuffer, 64));
  EXPECT_NE(std::string::npos, log.find("[savedata] recovered " + profile().string())) << log;
  EXPECT_EQ((Tree{{"GAME01SLOT0", "<dir>"}, {"GAME01SLOT0/DATA.BIN", "old save"}}),
            tree(root()));
}

TEST_F(SavedataUtility, ModesWithoutAnOperation) {
  // Modes without an operation answer 0x80110300, up to the largest word; 12 and 22 succeed
  // without doing anything. None of the six may create the save root.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {6, 0x80110300}, {7, 0x80110300}, {23, 0x80110300}, {0xFFFFFFFF, 0x80110300}, {12, 0}, {22, 0}};
  for (const auto& [mode, result] : cases) EXPECT_EQ(result, run(mode)) << mode;
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(SavedataUtility, TraceLinesNameTheBlockAndTheResult) {
  ScopedEnv trace("TERVALO_TRACE", "");
  block(kParam, "GAME01", "SLOT0", "FILE.BIN");
  std::string log;
  // Mode 7 has no operation and still gets its result line. size=0x600 is the 1536 that block()
  // wrote.
  EXPECT_EQ(0x80110300u, run_logged(7, &log));
  EXPECT_EQ("[hle] savedata init mode=7 game=GAME01 save=SLOT0 file=FILE.BIN size=0x600\n"
            "[hle] savedata operation result=0x80110300\n",
            log);
}

TEST_F(SavedataUtility, SavesLoadsAndKeepsMediaFiles) {
  // Ten bytes in a 64-byte buffer: the file gets the size's ten, not the capacity's 64.
  bytes(kBuffer, "first data");
  data(kBuffer, 64, 10);
  bytes(kIcon, "icon!");
  // The icon is described like the data, by address, capacity and size, here 5 bytes of 16.
  write32(kParam + 1412, kIcon);
  write32(kParam + 1416, 16);
  write32(kParam + 1420, 5);
  EXPECT_EQ(0u, run(1));
  EXPECT_EQ((Tree{{"DATA.BIN", "first data"}, {"ICON0.PNG", "icon!"}}), tree(profile()));

  bytes(kBuffer, "second");
  data(kBuffer, 64, 6);
  EXPECT_EQ(0u, run(13));  // file mode: the data file only
  EXPECT_EQ((Tree{{"DATA.BIN", "second"}, {"ICON0.PNG", "icon!"}}), tree(profile()));

  // Clears the buffer and the size word, so the text and the 6 checked below can only come from
  // the load.
  runtime().memory.zero(kBuffer, 64);
  data(kBuffer, 64, 0);
  EXPECT_EQ(0u, run(0));
  EXPECT_EQ(6u, read32(kParam + 124));
  EXPECT_EQ("second", runtime().memory.read_c_string(kBuffer, 64));
}

TEST_F(SavedataUtility, LoadAnswersEveryFailureWithItsCode) {
  // The same file is loaded by mode 0 and by mode 15, which answer a failure with different codes:
  // code belongs to mode 0, file_mode_code to mode 15.
  struct Case {
    const char* label;
    std::function<void(SavedataUtility&)> setup;
    uint32_t address, capacity;
    uint32_t code, file_mode_code;
  };
  // The inner lambda copies size, because it is called long after file_of has returned.
  const auto file_of = [](size_t size) {
    return [size](SavedataUtility& t) { t.dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", std::string(size, 'd')); };
  };
  // Each buffer case breaks one rule. 99 bytes cannot hold 100; 0xFFFFFFF0 + 0x1000 passes 2^32;
  // and 100 bytes from kRamEnd - 99 end one byte after RAM.
  const Case cases[] = {
      {"missing profile", [](SavedataUtility&) {}, kBuffer, 100, 0x80110307, 0x80110329},
      {"a directory", [](SavedataUtility& t) { t.dir_.make_dir("SAVEDATA/GAME01SLOT0/DATA.BIN"); },
       kBuffer, 100, 0x80110307, 0x80110329},
#ifndef _WIN32  // no FIFOs in a Windows file system
      {"a FIFO, never opened",
       [](SavedataUtility& t) {
         // Opening a FIFO to read blocks until somebody writes to it. The load has to tell by the
         // file's type, or this case would hang instead of failing.
         t.dir_.make_dir("SAVEDATA/GAME01SLOT0");
         ASSERT_EQ(0, mkfifo((t.profile() / "DATA.BIN").c_str(), 0644));
       },
       kBuffer, 100, 0x80110307, 0x80110329},
#endif
      {"one byte short", file_of(100), kBuffer, 99, 0x80110308, 0x80110328},
      {"buffer address 0", file_of(100), 0, 100, 0x80110308, 0x80110328},
      {"buffer unmapped", file_of(100), 0x0B000000, 100, 0x80110308, 0x80110328},
      {"buffer wrapping", file_of(100), 0xFFFFFFF0, 0x1000, 0x80110308, 0x80110328},
      {"buffer running off RAM", file_of(100), kRamEnd - 99, 100, 0x80110308, 0x80110328},
      {"above 4 GiB",
       [](SavedataUtility& t) {
         // 4 GiB and one byte: cut to 32 bits the size would be 1 and seem to fit, so the full
         // size has to be compared. Growing the file by resize_file spares the test from writing
         // that much.
         t.dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "");
         fs::resize_file(t.profile() / "DATA.BIN", 0x100000001ull);
       },
       kBuffer, 0xFFFFFFFF, 0x80110308, 0x80110328},
  };
  for (const Case& c : cases) {
    for (const bool file_mode : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (file_mode ? " (file mode)" : ""));
      fs::remove_all(root());
      c.setup(*this);
      const bool big = c.capacity == 0xFFFFFFFF;  // not read into memory
      const Tree before = big ? Tree{} : tree(root());
      runtime().memory.zero(kBuffer, 256);
      data(c.address, c.capacity, 0x1234);
      EXPECT_EQ(file_mode ? c.file_mode_code : c.code, run(file_mode ? 15 : 0));
      EXPECT_EQ(0x1234u, read32(kParam + 124));  // nothing written
      EXPECT_EQ(0u, read32(kBuffer));
      if (big) {
        EXPECT_EQ(0x100000001ull, fs::file_size(profile() / "DATA.BIN"));
      } else {
        EXPECT_EQ(before, tree(root()));
      }
    }
  }
}

TEST_F(SavedataUtility, EmptyFileLoadsWithoutABuffer) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "");
  // With nothing to copy, address 0 and capacity 0 are no error. The 77 has to give way to a size
  // of 0.
  data(0, 0, 77);
  EXPECT_EQ(0u, run(0));
  EXPECT_EQ(0u, read32(kParam + 124));
}

TEST_F(SavedataUtility, FileNameSanitisedToNothingMeansDataBin) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "plain");
  // The slash and the control byte are both cleaned away, and the empty name that is left counts
  // as none given. The 5 checked below is the length of "plain".
  block(kParam, "GAME01", "SLOT0", std::string("/\x01", 2));
  data(kBuffer, 64, 0);
  EXPECT_EQ(0u, run(0));
  EXPECT_EQ(5u, read32(kParam + 124));
}

TEST_F(SavedataUtility, DeleteAndErase) {
  struct Case {
    const char* label;
    const char* existing;  // file below the root, or ""
    uint32_t mode;
    uint32_t result;
    Tree after;
  };
  // Modes 9 and 10 remove the profile with its directory. Modes 19 and 21 remove the data file
  // alone, so the directory stays even when it is empty, and a file of another name is not
  // touched.
  const Case cases[] = {
      {"delete a missing profile", "", 9, 0x80110347, {}},
      {"delete a profile", "GAME01SLOT0/DATA.BIN", 10, 0, {}},
      {"delete an empty profile", "GAME01SLOT0/", 9, 0, {}},
      {"erase the data file", "GAME01SLOT0/DATA.BIN", 19, 0, {{"GAME01SLOT0", "<dir>"}}},
      {"erase a missing file", "GAME01SLOT0/OTHER", 21, 0x80110329,
       {{"GAME01SLOT0", "<dir>"}, {"GAME01SLOT0/OTHER", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root());
    // The root exists in each case, so 0x80110347 and 0x80110329 speak of the missing profile or
    // file and not of a missing root.
    fs::create_directories(root());
    const std::string existing = c.existing;
    // A trailing slash asks for an empty directory, anything else for a file of one byte, and ""
    // for nothing at all.
    if (existing.ends_with("/")) dir_.make_dir("SAVEDATA/" + existing);
    else if (!existing.empty()) dir_.write("SAVEDATA/" + existing, "x");
    EXPECT_EQ(c.result, run(c.mode));
    EXPECT_EQ(c.after, tree(root()));
  }
}

// Names that leave nothing, or name the root, its parent or a staging
// directory, are a save that does not exist; nothing is touched.
TEST_F(SavedataUtility, UnusableProfileNamesTouchNothing) {
  // Three files that a wrongly built path would hit: the root's own, one in a staging directory
  // and one beside the root. Were "" taken as the root, the load would find a DATA.BIN and the
  // delete would remove all saves.
  dir_.write("SAVEDATA/DATA.BIN", "root file");
  dir_.write("SAVEDATA/.kestrin-save-1-1/DATA.BIN", "staging");
  dir_.write("DATA.BIN", "outside");
  const std::pair<std::string, std::string> names[] = {{"", ""}, {"..", ""}, {".", ""}, {"/", ".."},
                                                       {".kestrin-save-1-1", ""}};
  for (const auto& [game, save] : names) {
    SCOPED_TRACE(game + save);
    block(kParam, game, save, "");
    data(kBuffer, 64, 0);
    // Taken of the whole scratch directory, so that a change outside the save root shows as well.
    // "/" and ".." together clean to "..", which is the root's parent.
    const Tree before = tree(dir_.path());
    EXPECT_EQ(0x80110307u, run(0));
    EXPECT_EQ(0x80110329u, run(15));
    EXPECT_EQ(0x80110347u, run(9));
    EXPECT_EQ(0x80110329u, run(19));
    EXPECT_EQ(before, tree(dir_.path()));
  }
}

TEST_F(SavedataUtility, HostErrorsBecomeFailureCodes) {
  SKIP_WITHOUT_SYMLINKS();
  const std::string loop_error = ": Too many levels of symbolic links\n";
  // loop is where the broken link is put, path what the line has to name. They differ when the
  // profile or the root is the loop: a load still names the data file it was looking for.
  struct Case {
    const char* label;
    const char* loop;  // below the scratch directory
    uint32_t mode;
    uint32_t result;
    const char* operation;
    const char* step;
    const char* path;  // named in the line, below the scratch directory
  };
  const Case cases[] = {
      {"load, data file", "SAVEDATA/GAME01SLOT0/DATA.BIN", 0, 0x80110305, "load", "status",
       "SAVEDATA/GAME01SLOT0/DATA.BIN"},
      {"file load, data file", "SAVEDATA/GAME01SLOT0/DATA.BIN", 15, 0x80110329, "load", "status",
       "SAVEDATA/GAME01SLOT0/DATA.BIN"},
      {"load, profile", "SAVEDATA/GAME01SLOT0", 0, 0x80110305, "load", "status",
       "SAVEDATA/GAME01SLOT0/DATA.BIN"},
      {"load, root", "SAVEDATA", 0, 0x80110305, "load", "status", "SAVEDATA/GAME01SLOT0/DATA.BIN"},
      {"erase, data file", "SAVEDATA/GAME01SLOT0/DATA.BIN", 19, 0x80110329, "erase", "status",
       "SAVEDATA/GAME01SLOT0/DATA.BIN"},
      {"list, root", "SAVEDATA", 11, 0x80110328, "list", "status", "SAVEDATA"},
      {"list, entry", "SAVEDATA/GAME01SLOT0", 11, 0x80110328, "list", "directory_entry::status",
       "SAVEDATA/GAME01SLOT0"},
  };
  // The list's header: capacity at 0, the count the list writes at 4, the address of the entries
  // at 8, here right behind the header. Only the list cases use it.
  write32(kParam + 1524, kRecords);
  write32(kRecords, 4);
  write32(kRecords + 8, kRecords + 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_.path() / "SAVEDATA");
    const fs::path loop = dir_.path() / c.loop;
    fs::create_directories(loop.parent_path());
    // A link that points at itself fails whenever it is followed, whatever rights the tests run
    // with. The host reports an error other than "not found", so the operation must not treat the
    // save as merely missing.
    fs::create_symlink(loop, loop);
    data(kBuffer, 64, 0);
    std::string log;
    EXPECT_EQ(c.result, run_logged(c.mode, &log));
    EXPECT_EQ(std::string("[savedata] ") + c.operation + ": " + c.step + " failed for " +
                  (dir_.path() / c.path).string() + loop_error,
              log);
    // The failed operation must leave the link in place and not clear it away.
    EXPECT_EQ("<link>", tree(dir_.path())[c.loop]);
  }
}

TEST_F(SavedataUtility, ListsTheGamesProfilesInByteOrder) {
  for (const char* name : {"GAME01SLOT10", "GAME01SLOT2", "GAME01", "OTHER",
                           "GAME01ABCDEFGHIJKLMNOPQRS"}) {
    dir_.make_dir(std::string("SAVEDATA/") + name);
  }
  dir_.write("SAVEDATA/GAME01FILE", "a file, not a profile");
  struct Case {
    int32_t capacity;
    std::vector<std::string> names;
  };
  // The names come without the GAME01 in front, so the profile GAME01 itself gives "". In byte
  // order SLOT10 precedes SLOT2, because '1' is below '2'. Capacity 2 keeps the first two in that
  // order, so the cut comes after the sorting. OTHER and the plain file do not count.
  const Case cases[] = {
      {10, {"", "ABCDEFGHIJKLMNOPQRS", "SLOT10", "SLOT2"}},  // 19 of the 25 bytes
      {2, {"", "ABCDEFGHIJKLMNOPQRS"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    runtime().memory.zero(kRecords, 0x1000);
    // A marker over the entries, so that the zeros checked below are the list's own and, with
    // capacity 0, an untouched entry can be recognised.
    fill(kRecords + 16, 4 * 18, 0xEEEEEEEE);
    write32(kParam + 1524, kRecords);
    write32(kRecords, static_cast<uint32_t>(c.capacity));
    write32(kRecords + 8, kRecords + 16);
    EXPECT_EQ(0u, run(11));
    ASSERT_EQ(c.names.size(), read32(kRecords + 4));
    for (size_t i = 0; i < c.names.size(); ++i) {
      // An entry takes 72 bytes, with the name in the last 20, from 52 to 71. The longest name has
      // 19 letters, so its zero byte falls on 71.
      const uint32_t entry = kRecords + 16 + 72 * static_cast<uint32_t>(i);
      EXPECT_EQ(0x11FFu, read32(entry));
      EXPECT_EQ(0u, read32(entry + 4));
      EXPECT_EQ(c.names[i], runtime().memory.read_c_string(entry + 52, 20));
      EXPECT_EQ(0, runtime().memory.read8(entry + 71));
    }
    if (c.capacity == 0) {
      EXPECT_EQ(0xEEEEEEEEu, read32(kRecords + 16));
    }
  }
}

TEST_F(SavedataUtility, ListRefusesBadHeadersBeforeWriting) {
  struct Case {
    const char* label;
    uint32_t header;
    uint32_t capacity;
    uint32_t array;
  };
  // The last two rows overflow. 72 x 0x038E38E4 is 2^32 + 32, which looks like 32 bytes when cut
  // to 32 bits; and two entries, 144 bytes, from 0xFFFFFFC0 end 80 bytes past 2^32.
  const Case cases[] = {
      {"header 0", 0, 1, kRecords + 16},
      {"header unmapped", 0x0B000000, 1, kRecords + 16},
      {"negative capacity", kRecords, 0xFFFFFFFF, kRecords + 16},
      {"array 0", kRecords, 1, 0},
      {"array unmapped", kRecords, 1, 0x0B000000},
      {"72 x capacity wraps 32 bits", kRecords, 0x038E38E4, kRecords + 16},
      {"array past 2^32", kRecords, 2, 0xFFFFFFC0},
  };
  // A profile that matches, so the list would have something to write if it accepted the header.
  dir_.make_dir("SAVEDATA/GAME01SLOT0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write32(kParam + 1524, c.header);
    write32(kRecords, c.capacity);
    // The marker in the count word shows that a refused list writes nothing there, not even a
    // count of 0.
    write32(kRecords + 4, 0xCCCC);
    write32(kRecords + 8, c.array);
    EXPECT_EQ(0x80110328u, run(11));
    EXPECT_EQ(0xCCCCu, read32(kRecords + 4));
  }
}

TEST_F(SavedataUtility, SizeQueryFillsItsThreeRecords) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", std::string(32769, 'x'));
  dir_.make_dir("SAVEDATA/GAME01SLOT0/SUB");  // not a file: not counted
  // Ten bytes with a zero in the middle. As a name this is SLOT0, but the record has to take over
  // the bytes behind the zero too.
  block(kParam, "GAME01", std::string("SLOT0\0junk", 10), "");
  // Where the three records go: the free space, the profile with its names and size, and a size
  // alone.
  write32(kParam + 1488, kRecords);
  write32(kParam + 1492, kRecords + 0x100);
  write32(kParam + 1496, kRecords + 0x200);
  EXPECT_EQ(0u, run(8));
  EXPECT_EQ(32768u, read32(kRecords));
  // How much is free depends on the host's disk, so no exact number can be expected.
  EXPECT_NE(0u, read32(kRecords + 4));
  const uint32_t profile = kRecords + 0x100;
  EXPECT_EQ("GAME01", runtime().memory.read_c_string(profile, 13));
  EXPECT_EQ("junk", runtime().memory.read_c_string(profile + 16 + 6, 14));  // raw bytes kept
  // In the profile record the size fields follow 16 bytes for the game name and 20 for the save
  // name, hence 36. Both sizes come from the one 32769-byte file: 2 clusters, 33 KB, 64 KB on
  // disk.
  for (const uint32_t record : {profile + 36, kRecords + 0x200}) {
    EXPECT_EQ(2u, read32(record));
    EXPECT_EQ(33u, read32(record + 4));
    EXPECT_EQ("33KB", runtime().memory.read_c_string(record + 8, 8));
    EXPECT_EQ(64u, read32(record + 16));
    EXPECT_EQ("64KB", runtime().memory.read_c_string(record + 20, 8));
  }
}

TEST_F(SavedataUtility, FailedFreeSpaceQueryReports512MiB) {
  SKIP_WITHOUT_SYMLINKS();
  fs::create_symlink(root(), root());  // every query of the root fails
  write32(kParam + 1488, kRecords);
  EXPECT_EQ(0u, run(8));
  // The query still succeeds, with a made-up amount: 16384 clusters of 32768 bytes are 512 MiB, or
  // 524288 KB, which the text cuts to 99999KB.
  EXPECT_EQ(32768u, read32(kRecords));
  EXPECT_EQ(16384u, read32(kRecords + 4));
  EXPECT_EQ(524288u, read32(kRecords + 8));
  EXPECT_EQ("99999KB", runtime().memory.read_c_string(kRecords + 12, 8));
}

TEST_F(SavedataUtility, SizeQueryRefusesRecordsNearTheTopBeforeWriting) {
  // Each address leaves its record too little room. The free-space record has 20 bytes and gets 16
  // before 2^32, the profile record has 64 and gets 56, the size record has 28 and gets 24; the
  // last case is one byte short of the end of RAM.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1488, 0xFFFFFFF0}, {1492, 0xFFFFFFC8}, {1496, 0xFFFFFFE8}, {1496, kRamEnd - 27}};
  for (const auto& [offset, address] : cases) {
    SCOPED_TRACE(offset);
    // A record address of 0 is skipped. Except in its own case the profile record is a good one,
    // and its marker shows that no good record is filled before a bad one is refused.
    write32(kParam + 1488, offset == 1488 ? address : 0);
    write32(kParam + 1492, offset == 1492 ? address : kRecords + 0x100);
    write32(kParam + 1496, offset == 1496 ? address : 0);
    fill(kRecords + 0x100, 16, 0xEEEEEEEE);
    EXPECT_EQ(0x801103C8u, run(8));
    EXPECT_EQ(0xEEEEEEEEu, read32(kRecords + 0x100));
  }
}

TEST_F(SavedataUtility, SavesAreRejectedBeforeTheCommit) {
  struct Case {
    const char* label;
    std::string game, save, file;
    SavedataBuffer buffer;
    const char* message;
  };
  // A save refuses a bad name instead of cleaning it, so GAME:01 cannot end up in the profile of
  // GAME01. The check must cover the joined name as well: ".kestrin-save" and "-1-1" together
  // spell a staging directory. In the wrapping case 0xFFFFFFF0 + 0x20 passes 2^32.
  const Case cases[] = {
      {"game name with ':'", "GAME:01", "SLOT0", "", {kBuffer, 16, 4}, "Unsafe savedata path component"},
      {"game name empty", "", "SLOT0", "", {kBuffer, 16, 4}, "Empty savedata path component"},
      {"save name with '/'", "GAME01", "A/B", "", {kBuffer, 16, 4}, "Unsafe savedata path component"},
      {"save name ..", "GAME01", "..", "", {kBuffer, 16, 4}, "Ambiguous savedata path component"},
      {"control byte", "GAME01", "SLOT\x01", "", {kBuffer, 16, 4}, "Unsafe savedata path component"},
      {"byte above 0x7E", "GAME01", "SLOT\x7F", "", {kBuffer, 16, 4}, "Unsafe savedata path component"},
      {"file name CON", "GAME01", "SLOT0", "CON", {kBuffer, 16, 4}, "Reserved savedata path component"},
      {"staging name", ".kestrin-save", "-1-1", "", {kBuffer, 16, 4}, "Reserved savedata path component"},
      {"size above capacity", "GAME01", "SLOT0", "", {kBuffer, 5, 10},
       "Savedata actual size exceeds buffer capacity"},
      {"address 0", "GAME01", "SLOT0", "", {0, 16, 4}, "Savedata guest pointer is null or wraps"},
      {"wrapping", "GAME01", "SLOT0", "", {0xFFFFFFF0, 0x100, 0x20}, "Savedata guest pointer is null or wraps"},
      {"unmapped", "GAME01", "SLOT0", "", {0x0B000000, 16, 4}, "Savedata guest range is not fully mapped"},
  };
  for (const Case& c : cases) {
    for (const bool file_mode : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (file_mode ? " (file mode)" : ""));
      block(kParam, c.game, c.save, c.file);
      data(c.buffer.address, c.buffer.capacity, c.buffer.size);
      std::string log;
      EXPECT_EQ(file_mode ? 0x80110328u : 0x80110388u, run_logged(file_mode ? 13 : 1, &log));
      EXPECT_EQ(std::string("[savedata] rejected before publication: ") + c.message + "\n", log);
      // Rejection comes before anything is staged, so not even a staging directory may be left.
      EXPECT_EQ((Tree{}), tree(root()));
    }
  }
}

// 13 and 20 bytes without a zero byte are whole names.
TEST_F(SavedataUtility, NamesFillingTheirFieldsAreReadToTheFieldEnd) {
  block(kParam, "ABCDEFGHIJKLM", "NOPQRSTUVWXYZ0123456", "FILE01234.BIN");
  // Non-zero bytes right behind the full fields, which end at 72 and 95: reading on to the next
  // zero byte would add the X's to the names. They have to be written after block(), which zeroes
  // the whole block.
  bytes(kParam + 73, "XXX");   // right after the game name field
  bytes(kParam + 96, "XXXX");  // after the save name field
  bytes(kBuffer, "full");
  data(kBuffer, 4, 4);
  EXPECT_EQ(0u, run(1));
  EXPECT_EQ((Tree{{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "<dir>"},
                  {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456/FILE01234.BIN", "full"}}),
            tree(root()));
}

// A failure after the old profile was moved away: it is moved back.
TEST_F(SavedataUtility, FailureDuringPublicationRollsBack) {
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "old");
  bytes(kBuffer, "new");
  data(kBuffer, 3, 3);
  // Throws at the moment when the old profile has left its place and the new one is not yet there.
  // This is where a failure would lose the save if the commit did not move the old one back.
  tervalo::savedata_commit_hooks().step = [](const char* step) {
    if (std::string(step) == "profile moved") throw std::runtime_error("publication interrupted");
  };
  std::string log;
  EXPECT_EQ(0x80110385u, run_logged(1, &log));
  // The hooks belong to the process and the fixture's destructor does not clear them; left in
  // place, this one would make later commits fail too.
  tervalo::savedata_commit_hooks() = {};
  EXPECT_EQ("[savedata] staged save failed: publication interrupted\n", log);
  EXPECT_EQ((Tree{{"GAME01SLOT0", "<dir>"}, {"GAME01SLOT0/DATA.BIN", "old"}}),
            tree(root()));
}

// The player is told through the failure link too (the window shows it).
std::string& reported_save_failure() {
  // The lambda installed as the link captures nothing, so the reason travels through this static
  // string.
  static std::string reason;
  return reason;
}

TEST_F(SavedataUtility, FailedCommitAnswersTheFailedCodeAndTellsThePlayer) {
  // Names and buffer are fine here; the trouble is a directory inside the profile, which only the
  // commit finds. The answer is therefore the code for a failed commit, 0x80110385 in mode 1, and
  // not the 0x80110388 of a rejected save.
  dir_.make_dir("SAVEDATA/GAME01SLOT0/NESTED");
  bytes(kBuffer, "data");
  data(kBuffer, 4, 4);
  tervalo::savedata_links().report_save_failure = [](const std::string& reason) {
    reported_save_failure() = reason;
  };
  for (const bool file_mode : {false, true}) {
    std::string log;
    // Emptied for each mode, so that the second cannot pass on the reason the first one left.
    reported_save_failure().clear();
    EXPECT_EQ(file_mode ? 0x80110329u : 0x80110385u, run_logged(file_mode ? 13 : 1, &log));
    EXPECT_EQ("[savedata] staged save failed: Profile contains a link or nested directory\n", log);
    EXPECT_EQ("staged save failed: Profile contains a link or nested directory",
              reported_save_failure());
    EXPECT_EQ((Tree{{"NESTED", "<dir>"}}), tree(profile()));
  }
}

// Another running copy commits GAME01SLOT0/DATA.BIN in a loop (carrying the
// other files over) while this one saves the profile with an icon, loads,
// lists and deletes it: every load finds a whole record, and once a delete
// has answered, the icon never comes back (a commit that began before the
// delete and published after it would bring it back).
TEST_F(SavedataUtility, TwoCopiesOnOneRootTakeTurns) {
  const fs::path stop = dir_.path() / "stop";
  fs::create_directories(root());
  savedata_test::HelperProcess other({root().string(), "commit-loop", stop.string()});
  // Looks under the shared lock. A commit moves the profile away for a moment, and an unlocked
  // look at that moment would miss an icon that is about to return.
  const auto icon_present = [&] {
    const tervalo::SavedataRootLock lock =
        tervalo::lock_savedata_root(root(), tervalo::SavedataLockMode::kShared);
    EXPECT_TRUE(lock.held()) << lock.error;
    return fs::exists(profile() / "ICON0.PNG");
  };
  write32(kParam + 1524, kRecords);
  write32(kRecords, 4);
  write32(kRecords + 8, kRecords + 16);
  bytes(kIcon, "icon");
  int theirs = 0;  // loads that found the other copy's record
  for (uint32_t cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // This copy's records carry numbers from 0x80000000 up and the helper counts from 1, so a
    // record's number tells who wrote it.
    bytes(kBuffer, savedata_test::savedata_record(0x80000000u + cycle));
    data(kBuffer, savedata_test::kSavedataRecordSize, savedata_test::kSavedataRecordSize);
    write32(kParam + 1412, kIcon);
    write32(kParam + 1416, 4);
    write32(kParam + 1420, 4);
    ASSERT_EQ(0u, run(1));
    write32(kParam + 1420, 0);
    for (int i = 0; i < 8; ++i) {
      data(kBuffer, 8192, 0);
      // From this copy's save to its delete the profile must be there for every load, though the
      // other copy keeps replacing it; a load that caught the gap inside a commit would answer
      // 0x80110307.
      ASSERT_EQ(0u, run(0));
      const auto number = savedata_test::savedata_record_number(loaded());
      EXPECT_TRUE(number.has_value());
      if (number && *number < 0x80000000u) ++theirs;
      ASSERT_EQ(0u, run(11));
      EXPECT_EQ(1u, read32(kRecords + 4));
      // A game does one operation in some frames: room for the other copy.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // The other copy may create the profile anew at once, so its absence cannot be checked. The
    // icon can, because the helper saves DATA.BIN alone and could only carry over an icon it had
    // seen before the delete.
    ASSERT_EQ(0u, run(9));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(icon_present());
  }
  // The helper ends on this file, and finish() comes before the last look, so no commit of its own
  // is still under way then.
  test_support::write_file(stop, "");
  EXPECT_EQ(0, other.finish());
  EXPECT_FALSE(icon_present());
  EXPECT_GT(theirs, 0);  // the two copies did take turns
}

// GAME01SLOT0 is a link to a folder outside the root. Reads may follow it;
// nothing that changes save data does: each write refuses it as a save does,
// with the save's code and a line naming the link, and the folder it points
// at stays as it was.
TEST_F(SavedataUtility, LinkedProfileIsChangedByNoMode) {
  SKIP_WITHOUT_SYMLINKS();
  struct Case {
    uint32_t mode;
    uint32_t result;
    const char* line;  // after "[savedata] "; the link's path follows where it ends in ": "
  };
  const Case cases[] = {
      {0, 0, ""},  // a load reads through the link
      {15, 0, ""},
      {11, 0, ""},
      {8, 0, ""},
      {1, 0x80110388, "rejected before publication: Savedata directory is a link or is not a directory"},
      {13, 0x80110328, "rejected before publication: Savedata directory is a link or is not a directory"},
      {9, 0x80110388, "delete refused: "},
      {10, 0x80110388, "delete refused: "},
      {19, 0x80110328, "erase refused: "},
      {20, 0x80110328, "erase refused: "},
      {21, 0x80110328, "erase refused: "},
  };
  const Tree outside = {{"DATA.BIN", "not ours"}, {"ICON0.PNG", "icon"}};
  write32(kParam + 1524, kRecords);
  write32(kRecords, 4);
  write32(kRecords + 8, kRecords + 16);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    fs::remove_all(dir_.path() / "elsewhere");
    for (const auto& [name, bytes] : outside) dir_.write("elsewhere/" + name, bytes);
    fs::create_directories(root());
    // The folder is rebuilt under the same path for each case, so a link left by the case before
    // still leads to it.
    if (!fs::is_symlink(profile())) fs::create_directory_symlink(dir_.path() / "elsewhere", profile());
    bytes(kBuffer, "new");
    data(kBuffer, 64, 3);
    std::string log;
    EXPECT_EQ(c.result, run_logged(c.mode, &log));
    const std::string line = c.line;
    EXPECT_EQ(line.empty() ? "" : "[savedata] " + line +
                                      (line.ends_with(": ") ? profile().string() +
                                                                  " is a link or is not a directory"
                                                            : "") +
                                      "\n",
              log);
    EXPECT_EQ(outside, tree(dir_.path() / "elsewhere"));
    // The link itself has to survive as well: a delete must not unlink it, nor a save put a real
    // directory in its place.
    EXPECT_EQ("<link>", tree(root())["GAME01SLOT0"]);
  }
}

// A lock file that cannot be locked (here a directory in its place): saves,
// deletes and erases fail with a line naming it and why; loads and
// recovery go on without it, since no copy can commit there either.
TEST_F(SavedataUtility, UnlockableLockFileIsNamedAndReadsGoOn) {
  const std::string cannot =
      "Cannot lock " + (root() / ".kestrin-save.lock").string() + ": Is a directory";
  struct Case {
    uint32_t mode;
    uint32_t result;
    std::string log;
  };
  // Each mode that writes has its own code for this. The delete answers 0x80110345, which is
  // neither the code of a missing profile (0x80110347) nor that of a linked one (0x80110388).
  const Case cases[] = {
      {0, 0, ""},
      {1, 0x80110385, "[savedata] staged save failed: " + cannot + "\n"},
      {9, 0x80110345, "[savedata] delete: " + cannot + "\n"},
      {19, 0x80110329, "[savedata] erase: " + cannot + "\n"},
  };
  dir_.make_dir("SAVEDATA/.kestrin-save.lock");
  dir_.write("SAVEDATA/GAME01SLOT0/DATA.BIN", "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    bytes(kBuffer, "new");
    data(kBuffer, 64, 3);
    std::string log;
    EXPECT_EQ(c.result, run_logged(c.mode, &log));
    EXPECT_EQ(c.log, log);
    // Holds for the writing modes because they stop at the lock, so each case starts from the same
    // profile.
    EXPECT_EQ("kept", test_support::read_file(profile() / "DATA.BIN"));
    if (c.mode == 0) {
      EXPECT_EQ("kept", loaded());
    }
  }
  // A staging directory with a target and nothing else: there is no old profile to put back and
  // none was published, so recovery merely removes it, even without the lock. The load that sets
  // this off reads GAME01SLOT0 as before.
  dir_.write("SAVEDATA/.kestrin-save-1-0/target", "GAME01SLOT1");
  tervalo::savedata_host().recovered = false;
  std::string log;
  EXPECT_EQ(0u, run_logged(0, &log));
  EXPECT_EQ("[savedata] recovery runs unlocked: " + cannot + "\n[savedata] recovered: removed " +
                (root() / ".kestrin-save-1-0").string() + "\n",
            log);
}

// The program folder turned read-only: saves go to the per-user root, and
// the saves beside the program are still found (the newer copy when both
// roots hold one), listed, and deleted from both.
TEST_F(SavedataUtility, SavesOfBothRootsAreRead) {
  const fs::path program = dir_.path() / "program" / "SAVEDATA";
  const auto write_profile = [](const fs::path& at, const std::string& name, const std::string& text,
                                int age_seconds) {
    test_support::write_file(at / name / "DATA.BIN", text);
    // The age is set by hand because the load goes by the time of the file, and files written one
    // after the other could get times too close to tell apart.
    fs::last_write_time(at / name / "DATA.BIN",
                        fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  fs::create_directories(program / ".kestrin-save.probe");  // refuses the probe, as a read-only folder
  const tervalo::SavedataRootChoice choice = tervalo::choose_savedata_root(program, root());
  ASSERT_EQ(root(), choice.root);
  ASSERT_EQ(program, choice.also_read);
  // The fixture has set the root by hand, so the second place to read has to be handed over the
  // same way.
  tervalo::savedata_host().also_read = choice.also_read;

  write_profile(program, "GAME01SLOT0", "old save beside the program", 100);
  data(kBuffer, 64, 0);
  EXPECT_EQ(0u, run(0));
  EXPECT_EQ("old save beside the program", loaded());

  write_profile(root(), "GAME01SLOT0", "newer per-user save", 10);
  write_profile(program, "GAME01SLOT1", "other slot", 100);
  EXPECT_EQ(0u, run(0));
  EXPECT_EQ("newer per-user save", loaded());
  // Now the copy beside the program is the newer one, by 1 second of age against 10. Both orders
  // are tried so that a fixed preference for either root would fail.
  write_profile(program, "GAME01SLOT0", "newest beside the program", 1);
  EXPECT_EQ(0u, run(0));
  EXPECT_EQ("newest beside the program", loaded());

  write32(kParam + 1524, kRecords);
  write32(kRecords, 4);
  write32(kRecords + 8, kRecords + 16);
  EXPECT_EQ(0u, run(11));
  EXPECT_EQ(2u, read32(kRecords + 4));  // SLOT0 once, SLOT1

  // Both copies have to go: if the one beside the program stayed, the next load would find it and
  // the deleted save would be back.
  EXPECT_EQ(0u, run(9));
  EXPECT_FALSE(fs::exists(profile()));
  EXPECT_FALSE(fs::exists(program / "GAME01SLOT0"));
  EXPECT_EQ(0x80110307u, run(0));

  bytes(kBuffer, "saved");
  data(kBuffer, 64, 5);
  EXPECT_EQ(0u, run(1));
  EXPECT_EQ("saved", test_support::read_file(profile() / "DATA.BIN"));
  // Writing goes to the chosen root alone; the other one is read and deleted from but gets no new
  // save.
  EXPECT_FALSE(fs::exists(program / "GAME01SLOT0"));
}

}  // namespace
