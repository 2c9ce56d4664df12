/*
 * Keeps one process-wide set of replacement-texture counters and hands out references or copies.
 */
#include "ge/replacement_counters.h"

namespace tervalo {

GeReplacementCounters& ge_replacement_state() {
  static GeReplacementCounters counters;
  return counters;
}

GeReplacementCounters ge_replacement_counters() { return ge_replacement_state(); }

}  // namespace tervalo
