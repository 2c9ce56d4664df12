#pragma once

// The platform layer: the few operating-system services that the rest of the
// program needs and that differ between Windows and Linux. Everything above
// this layer uses standard C++ only; this header declares free functions over
// standard types, and exactly one implementation file is compiled:
//   platform_posix.cpp  Linux (POSIX and SDL2)
//   platform_win32.cpp  Windows (module path, standard handles, MessageBoxA,
//                       screen metrics, file attributes, the environment, waitable
//                       timers)
// No operating-system header or handle appears here.
//
// Namespace: kestrin::platform. Thread rule: main thread only, unless a
// declaration says otherwise.

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// ---- executable and standard error ----

// The full path of the running executable as the operating system reports it
// (Linux: /proc/self/exe; Windows: the module file name), or nothing when it
// cannot be read.
std::optional<std::filesystem::path> executable_path();

// The directory of the running executable: the parent of executable_path(),
// or, when that is unavailable, the parent of the absolute form of `argv0`.
// Never throws for a path that cannot be resolved: the fallback is then the
// parent of `argv0` as given.
std::filesystem::path executable_directory(std::string_view argv0);

// True when the process has a standard error stream that leads somewhere
// (a console, a pipe or a file). A program started from a desktop may have
// none, or (on Linux) one that is /dev/null, and then its log lines should go
// to a file.
bool standard_error_usable();

// Sends everything written to the standard error stream from now on to
// `file`, created or truncated. Returns false and leaves standard error as it
// was when the file cannot be opened.
bool redirect_standard_error(const std::filesystem::path& file);

// ---- display ----

// Whether a display can be reached at all. False when SDL_VIDEODRIVER names a
// driver without a screen ("dummy" or "offscreen", in any case) and, on
// Linux, when neither DISPLAY nor WAYLAND_DISPLAY is set. A true result is a
// hint only: opening the display may still fail.
bool display_available();

struct ScreenSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size of the primary screen's desktop in pixels, or 0 x 0 when there is
// no display (see display_available), SDL can start only a screenless driver
// ("dummy", "offscreen"), or the size cannot be queried. Never fails and never
// shows anything; safe without a display. Starts the SDL video subsystem for
// the query and releases it again (SDL counts its users, so a running window
// is unaffected).
ScreenSize desktop_size();

// Shows a modal error message box with an OK button and waits until the user
// closes it. Returns false, showing nothing, when no display is available or
// the box could not be shown.
bool show_error_message_box(const std::string& title, const std::string& message);

// ---- file system ----

// True when `path` itself (not what it points to) is a symbolic link, a
// junction or another reparse point. A path whose attributes cannot be read
// (missing, no permission) gives false. On Linux the only such entries are
// symbolic links.
bool is_reparse_point(const std::filesystem::path& path);

// True when a new file can be created in `directory`: the probe creates
// `probe_name` there and removes it again (callers whose folder holds files
// named by others pass a name those cannot take). A missing path, a file, or
// a directory the process may not write gives false. Any thread.
bool directory_writable(const std::filesystem::path& directory,
                        const char* probe_name = ".kestrin-write-probe");
// Flushes a file's data and metadata to the storage device (Linux: fsync).
// Returns false with the system's reason in `*err` when the file cannot be
// opened or the flush fails. Any thread.
bool sync_file(const std::filesystem::path& path, std::string* err);

// Flushes a directory's entries, so that a rename or a new name inside it
// survives a crash (Linux: fsync on the directory). A file system that cannot
// sync directories (EINVAL) counts as success. Any thread.
bool sync_directory(const std::filesystem::path& path, std::string* err);

// Opens `path` for binary reading into `stream` when it is a regular file
// (links followed). Anything else, a FIFO or device above all, is refused at
// once without waiting for a writer (Linux: O_NONBLOCK, then the type of the
// opened file). False with the reason ("not a regular file" or the system's
// error text) in `*err`. Any thread.
bool open_regular_file(const std::filesystem::path& path, std::ifstream& stream, std::string* err);

// An advisory lock on a file, exclusive or shared, held until the object is
// destroyed or release() is called. Locks are per open file: a second lock
// from the same process on the same path through another FileLock conflicts
// as well. The lock ends with the process, however it ends (Linux: flock).
// Any thread.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens (creating it when missing) `path` and takes the lock. With `wait`
  // false, returns an unheld lock at once when another holder has it; with
  // `wait` true, blocks until it is free. An unheld lock with a non-empty
  // `*err` means the file could not be opened or locked at all (also "not a
  // regular file" for a directory or device in its place; a link is never
  // followed).
  static FileLock acquire(const std::filesystem::path& path, bool wait, std::string* err);
  // The same for a shared lock, which others may hold at the same time, but
  // not an exclusive one. The file is opened for reading only, so an existing
  // lock file in a directory this process cannot write still serves.
  static FileLock acquire_shared(const std::filesystem::path& path, bool wait, std::string* err);

  bool held() const { return handle_ >= 0; }
  void release();

 private:
  int handle_ = -1;
};

// The per-user data directory of this program's files: $XDG_DATA_HOME when it
// is set to an absolute path, else $HOME/.local/share (Windows: the local
// application-data folder), with `program_folder` appended. Nothing is
// created. Empty when neither variable gives an absolute path.
std::filesystem::path user_data_directory(std::string_view program_folder);

// ---- environment ----

// The value of an environment variable, or nothing when it is not set (an
// empty value counts as set).
std::optional<std::string> get_environment_variable(const std::string& name);

// Sets an environment variable of this process, replacing any earlier value.
// Returns false when the operating system refuses it (an empty name, or a name
// containing "="). A value is passed as a C string: it ends at its first NUL
// byte; an empty value keeps the variable, set and empty (Windows included).
// Not safe while another thread reads the environment.
bool set_environment_variable(const std::string& name, const std::string& value);

// ---- waiting on a word ----

// Blocks the calling thread while `word` holds `expected`. May also return
// when nothing changed; callers check again. A wake_one or wake_all issued
// after a store that changed the word is never lost. Linux: the futex of
// std::atomic::wait. Windows: WaitOnAddress (the C++ library of mingw-w64
// waits on a condition variable there and can miss a wake-up that lands
// between its check of the word and its wait). Any thread.
void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t expected);
// Wakes one thread blocked in wait_while_equal on `word`. Any thread.
void wake_one(std::atomic<uint32_t>& word);
// Wakes every thread blocked in wait_while_equal on `word`. Any thread.
void wake_all(std::atomic<uint32_t>& word);

// ---- time ----

// Blocks the calling thread until `deadline` on the steady clock, with the
// finest resolution the system offers. Returns at once for a deadline in the
// past. Any thread.
void sleep_until(std::chrono::steady_clock::time_point deadline);

// The broken-down local time of `seconds` since 1970-01-01 00:00:00 UTC, in
// the time zone the environment names now (TZ is read again at each call).
// False when the time cannot be converted; `out` is then unchanged. Main
// thread only (the time-zone state is process-wide).
bool local_time(int64_t seconds, std::tm* out);

// Makes a lost connection to the display (Linux: X11's fatal I/O error, the
// X server gone) end the process with `exit_code` after writing `line` to
// standard error, instead of the exit code 1 that Xlib would give. Call
// before the window opens; `line` must live as long as the process. Does
// nothing where the display library is not X11 or not installed.
void exit_on_lost_display(int exit_code, const char* line);

// ---- sound ----

// Keeps the system's sound library from writing its own error lines to
// standard error (on Linux, ALSA prints several lines per start on a machine
// without a sound card; the program says in one line of its own that there is
// no audio device). Call before the audio output starts. Does nothing where
// there is no such library or it is not installed.
void quiet_sound_library_messages();

// ---- threads ----

// Runs `fn` on a new thread whose stack holds at least `stack_bytes`, waits
// for it and returns. The guest code runs deep chains of host calls, so the
// program entry runs on such a thread instead of the main thread's default
// stack. Returns false, without running `fn`, when the thread cannot be
// created. An exception escaping `fn` ends the process (std::terminate), so
// `fn` catches what it throws.
bool run_with_stack(size_t stack_bytes, void (*fn)(void* arg), void* arg);

// ---- shared libraries ----

// Loads a shared library by file name with the system's search rules
// (dlopen on POSIX). Null when it cannot be loaded; the caller then owns
// nothing. Release with unload_library.
void* load_library(const std::string& name);
// The address of an exported symbol, null when the library has none.
void* library_symbol(void* library, const char* name);
// Releases a library from load_library; nothing for null.
void unload_library(void* library);

}  // namespace kestrin::platform
