/*
 * Holds the process-wide disc read counters and turns them into one summary line for a given
 * stream or standard error.
 */
#include "io/disc_read_summary.h"

#include <iostream>
#include <sstream>

namespace tervalo {

DiscReadCounters& disc_read_counters() {
  static DiscReadCounters counters;
  return counters;
}

void write_disc_read_summary(const DiscReadCounters& c, std::ostream& out) {
  // Besides keeping idle runs silent, this prevents a 0 / 0 below; 7 bytes read and 1 zeroed give
  // 12.5.
  if (c.from_files + c.zero_filled == 0) return;
  const double percent = static_cast<double>(c.zero_filled) * 100.0 /
                         (static_cast<double>(c.zero_filled) + static_cast<double>(c.from_files));
  std::ostringstream line;  // one write, so concurrent log lines cannot split it
  line << "[disc-read-summary] from_files=" << c.from_files << " zero_filled=" << c.zero_filled
       << " zero_fill_events=" << c.zero_fill_events << " short_reads=" << c.short_reads
       << " open_failures=" << c.open_failures << " zero_percent=" << percent << '\n';
  out << line.str();
}

void print_disc_read_summary() {
  write_disc_read_summary(disc_read_counters(), std::cerr);
  std::cerr.flush();
}

}  // namespace tervalo
