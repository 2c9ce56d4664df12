#pragma once

// What a player is told when an error ends the start or the run: the log
// line's message and the message box's text, both built here from the error
// that reached the program entry.
//
// The log keeps everything a developer needs (a guest error's function,
// registers and dump); the box names the file or setting at fault and what to
// do, in one or two lines, and only a failure of the game data itself ends
// with the sentence on what the game data must be. Main thread only.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace kestrin {

struct StartupFailure {
  std::string log_message;  // follows "[kestrin] ERROR: "
  std::string box_message;  // the cause as the message box shows it
  bool game_data = false;   // the disc image, the extracted tree or its files
};

// The failure for an error that reached the program entry:
//   GameDataError: its message (for an image: "The disc image <path> cannot
//     be used: <message>. Make the image again ..."), game_data set;
//   a decorated tervalo::Error: the whole text for the log, its undecorated
//     cause for the box;
//   std::filesystem::filesystem_error: filesystem_failure_message;
//   std::bad_alloc: "Not enough memory ..." (memory_failure_message);
//   anything else: its message for both.
StartupFailure describe_failure(const std::exception& error);

// The box text: "The game could not start.", a blank line, the box message,
// and for a game data failure a blank line and the sentence on where the
// extracted US disc (QRVS40713) belongs, naming the program file
// (program_file_name, program_name.h).
std::string startup_error_text(const StartupFailure& failure);

// A file-system failure in a player's words: the path, the system's reason,
// what to do. Permission and read-only errors ask for a folder the game can
// write to; a full disk for free space.
std::string filesystem_failure_message(const std::filesystem::filesystem_error& error);

// "Not enough memory: <what> could not be allocated (<n> MiB). Close other
// programs and start again." `mebibytes` 0 leaves the size out.
std::string memory_failure_message(const std::string& what, uint64_t mebibytes);

// The message for a [Graphics] WindowSize that is no window size, naming the
// value and the settings file it came from.
std::string window_size_message(const std::string& value, const std::filesystem::path& settings_file);

}  // namespace kestrin
