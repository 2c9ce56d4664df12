#pragma once

// Starts a program as a child process and waits for it: the tests that run
// the launcher itself (Linux: fork and execv; Windows: CreateProcess).

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace test_support {

// Where the child's standard error leads: a file, nowhere as after a start
// from a desktop (closed / no handle), or the null device.
enum class ChildStderr { kFile, kClosed, kNullDevice };

struct SpawnRequest {
  std::filesystem::path exe;
  std::vector<std::string> args;
  // Variables whose names start with one of these are removed from the
  // child's environment ...
  std::vector<std::string> drop_prefixes;
  // ... and these are set (after the removal).
  std::vector<std::pair<std::string, std::string>> set;
  ChildStderr stderr_kind = ChildStderr::kFile;
  std::filesystem::path stderr_file;  // for kFile; standard output goes nowhere
};

// The environment the child gets, as NAME=value entries.
inline std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::map<std::string, std::string> entries;  // sorted, as Windows wants
#ifdef _WIN32
  char** env = _environ;
#else
  char** env = environ;
#endif
  for (char** e = env; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    bool dropped = false;
    for (const std::string& prefix : request.drop_prefixes) dropped = dropped || name.starts_with(prefix);
    if (!dropped) entries[name] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : request.set) entries[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : entries) out.push_back(name + "=" + value);
  return out;
}

#ifdef _WIN32
// One argument quoted for the C runtime's command-line parser.
inline std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}
#endif

// The contents of a file a child wrote in text mode, with Windows's CR LF
// line ends read as LF.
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

// Runs the request and returns the exit code (128 + the signal for a child
// ended by a signal; 127 when it could not be started).
inline int spawn_and_wait(const SpawnRequest& request) {
  const std::vector<std::string> env = child_environment(request);
#ifdef _WIN32
  std::string command = quote_argument(request.exe.string());
  for (const std::string& a : request.args) command += " " + quote_argument(a);
  std::string block;
  for (const std::string& entry : env) block += entry + '\0';
  block += '\0';
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
  HANDLE err = nullptr;
  if (request.stderr_kind == ChildStderr::kNullDevice) {
    err = null_out;
  } else if (request.stderr_kind == ChildStderr::kFile) {
    err = CreateFileW(request.stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = null_out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr,
                                      &startup, &process);
  if (err != nullptr && err != null_out && err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
  if (!started) return 127;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 127;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
#else
  std::vector<char*> argv{const_cast<char*>(request.exe.c_str())};
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    if (request.stderr_kind == ChildStderr::kClosed) {
      close(STDERR_FILENO);
    } else if (request.stderr_kind == ChildStderr::kNullDevice) {
      dup2(out, STDERR_FILENO);
    } else {
      const int err = open(request.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
    }
    execve(request.exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return 127;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

}  // namespace test_support
