// The platform layer on Windows: Win32 calls and the C runtime's own
// (_wfreopen_s, localtime_s). Narrow strings that name files or
// libraries are taken in the process's ANSI code page.

#include "platform/platform.h"
#include "platform/lock_descriptor.h"
#include "platform/screen_driver.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kestrin::platform {
namespace {

// The system's text for a Win32 error code, without the trailing line break.
// The codes that have a C runtime counterpart give its text, so messages read
// as on Linux ("No such file or directory").
std::string system_message(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
      return std::strerror(EACCES);
    default:
      break;
  }
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length)
                                                       : "Windows error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// A narrow string in the ANSI code page as a wide string.
std::wstring ansi_to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

std::filesystem::path executable_directory(std::string_view argv0) {
  if (const auto path = executable_path()) return path->parent_path();
  const std::filesystem::path given(ansi_to_wide(std::string(argv0)));
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
  if (ec) return given.parent_path();
  return absolute.parent_path();
}

bool standard_error_usable() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool redirect_standard_error(const std::filesystem::path& file) {
  // A failed reopen would close standard error: try the file first.
  FILE* probe = nullptr;
  if (_wfopen_s(&probe, file.c_str(), L"w") != 0 || probe == nullptr) return false;
  std::fclose(probe);
  std::fflush(stderr);
  if (_fileno(stderr) < 0) {
    // Started without a standard error handle, the C runtime leaves stderr
    // on no descriptor at all, and some runtimes (wine's) refuse to reopen
    // such a stream: the file writes nothing. Descriptor 2 is pointed at the
    // file first and the stream at descriptor 2, so the reopen below works
    // everywhere.
    const int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    const bool moved = fd == 2 || _dup2(fd, 2) == 0;
    if (fd != 2) _close(fd);
    if (!moved) return false;
    stderr->_file = 2;
  }
  FILE* reopened = nullptr;
  return _wfreopen_s(&reopened, file.c_str(), L"w", stderr) == 0 && reopened != nullptr;
}

bool display_available() {
  // A Windows session always has a desktop; only SDL's screenless drivers
  // have none.
  const std::optional<std::string> driver = get_environment_variable("SDL_VIDEODRIVER");
  return !driver || !is_screenless_driver(driver->c_str());
}

ScreenSize desktop_size() {
  if (!display_available()) return {};
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return {};
  return {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

bool show_error_message_box(const std::string& title, const std::string& message) {
  if (!display_available()) return false;
  return MessageBoxA(nullptr, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR) != 0;
}

bool is_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

HANDLE open_for_sync(const std::filesystem::path& path, bool directory, std::string* err) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, directory ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && err) *err = system_message(GetLastError());
  return handle;
}

}  // namespace

bool sync_file(const std::filesystem::path& path, std::string* err) {
  const HANDLE handle = open_for_sync(path, false, err);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(handle) != 0;
  if (!ok && err) *err = system_message(GetLastError());
  CloseHandle(handle);
  return ok;
}

bool sync_directory(const std::filesystem::path& path, std::string* err) {
  const HANDLE handle = open_for_sync(path, true, err);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // NTFS journals directory entries itself; a file system that cannot flush
  // a directory counts as success, as on Linux.
  FlushFileBuffers(handle);
  CloseHandle(handle);
  return true;
}

bool open_regular_file(const std::filesystem::path& path, std::ifstream& stream, std::string* err) {
  // Opening checks nothing but access and never waits for a writer; the type
  // of what opened decides. Directories open too (backup semantics), so that
  // they are refused with the same reason as a pipe or a device.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (err) *err = system_message(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (regular) stream.open(path, std::ios::in | std::ios::binary);  // while the checked file is held open
  CloseHandle(handle);
  if (!regular) {
    if (err) *err = "not a regular file";
    return false;
  }
  if (!stream.is_open()) {
    if (err) *err = "cannot open";
    return false;
  }
  return true;
}

void FileLock::release() {
  if (handle_ >= 0) {
    _close(handle_);  // closing the handle drops the lock
    handle_ = -1;
  }
}

int lock_descriptor(const std::filesystem::path& path, bool shared, bool wait, std::string* err) {
  if (err) err->clear();
  // A directory cannot be opened as a file here; say so as Linux does,
  // rather than the access refusal Windows reports.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (err) *err = std::strerror(EISDIR);
    return -1;
  }
  // The lock file itself, never what a reparse point leads to.
  const HANDLE handle = CreateFileW(path.c_str(), shared ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (err) *err = system_message(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    if (err) *err = "Too many levels of symbolic links";
    return -1;
  }
  OVERLAPPED whole{};
  const DWORD flags = (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING && err) *err = system_message(code);
    CloseHandle(handle);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), shared ? _O_RDONLY : _O_RDWR);
  if (fd < 0) {
    if (err) *err = "no file descriptor for the lock file";
    CloseHandle(handle);
    return -1;
  }
  return fd;
}


std::filesystem::path user_data_directory(std::string_view program_folder) {
  PWSTR folder = nullptr;
  std::filesystem::path base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder != nullptr) {
    base = std::filesystem::path(folder);
  }
  CoTaskMemFree(folder);
  if (base.empty() || !base.is_absolute()) return {};
  return base / std::filesystem::path(ansi_to_wide(std::string(program_folder)));
}


// std::atomic<uint32_t> holds exactly the 32-bit word, which is what the
// address-based waits compare and wake.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t expected) {
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &expected, sizeof expected, INFINITE);
}

void wake_one(std::atomic<uint32_t>& word) { WakeByAddressSingle(&word); }

void wake_all(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  // One high-resolution waitable timer per thread where the system has them
  // (Windows 10 1803 and later), else an ordinary one.
  thread_local const HANDLE timer = [] {
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (t == nullptr) t = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    return t;
  }();
  for (;;) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) return;
    // Relative due time in 100 ns units, rounded up.
    const auto ticks = (std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count() + 99) / 100;
    if (timer != nullptr) {
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>(ticks);
      if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
        continue;
      }
    }
    Sleep(static_cast<DWORD>((ticks + 9999) / 10000));
  }
}

bool local_time(int64_t seconds, std::tm* out) {
  const auto when = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(when) != seconds) return false;
  _tzset();
  std::tm local{};
  if (localtime_s(&local, &when) != 0) return false;
  *out = local;
  return true;
}

// Windows has no X11 display connection to lose: the window system stays.
void exit_on_lost_display(int, const char*) {}

// The sound library of Windows writes nothing to standard error.
void quiet_sound_library_messages() {}

bool run_with_stack(size_t stack_bytes, void (*fn)(void* arg), void* arg) {
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  const uintptr_t thread = _beginthreadex(
      nullptr, static_cast<unsigned>(stack_bytes),
      [](void* p) -> unsigned {
        const Call* c = static_cast<const Call*>(p);
        c->fn(c->arg);
        return 0;
      },
      &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return false;
  WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

void* load_library(const std::string& name) {
  const std::wstring wide = ansi_to_wide(name);
  if (wide.empty()) return nullptr;
  // A bare name (the Vulkan loader "vulkan-1.dll") comes from the system
  // directory only, never from the current or the program's directory; a
  // path is loaded as named, its own dependencies beside it or from the
  // system directory.
  const bool bare = wide.find_first_of(L"\\/") == std::wstring::npos;
  const DWORD flags = bare ? LOAD_LIBRARY_SEARCH_SYSTEM32
                           : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, flags);
  SetErrorMode(previous);
  return reinterpret_cast<void*>(module);
}

void* library_symbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  const FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
  void* address = nullptr;
  static_assert(sizeof(symbol) == sizeof(address));
  std::memcpy(&address, &symbol, sizeof(address));
  return address;
}

void unload_library(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace kestrin::platform
