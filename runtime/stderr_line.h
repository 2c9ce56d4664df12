#pragma once

// Diagnostic lines to the standard error stream, each in one write so that
// lines of different threads or processes do not interleave. Any thread.

#include <sstream>

namespace tervalo {

// Writes the stream's whole text to standard error with one write call;
// neither flushes standard error nor clears the stream.
void flush_to_stderr(const std::ostringstream& line);

}  // namespace tervalo
