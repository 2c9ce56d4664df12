/*
 * Takes one copy of the stream's text and hands it to fwrite whole.
 */
#include "runtime/stderr_line.h"

#include <cstdio>
#include <string>

namespace tervalo {

void flush_to_stderr(const std::ostringstream& line) {
  const std::string text = line.str();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace tervalo
