/*
 * Runs the save-data dialog that a game drives through four guest calls sharing one static state.
 * InitStart checks and remembers the parameter block, Update runs the single operation its mode
 * word selects and stores the result at offset 28, ShutdownStart ends the dialog, and GetStatus
 * steps the state on and finally clears it. The host work happens inside that one Update call, on
 * the calling thread. A save is captured from guest memory in full before the commit starts;
 * loads, lists, deletes and erases look at the read roots while holding their locks.
 */
#include "io/savedata_utility.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "io/savedata_layout.h"
#include "runtime/environment.h"
#include "runtime/guest_strings.h"
#include "settings/host_settings.h"

namespace tervalo {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kAddressSpace = 0x100000000ull;

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// A save that did not happen: the log line, and the player is told.
void report_save_failure(const std::string& reason) {
  log_line("[savedata] " + reason);
  if (savedata_links().report_save_failure != nullptr) savedata_links().report_save_failure(reason);
}

// A host failure that the operation answers with its own code.
void host_error(const char* operation, const char* step, const fs::path& path,
                const std::error_code& ec) {
  log_line(std::string("[savedata] ") + operation + ": " + step + " failed for " + path.string() +
           ": " + ec.message());
}

// A word of the parameter block; 0 where the block is not mapped (a block
// InitStart accepted with a declared size below 1536 may end before it).
uint32_t param_word(Runtime& runtime, uint32_t parameter, uint32_t offset) {
  const uint32_t address = parameter + offset;
  return runtime.memory.is_mapped(address, 4) ? runtime.memory.read32(address) : 0;
}

// The sum is made in 64 bits, so a range cannot wrap to low addresses: 0xFFFFFFF0 + 0x20 is
// 0x100000010 and fails, while a range ending exactly at 4 GiB passes this part.
bool range_ok(Runtime& runtime, uint32_t address, uint64_t length) {
  return address != 0 && address + length <= kAddressSpace && runtime.memory.is_mapped(address, length);
}

std::string lower_hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string upper_hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Names that may not name a profile: they would be the root itself, its
// parent, or a staging directory or lock file of a commit.
bool unusable_profile_name(const std::string& name) {
  return name.empty() || name == "." || name == ".." || name.starts_with(kSavedataReservedPrefix);
}

// kFailed keeps "the host could not tell" apart from kMissing, so that callers log the error
// instead of treating the save as absent.
enum class Kind { kMissing, kRegular, kDirectory, kOther, kFailed };

// The type of `path`, links followed.
Kind query_kind(const fs::path& path, std::error_code& ec) {
  const fs::file_status status = fs::status(path, ec);
  if (ec) {
    if (!savedata_not_found_error(ec)) return Kind::kFailed;
    // A missing file is an answer here, not an error, so the caller gets `ec` back clear.
    // Libraries that report it without setting `ec` reach the not_found case below.
    ec.clear();
    return Kind::kMissing;
  }
  switch (status.type()) {
    case fs::file_type::not_found: return Kind::kMissing;
    case fs::file_type::regular: return Kind::kRegular;
    case fs::file_type::directory: return Kind::kDirectory;
    default: return Kind::kOther;
  }
}

// The sanitised file name of the block, or "DATA.BIN" when that is empty.
std::string data_file_name(Runtime& runtime, uint32_t parameter) {
  const std::string name = sanitize_save_name(read_guest_string(runtime.memory, parameter + 100, 13));
  return name.empty() ? "DATA.BIN" : name;
}

// The locks one operation holds on its roots, taken in path order so that
// two copies never wait for each other in a circle.
class RootLocks {
 public:
  // Locks each of `roots` (missing ones excepted). False, with the line
  // already written, when a copy held one throughout the wait, or, for
  // `kExclusive`, when one cannot be locked at all: a change without the lock
  // could race another copy's commit. A shared lock that cannot be had at all
  // (a read-only root without a lock file, say) is read without it: no copy
  // can commit there either.
  bool take(std::vector<fs::path> roots, SavedataLockMode mode, const char* operation) {
    // `roots` is a copy, so sorting it leaves the caller's order alone, in which the first root is
    // the one written to.
    std::sort(roots.begin(), roots.end());
    for (const fs::path& root : roots) {
      std::error_code ec;
      if (!fs::is_directory(fs::symlink_status(root, ec))) continue;
      SavedataRootLock lock = lock_savedata_root(root, mode);
      if (!lock.held() && (lock.busy || mode == SavedataLockMode::kExclusive)) {
        log_line(std::string("[savedata] ") + operation + ": " + lock.error);
        return false;
      }
      locks_.push_back(std::move(lock));
    }
    return true;
  }

 private:
  // Held as long as this object lives, so an operation keeps its RootLocks in scope until it is
  // done with the files. Locks taken before a failed take stay here too, and so may a shared lock
  // that could not be had.
  std::vector<SavedataRootLock> locks_;
};

// The commit's answer to a linked or non-directory profile, for a change
// other than a save: nothing outside the save root may change.
bool refuse_linked_profile(const fs::path& profile, const char* operation) {
  SavedataPathType type;
  try {
    type = inspect_savedata_path(profile);
  } catch (const std::exception& failure) {
    log_line(std::string("[savedata] ") + operation + " refused: " + failure.what());
    // What cannot be inspected is refused like a link, because nothing shows that it stays inside
    // the save root.
    return true;
  }
  // A missing profile is not refused; the callers go on and answer it with their own code.
  if (type == SavedataPathType::kNotFound || type == SavedataPathType::kDirectory) return false;
  log_line(std::string("[savedata] ") + operation + " refused: " + profile.string() +
           " is a link or is not a directory");
  return true;
}

// The roots whose copy of `profile_name` is not missing; the first root (the
// one saves are written to) with them whatever it holds when `with_first`.
std::vector<fs::path> roots_holding(const std::vector<fs::path>& roots, const std::string& profile_name,
                                    bool with_first = false) {
  std::vector<fs::path> holding;
  for (const fs::path& root : roots) {
    if (with_first && root == roots.front()) {
      holding.push_back(root);
      continue;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(root / profile_name, ec);
    // Only a clear "not found" drops a root. Any other error keeps it in the list, so that the
    // operation meets the error and reports it. Links are not followed, so a dangling link also
    // counts as holding the profile.
    const bool missing = ec ? savedata_not_found_error(ec) : status.type() == fs::file_type::not_found;
    if (!missing) holding.push_back(root);
  }
  return holding;
}

// Delete removes the profile from every root that holds it, erase the data
// file; so a save deleted in one root never comes back from the other.
// The save root is locked whatever it holds (a commit there may have the
// profile moved aside for a moment), the other root only when it holds the
// profile (it may be read-only); both are looked at again under the locks.
uint32_t delete_profile(const std::vector<fs::path>& roots, const std::string& profile_name) {
  RootLocks locks;
  if (!locks.take(roots_holding(roots, profile_name, true), SavedataLockMode::kExclusive, "delete")) {
    return kSavedataErrorDeleteFailed;
  }
  const std::vector<fs::path> holding = roots_holding(roots, profile_name);
  // Stays at this code until one root's copy is removed. An error in a later root is still
  // returned, although the copy in an earlier root is gone by then.
  uint32_t result = kSavedataErrorNoProfile;
  for (const fs::path& root : holding) {
    const fs::path profile = root / profile_name;
    if (refuse_linked_profile(profile, "delete")) return kSavedataErrorRejected;
    std::error_code ec;
    const Kind kind = query_kind(profile, ec);
    if (kind == Kind::kFailed) {
      host_error("delete", "status", profile, ec);
      return kSavedataErrorDeleteFailed;
    }
    if (kind == Kind::kMissing) continue;  // removed by another copy meanwhile
    const uintmax_t removed = fs::remove_all(profile, ec);
    if (ec) {
      host_error("delete", "remove_all", profile, ec);
      return kSavedataErrorDeleteFailed;
    }
    // remove_all counts what it removed and gives 0 without an error when the path was already
    // gone.
    if (removed == 0) return kSavedataErrorDeleteFailed;
    result = 0;
  }
  return result;
}

uint32_t erase_data_file(const std::vector<fs::path>& roots, const std::string& profile_name,
                         const std::string& file_name) {
  RootLocks locks;
  if (!locks.take(roots_holding(roots, profile_name, true), SavedataLockMode::kExclusive, "erase")) {
    return kSavedataErrorFileMissing;
  }
  const std::vector<fs::path> holding = roots_holding(roots, profile_name);
  uint32_t result = kSavedataErrorFileMissing;
  for (const fs::path& root : holding) {
    // The profile directory itself is checked because query_kind follows links: through a linked
    // profile the removal would reach a file outside the root.
    if (refuse_linked_profile(root / profile_name, "erase")) return kSavedataErrorFileBuffer;
    const fs::path data_file = root / profile_name / file_name;
    std::error_code ec;
    const Kind kind = query_kind(data_file, ec);
    if (kind == Kind::kFailed) {
      host_error("erase", "status", data_file, ec);
      return kSavedataErrorFileMissing;
    }
    // A root without the file, or with a directory of that name, does not stop the erase in the
    // other root.
    if (kind != Kind::kRegular) continue;
    // If the data file is a link, remove takes away the link and leaves its target alone.
    const bool removed = fs::remove(data_file, ec);
    if (ec) {
      host_error("erase", "remove", data_file, ec);
      return kSavedataErrorFileMissing;
    }
    if (removed) result = 0;
  }
  return result;
}

// The copy of the data file to load: the newest regular file among the
// roots' copies; the first root's path when none is.
fs::path data_file_to_load(const std::vector<fs::path>& roots, const std::string& profile_name,
                           const std::string& file_name) {
  // With no regular file in any root this path is returned, and load_savedata_file then finds out
  // what is wrong with it and picks the error code.
  fs::path chosen = roots.front() / profile_name / file_name;
  std::optional<fs::file_time_type> newest;
  for (const fs::path& root : roots) {
    const fs::path candidate = root / profile_name / file_name;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(candidate, ec))) continue;
    const fs::file_time_type written = fs::last_write_time(candidate, ec);
    if (ec) continue;
    // The comparison is strict, so of two copies with equal times the one in the earlier root
    // wins, which is the save root.
    if (!newest || written > *newest) {
      newest = written;
      chosen = candidate;
    }
  }
  return chosen;
}

void trace_init(Runtime& runtime, uint32_t parameter) {
  if (!env_exists("TERVALO_TRACE")) return;
  const GuestMemory& memory = runtime.memory;
  log_line("[hle] savedata init mode=" + std::to_string(memory.read32(parameter + 48)) +
           " game=" + read_guest_string(memory, parameter + 60, 13) +
           " save=" + read_guest_string(memory, parameter + 76, 20) +
           " file=" + read_guest_string(memory, parameter + 100, 13) +
           " size=0x" + lower_hex(memory.read32(parameter)));
}

}  // namespace

// One state for the process means one dialog at a time: InitStart refuses until the status is back
// at kUtilityNone.
SavedataUtilityState& savedata_utility_state() {
  static SavedataUtilityState state;
  return state;
}

// The links used here are tested for null before each call, so an unset one means that the player
// is not told of a failure, or that no message dialog counts as open.
SavedataLinks& savedata_links() {
  static SavedataLinks links;
  return links;
}

// Works in three passes, sizes and ranges, then names, then copying, so a payload that is refused
// has copied nothing. `names` must have an entry for each buffer looked at, since both are read
// with the same index. Refusals are std::invalid_argument, which stage_savedata_write maps to its
// own code.
std::vector<SavedataBlob> capture_savedata_payload(std::span<const SavedataBuffer> buffers,
                                                   std::span<const std::string> names,
                                                   bool data_only, Runtime& runtime) {
  const size_t count = data_only ? std::min<size_t>(1, buffers.size()) : buffers.size();
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const SavedataBuffer& buffer = buffers[i];
    if (buffer.size > buffer.capacity) {
      throw std::invalid_argument("Savedata actual size exceeds buffer capacity");
    }
    // An empty buffer may have a null address, so it skips the pointer checks.
    if (buffer.size == 0) continue;
    if (buffer.address == 0 || uint64_t{buffer.address} + buffer.size > kAddressSpace) {
      throw std::invalid_argument("Savedata guest pointer is null or wraps");
    }
    // Subtracting avoids an overflow, and `total` never exceeds the limit, so the left side cannot
    // wrap. With 0x3FFFFFF bytes counted one more fits, and a buffer of 2 is refused.
    if (kSavedataByteLimit - total < buffer.size) {
      throw std::invalid_argument("Savedata aggregate payload is too large");
    }
    if (!runtime.memory.is_mapped(buffer.address, buffer.size)) {
      throw std::invalid_argument("Savedata guest range is not fully mapped");
    }
    total += buffer.size;
  }
  for (size_t i = 0; i < count; ++i) {
    // The first name is checked even with no bytes, because the data file is written in any case;
    // an empty media buffer writes nothing and its name does not matter.
    if (i == 0 || buffers[i].size != 0) check_savedata_component(names[i], false);
  }
  std::vector<SavedataBlob> blobs;
  for (size_t i = 0; i < count; ++i) {
    // An empty data file is still a file to publish, so the commit gets its one required blob. A
    // media file left out here keeps its old contents, which the commit carries over.
    if (i != 0 && buffers[i].size == 0) continue;
    SavedataBlob blob{names[i], std::vector<uint8_t>(buffers[i].size)};
    if (!blob.bytes.empty()) runtime.memory.copy_out(buffers[i].address, blob.bytes);
    blobs.push_back(std::move(blob));
  }
  return blobs;
}

// Saves one profile: check the names, check the paths, capture the payload, commit. Everything up
// to the commit only reads guest memory and checks, so a refusal leaves the old profile untouched.
// `file_mode` writes the data file alone and selects the other pair of error codes: `rejected` for
// failed checks, `failed` for host errors.
uint32_t stage_savedata_write(Runtime& runtime, uint32_t parameter, const fs::path& data_file,
                              bool file_mode) {
  const uint32_t rejected = file_mode ? kSavedataErrorFileBuffer : kSavedataErrorRejected;
  const uint32_t failed = file_mode ? kSavedataErrorFileMissing : kSavedataErrorSaveFailed;
  const fs::path profile = data_file.parent_path();
  std::vector<SavedataBlob> blobs;
  try {
    const GuestMemory& memory = runtime.memory;
    // The raw guest text is checked, not the sanitised form that built the path. A game name "A:B"
    // would be sanitised to "AB", and the save is refused instead of landing in that other
    // profile. Only the save name may be empty.
    check_savedata_component(read_guest_string(memory, parameter + 60, 13), false);
    check_savedata_component(read_guest_string(memory, parameter + 76, 20), true);
    const std::string file_name = read_guest_string(memory, parameter + 100, 13);
    if (!file_name.empty()) check_savedata_component(file_name, false);
    // Each half can pass alone while the joined name is reserved: ".kestrin" and "-save-1" give
    // ".kestrin-save-1", which recovery would take for a staging directory.
    if (profile.filename().string().starts_with(kSavedataReservedPrefix)) {
      throw std::invalid_argument("Reserved savedata path component");
    }
    resolve_savedata_path(savedata_root(runtime), profile, data_file);

    std::array<SavedataBuffer, 5> buffers;
    buffers[0] = {param_word(runtime, parameter, 116), param_word(runtime, parameter, 120),
                  param_word(runtime, parameter, 124)};
    for (uint32_t i = 1; i < 5; ++i) {
      // The media records start at 1412, 1428, 1444 and 1460, and the first three words of each
      // are read. In a block that ends before them param_word gives zeros, which makes the buffers
      // empty.
      const uint32_t record = 1412 + 16 * (i - 1);
      buffers[i] = {param_word(runtime, parameter, record), param_word(runtime, parameter, record + 4),
                    param_word(runtime, parameter, record + 8)};
    }
    // The order must match `buffers`, as capture_savedata_payload pairs the two by index.
    const std::array<std::string, 5> names = {data_file.filename().string(), "ICON0.PNG",
                                              "ICON1.PMF", "PIC1.PNG", "SND0.AT3"};
    blobs = capture_savedata_payload(buffers, names, file_mode, runtime);
  } catch (const std::invalid_argument& failure) {
    report_save_failure(std::string("rejected before publication: ") + failure.what());
    return rejected;
  } catch (const std::exception& failure) {
    report_save_failure(std::string("host save error: ") + failure.what());
    return failed;
  }
  std::string message;
  if (!commit_savedata_transaction(profile, blobs, message)) {
    report_save_failure("staged save failed: " + message);
    return failed;
  }
  // A message after success is only a warning about the staging directory; the save is in place
  // and the game is told 0.
  if (!message.empty()) log_line("[savedata] " + message);
  return 0;
}

uint32_t load_savedata_file(Runtime& runtime, uint32_t parameter, const fs::path& data_file,
                            bool file_mode) {
  std::error_code ec;
  const Kind kind = query_kind(data_file, ec);
  if (kind == Kind::kFailed) {
    host_error("load", "status", data_file, ec);
    return file_mode ? kSavedataErrorFileMissing : kSavedataErrorLoadFailed;
  }
  if (kind != Kind::kRegular) return file_mode ? kSavedataErrorFileMissing : kSavedataErrorNoData;
  // Opened at the end, so that tellg gives the size before anything is read.
  std::ifstream in(data_file, std::ios::binary | std::ios::ate);
  if (!in) return file_mode ? kSavedataErrorFileMissing : kSavedataErrorLoadFailed;
  const std::streamoff end = in.tellg();
  if (end < 0) return kSavedataErrorLoadFailed;
  const auto size = static_cast<uint64_t>(end);
  const uint32_t address = param_word(runtime, parameter, 116);
  const uint32_t capacity = param_word(runtime, parameter, 120);
  // Size and target range are settled before reading, so a buffer that is too small or not mapped
  // is refused with guest memory unchanged.
  if (size > capacity || size > 0xFFFFFFFF || (size > 0 && !range_ok(runtime, address, size))) {
    return file_mode ? kSavedataErrorFileBuffer : kSavedataErrorLoadBuffer;
  }
  // An empty file needs no buffer, so the guest address may be null here; only the actual size is
  // stored.
  if (size == 0) {
    runtime.memory.write32(parameter + 124, 0);
    return 0;
  }
  std::vector<uint8_t> bytes(size);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // The bytes pass through a host vector first, so a short read, as when the file shrinks after it
  // was measured, leaves the guest's buffer as it was.
  if (!in || static_cast<uint64_t>(in.gcount()) != size) return kSavedataErrorLoadFailed;
  runtime.memory.copy_in(address, bytes);
  // Offset 124 is also where stage_savedata_write takes the data size from, so a block reused for
  // saving carries the loaded size.
  runtime.memory.write32(parameter + 124, static_cast<uint32_t>(size));
  return 0;
}

// The shared locks cover both choosing the newest copy and reading it, so that another copy's
// commit cannot move the profile away in between.
uint32_t load_from_roots(Runtime& runtime, uint32_t parameter, const std::vector<fs::path>& roots,
                         bool file_mode) {
  RootLocks locks;
  if (!locks.take(roots, SavedataLockMode::kShared, "load")) {
    return file_mode ? kSavedataErrorFileMissing : kSavedataErrorLoadFailed;
  }
  const fs::path data_file = data_file_to_load(roots, savedata_profile_name(runtime, parameter),
                                               data_file_name(runtime, parameter));
  return load_savedata_file(runtime, parameter, data_file, file_mode);
}

uint32_t list_savedata(Runtime& runtime, uint32_t parameter) {
  const uint32_t header = param_word(runtime, parameter, 1524);
  if (!range_ok(runtime, header, 12)) return kSavedataErrorFileBuffer;
  const auto capacity = static_cast<int32_t>(runtime.memory.read32(header));
  const uint32_t array = runtime.memory.read32(header + 8);
  if (capacity < 0) return kSavedataErrorFileBuffer;
  // Multiplied in 64 bits: a capacity of 0x4000000 needs 0x120000000 bytes, which in 32 bits would
  // shrink to 0x20000000 and could pass the range check.
  const uint64_t array_bytes = 72 * static_cast<uint64_t>(capacity);
  // A capacity of 0 is allowed with any array pointer; the list then stores only a count of 0.
  if (capacity > 0 && !range_ok(runtime, array, array_bytes)) return kSavedataErrorFileBuffer;

  const std::string prefix = sanitize_save_name(read_guest_string(runtime.memory, parameter + 60, 13));
  const std::vector<fs::path> roots = savedata_read_roots(runtime);
  RootLocks locks;
  if (!locks.take(roots, SavedataLockMode::kShared, "list")) return kSavedataErrorFileBuffer;
  std::vector<std::string> names;
  for (const fs::path& root : roots) {
    std::error_code ec;
    const Kind root_kind = query_kind(root, ec);
    if (root_kind == Kind::kFailed) {
      host_error("list", "status", root, ec);
      return kSavedataErrorFileBuffer;
    }
    if (root_kind != Kind::kDirectory) continue;
    fs::directory_iterator it(root, ec);
    if (ec) {
      host_error("list", "directory_iterator::directory_iterator", root, ec);
      return kSavedataErrorFileBuffer;
    }
    // Advanced by hand with an error code, since the ++ of a range loop would throw when the walk
    // fails.
    for (const fs::directory_iterator end; it != end;) {
      const fs::path entry = it->path();
      const Kind kind = query_kind(entry, ec);
      if (kind == Kind::kFailed) {
        host_error("list", "directory_entry::status", entry, ec);
        return kSavedataErrorFileBuffer;
      }
      const std::string name = entry.filename().string();
      // An empty game name is a prefix of everything, so the staging directories have to be kept
      // out by the second test. Links are followed by query_kind, so a linked directory is listed
      // as well.
      if (kind == Kind::kDirectory && name.starts_with(prefix) &&
          !name.starts_with(kSavedataReservedPrefix)) {
        // What follows the prefix is the save name: with game "GAME01" the directory GAME0102 is
        // listed as "02".
        names.push_back(name.substr(prefix.size()));
      }
      it.increment(ec);
      if (ec) {
        host_error("list", "directory_iterator::operator++", root, ec);
        return kSavedataErrorFileBuffer;
      }
    }
  }
  // Sorting comes first because unique drops only equal neighbours; a save present in both roots
  // is then listed once. It also decides which names survive the cut below: with room for two, c,
  // a, b gives a and b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const size_t kept = std::min<size_t>(names.size(), static_cast<size_t>(capacity));
  for (size_t i = 0; i < kept; ++i) {
    const uint32_t entry = array + static_cast<uint32_t>(72 * i);
    runtime.memory.zero(entry, 72);
    runtime.memory.write32(entry, 0x11FF);
    // The name field runs from 52 to the end of the 72-byte entry, 20 bytes, so 19 characters
    // leave the zero byte written above as terminator.
    const std::string name = names[i].substr(0, 19);
    runtime.memory.copy_in(entry + 52, std::span(reinterpret_cast<const uint8_t*>(name.data()),
                                                 name.size()));
  }
  // Stores the number of entries written, not of saves found, so the game never reads past what
  // was filled.
  runtime.memory.write32(header + 4, static_cast<uint32_t>(kept));
  return 0;
}

uint32_t savedata_size_info(Runtime& runtime, uint32_t parameter) {
  const uint32_t free_at = param_word(runtime, parameter, 1488);
  const uint32_t profile_at = param_word(runtime, parameter, 1492);
  const uint32_t size_at = param_word(runtime, parameter, 1496);
  const std::array<std::pair<uint32_t, uint32_t>, 3> records = {
      {{free_at, 20}, {profile_at, 64}, {size_at, 28}}};
  // All three records are checked before any is written, so a bad pointer leaves none of them half
  // filled. A null pointer means that record is not wanted.
  for (const auto& [address, length] : records) {
    if (address != 0 && !range_ok(runtime, address, length)) return kSavedataErrorInfoRecord;
  }

  const fs::path root = prepare_savedata_root(runtime);
  // The host can tell the free space only for a path that exists, so the root is created even by a
  // query.
  create_savedata_directories(root, nullptr);
  std::error_code ec;
  // This figure stands when the host cannot tell: 16384 clusters of 32768 bytes, or 524288 KB,
  // shown as "99999KB".
  uint64_t available = 0x20000000;
  const fs::space_info space = fs::space(root, ec);
  if (!ec) available = space.available;
  const std::string profile_name = savedata_profile_name(runtime, parameter);
  uint64_t used = 0;
  if (!unusable_profile_name(profile_name)) {
    // The profile a load would read, counted under the shared lock; when a
    // copy holds a root throughout the wait it is counted as it stands.
    const std::vector<fs::path> roots = savedata_read_roots(runtime);
    RootLocks locks;
    locks.take(roots, SavedataLockMode::kShared, "size query");
    // The whole profile directory around the chosen data file is counted, media files included.
    // Without a data file in any root it is the save root's profile, and a missing one counts 0.
    used = savedata_directory_bytes(
        data_file_to_load(roots, profile_name, data_file_name(runtime, parameter)).parent_path());
  }

  if (free_at != 0) {
    runtime.memory.write32(free_at, kSavedataClusterSize);
    runtime.memory.write32(free_at + 4,
                           static_cast<uint32_t>(std::min<uint64_t>(available / kSavedataClusterSize, 0xFFFFFFFF)));
    runtime.memory.write32(free_at + 8,
                           static_cast<uint32_t>(std::min<uint64_t>(available / 1024, 0xFFFFFFFF)));
    format_savedata_kb(runtime, free_at + 12, available / 1024);
  }
  if (profile_at != 0) {
    runtime.memory.zero(profile_at, 64);
    // Both names are copied as raw bytes, not sanitised, so the game finds its own text again: 13
    // bytes at 0, 20 at 16, then the 28-byte size record at 36, which ends the 64 bytes.
    std::array<uint8_t, 20> raw{};
    runtime.memory.copy_out(parameter + 60, std::span(raw).first(13));
    runtime.memory.copy_in(profile_at, std::span(raw).first(13));
    runtime.memory.copy_out(parameter + 76, raw);
    runtime.memory.copy_in(profile_at + 16, raw);
    write_savedata_size_fields(runtime, profile_at + 36, used, kSavedataClusterSize);
  }
  if (size_at != 0) write_savedata_size_fields(runtime, size_at, used, kSavedataClusterSize);
  return 0;
}

// Selects the operation by the mode word at offset 48 and returns the code that Update stores for
// the game. Reading the roots below also settles interrupted commits, so each operation after that
// point starts from complete profiles unless recovery had to be put off.
uint32_t run_savedata_operation(Runtime& runtime, uint32_t parameter) {
  const uint32_t mode = param_word(runtime, parameter, 48);
  if (mode == 6 || mode == 7 || mode > 22) return kSavedataErrorMode;
  // These two modes succeed without choosing a root or touching the disk.
  if (mode == 12 || mode == 22) return 0;

  const std::vector<fs::path> roots = savedata_read_roots(runtime);
  const std::string file_name = data_file_name(runtime, parameter);
  const std::string profile_name = savedata_profile_name(runtime, parameter);
  // The save modes do not test this, because stage_savedata_write refuses such names by its own
  // checks; the others must stop before a path is built on the name.
  const bool unusable = unusable_profile_name(profile_name);
  const fs::path data_file = roots.front() / profile_name / file_name;

  switch (mode) {
    case 0: case 2: case 4:
      return unusable ? kSavedataErrorNoData : load_from_roots(runtime, parameter, roots, false);
    case 1: case 3: case 5:
      return stage_savedata_write(runtime, parameter, data_file, false);
    case 8:
      return savedata_size_info(runtime, parameter);
    case 9: case 10:
      return unusable ? kSavedataErrorNoProfile : delete_profile(roots, profile_name);
    case 11:
      return list_savedata(runtime, parameter);
    case 13: case 14: case 17: case 18:
      return stage_savedata_write(runtime, parameter, data_file, true);
    case 15: case 16:
      return unusable ? kSavedataErrorFileMissing : load_from_roots(runtime, parameter, roots, true);
    default:  // 19, 20, 21
      return unusable ? kSavedataErrorFileMissing : erase_data_file(roots, profile_name, file_name);
  }
}

void sceUtilitySavedataInitStart(Runtime& runtime, AllegrexContext& context) {
  SavedataUtilityState& state = savedata_utility_state();
  const auto dialog_status = savedata_links().message_dialog_status;
  if (state.status != kUtilityNone || (dialog_status != nullptr && dialog_status() != 0)) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  const uint32_t parameter = context.gpr[kA0];
  // The first word must be readable before the declared size in it can be used to check the rest.
  if (parameter == 0 || !runtime.memory.is_mapped(parameter, 4)) {
    context.gpr[kV0] = kUtilityErrorBadParameter;
    return;
  }
  const uint32_t size = runtime.memory.read32(parameter);
  // Only the part up to kSavedataParamMapped has to be mapped, however large the declared size;
  // param_word covers fields beyond the end of a shorter block.
  if (size < kSavedataParamMinimum ||
      !runtime.memory.is_mapped(parameter, std::min(size, kSavedataParamMapped))) {
    context.gpr[kV0] = kUtilityErrorBadParameter;
    return;
  }
  // Set only after every check, so a refused call leaves no half-open dialog. The address is kept,
  // not the contents: Update reads the block again when it runs the operation.
  state = {kUtilityInitialised, parameter, false};
  runtime.memory.write32(parameter + 28, 0);
  trace_init(runtime, parameter);
  context.gpr[kV0] = 0;
}

// Returns the status as it was before the step, so the game sees "initialised" and "shut down" at
// least once. After reporting the shutdown the state is cleared, which is what lets InitStart
// accept the next dialog.
void sceUtilitySavedataGetStatus(Runtime&, AllegrexContext& context) {
  SavedataUtilityState& state = savedata_utility_state();
  context.gpr[kV0] = state.status;
  if (state.status == kUtilityInitialised) {
    state.status = kUtilityRunning;
  } else if (state.status == kUtilityShutDown) {
    state = {};
  }
}

void sceUtilitySavedataUpdate(Runtime& runtime, AllegrexContext& context) {
  SavedataUtilityState& state = savedata_utility_state();
  if (state.status == kUtilityNone || state.status == kUtilityShutDown) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  // The first step only moves to running, and GetStatus may have made it already. Without a
  // GetStatus in between, the operation therefore runs on the second Update.
  if (state.status == kUtilityInitialised) {
    state.status = kUtilityRunning;
  } else if (state.status == kUtilityRunning && !state.done) {
    const uint32_t result = run_savedata_operation(runtime, state.parameter);
    // A failed operation still counts as finished: its code goes into the block, while the call
    // itself returns 0. Further calls return 0 and do nothing.
    runtime.memory.write32(state.parameter + 28, result);
    state.done = true;
    state.status = kUtilityFinished;
    if (env_exists("TERVALO_TRACE")) log_line("[hle] savedata operation result=0x" + upper_hex(result));
  }
  context.gpr[kV0] = 0;
}

void sceUtilitySavedataShutdownStart(Runtime&, AllegrexContext& context) {
  SavedataUtilityState& state = savedata_utility_state();
  // Accepted only once the operation has run, so a dialog cannot be closed between InitStart and
  // its result.
  if (state.status != kUtilityFinished) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  state.status = kUtilityShutDown;
  context.gpr[kV0] = 0;
}

HleHandler savedata_handler(Runtime&, std::string_view function, marl::Variant) {
  if (function == "sceUtilitySavedataInitStart") return sceUtilitySavedataInitStart;
  if (function == "sceUtilitySavedataUpdate") return sceUtilitySavedataUpdate;
  if (function == "sceUtilitySavedataGetStatus") return sceUtilitySavedataGetStatus;
  if (function == "sceUtilitySavedataShutdownStart") return sceUtilitySavedataShutdownStart;
  // An unknown name gives an empty handler.
  return {};
}

void reset_savedata(Runtime& runtime, marl::ProfileStep step, uint32_t) {
  if (step != marl::ProfileStep::kDialogs) return;
  // Drops a dialog left open, but not the chosen root or its recovery, which stay for the whole
  // process.
  savedata_utility_state() = {};
  // At start-up the settings are loaded before the profile is installed.
  if (host_settings().loaded) note_other_running_copies(runtime);
}

void provide_savedata_component() {
  // Registers the lookup of the guest functions together with the reset that runs at profile
  // installation.
  marl::provide_component(marl::Component::kSavedata, {savedata_handler, reset_savedata});
}

}  // namespace tervalo
