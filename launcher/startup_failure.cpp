/*
 * Turns the exception that ended the program into text for the log and the message box.
 * describe_failure sorts the error by its dynamic type and fills a StartupFailure, using the
 * message builders further down for disk and memory errors. startup_error_text then wraps that
 * result for the box.
 */
#include "launcher/startup_failure.h"

#include <new>
#include <system_error>

#include "launcher/game_data_error.h"
#include "launcher/program_name.h"
#include "runtime/error.h"

namespace kestrin {
namespace fs = std::filesystem;

namespace {

// The error's own text is set inside a sentence and followed by a full stop, so it should not end
// with one itself.
std::string image_failure_message(const GameDataError& error) {
  return "The disc image " + error.image().string() + " cannot be used: " + error.what() +
         ". Make the image again from your own US disc (QRVS40713); this one may be "
         "incomplete, damaged or of another disc.";
}

}  // namespace

StartupFailure describe_failure(const std::exception& error) {
  StartupFailure failure;
  // The first matching cast wins, so a type derived from another one tested here must come before
  // its base. The last branch takes whatever is left.
  if (const auto* data = dynamic_cast<const GameDataError*>(&error)) {
    // An empty image path means the fault is not tied to a disc image, so the advice to make the
    // image again is left out.
    failure.log_message = data->image().empty() ? data->what() : image_failure_message(*data);
    failure.box_message = failure.log_message;
    failure.game_data = true;
  } else if (const auto* guest = dynamic_cast<const tervalo::Error*>(&error)) {
    failure.log_message = guest->what();
    failure.box_message = guest->cause();
  } else if (const auto* file = dynamic_cast<const fs::filesystem_error*>(&error)) {
    failure.log_message = filesystem_failure_message(*file);
    failure.box_message = failure.log_message;
  } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    // std::bad_alloc does not carry the size that was asked for, hence the 0, which drops the MiB
    // part.
    failure.log_message = memory_failure_message("a block of the game's working memory", 0);
    failure.box_message = failure.log_message;
  } else {
    failure.log_message = error.what();
    failure.box_message = failure.log_message;
  }
  return failure;
}

std::string startup_error_text(const StartupFailure& failure) {
  std::string text = "The game could not start.\n\n" + failure.box_message;
  if (failure.game_data) {
    text += "\n\nThe game data must be the extracted US disc (QRVS40713), with its PSP_GAME "
            "folder placed in the \"data\" folder next to " + program_file_name() + ".";
  }
  return text;
}

std::string filesystem_failure_message(const fs::filesystem_error& error) {
  const std::error_code code = error.code();
  const std::string path = error.path1().string();
  const std::string reason = code.message();
  // Comparing with std::errc conditions, not raw numbers, lets the same test match the error codes
  // of different systems.
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
      code == std::errc::read_only_file_system) {
    return "The game cannot write to " + path + " (" + reason +
           "). Move the game to a folder you can write to, or allow writing there.";
  }
  if (code == std::errc::no_space_on_device) {
    return "There is no room left on the disk for " + path + " (" + reason +
           "). Free some disk space and start again.";
  }
  return "The game cannot use " + path + " (" + reason +
         "). Check that the folder is there and can be written.";
}

std::string memory_failure_message(const std::string& what, uint64_t mebibytes) {
  std::string text = "Not enough memory: " + what + " could not be allocated";
  // For example, 64 adds " (64 MiB)" to the sentence.
  if (mebibytes != 0) text += " (" + std::to_string(mebibytes) + " MiB)";
  return text + ". Close other programs and start again.";
}

std::string window_size_message(const std::string& value, const fs::path& settings_file) {
  return "[Graphics] WindowSize = " + value + " in " + settings_file.string() +
         " is not a window size; write WIDTHxHEIGHT (480x272 up to 7680x4320) or desktop.";
}

}  // namespace kestrin
