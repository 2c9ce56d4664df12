#include "tests/support/launcher_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

bool Outcome::has_lines(const std::vector<std::string>& lines) const {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = ("\n" + err).find("\n" + line + "\n", at);
    if (found == std::string::npos) return false;
    at = found + line.size();
  }
  return true;
}

bool Outcome::has_line_starting(const std::string& prefix) const {
  return ("\n" + err).find("\n" + prefix) != std::string::npos;
}

pid_t start_child(const fs::path& exe, const std::vector<std::string>& args, const Env& env,
                  ChildStderr stderr_kind, const fs::path& err_file, const fs::path& out_file) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("TERVALO_") || entry.starts_with("KESTRIN_") ||
        entry.starts_with("ENTRY_FIXTURE_")) {
      names.push_back(entry.substr(0, entry.find('=')));
    }
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  setenv("TERVALO_WINDOW", "0", 1);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  const int out = open("/dev/null", O_WRONLY);
  if (out_file.empty()) {
    dup2(out, STDOUT_FILENO);
  } else {
    dup2(open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
  }
  if (stderr_kind == ChildStderr::kClosed) {
    close(STDERR_FILENO);
  } else if (stderr_kind == ChildStderr::kDevNull) {
    dup2(out, STDERR_FILENO);
  } else {
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
  }
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  _exit(127);
}

int child_exit_code(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

Outcome run(const fs::path& exe, const std::vector<std::string>& args, const Env& env,
            ChildStderr stderr_kind) {
  ScopedTempDir capture;
  const fs::path err_file = capture.path() / "stderr.txt";
  const fs::path out_file = capture.path() / "stdout.txt";
  const pid_t pid = start_child(exe, args, env, stderr_kind, err_file, out_file);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome;
  outcome.exit_code = child_exit_code(status);
  outcome.err = read_file(err_file);
  outcome.out = read_file(out_file);
  return outcome;
}

DemoInstalled::DemoInstalled(const fs::path& exe, const fs::path& iso) {
  fs::copy_file(exe, dir() / "KestrinNative");
  fs::copy_file(iso, dir() / "KestrinVigilDemo.iso");
  write_file(dir() / "KestrinVigil.ini", "[Rendering]\nBackend = Software\n");
}

Env DemoInstalled::unpaced(const Env& env) {
  Env all = {{"TERVALO_FRAME_LIMIT", "0"}};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

Outcome DemoInstalled::run(const std::vector<std::string>& args, const Env& env) const {
  return test_support::run(exe(), args, unpaced(env));
}

}  // namespace test_support
