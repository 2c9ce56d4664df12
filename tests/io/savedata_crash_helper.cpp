// Runs one save-data commit or one recovery in a save root and kills itself
// with SIGKILL at the k-th step the commit (or recovery) reports, so that a
// test can look at what a crash at that moment leaves on disk.
//
//   savedata_crash_helper <root> commit <first|replace|file> <k>
//   savedata_crash_helper <root> recover <k>
//
// Exit code 0: the operation ran to its end without reaching step k;
// 2: it failed; killed: the step was reached.

#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/savedata_commit.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: savedata_crash_helper <root> commit <scenario> <k> | <root> recover <k>\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string operation = argv[2];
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
