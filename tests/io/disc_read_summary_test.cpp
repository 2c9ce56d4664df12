/*
 * Compares the text written by write_disc_read_summary with exact expected strings, using a fresh
 * stream for each set of counters.
 */
#include "io/disc_read_summary.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tervalo {
namespace {

TEST(DiscReadSummary, OneLineOnlyWhenDiscBytesWereDelivered) {
  struct Case {
    DiscReadCounters counters;
    const char* line;
  };
  // The counters are listed as from_files, zero_filled, zero_fill_events, short_reads,
  // open_failures. The percentage is the share of zeros in all bytes delivered: 100 of 700 + 100
  // gives 12.5. When both byte counts are 0, as in the first row, nothing is written.
  const Case cases[] = {
      {{0, 0, 0, 2, 1}, ""},  // failures alone deliver nothing
      {{300, 0, 0, 0, 0},
       "[disc-read-summary] from_files=300 zero_filled=0 zero_fill_events=0 short_reads=0 "
       "open_failures=0 zero_percent=0\n"},
      {{700, 100, 2, 1, 3},
       "[disc-read-summary] from_files=700 zero_filled=100 zero_fill_events=2 short_reads=1 "
       "open_failures=3 zero_percent=12.5\n"},
      {{0, 4096, 1, 0, 0},
       "[disc-read-summary] from_files=0 zero_filled=4096 zero_fill_events=1 short_reads=0 "
       "open_failures=0 zero_percent=100\n"},
      {{2, 1, 1, 0, 0},  // 33.333... in six significant digits
       "[disc-read-summary] from_files=2 zero_filled=1 zero_fill_events=1 short_reads=0 "
       "open_failures=0 zero_percent=33.3333\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    write_disc_read_summary(c.counters, out);
    EXPECT_EQ(c.line, out.str());
  }
}

}  // namespace
}  // namespace tervalo
