// The translated guest program guest/programs/savedata/savedata.c, run end to
// end: its transcript shows the result of each save-data operation, and the
// checkpoint it calls after each step records the save tree (relative paths,
// sizes and SHA-256 of the files). Both are compared with what the
// operations must leave.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_savedata/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "io/savedata_layout.h"
#include "io/savedata_utility.h"
#include "runtime/guest_strings.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "runtime/sha256.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// One line per entry below `root`, in path order: "path/" for a directory,
// "path size sha256" for a file.
std::string snapshot(const fs::path& root) {
  // Directory iteration has no fixed order, so entries go through a map keyed by relative path and
  // the text comes out the same on each run. The lock file sorts first because '.' precedes 'G'.
  std::map<std::string, std::string> lines;
  // The first checkpoint may come before the root exists, and iterating a missing directory would
  // throw. A missing root gives the empty string, the same as an empty one.
  if (fs::exists(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // The generic form uses forward slashes on every host, which the expected strings rely on.
      const std::string name = entry.path().lexically_relative(root).generic_string();
      if (entry.is_directory()) {
        // The key leaves out the trailing slash; as a prefix of its children's keys, a directory
        // sorts directly ahead of them.
        lines[name] = name + "/";
      } else {
        lines[name] = name + " " + std::to_string(entry.file_size()) + " " +
                      tervalo::sha256_file_hex(entry.path());
      }
    }
  }
  std::string text;
  for (const auto& [name, line] : lines) text += line + "\n";
  return text;
}

// Compared as one exact string, so refused operations and the host's own [savedata] line must
// appear in their place too. In the size step the 14 and 19 bytes add up to 33, shown as 1 KB and
// as one 32768-byte cluster, 32 KB.
constexpr char kTranscript[] =
    "[psp] list: 00000000\n"
    "[psp]   0 entries\n"
    "[psp] save: 00000000\n"
    "[psp] load: 00000000\n"
    "[psp]   20 bytes \"first save of slot 0\"\n"
    "[psp] load one byte short: 80110308\n"
    "[psp] file save: 00000000\n"
    "[psp] file load: 00000000\n"
    "[psp]   14 bytes \"file-mode data\"\n"
    "[psp] save slot 10: 00000000\n"
    "[psp] list: 00000000\n"
    "[psp]   2 entries\n"
    "[psp]   \"SLOT0\"\n"
    "[psp]   \"SLOT10\"\n"
    "[psp] size: 00000000\n"
    "[psp]   cluster 32768, free space known: yes\n"
    // DATA.BIN (14 bytes) and ICON0.PNG (19 bytes): one cluster.
    "[psp]   profile GAME01SLOT0: 1 clusters 1 KB \"1KB\" 32 KB \"32KB\"\n"
    "[psp]   size: 1 clusters 1 KB \"1KB\" 32 KB \"32KB\"\n"
    "[psp] erase: 00000000\n"
    "[psp] load after erase: 80110307\n"
    "[psp] delete: 00000000\n"
    "[psp] delete again: 80110347\n"
    "[savedata] rejected before publication: Unsafe savedata path component\n"
    "[psp] save GAME:01: 80110388\n";

// File contents: "first save of slot 0", "\x89PNG icon of slot 0",
// "file-mode data", "slot ten" and the empty lock file.
constexpr char kLock[] =
    ".kestrin-save.lock 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
// The size is the text's 20 characters, the same count the load step prints.
constexpr char kFirstData[] =
    "GAME01SLOT0/DATA.BIN 20 ae95c70db62be4bb277aaa0c28de0a800a91ed67d459b359100b0f1ff206e977\n";
// The file-mode save replaces the 20-byte DATA.BIN; a size of 14 shows that no tail of the longer
// data remains.
constexpr char kFileData[] =
    "GAME01SLOT0/DATA.BIN 14 6034678a71539449be8a9a83ba1325f978c924b3759d429b9cba5adb73a3e68d\n";
constexpr char kIcon[] =
    "GAME01SLOT0/ICON0.PNG 19 9558a77d2fc71da23bcfdc68da768fbe2bda549a56b1fbf21fb9ec1ca7b4fe7a\n";
// Slot 10 is saved without an icon, so its directory line and single file can be one constant.
constexpr char kSlot10[] =
    "GAME01SLOT10/\n"
    "GAME01SLOT10/DATA.BIN 8 99ec2746ab67b35c9fae28dbfca73522ab5689b02bbfb4d7c065eb1eb1c4d62a\n";

// One pair per checkpoint, in call order; a vector because the label "list" occurs twice. Each
// text must be joined in path order to match snapshot(). Erase removes DATA.BIN but keeps the
// directory and icon, while delete removes the whole directory. Loads and refused operations leave
// the tree as it was, and the lock file stays from the first save on.
const std::vector<std::pair<std::string, std::string>> kSnapshots = {
    {"list", ""},
    {"save", std::string(kLock) + "GAME01SLOT0/\n" + kFirstData + kIcon},
    {"load", std::string(kLock) + "GAME01SLOT0/\n" + kFirstData + kIcon},
    {"load one byte short", std::string(kLock) + "GAME01SLOT0/\n" + kFirstData + kIcon},
    {"file save", std::string(kLock) + "GAME01SLOT0/\n" + kFileData + kIcon},
    {"file load", std::string(kLock) + "GAME01SLOT0/\n" + kFileData + kIcon},
    {"save slot 10", std::string(kLock) + "GAME01SLOT0/\n" + kFileData + kIcon + kSlot10},
    {"list", std::string(kLock) + "GAME01SLOT0/\n" + kFileData + kIcon + kSlot10},
    {"size", std::string(kLock) + "GAME01SLOT0/\n" + kFileData + kIcon + kSlot10},
    {"erase", std::string(kLock) + "GAME01SLOT0/\n" + kIcon + kSlot10},
    {"load after erase", std::string(kLock) + "GAME01SLOT0/\n" + kIcon + kSlot10},
    {"delete", std::string(kLock) + kSlot10},
    {"delete again", std::string(kLock) + kSlot10},
    {"save GAME:01", std::string(kLock) + kSlot10},
};

TEST(SavedataProgram, EachStepLeavesTheExpectedSaveTree) {
  test_support::ScopedTempDir dir;
  const fs::path root = dir.path() / "SAVEDATA";
  hle_test::reset_process_state();
  // This state outlives the test, so it is cleared before the temporary root is set.
  tervalo::savedata_host() = {};
  tervalo::savedata_host().root = root;
  tervalo::savedata_host().chosen = true;
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(SAVEDATA_MODULE);
  executable.load(runtime, e2e_savedata::kLoadBase);
  e2e_savedata::register_program(runtime);
  tervalo::provide_savedata_component();
  // Installer output is captured and dropped, so that the transcript compared later holds only
  // what the run prints.
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();

  std::vector<std::pair<std::string, std::string>> snapshots;
  // The handler holds references to `snapshots` and `root`, so both must live until the run ends.
  runtime.register_hle("KestrinTest", 0x00000001,
                       [&](tervalo::Runtime& rt, tervalo::AllegrexContext& context) {
                         const std::string label = tervalo::read_guest_string(
                             rt.memory, context.gpr[tervalo::kA0], 64);
                         // Taken while the guest waits inside the call, so the tree is seen
                         // between two steps, not just at the end.
                         snapshots.emplace_back(label, snapshot(root));
                       });
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_savedata::kLoadBase), 2000000);
  EXPECT_EQ(kTranscript, testing::internal::GetCapturedStderr());
  EXPECT_EQ("All PSP threads completed", runtime.stop_reason());
  // A fatal check, because the loop indexes kSnapshots by the recorded count.
  ASSERT_EQ(kSnapshots.size(), snapshots.size());
  for (size_t i = 0; i < snapshots.size(); ++i) {
    EXPECT_EQ(kSnapshots[i], snapshots[i]) << "step " << i;
  }
  // The root lies in the temporary directory, which goes away with this scope, so later tests must
  // not inherit it.
  tervalo::savedata_host() = {};
  hle_test::reset_process_state();
}

}  // namespace
