#include "launcher/disc_extraction.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "runtime/sha256.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// The refusals of this file. Each is raised in one place below.
constexpr char kIncompleteTree[] =
    "data/PSP_GAME is incomplete. Move that incomplete folder aside and run "
    "again to extract your ISO.";
constexpr char kNoImage[] =
    "Place your US Kestrin Vigil ISO beside KestrinVigil.exe. First launch "
    "extracts it automatically into data/PSP_GAME.";
constexpr char kManyImages[] =
    "More than one ISO found. Leave only the US Kestrin Vigil ISO beside "
    "KestrinVigil.exe for first-run setup.";
constexpr char kDuplicateName[] = "Duplicate ISO filename";
constexpr char kWrongDisc[] =
    "Extracted ISO does not match the supported US disc (QRVS40713)";
constexpr char kCannotCreate[] = "Cannot create extracted game file";
constexpr char kCopyFailed[] = "Game extraction failed; check free disk space";
constexpr char kSymlink[] =
    "Extraction destination must not contain symbolic links";
constexpr char kReparsePoint[] =
    "Extraction destination must not contain junctions or reparse points";

[[noreturn]] void refuse(const char* message) {
  throw std::runtime_error(message);
}

constexpr size_t kCopyChunk = 0x100000;
constexpr char kTemporaryPrefix[] = ".iso-extracting-";

// Status of `path` for the question "is it a ...": a missing path is
// reported as not_found, any other failure is thrown as `operation`.
fs::file_status query_status(const fs::path& path, bool follow_links,
                             const char* operation) {
  std::error_code ec;
  const fs::file_status status =
      follow_links ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    throw fs::filesystem_error(operation, path, ec);
  }
  return status;
}

// The one ".iso" file beside the executable.
fs::path find_single_image(const fs::path& exe_dir) {
  std::vector<fs::path> candidates;
  for (const fs::directory_entry& entry : fs::directory_iterator(exe_dir)) {
    std::string extension = entry.path().extension().string();
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".iso" && entry.is_regular_file()) {
      candidates.push_back(entry.path());
    }
  }
  if (candidates.empty()) refuse(kNoImage);
  if (candidates.size() > 1) refuse(kManyImages);
  return candidates.front();
}

// Names are upper-cased and lose their version suffix in the reader, so two
// records that differ only there land on the same host path.
void reject_duplicate_paths(const std::vector<IsoEntry>& list) {
  std::set<fs::path> seen;
  for (const IsoEntry& entry : list) {
    if (!seen.insert(entry.path).second) refuse(kDuplicateName);
  }
}

// The temporary directory of one attempt: a fresh name each time.
fs::path temporary_directory(const fs::path& data) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const long long ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return data / (kTemporaryPrefix + std::to_string(ns));
}

// Removes the temporary tree of a failed attempt, so that repeated failures
// do not pile up copies of the game data. Best effort: the original error is
// what the user needs to see. remove_all deletes links, never their targets.
class TemporaryTree {
 public:
  explicit TemporaryTree(fs::path path) : path_(std::move(path)) {}
  ~TemporaryTree() {
    if (armed_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;

  void keep() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

bool extracted_tree_matches(const fs::path& root,
                            const DiscIdentity& identity) {
  return installed_layout_complete(root) &&
         digest_matches(tervalo::sha256_file_hex(root / "PSP_GAME" / "SYSDIR" /
                                                 "BOOT.BIN"),
                        identity.boot_bin_sha256) &&
         digest_matches(
             tervalo::sha256_file_hex(root / "PSP_GAME" / "PARAM.SFO"),
             identity.param_sfo_sha256);
}

}  // namespace

bool installed_layout_complete(const fs::path& dir) {
  const fs::path game = dir / "PSP_GAME";
  return fs::is_regular_file(
             query_status(game / "SYSDIR" / "BOOT.BIN", true, "status")) &&
         fs::is_regular_file(
             query_status(game / "PARAM.SFO", true, "status")) &&
         fs::is_directory(query_status(game / "USRDIR", true, "status"));
}

void reject_link_components(const fs::path& path) {
  fs::path current = fs::absolute(path);
  while (true) {
    const fs::file_status status =
        query_status(current, false, "symlink_status");
    if (status.type() != fs::file_type::not_found) {
      if (fs::is_symlink(status)) refuse(kSymlink);
      if (platform::is_reparse_point(current)) refuse(kReparsePoint);
    }
    const fs::path parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
}

void extract_iso_file(std::istream& image, const IsoEntry& entry,
                      const fs::path& dest) {
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) refuse(kCannotCreate);
  image.clear();
  image.seekg(static_cast<std::streamoff>(uint64_t{entry.lba} * kIsoBlockSize));

  std::vector<char> buffer(std::min<size_t>(entry.size, kCopyChunk));
  uint64_t remaining = entry.size;
  while (remaining > 0) {
    const auto chunk =
        static_cast<std::streamsize>(std::min<uint64_t>(remaining, kCopyChunk));
    image.read(buffer.data(), chunk);
    if (!image) refuse(kCopyFailed);
    out.write(buffer.data(), chunk);
    if (!out) refuse(kCopyFailed);
    remaining -= static_cast<uint64_t>(chunk);
  }
  out.close();
  if (!out) refuse(kCopyFailed);
}

void prepare_installed_data(const fs::path& exe_dir,
                            const DiscIdentity& identity) {
  const fs::path data = exe_dir / "data";
  if (installed_layout_complete(data)) return;
  reject_link_components(data);
  // Anything at data/PSP_GAME, a dangling link included, is left alone.
  if (query_status(data / "PSP_GAME", false, "exists").type() !=
      fs::file_type::not_found) {
    refuse(kIncompleteTree);
  }

  const fs::path image_path = find_single_image(exe_dir);
  IsoImage image(image_path);
  const std::vector<IsoEntry> list = image.read_file_list();
  reject_duplicate_paths(list);

  const fs::path temporary = temporary_directory(data);
  reject_link_components(temporary);
  // The directory must be this attempt's own: it is removed on failure.
  if (!fs::create_directories(temporary)) {
    throw fs::filesystem_error("create_directories", temporary,
                               std::make_error_code(std::errc::file_exists));
  }
  TemporaryTree cleanup(temporary);

  std::cerr << "[setup] Extracting " << image_path.filename().string()
            << " into data/PSP_GAME; the ISO is unchanged.\n";
  for (const IsoEntry& entry : list) {
    const fs::path dest = temporary / entry.path;
    reject_link_components(dest);
    if (entry.is_directory) {
      fs::create_directories(dest);
    } else {
      fs::create_directories(dest.parent_path());
      extract_iso_file(image.stream(), entry, dest);
    }
  }
  if (!extracted_tree_matches(temporary, identity)) refuse(kWrongDisc);

  fs::rename(temporary / "PSP_GAME", data / "PSP_GAME");
  fs::remove(temporary);
  cleanup.keep();
  std::cerr << "[setup] US disc verified; extraction complete.\n";
}

}  // namespace kestrin
