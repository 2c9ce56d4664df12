/*
 * Reads the composed frame back from the renderer, drops its alpha and writes it to a temporary
 * file that takes the target's name only once it is complete and synced. Failures up to the pixel
 * read throw; later file failures are logged and return false.
 */
#include "host/presentation_capture.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "runtime/error.h"

namespace tervalo {
namespace {

void log_unsaved(const std::filesystem::path& path, const std::string& reason) {
  std::fputs(("[display-sdl] Could not save presentation capture: " + path.string() + ": " +
              reason + "\n")
                 .c_str(),
             stderr);
}

}  // namespace

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool save_presentation_capture(SDL_Renderer* renderer, const std::filesystem::path& path) {
  int width = 0;
  int height = 0;
  if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) {
    throw Error(std::string("capture output size") + ": " + SDL_GetError());
  }
  if (width < 1 || width > 16384 || height < 1 || height > 16384) {
    throw Error("Invalid presentation capture size");
  }
  // The bounds above cap this buffer at 16384 x 16384 x 4 bytes, 1 GiB, and keep the pitch within
  // an int.
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  // Call before presenting: SDL leaves the back buffer undefined afterwards.
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, rgba.data(), width * 4) != 0) {
    throw Error(std::string("presentation capture") + ": " + SDL_GetError());
  }

  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      log_unsaved(path, error.message());
      return false;
    }
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const std::string header =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::vector<char> row(size_t(width) * 3);
    for (int y = 0; y < height && out; ++y) {
      const uint8_t* p = rgba.data() + size_t(y) * size_t(width) * 4;
      for (int x = 0; x < width; ++x, p += 4) {
        row[size_t(x) * 3] = static_cast<char>(p[0]);
        row[size_t(x) * 3 + 1] = static_cast<char>(p[1]);
        row[size_t(x) * 3 + 2] = static_cast<char>(p[2]);
      }
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    // Closing flushes the last buffered bytes, so the test below also catches a disk that fills up
    // only then.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      log_unsaved(path, "write failed");
      return false;
    }
  }
  std::string sync_error;
  std::error_code error;
  // Syncing before the rename keeps the final name from pointing at data that has not reached the
  // disk.
  if (!kestrin::platform::sync_file(temporary, &sync_error)) {
    std::filesystem::remove(temporary, error);
    log_unsaved(path, sync_error);
    return false;
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    // The message is copied first because the removal below overwrites error.
    const std::string reason = error.message();
    std::filesystem::remove(temporary, error);
    log_unsaved(path, reason);
    return false;
  }
  std::fputs(("[display-sdl] captured " + quoted_path(path) + " (" + std::to_string(width) + "x" +
              std::to_string(height) + ")\n")
                 .c_str(),
             stderr);
  return true;
}

}  // namespace tervalo
