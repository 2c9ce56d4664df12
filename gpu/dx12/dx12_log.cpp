/*
 * Passes each failure on to the timestamped log and, until a label has used up its allowance, to
 * standard error too; the per-label counts live in one map until the reset clears them.
 */
#include "gpu/dx12/dx12_log.h"

#include <cstdio>
#include <map>

#include "runtime/timestamped_log.h"

namespace tervalo {
namespace {

std::map<std::string, int>& printed_counts() {
  static std::map<std::string, int> counts;
  return counts;
}

}  // namespace

void dx12_log_failure(const std::string& label, const std::string& text) {
  log_labeled_line(label, text);
  int& printed = printed_counts()[label];
  // Only standard error is capped; the log call above has already been made.
  if (printed >= kDx12StderrLinesPerLabel) return;
  ++printed;
  const std::string line = "[dx12] " + label + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void dx12_reset_failure_counts() { printed_counts().clear(); }

}  // namespace tervalo
