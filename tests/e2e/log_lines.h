#pragma once

// Picking a transcript out of a run's log.

#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

namespace e2e_log {

// The lines of `log` that start with one of `prefixes`, in order, each with
// its line break.
inline std::string lines_starting_with(const std::string& log,
                                       std::initializer_list<std::string_view> prefixes) {
  std::istringstream in(log);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    for (const std::string_view prefix : prefixes) {
      if (line.starts_with(prefix)) {
        kept += line + "\n";
        break;
      }
    }
  }
  return kept;
}

}  // namespace e2e_log
