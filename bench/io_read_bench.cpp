// File reads through the guest file handlers against plain read(2).
//
// A 256 MiB file under PSP_GAME/USRDIR of a temporary disc root is read
// sequentially (warm page cache, wrapping to the start at its end):
//   BM_HostRead      read(2) into a host buffer
//   BM_IoReadByName  sceIoRead on a descriptor opened by name, into guest RAM
//   BM_IoReadRange   sceIoRead on a virtual-disc range over a 4 KiB file and
//                    the same file, no other thread ready (so no hand-off)
// each with 64 KiB and 1 MiB requests; and opens (sceIoOpen + sceIoClose)
// per second with the exact name and with a wrong case after the first
// lookup (BM_OpenExactCase, BM_OpenWrongCase).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hle/scheduler.h"
#include "io/file_handlers.h"
#include "io/io_table.h"
#include "runtime/host_case.h"
#include "runtime/runtime.h"

namespace {
namespace fs = std::filesystem;

constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint32_t kPathAt = 0x08900000;
constexpr uint32_t kBufferAt = 0x08A00000;

// The disc root with its big file, made once and removed at exit.
struct Disc {
  fs::path root;
  fs::path head;  // 4096 bytes: the range starts here
  fs::path file;
  Disc() {
    std::string pattern = (fs::temp_directory_path() / "kestrin-io-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    fs::create_directories(root / "PSP_GAME/USRDIR");
    head = root / "PSP_GAME/USRDIR/HEAD.BIN";
    std::ofstream(head, std::ios::binary) << std::string(4096, 'h');
    file = root / "PSP_GAME/USRDIR/DATA.BIN";
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    std::ofstream out(file, std::ios::binary);
    for (uint64_t written = 0; written < kFileSize; written += chunk.size()) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    out.close();
    warm();
  }
  ~Disc() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  void warm() const {
    std::vector<char> buffer(1 << 20);
    std::ifstream in(file, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
};

const Disc& disc() {
  static const Disc instance;
  return instance;
}

// A runtime over the disc with fresh file-handler state.
struct Guest {
  tervalo::Runtime runtime{0x2000000};
  Guest() {
    tervalo::io_table() = {};
    tervalo::reset_host_case_cache();
    marl::scheduler() = {};
    runtime.set_host_root(disc().root);
  }
  ~Guest() { tervalo::io_table() = {}; }
  uint32_t call(void (*handler)(tervalo::Runtime&, tervalo::AllegrexContext&), uint32_t a0,
                uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t t0 = 0) {
    tervalo::AllegrexContext& cpu = runtime.cpu();
    cpu.gpr[tervalo::kA0] = a0;
    cpu.gpr[tervalo::kA1] = a1;
    cpu.gpr[tervalo::kA2] = a2;
    cpu.gpr[tervalo::kA3] = a3;
    cpu.gpr[tervalo::kT0] = t0;
    handler(runtime, cpu);
    return cpu.gpr[tervalo::kV0];
  }
  uint32_t open(const std::string& path) {
    std::vector<uint8_t> bytes(path.begin(), path.end());
    bytes.push_back(0);
    runtime.memory.copy_in(kPathAt, bytes);
    return call(tervalo::sceIoOpen, kPathAt, 1);
  }
};

void BM_HostRead(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  // Laid out like guest RAM (a 32 MiB block, the request at the same offset),
  // so both sides copy into memory of the same kind.
  std::vector<char> block(0x2000000);
  char* buffer = block.data() + (kBufferAt - 0x08000000);
  const int fd = ::open(disc().file.c_str(), O_RDONLY);
  for (auto _ : state) {
    ssize_t got = ::read(fd, buffer, size);
    if (got <= 0) {
      ::lseek(fd, 0, SEEK_SET);
      got = ::read(fd, buffer, size);
    }
    benchmark::DoNotOptimize(got);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void read_through_handlers(benchmark::State& state, const std::string& path) {
  const auto size = static_cast<uint32_t>(state.range(0));
  Guest guest;
  const uint32_t fd = guest.open(path);
  if (fd >= 0x80000000) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    uint32_t got = guest.call(tervalo::sceIoRead, fd, kBufferAt, size);
    if (got == 0 || got >= 0x80000000) {
      guest.call(tervalo::sceIoLseek, fd, 0, 0, 0, 0);
      got = guest.call(tervalo::sceIoRead, fd, kBufferAt, size);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_IoReadByName(benchmark::State& state) {
  read_through_handlers(state, "disc0:/PSP_GAME/USRDIR/DATA.BIN");
}

void BM_IoReadRange(benchmark::State& state) {
  // Registered as a listing would. The window covers a 4096-byte file and
  // the big one, so it is a range on the virtual disc rather than a file,
  // and the big file's bytes keep their page alignment in the requests.
  Guest guest;
  tervalo::io_table().disc.register_disc_file(disc().head);
  tervalo::io_table().disc.register_disc_file(disc().file);
  const std::string path = "disc0:/sce_lbn0x10000_size0x" + [] {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(kFileSize + 4096));
    return std::string(text);
  }();
  const auto size = static_cast<uint32_t>(state.range(0));
  const uint32_t fd = guest.open(path);
  if (tervalo::io_table().ranges.count(static_cast<int32_t>(fd)) == 0) {
    state.SkipWithError("no range");
    return;
  }
  for (auto _ : state) {
    uint32_t got = guest.call(tervalo::sceIoRead, fd, kBufferAt, size);
    if (got == 0) {
      guest.call(tervalo::sceIoLseek32, fd, 0, 0);
      got = guest.call(tervalo::sceIoRead, fd, kBufferAt, size);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void open_and_close(benchmark::State& state, const std::string& path) {
  Guest guest;
  guest.call(tervalo::sceIoClose, guest.open(path));  // the first lookup
  for (auto _ : state) {
    const uint32_t fd = guest.open(path);
    if (fd >= 0x80000000) {
      state.SkipWithError("open failed");
      return;
    }
    guest.call(tervalo::sceIoClose, fd);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_OpenExactCase(benchmark::State& state) {
  open_and_close(state, "disc0:/PSP_GAME/USRDIR/DATA.BIN");
}
void BM_OpenWrongCase(benchmark::State& state) {
  open_and_close(state, "disc0:/psp_game/usrdir/data.bin");
}

BENCHMARK(BM_HostRead)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_IoReadByName)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_IoReadRange)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenExactCase);
BENCHMARK(BM_OpenWrongCase);

}  // namespace

BENCHMARK_MAIN();
