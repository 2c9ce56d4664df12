// The time of one save commit, every fsync included: a first save of 1 MiB
// of data and a small icon, and a replacing save that carries the icon over.
// The directory is under $TMPDIR (or /tmp); its file system decides what an
// fsync costs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/savedata_commit.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_root() {
  std::string pattern = (fs::temp_directory_path() / "kestrin-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return fs::path(pattern) / "SAVEDATA";
}

void BM_SavedataCommitOneMiB(benchmark::State& state) {
  const bool replacing = state.range(0) != 0;
  const fs::path root = bench_root();
  const fs::path profile = root / "GAME01SLOT0";
  const std::vector<tervalo::SavedataBlob> first = {
      {"DATA.BIN", std::vector<uint8_t>(1 << 20, 0x5A)}, {"ICON0.PNG", std::vector<uint8_t>(4096, 1)}};
  const std::vector<tervalo::SavedataBlob> data_only = {{"DATA.BIN", std::vector<uint8_t>(1 << 20, 0x3C)}};
  std::string message;
  if (replacing) tervalo::commit_savedata_transaction(profile, first, message);
  for (auto _ : state) {
    if (!replacing) {
      state.PauseTiming();
      fs::remove_all(profile);
      state.ResumeTiming();
    }
    if (!tervalo::commit_savedata_transaction(profile, replacing ? data_only : first, message)) {
      state.SkipWithError(message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
  fs::remove_all(root.parent_path());
}
BENCHMARK(BM_SavedataCommitOneMiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
