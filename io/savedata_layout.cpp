/*
 * Chooses the directory saves are written to and keeps that choice, with the lines still to be
 * printed, in one static SavedataHost. Control runs in layers: choose_once fills the host,
 * savedata_root prints the waiting lines and returns the root, prepare_savedata_root adds
 * recovery, and savedata_read_roots adds the second root. Code that reads saves should enter
 * through the last two, so that an interrupted commit is settled first. The remaining functions
 * turn guest text into host names and byte totals into guest size records.
 */
#include "io/savedata_layout.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "io/savedata_commit.h"
#include "platform/platform.h"
#include "runtime/guest_strings.h"
#include "runtime/runtime.h"
#include "settings/host_settings.h"

namespace tervalo {

namespace fs = std::filesystem;

namespace {

// A directory, not a link, in which a file can be created.
bool writable_directory(const fs::path& directory) {
  try {
    if (inspect_savedata_path(directory) != SavedataPathType::kDirectory) return false;
  } catch (const std::exception&) {
    return false;
  }
  // A name that begins with the reserved prefix: no profile can take it.
  return kestrin::platform::directory_writable(directory, kSavedataProbeName);
}

bool usable_root(const fs::path& root) {
  SavedataPathType type;
  try {
    type = inspect_savedata_path(root);
  } catch (const std::exception&) {
    return false;
  }
  if (type == SavedataPathType::kNotFound && !create_savedata_directories(root, nullptr)) return false;
  return writable_directory(root);
}

// An inspection that throws becomes kOther: for choose_savedata_root such a path exists, so the
// line names it, but it is not a directory to read saves from.
SavedataPathType type_of(const fs::path& path) {
  try {
    return inspect_savedata_path(path);
  } catch (const std::exception&) {
    return SavedataPathType::kOther;
  }
}

// Takes this copy's share of the root's ".kestrin-save.copies" lock, which
// every running copy holds; true when another copy holds it already.
bool another_copy_running(const fs::path& root, kestrin::platform::FileLock* mine) {
  using kestrin::platform::FileLock;
  const fs::path path = root / kSavedataCopiesName;
  std::string err;
  FileLock alone = FileLock::acquire(path, false, &err);
  // Refused without an error text means another copy holds the file; a failure with a text, such
  // as a file that cannot be opened, does not count as one.
  const bool shared_with_another = !alone.held() && err.empty();
  // The exclusive lock goes before the share is taken; keeping it would shut out the next copy and
  // make sharing impossible.
  alone.release();
  *mine = FileLock::acquire_shared(path, false, &err);
  return shared_with_another;
}

uint32_t clamp32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFF)); }

}  // namespace

SavedataHost& savedata_host() {
  static SavedataHost host;
  return host;
}

SavedataRootChoice choose_savedata_root(const fs::path& preferred, const fs::path& fallback) {
  SavedataRootChoice choice;
  fs::path other;
  // An empty fallback short-circuits the test, so `preferred` is then neither created nor probed.
  if (fallback.empty() || usable_root(preferred)) {
    choice.root = preferred;
    choice.line = "[savedata] root " + preferred.string();
    other = fallback;
  } else {
    create_savedata_directories(fallback, nullptr);
    choice.root = fallback;
    choice.line = "[savedata] root " + fallback.string();
    if (type_of(preferred) != SavedataPathType::kNotFound) {
      choice.line += " (" + preferred.string() + " is not a writable directory)";
    }
    other = preferred;
  }
  if (!other.empty() && type_of(other) == SavedataPathType::kDirectory) {
    choice.also_read = other;
    choice.line += "; saves are read from " + choice.root.string() + " and " + other.string();
  }
  return choice;
}

namespace {

// The process's choice, made once: the root, the other root read, and this
// copy's share of the copies lock; its lines wait in the host until said.
void choose_once(Runtime& runtime) {
  SavedataHost& host = savedata_host();
  if (host.chosen) return;
  const HostSettings& settings = host_settings();
  const fs::path preferred = settings.loaded ? settings.settings_directory / "SAVEDATA"
                                             : runtime.host_root() / "PSP" / "SAVEDATA";
  fs::path fallback = kestrin::platform::user_data_directory("KestrinVigil");
  // Appended only to a real path: an empty one would become the relative path SAVEDATA and no
  // longer read as "no fallback".
  if (!fallback.empty()) fallback /= "SAVEDATA";
  const SavedataRootChoice choice = choose_savedata_root(preferred, fallback);
  host.root_line = choice.line;
  if (another_copy_running(choice.root, &host.copies_lock)) {
    host.copy_line = "[savedata] another running copy uses " + choice.root.string() +
                     ": saves and loads take turns with it";
  }
  host.root = choice.root;
  host.also_read = choice.also_read;
  // Set last, so that an exception above leaves the choice to be made again by the next call.
  host.chosen = true;
}

void say(std::string& line) {
  if (line.empty()) return;
  std::fputs((line + "\n").c_str(), stderr);
  line.clear();
}

}  // namespace

void note_other_running_copies(Runtime& runtime) {
  choose_once(runtime);
  say(savedata_host().copy_line);
}

fs::path savedata_root(Runtime& runtime) {
  choose_once(runtime);
  SavedataHost& host = savedata_host();
  say(host.root_line);
  say(host.copy_line);
  return host.root;
}

fs::path prepare_savedata_root(Runtime& runtime) {
  const fs::path root = savedata_root(runtime);
  SavedataHost& host = savedata_host();
  if (!host.recovered) host.recovered = recover_savedata_staging(root);
  return root;
}

std::vector<fs::path> savedata_read_roots(Runtime& runtime) {
  std::vector<fs::path> roots = {prepare_savedata_root(runtime)};
  if (!savedata_host().also_read.empty()) roots.push_back(savedata_host().also_read);
  return roots;
}

std::string sanitize_save_name(std::string_view text) {
  std::string clean;
  for (const char c : text) {
    // Without the cast a signed char from 0x80 up would be negative, pass as below 0x20 and be
    // dropped.
    if (static_cast<uint8_t>(c) < 0x20 || c == '/' || c == ':' || c == '\\') continue;
    clean.push_back(c);
  }
  return clean;
}

std::string savedata_profile_name(Runtime& runtime, uint32_t parameter) {
  // The parts join without a separator, so game "AB" with save "C" and game "A" with save "BC"
  // share the directory ABC.
  return sanitize_save_name(read_guest_string(runtime.memory, parameter + 60, 13)) +
         sanitize_save_name(read_guest_string(runtime.memory, parameter + 76, 20));
}

fs::path savedata_profile_directory(Runtime& runtime, uint32_t parameter) {
  return savedata_root(runtime) / savedata_profile_name(runtime, parameter);
}

uint64_t savedata_directory_bytes(const fs::path& directory) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(directory, ec))) return 0;
  uint64_t total = 0;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from the walk's `ec`, so one unreadable entry is skipped instead of ending the
    // loop.
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->status(entry_ec))) continue;
    const uint64_t size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

void format_savedata_kb(Runtime& runtime, uint32_t address, uint64_t kb) {
  // Seven characters and the zero byte fill the field: 99999 still fits as "99999KB", while 100000
  // would need eight characters.
  const std::string text = kb < 100000 ? std::to_string(kb) + "KB" : "99999KB";
  runtime.memory.zero(address, 8);
  for (size_t i = 0; i < text.size() && i < 7; ++i) {
    runtime.memory.write8(address + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
  }
}

void write_savedata_size_fields(Runtime& runtime, uint32_t address, uint64_t bytes,
                                uint32_t cluster) {
  // Both counts round up, and `cluster` must not be zero. With 40000 bytes and clusters of 32768:
  // 2 clusters, 40 KB, and 2 * 32 = 64 KB in whole clusters.
  const uint64_t clusters = (bytes + cluster - 1) / cluster;
  const uint64_t kb = (bytes + 1023) / 1024;
  const uint64_t kb32 = clusters * (cluster / 1024);
  runtime.memory.write32(address, clamp32(clusters));
  runtime.memory.write32(address + 4, clamp32(kb));
  format_savedata_kb(runtime, address + 8, kb);
  runtime.memory.write32(address + 16, clamp32(kb32));
  format_savedata_kb(runtime, address + 20, kb32);
}

}  // namespace tervalo
