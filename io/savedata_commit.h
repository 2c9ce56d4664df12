#pragma once

// Writing a save so that it is never half there. A commit builds the complete
// new profile in a private staging directory beside it (".kestrin-save-" +
// clock + "-" + sequence, holding "target", "new" and later "previous"),
// then swaps it in with two renames and rolls the old profile back when the
// swap fails. Every file and directory it writes is flushed to the device
// before the commit answers success. A commit cut short by a crash is settled
// by recover_savedata_staging, run once per process before the save root is
// first used: the profile ends up complete, old or new.
//
// Every path is checked before anything is touched: each name is one portable
// path component, each path lies exactly one level below its designated
// directory, and nothing on the way is a link.
//
// Failures are exceptions of three kinds: std::invalid_argument for the
// checks, std::runtime_error for limits of the host and for files that cannot
// be written, flushed or locked ("Cannot write savedata file <path>: <system
// error>" and the like), and std::filesystem::filesystem_error naming the
// failed step and path.
//
// Thread rule: any thread; commits and recoveries of this process are
// serialised by one mutex, and every save-data operation of this and other
// processes on the same save root by an advisory lock on
// ".kestrin-save.lock" in the root (lock_savedata_root).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace tervalo {

// One named file of a save: the data file or a media file.
struct SavedataBlob {
  std::string name;  // one valid path component
  std::vector<uint8_t> bytes;
};

inline constexpr uint64_t kSavedataByteLimit = 0x4000000;  // 64 MiB, per file and in total
inline constexpr size_t kSavedataFileLimit = 256;
inline constexpr char kSavedataStagingPrefix[] = ".kestrin-save-";
// Profile names beginning with this are never accepted: they are the names of
// staging directories and of the lock file.
inline constexpr char kSavedataReservedPrefix[] = ".kestrin-save";
inline constexpr char kSavedataLockName[] = ".kestrin-save.lock";

// What a path is, looked at without following links. Linux has no junctions;
// the value exists for the other platform.
enum class SavedataPathType { kNotFound, kRegular, kDirectory, kLink, kJunction, kOther };

// Throws std::invalid_argument:
//   "Empty savedata path component" (empty, unless allow_empty),
//   "Ambiguous savedata path component" (".", "..", or ending in '.' or ' '),
//   "Unsafe savedata path component" (a byte outside 0x20..0x7E or one of
//     " * / : < > ? \ |),
//   "Reserved savedata path component" (CON, PRN, AUX, NUL, COM1..COM9,
//     LPT1..LPT9 before the first '.', in any case).
void check_savedata_component(std::string_view name, bool allow_empty);

// Requires, after making all three absolute and lexically normal, that
// `directory` lies directly in `root` and `file` directly in `directory`
// ("Savedata path escapes its designated directory"), that the last names of
// both pass check_savedata_component, that root and directory are missing or
// directories ("Savedata directory is a link or is not a directory") and
// that file is missing or a regular file ("Savedata file is a link or is not
// a regular file").
void resolve_savedata_path(const std::filesystem::path& root,
                           const std::filesystem::path& directory,
                           const std::filesystem::path& file);

// Missing or a directory passes; anything else throws std::invalid_argument
// "Savedata directory is a link or is not a directory".
void check_savedata_directory(const std::filesystem::path& path);

// The type of the path itself. ENOENT, ENOTDIR, ENAMETOOLONG and EINVAL mean
// not found; any other failure throws filesystem_error "Cannot inspect
// savedata path" with the path.
SavedataPathType inspect_savedata_path(const std::filesystem::path& path);

// True for the errors a path query gives for a missing file or path
// component or an invalid name: ENOENT, ENOTDIR, ENAMETOOLONG, EINVAL.
bool savedata_not_found_error(const std::error_code& ec);

// a..z to A..Z; every other byte unchanged.
std::string savedata_upper_ascii(std::string_view text);

// Publishes `blobs` (one to five, names unique ignoring ASCII case) as the
// profile directory `profile_directory`, carrying over every old file that no
// blob replaces. Returns true when the new profile is in place and on the
// device; `message` is then empty or a warning that the staging directory
// could not be removed. Returns false with the reason in `message` when it is
// not; the old profile is then in place again, unless moving it back failed
// too, which the message says, naming where it was left. `publish_hook`, when
// given, runs after the old profile was moved away and before the new one is
// published; whatever it throws fails the commit.
bool commit_savedata_transaction(const std::filesystem::path& profile_directory,
                                 const std::vector<SavedataBlob>& blobs, std::string& message,
                                 const std::function<void()>& publish_hook = {});

// Settles every staging directory a commit left in `root`. When the profile
// named by its "target" file is missing and "previous" exists, "previous"
// goes back into place; in every other case the staging directory is
// removed. A target that is not a valid profile name is never followed. Each
// action prints a "[savedata] recovered ..." line; a failure prints a
// "[savedata] recovery ..." line and leaves the directory for the next run.
// Runs under the root's exclusive lock, or unlocked with a "[savedata]
// recovery runs unlocked: " line when the lock file cannot be locked at all.
// Never throws. Missing root: nothing to do. False only when another copy
// held the lock throughout the wait ("[savedata] recovery skipped: "):
// nothing was done, and the caller may try again later.
bool recover_savedata_staging(const std::filesystem::path& root);

// Creates `directory` with every missing directory above it and flushes the
// parent of each one it created, top down, so that a new save root survives
// a crash with the save. False with the failure's message in `*err`.
bool create_savedata_directories(const std::filesystem::path& directory, std::string* err);

// The advisory lock on a save root's ".kestrin-save.lock", through which
// copies of the program running on the same root keep out of each other's
// way: shared for loads, lists and size queries, exclusive for commits,
// deletes, erases and recovery. A copy that holds it is waited for, polling,
// up to kSavedataLockWaitMs.
enum class SavedataLockMode { kShared, kExclusive };
inline constexpr int kSavedataLockWaitMs = 10000;

struct SavedataRootLock {
  kestrin::platform::FileLock lock;
  // Empty while held; else why not: "Cannot lock <lock file>: <reason>",
  // the reason being the system's error text, "not a regular file", or
  // "held by another running copy for more than 10 s" (then `busy`).
  std::string error;
  bool busy = false;
  bool held() const { return lock.held(); }
};
SavedataRootLock lock_savedata_root(const std::filesystem::path& root, SavedataLockMode mode);

// Observers for the crash tests: `step` is called at each step of a commit
// and of a recovery with the step's name ("staging made", "target written",
// "file carried", "blob half written", "blob written", "new synced",
// "profile moved", "new published", "root synced", "staging removal begun";
// "previous restored" during recovery). Null in every real run. What it
// throws inside a commit fails the commit.
// `directory_synced` is called with each directory just before it is
// flushed.
struct SavedataCommitHooks {
  void (*step)(const char* name) = nullptr;
  void (*directory_synced)(const std::filesystem::path& directory) = nullptr;
};
// The one instance; a test resets it with `savedata_commit_hooks() = {};`.
SavedataCommitHooks& savedata_commit_hooks();

// The next staging sequence number (0 for the first attempt of the process).
// Any thread.
uint64_t next_savedata_staging_sequence();

}  // namespace tervalo
