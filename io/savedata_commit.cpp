/*
 * Replaces a savedata profile directory as a whole, so that an interrupted commit can be finished
 * or undone. The commit builds the complete new profile in a staging directory beside the old one,
 * flushes it, moves the old profile into the staging and renames the new one into its place; a
 * failure undoes the renames in reverse. Recovery settles stagings left in the root, using the
 * "target" file to learn which profile a "previous" directory belongs to. Both take the
 * process-wide mutex first and the root's lock file second.
 */
#include "io/savedata_commit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace tervalo {

namespace fs = std::filesystem;

namespace {

// Serialises commits and recovery between the threads of this process; the lock file does the same
// between running copies.
std::mutex& savedata_commit_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<uint64_t>& staging_sequence() {
  static std::atomic<uint64_t> sequence{0};
  return sequence;
}

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// Calls the hook, if one is set, at a named point. A std::exception thrown by it inside the
// commit's try block takes the same rollback path as a real failure there.
void step(const char* name) {
  if (const auto hook = savedata_commit_hooks().step) hook(name);
}

[[noreturn]] void invalid(const char* message) { throw std::invalid_argument(message); }

[[noreturn]] void fs_failure(const char* what, const fs::path& path, std::error_code ec) {
  throw fs::filesystem_error(what, path, ec);
}

// Absolute, lexically normal, without a trailing separator.
fs::path normal_path(const fs::path& path) {
  // Normalising keeps a trailing separator, so "/s/P/" has an empty filename. Taking the parent
  // gives "/s/P", which the callers need because they compare parent_path() and use filename() as
  // the profile name.
  fs::path normal = fs::absolute(path).lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// A missing path passes because the commit creates it later. A symbolic link fails even when it
// leads to a directory.
bool is_directory_or_missing(const fs::path& path) {
  const SavedataPathType type = inspect_savedata_path(path);
  return type == SavedataPathType::kNotFound || type == SavedataPathType::kDirectory;
}

void sync_file_or_throw(const fs::path& path) {
  std::string err;
  if (!kestrin::platform::sync_file(path, &err)) {
    throw std::runtime_error("Cannot flush savedata file " + path.string() + ": " + err);
  }
}

bool sync_directory_noted(const fs::path& path, std::string* err) {
  // The hook is told before the sync is tried, so it also hears of syncs that fail.
  if (const auto note = savedata_commit_hooks().directory_synced) note(path);
  return kestrin::platform::sync_directory(path, err);
}

void sync_directory_or_throw(const fs::path& path) {
  std::string err;
  if (!sync_directory_noted(path, &err)) {
    throw std::runtime_error("Cannot flush savedata directory " + path.string() + ": " + err);
  }
}

// A profile name that may be created or followed in the save root.
bool valid_profile_name(const std::string& name) {
  try {
    check_savedata_component(name, false);
  } catch (const std::invalid_argument&) {
    return false;
  }
  // The reserved prefix is refused on top of the component rules, both for a profile to be
  // committed and for the name recovery reads from a staging.
  return name.rfind(kSavedataReservedPrefix, 0) != 0;
}

// Throws "Cannot write savedata file <path>: <system error>" when `out`
// has failed; the stream's calls leave the system's error in errno.
void check_written(const std::ofstream& out, const fs::path& path) {
  if (out) return;
  int error = errno;
  // Windows refuses to open a directory for writing as an access error;
  // name the cause as other systems do.
  std::error_code ec;
  if (error == EACCES && fs::is_directory(path, ec)) error = EISDIR;
  throw std::runtime_error("Cannot write savedata file " + path.string() + ": " +
                           (error != 0 ? std::generic_category().message(error) : "write failed"));
}

void write_blob(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Cleared so that check_written does not report an error left by an earlier call; if it is still
  // 0 after a failure, the message says "write failed".
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  check_written(out, path);
  // Written in two parts, flushed in between, so that the step hook can run while the file is
  // incomplete. Example: 5 bytes go out as 2 and then 3.
  const size_t half = bytes.size() / 2;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(half));
  out.flush();
  check_written(out, path);
  step("blob half written");
  out.write(reinterpret_cast<const char*>(bytes.data() + half),
            static_cast<std::streamsize>(bytes.size() - half));
  out.close();
  // Closing writes out what the stream still buffers, so a full disk may show only here.
  check_written(out, path);
  sync_file_or_throw(path);
  step("blob written");
}

void write_target(const fs::path& staging, const std::string& profile_name) {
  // Records which profile this staging belongs to. It has to be flushed before the old profile is
  // moved in, because recovery cannot put "previous" back without the name.
  const fs::path target = staging / "target";
  {
    errno = 0;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(profile_name.data(), static_cast<std::streamsize>(profile_name.size()));
    out.close();
    check_written(out, target);
  }
  sync_file_or_throw(target);
  sync_directory_or_throw(staging);
}

std::string read_target(const fs::path& staging) {
  const fs::path target = staging / "target";
  // A missing target, or one that is not a regular file, gives an empty name. That fails
  // valid_profile_name, so recovery restores nothing from such a staging.
  if (inspect_savedata_path(target) != SavedataPathType::kRegular) return {};
  std::ifstream in(target, std::ios::binary);
  std::string name(256, '\0');
  in.read(name.data(), static_cast<std::streamsize>(name.size()));
  // At most 256 bytes are read, and the string is cut to the count that arrived.
  name.resize(static_cast<size_t>(in.gcount()));
  return name;
}

}  // namespace

bool create_savedata_directories(const fs::path& directory, std::string* err) {
  std::vector<fs::path> missing;  // deepest first
  try {
    for (fs::path path = directory; inspect_savedata_path(path) == SavedataPathType::kNotFound;
         path = path.parent_path()) {
      missing.push_back(path);
      // A root and the empty path are their own parents, so without this the walk would not end
      // when such a path is missing.
      if (path == path.parent_path()) break;
    }
    fs::create_directories(directory);
    // A new directory's entry lives in its parent, so each parent is flushed, topmost first.
    // Example: with only /a present, creating /a/b/c flushes /a and then /a/b.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) sync_directory_or_throw(it->parent_path());
  } catch (const std::exception& failure) {
    if (err) *err = failure.what();
    return false;
  }
  return true;
}

SavedataRootLock lock_savedata_root(const fs::path& root, SavedataLockMode mode) {
  using kestrin::platform::FileLock;
  const fs::path path = root / kSavedataLockName;
  SavedataRootLock result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSavedataLockWaitMs);
  for (;;) {
    // An empty error with no lock held means another holder, which is worth retrying; a non-empty
    // one is a real failure and returns at once with busy unset. Recovery relies on that
    // difference.
    std::string err;
    result.lock = mode == SavedataLockMode::kShared ? FileLock::acquire_shared(path, false, &err)
                                                    : FileLock::acquire(path, false, &err);
    if (result.lock.held()) return result;
    if (!err.empty()) {
      result.error = "Cannot lock " + path.string() + ": " + err;
      return result;
    }
    // Tested after an attempt, so the lock is tried at least once whatever the wait limit is.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.busy = true;
  result.error = "Cannot lock " + path.string() + ": held by another running copy for more than " +
                 std::to_string(kSavedataLockWaitMs / 1000) + " s";
  return result;
}

SavedataCommitHooks& savedata_commit_hooks() {
  static SavedataCommitHooks hooks;
  return hooks;
}

uint64_t next_savedata_staging_sequence() { return staging_sequence().fetch_add(1); }

bool savedata_not_found_error(const std::error_code& ec) {
  // A name that is too long or invalid for the file system cannot exist there, so these errors
  // count as absence too.
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

std::string savedata_upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

void check_savedata_component(std::string_view name, bool allow_empty) {
  if (name.empty()) {
    if (allow_empty) return;
    invalid("Empty savedata path component");
  }
  // Windows drops trailing dots and spaces, so "SAVE." and "SAVE" would name the same entry.
  if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
    invalid("Ambiguous savedata path component");
  }
  for (const char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    // Keeping to printable ASCII also makes the ASCII upper-casing sufficient for finding names
    // that differ only in case.
    if (byte < 0x20 || byte > 0x7E || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) {
      invalid("Unsafe savedata path component");
    }
  }
  // Windows reserves its device names with an extension as well, so only the part before the first
  // dot is compared. Example: "com1.bin" gives the stem "COM1" and is refused.
  const std::string stem = savedata_upper_ascii(name.substr(0, name.find('.')));
  const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                        stem[3] >= '1' && stem[3] <= '9';
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered) {
    invalid("Reserved savedata path component");
  }
}

SavedataPathType inspect_savedata_path(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself and does not follow a link, so links are reported as kLink.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) {
    if (savedata_not_found_error(ec)) return SavedataPathType::kNotFound;
    fs_failure("Cannot inspect savedata path", path, ec);
  }
  switch (status.type()) {
    case fs::file_type::not_found: return SavedataPathType::kNotFound;
    case fs::file_type::regular: return SavedataPathType::kRegular;
    case fs::file_type::directory: return SavedataPathType::kDirectory;
    case fs::file_type::symlink: return SavedataPathType::kLink;
    default: return SavedataPathType::kOther;
  }
}

void check_savedata_directory(const fs::path& path) {
  if (!is_directory_or_missing(path)) invalid("Savedata directory is a link or is not a directory");
}

void resolve_savedata_path(const fs::path& root, const fs::path& directory, const fs::path& file) {
  const fs::path root_path = normal_path(root);
  const fs::path directory_path = normal_path(directory);
  const fs::path file_path = normal_path(file);
  // Requires exactly root/directory/file after normalising. Example: under /s/P, the file
  // /s/P/../Q/D becomes /s/Q/D, whose parent is not /s/P, so it is refused.
  if (directory_path.parent_path() != root_path || file_path.parent_path() != directory_path) {
    invalid("Savedata path escapes its designated directory");
  }
  check_savedata_component(directory_path.filename().string(), false);
  check_savedata_component(file_path.filename().string(), false);
  if (!is_directory_or_missing(root_path) || !is_directory_or_missing(directory_path)) {
    invalid("Savedata directory is a link or is not a directory");
  }
  const SavedataPathType file_type = inspect_savedata_path(file_path);
  if (file_type != SavedataPathType::kNotFound && file_type != SavedataPathType::kRegular) {
    invalid("Savedata file is a link or is not a regular file");
  }
}

bool commit_savedata_transaction(const fs::path& profile_directory,
                                 const std::vector<SavedataBlob>& blobs, std::string& message,
                                 const std::function<void()>& publish_hook) {
  // Returns false with the reason in `message` when the commit failed. True with a non-empty
  // message means that the save is in place and only removing the staging failed.
  std::lock_guard<std::mutex> guard(savedata_commit_lock());
  message.clear();
  // Declared outside the try block so that the file lock is still held during rollback and staging
  // removal.
  SavedataRootLock root_lock;
  fs::path parent;
  fs::path profile;
  fs::path staging;
  fs::path previous;
  fs::path fresh;
  bool moved = false;
  bool published = false;
  try {
    if (blobs.empty() || blobs.size() > 5) {
      throw std::invalid_argument("Savedata transaction needs one to five blobs");
    }
    profile = normal_path(profile_directory);
    const std::string profile_name = profile.filename().string();
    check_savedata_component(profile_name, false);
    if (!valid_profile_name(profile_name)) invalid("Reserved savedata path component");
    parent = profile.parent_path();
    check_savedata_directory(parent);
    check_savedata_directory(profile);

    std::set<std::string> blob_names;
    uint64_t total = 0;
    for (const SavedataBlob& blob : blobs) {
      check_savedata_component(blob.name, false);
      // Names differing only in case would overwrite each other on a case-insensitive file system.
      if (!blob_names.insert(savedata_upper_ascii(blob.name)).second) {
        invalid("Duplicate case-insensitive savedata name");
      }
      // The single size is tested first, which keeps the sum small enough not to overflow.
      if (blob.bytes.size() > kSavedataByteLimit || total + blob.bytes.size() > kSavedataByteLimit) {
        invalid("Savedata transaction exceeds 64 MiB");
      }
      total += blob.bytes.size();
      resolve_savedata_path(parent, profile, profile / blob.name);
    }

    std::string created_error;
    // The lock file lies in the parent directory, so that directory must exist before the lock can
    // be taken.
    if (!create_savedata_directories(parent, &created_error)) throw std::runtime_error(created_error);
    root_lock = lock_savedata_root(parent, SavedataLockMode::kExclusive);
    if (!root_lock.held()) throw std::runtime_error(root_lock.error);

    for (int attempt = 0; attempt < 100 && staging.empty(); ++attempt) {
      const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
      // The sequence number keeps names distinct within this process even when two clock readings
      // are equal.
      const uint64_t n = next_savedata_staging_sequence();
      const fs::path candidate =
          parent / (kSavedataStagingPrefix + std::to_string(t) + "-" + std::to_string(n));
      std::error_code ec;
      // False without an error means that the name is already taken, so another is tried; a real
      // error ends the commit at once.
      if (fs::create_directory(candidate, ec)) {
        staging = candidate;
      } else if (ec) {
        fs_failure("create_directory", candidate, ec);
      }
    }
    if (staging.empty()) throw std::runtime_error("Cannot reserve savedata staging directory");
    sync_directory_or_throw(parent);
    step("staging made");
    write_target(staging, profile_name);
    step("target written");

    fresh = staging / "new";
    previous = staging / "previous";
    fs::create_directory(fresh);

    // The new directory replaces the profile as a whole, so existing files that no blob replaces
    // must be copied into it or they would be lost.
    if (inspect_savedata_path(profile) != SavedataPathType::kNotFound) {
      std::set<std::string> existing;
      size_t carried = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(profile)) {
        const std::string name = entry.path().filename().string();
        check_savedata_component(name, false);
        if (entry.symlink_status().type() != fs::file_type::regular) {
          invalid("Profile contains a link or nested directory");
        }
        const std::string upper = savedata_upper_ascii(name);
        if (!existing.insert(upper).second) invalid("Profile contains case-colliding names");
        if (existing.size() > kSavedataFileLimit) invalid("Profile contains too many files");
        // A file replaced by a blob, whatever its case, is not copied and counts towards neither
        // the byte total nor the carried files.
        if (blob_names.count(upper) != 0) continue;
        const uint64_t size = entry.file_size();
        if (size > kSavedataByteLimit || total + size > kSavedataByteLimit) {
          invalid("Savedata transaction exceeds 64 MiB");
        }
        total += size;
        ++carried;
        if (carried + blobs.size() > kSavedataFileLimit) {
          invalid("Published profile would contain too many files");
        }
        fs::copy_file(entry.path(), fresh / name);
        sync_file_or_throw(fresh / name);
        step("file carried");
      }
    }

    for (const SavedataBlob& blob : blobs) write_blob(fresh / blob.name, blob.bytes);
    sync_directory_or_throw(fresh);
    step("new synced");

    // The profile is inspected again because copying and flushing took time since the first check.
    if (!is_directory_or_missing(profile)) {
      throw std::invalid_argument("Savedata directory is a link or is not a directory");
    }
    if (inspect_savedata_path(profile) != SavedataPathType::kNotFound) {
      fs::rename(profile, previous);
      // Set right after the rename, so that a failure in the syncs below moves the old profile
      // back. From here until the new one is renamed in, the profile's name is vacant, the state
      // in which recovery restores "previous".
      moved = true;
      // The rename changed two directories, the one the entry left and the one it entered, so both
      // are flushed.
      sync_directory_or_throw(parent);
      sync_directory_or_throw(staging);
      step("profile moved");
    }
    // Runs while the profile's name is vacant; a std::exception from it brings the old profile
    // back.
    if (publish_hook) publish_hook();
    fs::rename(fresh, profile);
    published = true;
    step("new published");
    sync_directory_or_throw(parent);
    step("root synced");
  } catch (const std::exception& failure) {
    message = failure.what();
    bool rollback_failed = false;
    std::error_code ec;
    // Undone in reverse order, because the new profile must give up the name before the old one
    // can return to it.
    if (published) {
      // The new profile is in place but not on the device: take it back out.
      fs::rename(profile, fresh, ec);
      if (ec) {
        message += "; rollback failed; new profile left at " + profile.string() + ": " + ec.message();
        rollback_failed = true;
      }
    }
    if (moved && !rollback_failed) {
      fs::rename(previous, profile, ec);
      if (ec) {
        message += "; rollback failed; previous profile retained at " + previous.string() + ": " +
                   ec.message();
        rollback_failed = true;
      }
    }
    // After a failed rollback the staging is kept, since it may hold the only copy of the old
    // profile. The result of the sync is ignored so that `message` keeps the original failure.
    if (!rollback_failed && !staging.empty()) {
      fs::remove_all(staging, ec);
      std::string ignored;
      sync_directory_noted(parent, &ignored);
    }
    return false;
  }

  step("staging removal begun");
  std::error_code ec;
  // The save is already published, so a failure here does not change the result. Recovery later
  // finds the profile present and just removes the leftover staging.
  fs::remove_all(staging, ec);
  if (ec) message = "Save committed; staging cleanup failed: " + ec.message();
  return true;
}

bool recover_savedata_staging(const fs::path& root) {
  // Returns false only when another copy kept the lock for the whole wait; other problems are
  // logged and give true.
  std::lock_guard<std::mutex> guard(savedata_commit_lock());
  try {
    if (inspect_savedata_path(root) != SavedataPathType::kDirectory) return true;
  } catch (const std::exception& failure) {
    log_line(std::string("[savedata] recovery skipped: ") + failure.what());
    return true;
  }
  // Without a lock file that can be locked no commit can run on this root,
  // in this copy or another, so settling it unlocked is safe; only a copy
  // that holds the lock is waited for.
  const SavedataRootLock root_lock = lock_savedata_root(root, SavedataLockMode::kExclusive);
  if (root_lock.busy) {
    log_line("[savedata] recovery skipped: " + root_lock.error);
    return false;
  }
  if (!root_lock.held()) log_line("[savedata] recovery runs unlocked: " + root_lock.error);
  std::vector<fs::path> stagings;
  std::error_code ec;
  // The stagings are collected first because the loop below renames and removes entries of this
  // same directory.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.rfind(kSavedataStagingPrefix, 0) == 0 &&
        it->symlink_status(type_ec).type() == fs::file_type::directory) {
      stagings.push_back(it->path());
    }
  }
  if (ec) {
    log_line("[savedata] recovery could not list " + root.string() + ": " + ec.message());
    return true;
  }
  // Gives a fixed order, independent of how the file system lists entries.
  std::sort(stagings.begin(), stagings.end());
  for (const fs::path& staging : stagings) {
    try {
      const std::string target = read_target(staging);
      const fs::path previous = staging / "previous";
      // "previous" goes back only while the profile's name is vacant. If a profile is there,
      // either the old one never moved or a new one took its place, and the staging is just
      // removed.
      if (valid_profile_name(target) &&
          inspect_savedata_path(root / target) == SavedataPathType::kNotFound &&
          inspect_savedata_path(previous) == SavedataPathType::kDirectory) {
        fs::rename(previous, root / target);
        step("previous restored");
        log_line("[savedata] recovered " + (root / target).string() + " from " + previous.string());
        // The restored entry is flushed before the staging is deleted; if that fails, the
        // exception skips the removal.
        sync_directory_or_throw(root);
        step("root synced");
      }
      step("staging removal begun");
      fs::remove_all(staging);
      log_line("[savedata] recovered: removed " + staging.string());
    } catch (const std::exception& failure) {
      // One staging's failure is logged and the rest are still processed.
      log_line("[savedata] recovery of " + staging.string() + " failed: " + failure.what());
    }
  }
  return true;
}

}  // namespace tervalo
