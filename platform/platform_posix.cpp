// The platform layer on Linux: POSIX calls, and SDL2 for the screen and the
// message box.

#include "platform/platform.h"
#include "platform/lock_descriptor.h"
#include "platform/screen_driver.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace kestrin::platform {
namespace {

bool env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Keeps the SDL video subsystem running for the life of the object, starting
// it only when nobody else has. SDL counts subsystem users, so releasing here
// never stops a video subsystem that the window code started.
class VideoSubsystem {
 public:
  VideoSubsystem() : ok_(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {}
  ~VideoSubsystem() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  VideoSubsystem(const VideoSubsystem&) = delete;
  VideoSubsystem& operator=(const VideoSubsystem&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::filesystem::path executable_directory(std::string_view argv0) {
  if (const auto path = executable_path()) return path->parent_path();
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(argv0), ec);
  if (ec) return std::filesystem::path(argv0).parent_path();
  return absolute.parent_path();
}

bool standard_error_usable() {
  struct stat target;
  if (fstat(STDERR_FILENO, &target) != 0) return false;
  // A start from a desktop menu leaves standard error on /dev/null: nobody
  // would ever read the log there.
  struct stat null_device;
  return !(S_ISCHR(target.st_mode) && stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(null_device.st_mode) && target.st_rdev == null_device.st_rdev);
}

bool redirect_standard_error(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::fflush(stderr);
  if (fd == STDERR_FILENO) {
    // The process started without a standard error stream, so the file took
    // its descriptor: keep it (and let children inherit it).
    fcntl(fd, F_SETFD, 0);
    std::clearerr(stderr);
    return true;
  }
  const bool ok = dup2(fd, STDERR_FILENO) != -1;
  close(fd);
  return ok;
}

bool display_available() {
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"); driver != nullptr && driver[0] != '\0') {
    return !is_screenless_driver(driver);
  }
  return env_nonempty("DISPLAY") || env_nonempty("WAYLAND_DISPLAY");
}

ScreenSize desktop_size() {
  if (!display_available()) return {};
  VideoSubsystem video;
  if (!video.ok()) return {};
  // Without a reachable screen SDL falls back to a driver of its own that
  // reports a made-up desktop: that is no display either.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || is_screenless_driver(driver)) return {};
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0) return {};
  return {static_cast<uint32_t>(mode.w), static_cast<uint32_t>(mode.h)};
}

bool show_error_message_box(const std::string& title, const std::string& message) {
  if (!display_available()) return false;
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr) == 0;
}

bool is_reparse_point(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISLNK(info.st_mode);
}

namespace {

bool sync_path(const std::filesystem::path& path, int flags, bool directory, std::string* err) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  bool ok = true;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (directory && (errno == EINVAL || errno == EROFS)) break;  // cannot sync directories
    if (err) *err = std::strerror(errno);
    ok = false;
    break;
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool sync_file(const std::filesystem::path& path, std::string* err) {
  return sync_path(path, O_RDONLY, false, err);
}

bool sync_directory(const std::filesystem::path& path, std::string* err) {
  return sync_path(path, O_RDONLY | O_DIRECTORY, true, err);
}

void FileLock::release() {
  if (handle_ >= 0) {
    ::close(handle_);  // closing the descriptor drops the flock
    handle_ = -1;
  }
}

bool open_regular_file(const std::filesystem::path& path, std::ifstream& stream, std::string* err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (err) *err = "not a regular file";
    ::close(fd);
    return false;
  }
  // The stream opens the very file checked, through the descriptor's name;
  // without /proc, the path again.
  stream.open("/proc/self/fd/" + std::to_string(fd), std::ios::in | std::ios::binary);
  if (!stream.is_open()) stream.open(path, std::ios::in | std::ios::binary);
  ::close(fd);
  if (!stream.is_open()) {
    if (err) *err = "cannot open";
    return false;
  }
  return true;
}

int lock_descriptor(const std::filesystem::path& path, bool shared, bool wait, std::string* err) {
  if (err) err->clear();
  const int fd =
      ::open(path.c_str(), (shared ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (err) *err = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (err) *err = "not a regular file";
    ::close(fd);
    return -1;
  }
  int rc;
  do {
    rc = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK && err) *err = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}


std::filesystem::path user_data_directory(std::string_view program_folder) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / std::filesystem::path(std::string(program_folder));
}


void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t expected) {
  word.wait(expected, std::memory_order_seq_cst);
}

void wake_one(std::atomic<uint32_t>& word) { word.notify_one(); }

void wake_all(std::atomic<uint32_t>& word) { word.notify_all(); }

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  // The steady clock of libstdc++ on Linux is CLOCK_MONOTONIC, so its time
  // points are absolute times of that clock.
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (since_epoch <= 0) return;
  timespec when{};
  when.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
  when.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

bool local_time(int64_t seconds, std::tm* out) {
  const auto when = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(when) != seconds) return false;
  tzset();  // localtime_r need not read TZ again by itself
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return false;
  *out = local;
  return true;
}

namespace {

int g_lost_display_exit_code = 1;

// ALSA's error handler, taking its messages and saying nothing.
void ignore_sound_library_message(const char*, int, const char*, int, const char*, ...) {}

const char* g_lost_display_line = "";

}  // namespace

void exit_on_lost_display(int exit_code, const char* line) {
  // SDL loads libX11 at run time too; the I/O error handler is process-wide
  // and SDL sets none of its own.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (x11 == nullptr) return;
  using IoErrorHandler = int (*)(void* display);
  using SetHandler = IoErrorHandler (*)(IoErrorHandler);
  const auto set_handler = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"));
  if (set_handler == nullptr) return;
  g_lost_display_exit_code = exit_code;
  g_lost_display_line = line;
  // Xlib ends the process when the handler returns, so it must not return.
  set_handler([](void*) -> int {
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, g_lost_display_line, std::strlen(g_lost_display_line));
    _exit(g_lost_display_exit_code);
  });
}

void quiet_sound_library_messages() {
  // SDL loads ALSA at run time; loading it here first gives the same library,
  // whose error handler is process-wide. The handle is kept open so that the
  // handler stays installed.
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (alsa == nullptr) return;
  using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(ErrorHandler);
  const auto set_handler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler == nullptr) return;
  set_handler(&ignore_sound_library_message);
}

bool run_with_stack(size_t stack_bytes, void (*fn)(void* arg), void* arg) {
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool created =
      pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
      pthread_create(
          &thread, &attributes,
          [](void* p) -> void* {
            const Call* c = static_cast<const Call*>(p);
            c->fn(c->arg);
            return nullptr;
          },
          &call) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return false;
  pthread_join(thread, nullptr);
  return true;
}

void* load_library(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void unload_library(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace kestrin::platform
