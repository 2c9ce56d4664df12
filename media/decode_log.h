#pragma once

// Decode error lines, rate-limited per stream. A damaged file can make
// FFmpeg complain about every packet; each stream (a DecodeStream, a movie's
// sound) owns a DecodeLog, and while a DecodeLogScope for it is alive every
// FFmpeg log line and every line given to note() counts against it: the first
// kShownDecodeLines are printed, the rest only counted, and finish() prints
// "[ffmpeg] <n> more decode lines from <source>" once the stream has ended or
// closes. Lines outside any scope share one process-wide log of their own.
// FFmpeg's "not on whitelist" complaints are dropped: the refusal that
// follows them prints its own line.
//
// FFmpeg's log level is set to errors once, and its log callback replaced,
// by install_decode_log() (called before every open). The current scope is
// per thread; decoding happens on the main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrin {

inline constexpr uint32_t kShownDecodeLines = 5;

struct DecodeLog {
  DecodeLog() = default;
  explicit DecodeLog(std::string source_name) : source(std::move(source_name)) {}

  std::string source;  // named in the closing count
  uint32_t shown = 0;
  uint64_t suppressed = 0;
  // While holding, lines are kept rather than printed: a video stream holds
  // until its first picture, so that a stream refused for its size says so
  // in one line of ours instead of FFmpeg's complaints about the limit.
  bool holding = false;
  std::vector<std::string> held;

  // Prints, keeps or counts one line (a line feed is added when missing).
  void note(const std::string& line);
  // Stops holding: the kept lines are printed as if noted now.
  void release();
  // Stops holding: the kept lines are forgotten.
  void drop();
  // Releases, prints the count of suppressed lines, if any, and starts over.
  void finish();
};

// Makes `log` the current one for this thread until destroyed.
class DecodeLogScope {
 public:
  explicit DecodeLogScope(DecodeLog& log);
  ~DecodeLogScope();
  DecodeLogScope(const DecodeLogScope&) = delete;
  DecodeLogScope& operator=(const DecodeLogScope&) = delete;

 private:
  DecodeLog* previous_;
};

// Notes one of our own decode lines in the current DecodeLog.
void note_decode_line(const std::string& line);

// Sets FFmpeg's log level to errors and routes its lines through the current
// DecodeLog; idempotent.
void install_decode_log();

}  // namespace kestrin
