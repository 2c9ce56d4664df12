/*
 * Carries decode messages from FFmpeg and from this program to stderr through a single limit.
 * FFmpeg's callback formats its line and calls note_decode_line(), which hands it to the thread's
 * current DecodeLog, or to a static fallback outside a scope. note() then queues, prints or counts
 * it.
 */
#include "media/decode_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace kestrin {
namespace {

thread_local DecodeLog* current_log = nullptr;

DecodeLog& unscoped_log() {
  static DecodeLog log{"FFmpeg outside a stream"};
  return log;
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ffmpeg_log(void* context, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  char text[1024];
  // Set again on each call, so every line starts out asking FFmpeg for its context prefix.
  int print_prefix = 1;
  av_log_format_line2(context, level, format, arguments, text, sizeof text, &print_prefix);
  if (std::strstr(text, "not on whitelist") != nullptr) return;
  note_decode_line(std::string("[ffmpeg] ") + text);
}

}  // namespace

void DecodeLog::note(const std::string& line) {
  if (holding && held.size() < kShownDecodeLines) {
    held.push_back(line);
    return;
  }
  if (holding || shown >= kShownDecodeLines) {
    ++suppressed;
    return;
  }
  ++shown;
  write_line(line.empty() || line.back() != '\n' ? line + '\n' : line);
}

void DecodeLog::release() {
  holding = false;
  std::vector<std::string> lines;
  // holding is already false and the queue emptied, so note() prints or counts rather than
  // queueing again. With three lines shown before and five held, two print and three are counted.
  lines.swap(held);
  for (const std::string& line : lines) note(line);
}

void DecodeLog::drop() {
  holding = false;
  held.clear();
  suppressed = 0;
}

void DecodeLog::finish() {
  release();
  if (suppressed != 0) {
    write_line("[ffmpeg] " + std::to_string(suppressed) + " more decode lines from " + source + "\n");
  }
  shown = 0;
  suppressed = 0;
}

void note_decode_line(const std::string& line) {
  (current_log != nullptr ? current_log : &unscoped_log())->note(line);
}

DecodeLogScope::DecodeLogScope(DecodeLog& log) : previous_(current_log) { current_log = &log; }

DecodeLogScope::~DecodeLogScope() { current_log = previous_; }

void install_decode_log() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(&ffmpeg_log);
    return true;
  }();
  (void)once;
}

}  // namespace kestrin
