#pragma once

// The launcher (or any test program) started as a child process with a clean
// environment, and the bundled demo in a temporary installed layout. One
// helper for both systems: fork and execv on Linux, CreateProcess with an
// explicit environment block on Windows.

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

// Where the child's standard error leads: captured into a file, or nowhere
// as after a start from a desktop (closed: no handle at all; or the null
// device, /dev/null or NUL).
enum class ChildStderr { kCaptured, kClosed, kDevNull };

// The exit code of a child that Child::kill ended: 128 + SIGKILL, as a
// shell reports it, on both systems.
constexpr int kKilledExitCode = 137;

// A started child. Its environment has no TERVALO_, KESTRIN_ or
// ENTRY_FIXTURE_ variables except TERVALO_WINDOW=0 (so no message box can
// block a test) and `env` (empty values stay set); standard output goes to
// `out_file` (empty: the null device), standard error as `stderr_kind` says
// (captured: into `err_file`). A child still running when the object goes
// is killed.
class Child {
 public:
  Child(const std::filesystem::path& exe, const std::vector<std::string>& args, const Env& env,
        ChildStderr stderr_kind, const std::filesystem::path& err_file,
        const std::filesystem::path& out_file = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True once the child has ended (or could not be started); never blocks.
  bool ended();
  // Waits for the end and returns the exit code: the exit status, 128 + the
  // signal that ended it (Linux), 127 when it could not be started.
  int wait();
  // Ends the child at once unless it already ended (Linux: SIGKILL; Windows:
  // TerminateProcess with kKilledExitCode), then as wait().
  int kill();

 private:
  bool ended_ = false;
  int exit_code_ = 127;
#ifdef _WIN32
  void* process_ = nullptr;  // the process handle
#else
  int pid_ = -1;
#endif
};

// A text file's contents as the child wrote them in text mode: CR LF read
// as LF on Windows, unchanged elsewhere.
std::string text_file_contents(std::string bytes);

// Runs `exe` with `args` to its end (see Child) and returns its exit code,
// its standard output and, when captured, its standard error (both read as
// text_file_contents).
Outcome run(const std::filesystem::path& exe, const std::vector<std::string>& args, const Env& env = {},
            ChildStderr stderr_kind = ChildStderr::kCaptured);

// A temporary directory with the demo's launcher copied in under its own
// file name (KestrinNative, or KestrinVigil.exe), so that it finds its own
// directory there, its disc image beside it and the game settings file
// choosing the software backend.
class DemoInstalled {
 public:
  DemoInstalled(const std::filesystem::path& exe, const std::filesystem::path& iso);
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path exe() const { return dir() / exe_name_; }
  // Unpaced: the demo's picture runs for 1800 vblanks unless START ends it.
  Outcome run(const std::vector<std::string>& args = {}, const Env& env = {}) const;
  // The environment of run: TERVALO_FRAME_LIMIT=0, then `env`.
  static Env unpaced(const Env& env);

 private:
  ScopedTempDir dir_;
  std::filesystem::path exe_name_;
};

}  // namespace test_support
