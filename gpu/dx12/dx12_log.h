#pragma once

// Where the Direct3D 12 renderer's failure lines go: the timestamped log, and
// standard error as "[dx12] <label>: <text>", at most 16 times for each label,
// so that a failure is seen even when no log file is open.
//
// Main thread only.

#include <string>

namespace tervalo {

inline constexpr int kDx12StderrLinesPerLabel = 16;

// Sends the labelled line to both places.
void dx12_log_failure(const std::string& label, const std::string& text);
// Forgets the per-label counts (shutdown, tests).
void dx12_reset_failure_counts();

}  // namespace tervalo
