// The other process of the save-data tests. It runs one save-data commit or
// one recovery in a save root and kills itself with SIGKILL at the k-th step
// the commit (or recovery) reports, so that a test can look at what a crash
// at that moment leaves on disk; or it plays a second running copy on the
// same root: committing in a loop, or holding a shared lock for a while.
//
//   savedata_crash_helper <root> commit <first|replace|file> <k>
//   savedata_crash_helper <root> recover <k>
//   savedata_crash_helper <root> commit-loop <stop file>
//   savedata_crash_helper <root> hold-shared <ready file> <milliseconds>
//
// commit and recover: exit code 0 when the operation ran to its end without
// reaching step k, 2 when it failed; killed when the step was reached.
// commit-loop: commits GAME01SLOT0/DATA.BIN (savedata_record of the commit's
// number, 1 on), one every few milliseconds, until the stop file exists or
// 30 s have passed; exit code 0 when every commit succeeded. hold-shared: takes the root's shared lock,
// creates the ready file, sleeps, and ends (which releases the lock).

#include <chrono>
#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "io/savedata_commit.h"
#include "tests/io/savedata_record.h"

namespace {

long kill_at = 0;
long steps = 0;

void count_step(const char*) {
  if (++steps == kill_at) {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 128 + 9);  // no clean-up, as a kill
#else
    std::raise(SIGKILL);
#endif
  }
}

std::vector<uint8_t> bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

int commit_loop(const std::filesystem::path& root, const std::filesystem::path& stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (uint32_t n = 1; !std::filesystem::exists(stop) && std::chrono::steady_clock::now() < end; ++n) {
    const std::string record = savedata_test::savedata_record(n);
    std::string message;
    if (!tervalo::commit_savedata_transaction(
            root / "GAME01SLOT0", {{"DATA.BIN", std::vector<uint8_t>(record.begin(), record.end())}},
            message)) {
      std::fprintf(stderr, "commit %u failed: %s\n", n, message.c_str());
      return 2;
    }
    // A game saves in some frames, not in all: room for the other copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return 0;
}

int hold_shared(const std::filesystem::path& root, const std::filesystem::path& ready, long ms) {
  const tervalo::SavedataRootLock lock =
      tervalo::lock_savedata_root(root, tervalo::SavedataLockMode::kShared);
  if (!lock.held()) {
    std::fprintf(stderr, "%s\n", lock.error.c_str());
    return 2;
  }
  std::ofstream(ready).put('1');
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: savedata_crash_helper <root> commit <scenario> <k> | <root> recover <k> | "
               "<root> commit-loop <stop file> | <root> hold-shared <ready file> <ms>\n",
               stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string operation = argv[2];
  if (operation == "commit-loop") return commit_loop(root, argv[3]);
  if (operation == "hold-shared" && argc == 5) return hold_shared(root, argv[3], std::strtol(argv[4], nullptr, 10));
  kill_at = std::strtol(argv[argc - 1], nullptr, 10);
  tervalo::savedata_commit_hooks().step = count_step;
  if (operation == "recover") {
    tervalo::recover_savedata_staging(root);
    return 0;
  }
  const std::string scenario = argv[3];
  std::vector<tervalo::SavedataBlob> blobs = {{"DATA.BIN", bytes(6000, 1)}};
  if (scenario == "first") blobs.push_back({"ICON0.PNG", bytes(3000, 2)});
  if (scenario == "replace") blobs.push_back({"PIC1.PNG", bytes(2000, 3)});
  std::string message;
  if (!tervalo::commit_savedata_transaction(root / "GAME01SLOT0", blobs, message)) {
    std::fprintf(stderr, "commit failed: %s\n", message.c_str());
    return 2;
  }
  return 0;
}
