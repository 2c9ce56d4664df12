/*
 * Writes lines stamped with local time to one process-wide stream. Both line functions go through
 * write_line, which holds the log's mutex over the test, the write and the flush, so lines of
 * different threads stay whole.
 */
#include "runtime/timestamped_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

namespace tervalo {
namespace {

struct TimestampedLog {
  std::mutex mutex;
  std::ofstream stream;
  std::string path;
  bool enabled = false;
  bool flush_every_line = true;
};

TimestampedLog& timestamped_log() {
  static TimestampedLog log;  // thread-safe one-time initialisation
  return log;
}

void write_line(const std::string& text) {
  TimestampedLog& log = timestamped_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  // A disabled or unopened log drops the line silently.
  if (!log.enabled || !log.stream.is_open()) return;
  log.stream << '[' << log_timestamp() << "] " << text << '\n';
  if (log.flush_every_line) log.stream.flush();
}

}  // namespace

std::string log_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  {
    static std::mutex localtime_mutex;  // std::localtime shares one buffer
    std::lock_guard<std::mutex> lock(localtime_mutex);
    // Copied out under the lock, because the next call may overwrite the shared buffer.
    local = *std::localtime(&seconds);
  }
  char text[40];
  const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  // Continues at the end of the date text, padded to three digits: 7 ms gives ".007".
  std::snprintf(text + length, sizeof(text) - length, ".%03d", static_cast<int>(millis));
  return text;
}

void log_line(const std::string& text) { write_line(text); }

void log_labeled_line(const std::string& label, const std::string& text) {
  write_line(label + ": " + text);
}

}  // namespace tervalo
