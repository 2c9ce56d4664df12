#pragma once

#include <string>

namespace tervalo {

// A process-wide log file sink whose lines carry a local timestamp
// "[YYYY-MM-DD HH:MM:SS.mmm] ". Nothing opens the file yet, so the calls below
// write nothing; the GPU renderers call them. Thread-safe.
void log_line(const std::string& text);
void log_labeled_line(const std::string& label, const std::string& text);
std::string log_timestamp();

}  // namespace tervalo
