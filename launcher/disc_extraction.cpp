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

#include "launcher/game_data_error.h"
#include "launcher/program_name.h"
#include "platform/platform.h"
#include "runtime/sha256.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// The refusals of this file. Each is raised in one place below.
constexpr char kIncompleteTree[] =
    "data/PSP_GAME is incomplete. Move that incomplete folder aside and run "
    "again to extract your ISO.";
// The two image messages name the program file (program_name.h).
std::string no_image_message() {
  return "Place your US Kestrin Vigil ISO beside " + program_file_name() +
         ". First launch extracts it automatically into data/PSP_GAME.";
}
std::string many_images_message() {
  return "More than one ISO found. Leave only the US Kestrin Vigil ISO beside " +
         program_file_name() + " for first-run setup.";
}
constexpr char kDuplicateName[] = "Duplicate ISO filename";
constexpr char kWrongDisc[] =
    "Extracted ISO does not match the supported US disc (QRVS40713)";
constexpr char kCannotCreate[] = "Cannot create extracted game file";
constexpr char kCopyFailed[] = "Game extraction failed; check free disk space";
constexpr char kCannotReadImage[] = "Cannot read game ISO";
constexpr char kSymlink[] =
    "Extraction destination must not contain symbolic links";
constexpr char kFilesExceedImage[] =
    "ISO files together exceed image size";
constexpr char kReparsePoint[] =
    "Extraction destination must not contain junctions or reparse points";

[[noreturn]] void refuse(const std::string& message) {
  throw std::runtime_error(message);
}

// A refusal whose cause is the game data: the image beside the executable
// or the tree extracted from it.
[[noreturn]] void refuse_data(const std::string& message, const fs::path& image = {}) {
  throw GameDataError(message, image);
}

constexpr size_t kCopyChunk = 0x100000;
constexpr char kTemporaryPrefix[] = ".iso-extracting-";
// A new tree is made under this prefix, locked, and only then renamed to
// its ".iso-extracting-" name: a tree under that name without a running
// owner is therefore always stale.
constexpr char kClaimPrefix[] = ".iso-claim-";
// The file inside a temporary tree whose lock its owner holds.
constexpr char kOwnerLockFile[] = ".owner";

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
  if (candidates.empty()) refuse_data(no_image_message());
  if (candidates.size() > 1) refuse_data(many_images_message());
  return candidates.front();
}

// Names are upper-cased and lose their version suffix in the reader, so two
// records that differ only there land on the same host path.
void reject_duplicate_paths(const std::vector<IsoEntry>& list) {
  std::set<fs::path> seen;
  for (const IsoEntry& entry : list) {
    if (!seen.insert(entry.path).second) refuse_data(kDuplicateName);
  }
}

// The temporary tree of one attempt and its owner's lock, held until the
// attempt ends (the process ending releases it too, however it ends).
struct ExtractionTree {
  fs::path path;
  platform::FileLock lock;
};

// Creates a fresh "data/.iso-extracting-<n>" that carries its owner's lock
// from the moment it appears under that name.
ExtractionTree claim_extraction_tree(const fs::path& data) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const std::string stamp = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  const fs::path claim = data / (kClaimPrefix + stamp);
  ExtractionTree tree{data / (kTemporaryPrefix + stamp), {}};
  reject_link_components(claim);
  reject_link_components(tree.path);
  fs::create_directories(data);
  // The directory must be this attempt's own: it is removed on failure.
  if (!fs::create_directory(claim)) {
    throw fs::filesystem_error("create_directory", claim,
                               std::make_error_code(std::errc::file_exists));
  }
  std::string err;
  tree.lock = platform::FileLock::acquire(claim / kOwnerLockFile, false, &err);
  if (!tree.lock.held()) {
    std::error_code ignored;
    fs::remove_all(claim, ignored);
    throw std::runtime_error("Cannot lock the extraction directory " +
                             claim.string() + ": " +
                             (err.empty() ? "held by another start" : err));
  }
  if (fs::exists(query_status(tree.path, false, "symlink_status"))) {
    std::error_code ignored;
    fs::remove_all(claim, ignored);
    throw fs::filesystem_error("rename", claim, tree.path,
                               std::make_error_code(std::errc::file_exists));
  }
  fs::rename(claim, tree.path);
  return tree;
}

// True when a running start owns `tree`: it holds the lock of the tree's
// lock file. A tree without that file (left by an older build, or a link or
// other file in its place) has no owner. A lock file that cannot be opened
// at all counts as owned: what cannot be decided is not removed.
bool owned_by_running_start(const fs::path& tree) {
  const fs::path lock_path = tree / kOwnerLockFile;
  if (!fs::is_regular_file(
          query_status(lock_path, false, "symlink_status"))) {
    return false;
  }
  std::string err;
  const platform::FileLock probe =
      platform::FileLock::acquire(lock_path, false, &err);
  return !probe.held();
}

// Removes every "data/.iso-extracting-*" directory that no running start
// owns, with one line each. Links are never followed: a link inside a tree is
// removed as a link, and an entry of that name that is not a directory (a link
// included) is no tree and is left alone. A tree that cannot be removed is
// reported and the start goes on; it only costs disk space.
void remove_stale_trees(const fs::path& data) {
  if (!fs::is_directory(query_status(data, false, "symlink_status"))) return;
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
    if (!entry.path().filename().string().starts_with(kTemporaryPrefix)) {
      continue;
    }
    if (!fs::is_directory(
            query_status(entry.path(), false, "symlink_status"))) {
      continue;
    }
    if (!owned_by_running_start(entry.path())) stale.push_back(entry.path());
  }
  std::sort(stale.begin(), stale.end());
  for (const fs::path& tree : stale) {
    const std::string shown = "data/" + tree.filename().string();
    std::error_code ec;
    fs::remove_all(tree, ec);
    if (ec) {
      std::cerr << "[setup] Could not remove " << shown
                << ", left by an extraction that did not finish: "
                << ec.message() << "\n";
    } else {
      std::cerr << "[setup] Removed " << shown
                << ", left by an extraction that did not finish.\n";
    }
  }
}

// The bytes all files of `list` together would write. Directory records may
// share extents, so this can exceed the image many times over; files of a
// real disc never share data, so it never exceeds the image there.
uint64_t total_file_bytes(const std::vector<IsoEntry>& list) {
  uint64_t total = 0;
  for (const IsoEntry& entry : list) {
    if (!entry.is_directory) total += entry.size;
  }
  return total;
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
    if (!image) refuse_data(kCannotReadImage);
    out.write(buffer.data(), chunk);
    if (!out) refuse(kCopyFailed);
    remaining -= static_cast<uint64_t>(chunk);
  }
  out.close();
  if (!out) refuse(kCopyFailed);
}

namespace {

// Extracts the image at `image_path` into data/PSP_GAME through a temporary
// tree and verifies the result (prepare_installed_data).
void extract_image(const fs::path& image_path, const fs::path& data, const DiscIdentity& identity) {
  IsoImage image(image_path);
  const std::vector<IsoEntry> list = image.read_file_list();
  reject_duplicate_paths(list);
  if (total_file_bytes(list) > image.size()) refuse_data(kFilesExceedImage);

  // The lock outlives the clean-up below: the tree is removed while held.
  ExtractionTree tree = claim_extraction_tree(data);
  const fs::path& temporary = tree.path;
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
  if (!extracted_tree_matches(temporary, identity)) refuse_data(kWrongDisc);

  fs::rename(temporary / "PSP_GAME", data / "PSP_GAME");
  // Once the lock is released another start may take the tree for stale and
  // remove it first; that is fine, it holds nothing any more. The lock goes
  // before its file: Windows deletes an open file only when it is closed,
  // and the directory cannot go before it.
  tree.lock.release();
  std::error_code gone;
  fs::remove(temporary / kOwnerLockFile, gone);
  if (!fs::remove(temporary, gone) && gone &&
      gone != std::errc::no_such_file_or_directory) {
    throw fs::filesystem_error("remove", temporary, gone);
  }
  cleanup.keep();
  std::cerr << "[setup] US disc verified; extraction complete.\n";
}

}  // namespace

void prepare_installed_data(const fs::path& exe_dir,
                            const DiscIdentity& identity) {
  const fs::path data = exe_dir / "data";
  // Also beside a complete tree: a start killed while another one completed
  // leaves its tree there too.
  remove_stale_trees(data);
  if (installed_layout_complete(data)) return;
  reject_link_components(data);
  // Anything at data/PSP_GAME, a dangling link included, is left alone.
  if (query_status(data / "PSP_GAME", false, "exists").type() !=
      fs::file_type::not_found) {
    refuse_data(kIncompleteTree);
  }

  const fs::path image_path = find_single_image(exe_dir);
  // Every refusal of the image from here on names it.
  try {
    extract_image(image_path, data, identity);
  } catch (const GameDataError& e) {
    if (!e.image().empty()) throw;
    refuse_data(e.what(), image_path);
  }
}

}  // namespace kestrin
