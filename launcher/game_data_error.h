#pragma once

// The error of a start that fails because of the game data itself: the disc
// image, the extracted tree, BOOT.BIN or PARAM.SFO. Only these failures tell
// the player what the game data must be (startup_failure.h).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrin {

class GameDataError : public std::runtime_error {
 public:
  // `image`: the disc image at fault, when the failure lies in one.
  explicit GameDataError(const std::string& message, std::filesystem::path image = {})
      : std::runtime_error(message), image_(std::move(image)) {}

  const std::filesystem::path& image() const { return image_; }

 private:
  std::filesystem::path image_;
};

}  // namespace kestrin
