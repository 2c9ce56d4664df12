/*
 * Starts a program as a child process with a controlled environment and output, and turns what it
 * leaves into an Outcome. Both platform branches define the same Child members around two shared
 * fields: once ended_ is set, the process is neither waited for nor signalled again, and
 * exit_code_ holds the answer. run() ties this together: a temporary folder, a Child writing into
 * it, the wait, then the files read back. DemoInstalled goes through run() with a folder laid out
 * like an installation.
 */
#include "tests/support/launcher_process.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <map>

namespace test_support {

namespace fs = std::filesystem;

bool Outcome::has_lines(const std::vector<std::string>& lines) const {
  size_t at = 0;
  for (const std::string& line : lines) {
    // The newline put before err lets its first line match like the others; a last line with no
    // newline after it does not match.
    const size_t found = ("\n" + err).find("\n" + line + "\n", at);
    if (found == std::string::npos) return false;
    // The next search starts at the last character of this line, so the newline that closes it can
    // also open the next match. With err "a\nb\n", "a" is found at 0, the search resumes at 1 and
    // "b" is found at 2.
    at = found + line.size();
  }
  return true;
}

bool Outcome::has_line_starting(const std::string& prefix) const {
  return ("\n" + err).find("\n" + prefix) != std::string::npos;
}

namespace {

bool is_test_variable(const std::string& name) {
  return name.starts_with("TERVALO_") || name.starts_with("KESTRIN_") || name.starts_with("ENTRY_FIXTURE_");
}

}  // namespace

#ifdef _WIN32

namespace {

// One argument quoted for the C runtime's command-line parser.
std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows, so a run before a quote is doubled and one
    // more escapes the quote: two backslashes and a quote become five and the quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
  // it.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The child's environment block: this process's own (read from the system,
// where empty values exist), cleaned and completed as Child says.
std::string environment_block(const Env& env) {
  // The map holds one value per name, so later assignments replace inherited ones, and it yields
  // the entries sorted.
  std::map<std::string, std::string> entries;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* e = strings; *e != '\0'; e += std::strlen(e) + 1) {
      const std::string entry = e;
      const size_t eq = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
      if (eq == std::string::npos || is_test_variable(entry.substr(0, eq))) continue;
      entries[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsA(strings);
  }
  // Set before the caller's variables, which can therefore override it.
  entries["TERVALO_WINDOW"] = "0";
  for (const auto& [name, value] : env) entries[name] = value;
  std::string block;
  for (const auto& [name, value] : entries) block += name + "=" + value + '\0';
  // Each entry already ends in a null; this extra one ends the block.
  return block + '\0';
}

HANDLE inheritable_file(const fs::path& path, DWORD disposition) {
  // TRUE makes the handle inheritable; without it the child could not use the file as its standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child::Child(const fs::path& exe, const std::vector<std::string>& args, const Env& env, ChildStderr stderr_kind,
             const fs::path& err_file, const fs::path& out_file) {
  std::string command = quote_argument(exe.string());
  for (const std::string& a : args) command += " " + quote_argument(a);
  std::string block = environment_block(env);
  const HANDLE null_device = inheritable_file(L"NUL", OPEN_EXISTING);
  const HANDLE out = out_file.empty() ? null_device : inheritable_file(out_file, CREATE_ALWAYS);
  HANDLE err = nullptr;  // closed: no handle at all
  if (stderr_kind == ChildStderr::kDevNull) err = null_device;
  if (stderr_kind == ChildStderr::kCaptured) err = inheritable_file(err_file, CREATE_ALWAYS);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  } else {
    // process_ stays null here, so ended_ keeps the other methods from using it, and exit_code_
    // keeps its initial 127.
    ended_ = true;
  }
  // The child has its own inherited copies, so the parent's are closed. The null device may stand
  // in for both streams and is left out here, to be closed just once below.
  for (const HANDLE h : {out, err}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE && h != null_device) CloseHandle(h);
  }
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
}

Child::~Child() {
  // The handle must outlive kill(), which still waits on it and reads the exit code.
  kill();
  if (process_ != nullptr) CloseHandle(process_);
}

bool Child::ended() {
  // A timeout of 0 only polls, so a running child returns at once.
  if (!ended_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    DWORD code = 127;
    GetExitCodeProcess(process_, &code);
    exit_code_ = static_cast<int>(code);
    ended_ = true;
  }
  return ended_;
}

int Child::wait() {
  if (!ended_) WaitForSingleObject(process_, INFINITE);
  ended();
  return exit_code_;
}

int Child::kill() {
  // A child that ended by itself keeps its own exit code. TerminateProcess does not wait for the
  // end, so wait() follows.
  if (!ended()) TerminateProcess(process_, kKilledExitCode);
  return wait();
}

std::string text_file_contents(std::string bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  }
  return out;
}

#else

Child::Child(const fs::path& exe, const std::vector<std::string>& args, const Env& env, ChildStderr stderr_kind,
             const fs::path& err_file, const fs::path& out_file) {
  pid_ = fork();
  // With ended_ set, the pid of -1 never reaches waitpid or kill, where it would mean more than
  // one process.
  if (pid_ < 0) ended_ = true;
  if (pid_ != 0) return;
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Names are collected first because unsetenv changes the environ array this loop walks. All of
    // this happens in the forked copy, so the parent's environment stays as it was.
    if (is_test_variable(name)) names.push_back(name);
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  setenv("TERVALO_WINDOW", "0", 1);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  const int null_device = open("/dev/null", O_WRONLY);
  if (out_file.empty()) {
    dup2(null_device, STDOUT_FILENO);
  } else {
    dup2(open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
  }
  if (stderr_kind == ChildStderr::kClosed) {
    close(STDERR_FILENO);
  } else if (stderr_kind == ChildStderr::kDevNull) {
    dup2(null_device, STDERR_FILENO);
  } else {
    dup2(open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
  }
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
  // the parent.
  _exit(127);
}

Child::~Child() { kill(); }

namespace {

int exit_code_of(int wait_status) {
  // A child ended by SIGKILL gives 128 + 9 = 137, which is kKilledExitCode.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

bool Child::ended() {
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child runs. A successful call reaps the child, after
  // which its pid may be reused, so ended_ must be checked first.
  if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_code_ = exit_code_of(status);
    ended_ = true;
  }
  return ended_;
}

int Child::wait() {
  int status = 0;
  if (!ended_ && waitpid(pid_, &status, 0) == pid_) exit_code_ = exit_code_of(status);
  // Set even when waitpid fails; the code is then still 127.
  ended_ = true;
  return exit_code_;
}

int Child::kill() {
  if (!ended()) ::kill(pid_, SIGKILL);
  return wait();
}

std::string text_file_contents(std::string bytes) { return bytes; }

#endif

Outcome run(const fs::path& exe, const std::vector<std::string>& args, const Env& env, ChildStderr stderr_kind) {
  ScopedTempDir capture;
  const fs::path err_file = capture.path() / "stderr.txt";
  const fs::path out_file = capture.path() / "stdout.txt";
  Outcome outcome;
  {
    // The inner scope destroys the Child before its output files are read.
    Child child(exe, args, env, stderr_kind, err_file, out_file);
    outcome.exit_code = child.wait();
  }
  outcome.err = text_file_contents(read_file(err_file));
  outcome.out = text_file_contents(read_file(out_file));
  return outcome;
}

DemoInstalled::DemoInstalled(const fs::path& exe, const fs::path& iso) : exe_name_(exe.filename()) {
  // this-> is needed because the parameter exe hides the method of that name.
  fs::copy_file(exe, this->exe());
  fs::copy_file(iso, dir() / "KestrinVigilDemo.iso");
  write_file(dir() / "KestrinVigil.ini", "[Rendering]\nBackend = Software\n");
}

Env DemoInstalled::unpaced(const Env& env) {
  // Child applies variables in order, so an entry of the same name in env wins over this one.
  Env all = {{"TERVALO_FRAME_LIMIT", "0"}};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

Outcome DemoInstalled::run(const std::vector<std::string>& args, const Env& env) const {
  return test_support::run(exe(), args, unpaced(env));
}

}  // namespace test_support
