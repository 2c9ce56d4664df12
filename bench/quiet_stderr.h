#pragma once

// Benchmarks whose code under measure logs: standard error goes to
// /dev/null for the life of a QuietStderr, so the figures are not paced by
// the terminal.

#include <fcntl.h>
#include <unistd.h>

namespace bench_support {

class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, 2);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace bench_support
