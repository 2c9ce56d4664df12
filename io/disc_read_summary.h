#pragma once

// The counters of disc reads and their exit summary (the library is
// introduced in io/io.h). Main thread only.

#include <cstdint>
#include <iosfwd>

namespace tervalo {

// Bytes the file services delivered for guest reads of disc files, for the
// exit summary. Process-wide; a test resets it with
// `disc_read_counters() = {};`.
struct DiscReadCounters {
  uint64_t from_files = 0;        // bytes read from host files
  uint64_t zero_filled = 0;       // bytes delivered as zeros (past a file's end)
  uint64_t zero_fill_events = 0;  // reads that needed zero filling
  uint64_t short_reads = 0;       // host reads that returned fewer bytes than asked
  uint64_t open_failures = 0;     // host files that could not be opened
  uint64_t zero_fill_lines = 0;   // "[disc-read] zero-filled" lines written (at most 40)
};

DiscReadCounters& disc_read_counters();

// Writes "[disc-read-summary] from_files=... zero_filled=... zero_fill_events=...
// short_reads=... open_failures=... zero_percent=..." and a line feed to `out`
// when any disc bytes were read or zero-filled; nothing otherwise.
// zero_percent is zero_filled * 100 / (zero_filled + from_files) in the
// stream's default format (12.5, 0).
void write_disc_read_summary(const DiscReadCounters& counters, std::ostream& out);

// The same for the process-wide counters, to the standard error stream.
void print_disc_read_summary();

}  // namespace tervalo
