#pragma once

// The state of the file handlers: descriptors, directory listings, windows
// onto the virtual disc, and the disc-file streams that raw reads keep open.
// One instance, replaced by a fresh one at each profile installation (streams
// still open are closed with the old table).
//
// Thread rule: main thread only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/disc_sector_map.h"

namespace tervalo {

// A host file opened by sceIoOpen, read-only and binary. The stream owns the
// position and the end-of-file state: once a read hits the end, further reads
// give 0 until a seek clears the state.
struct OpenFile {
  std::ifstream stream;
  std::filesystem::path host_path;
};

// A window onto the virtual disc opened through a raw-sector path that names
// no single file. Reads assemble it from the files that cover each byte.
struct VirtualUmdRange {
  uint64_t base = 0;      // start sector * 2048
  uint64_t size = 0;      // bytes
  uint64_t position = 0;  // 0 to size
};

struct DirectoryListing {
  struct Entry {
    std::filesystem::path host_path;
    bool directory = false;  // links followed
  };
  std::vector<Entry> entries;  // sorted bytewise by name
  uint64_t position = 0;       // index of the next entry
};

// One disc file's stream for raw reads, opened on first use, kept for
// sequential reads without a seek or reopen.
struct CachedDiscHandle {
  std::ifstream stream;
  uint64_t position = 0;                        // where the next sequential read continues
  bool good = false;                            // positioned and usable
  std::list<std::string>::iterator open_order;  // valid while the stream is open
};

// At most this many cached disc streams are open at once; the least recently
// used one is closed first, so a large disc cannot exhaust the process's
// descriptors (after which reads would turn into zeros).
inline constexpr size_t kMaxOpenDiscHandles = 64;

struct IoTable {
  int32_t next_descriptor = 3;  // 0, 1 and 2 are the standard streams
  DiscSectorMap disc;
  std::unordered_map<int32_t, std::unique_ptr<OpenFile>> open_files;
  std::unordered_set<int32_t> empty_raw_descriptors;
  std::unordered_map<int32_t, DirectoryListing> listings;
  std::unordered_map<int32_t, VirtualUmdRange> ranges;
  std::unordered_map<std::string, CachedDiscHandle> disc_handles;  // by canonical key
  std::list<std::string> open_disc_handles;                        // keys, most recently used first
  uint32_t memory_stick_word = 1;

  int32_t take_descriptor() { return next_descriptor++; }
};

// The one instance; a test resets it with `io_table() = {};`.
IoTable& io_table();

// True when `descriptor` is an open file or an empty raw-sector descriptor:
// what the module manager accepts as a module file.
bool is_module_file_descriptor(int32_t descriptor);

// Which diagnostic switches are read once per process: TERVALO_IO_DIAG for
// sceIoRead, TERVALO_DISC_READ_DIAG, TERVALO_UMD_STREAM_DIAG and
// TERVALO_FRAME_TIME_DIAG. A test assigns its own values.
struct IoDiagnostics {
  bool read_io = false;
  bool disc_read = false;
  bool umd_stream = false;
  bool frame_time = false;
};
IoDiagnostics read_io_diagnostics();
IoDiagnostics& io_diagnostics();  // read from the environment on first use

// What the file handlers remember for the whole process, not per profile:
// the PSP paths already reported as leaving the root ("[io] rejected path")
// or as failed opens ("[io] sceIoOpen failed"), and the UMD stream reads
// counted. A test starts afresh with `io_reported() = {};`.
struct IoReported {
  std::set<std::string> rejected_paths;
  std::set<std::string> failed_opens;
  uint64_t umd_stream_reads = 0;
};
IoReported& io_reported();

// Bytes delivered from the virtual disc for a read of `count` bytes at the
// range's position into `destination` (which receives zeros where no file
// lies); the range's position advances by the result. A failed open, seek or
// short read ends the read early and is counted in disc_read_counters(), as
// are the zero-filled gaps; nothing here is an error for the game.
uint64_t read_disc_bytes(VirtualUmdRange& range, uint8_t* destination, uint64_t count);

}  // namespace tervalo
