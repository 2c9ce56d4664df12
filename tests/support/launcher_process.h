#pragma once

// The launcher (or any test program) started as a child process with a clean
// environment, and the bundled demo in a temporary installed layout. POSIX
// only, as the tests that use it.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace test_support {

struct Outcome {
  int exit_code = -1;
  std::string err;  // everything written to standard error
  std::string out;  // everything written to standard output (run only)

  // True when every line of `lines` appears in `err`, in this order.
  bool has_lines(const std::vector<std::string>& lines) const;
  bool has_line_starting(const std::string& prefix) const;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Where the child's standard error leads: captured into Outcome::err, or
// nowhere as after a start from a desktop (closed, or /dev/null).
enum class ChildStderr { kCaptured, kClosed, kDevNull };

// A started child. Its environment has no TERVALO_, KESTRIN_ or
// ENTRY_FIXTURE_ variables except TERVALO_WINDOW=0 (so no message box can
// block a test) and `env`; standard output goes to `out_file` (empty:
// /dev/null), standard error as `stderr_kind` says (captured: into
// `err_file`).
pid_t start_child(const std::filesystem::path& exe, const std::vector<std::string>& args,
                  const Env& env, ChildStderr stderr_kind, const std::filesystem::path& err_file,
                  const std::filesystem::path& out_file = {});

// A text file's contents as the child wrote them in text mode: CR LF read
// as LF on Windows, unchanged elsewhere.
inline std::string text_file_contents(std::string bytes) {
#ifdef _WIN32
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  }
  return out;
#else
  return bytes;
#endif
}

// The exit code of a finished child's wait status: its exit status, or 128 +
// the signal that ended it.
int child_exit_code(int wait_status);

// Runs `exe` with `args` to its end (start_child) and returns its exit code,
// its standard output and, when captured, its standard error.
Outcome run(const std::filesystem::path& exe, const std::vector<std::string>& args, const Env& env = {},
            ChildStderr stderr_kind = ChildStderr::kCaptured);

// A temporary directory with the demo's launcher copied in as
// "KestrinNative" (so that it finds its own directory there), its disc image
// beside it and the game settings file choosing the software backend.
class DemoInstalled {
 public:
  DemoInstalled(const std::filesystem::path& exe, const std::filesystem::path& iso);
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path exe() const { return dir() / "KestrinNative"; }
  // Unpaced: the demo's picture runs for 1800 vblanks unless START ends it.
  Outcome run(const std::vector<std::string>& args = {}, const Env& env = {}) const;
  // The environment of run: TERVALO_FRAME_LIMIT=0, then `env`.
  static Env unpaced(const Env& env);

 private:
  ScopedTempDir dir_;
};

}  // namespace test_support
