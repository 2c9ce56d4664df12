#pragma once

// Copies of guest memory at chosen vblanks, for comparing runs offline.
//
// - The snapshot schedule, KESTRIN_RAM_SNAPSHOT_AT = "start:interval:last":
//   "ram_<vblank>.bin" (the whole RAM) in KESTRIN_RAM_SNAPSHOT_DIR, else
//   ".", at vblanks start, start + interval, ... up to last. A snapshot that
//   cannot be written prints "[ram-snapshot] failed path=<path>
//   error=<reason>" and the run goes on.
// - The dump window, TERVALO_RAM_DUMP_DIR with TERVALO_RAM_DUMP_START_VBLANK,
//   _END_VBLANK, _INTERVAL and _VRAM: "ram_vblank_<vblank, six digits or
//   more>.bin" and, with VRAM, ".vram.bin" (the EDRAM), one "[ram-dump]"
//   line each; a failure ends the run.
//
// The vblank hub calls ram_snapshot_vblank, then ram_dump_vblank, on the
// emulation thread. Each reads its variables once, at its first call, and
// keeps them for the process; take_due_ram_snapshot and write_due_ram_dump
// do the work for given values.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "runtime/runtime.h"

namespace tervalo {

struct RamSnapshotSchedule {
  uint64_t start = 0;     // first vblank
  uint64_t interval = 1;  // vblanks between snapshots; never 0
  uint64_t last = 0;      // last vblank; 0 switches the snapshots off
};

// The schedule in KESTRIN_RAM_SNAPSHOT_AT (the defaults when unset): up to
// three ':'-separated base-10 pieces (std::stoull: leading blanks and a sign
// accepted, text after the digits ignored), start, interval and last; an
// empty piece after the last ':' ends the list; an interval of 0 becomes 1.
// A piece without digits, or beyond 64 bits, throws std::stoull's
// std::invalid_argument or std::out_of_range, which ends the run.
RamSnapshotSchedule parse_ram_snapshot_schedule();

// Writes `bytes` to `path` (created or truncated). On failure prints
// "[ram-snapshot] failed path=<path> error=<reason>" and returns false.
// Also the program entry's snapshot at exit (KESTRIN_RAM_SNAPSHOT).
bool write_ram_snapshot_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The snapshot due at `vblank` under `schedule`, if any.
void take_due_ram_snapshot(const Runtime& runtime, const RamSnapshotSchedule& schedule,
                           uint64_t vblank);
// The hub's step: the process's schedule at the hub's vblank counter.
void ram_snapshot_vblank(Runtime& runtime);

struct RamDumpConfig {
  std::filesystem::path directory;  // TERVALO_RAM_DUMP_DIR; made when a dump is due
  uint64_t first_vblank = 0;        // TERVALO_RAM_DUMP_START_VBLANK
  uint64_t last_vblank = 0;         // TERVALO_RAM_DUMP_END_VBLANK, default first_vblank
  uint64_t interval = 1;            // TERVALO_RAM_DUMP_INTERVAL; 0 and 1: every vblank
  bool dump_edram = false;          // TERVALO_RAM_DUMP_VRAM read as a number, non-zero
  bool enabled = false;             // TERVALO_RAM_DUMP_DIR set and not empty
};

// The dump variables by the diagnostic number rule (diag_env_u64); nothing
// but the directory is read when the directory is unset or empty.
RamDumpConfig read_ram_dump_config();

// Writes `bytes` to `path` (created or truncated). Throws tervalo::Error
// "Unable to create RAM diagnostic dump: <path>" or "Unable to write RAM
// diagnostic dump: <path>".
void write_ram_dump_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The dump due at `vblank` under `config`, if any: the directory made with
// its parents (its std::filesystem::filesystem_error escapes), the RAM file,
// the EDRAM file when asked, then "[ram-dump] vblank=<n> path=<RAM file>
// bytes=<RAM size>". Errors end the run.
void write_due_ram_dump(const Runtime& runtime, const RamDumpConfig& config, uint64_t vblank);
// The hub's step: the process's configuration at the hub's vblank counter.
void ram_dump_vblank(Runtime& runtime);

}  // namespace tervalo
