#pragma once

// Where saves live on the host and how their sizes are shown to the game.
//
// The save root is "SAVEDATA" in the settings directory (with no settings
// loaded: PSP/SAVEDATA under the disc root) when it is a directory that can
// be written or can be created; otherwise the per-user data directory's
// KestrinVigil/SAVEDATA, so that a program installed read-only can still
// save. Saves are written to that root, and read from it and from the other
// of the two when that one is a directory too, so that saves made before the
// folder turned read-only (or writable again) stay found. The choice is made
// once per process and printed as "[savedata] root ..." when saves are first
// used; another running copy of the program on the same root is said at
// start-up.
// Below it, one profile directory per save, named by the sanitised game name
// followed by the sanitised save name; inside, the data file and the media
// files.
//
// Thread rule: main thread only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tervalo {

class Runtime;

inline constexpr uint32_t kSavedataClusterSize = 32768;

// The process-wide choice of the save root. A test sets `root` and `chosen`
// itself (and `recovered` to skip recovery), or resets the whole with
// `savedata_host() = {};`.
struct SavedataHost {
  std::filesystem::path root;  // where saves are written
  bool chosen = false;         // root holds the process's choice
  bool recovered = false;      // staging directories of the root were settled
  std::filesystem::path also_read;  // the other root saves are read from, or empty
  kestrin::platform::FileLock copies_lock;  // this copy's share of kSavedataCopiesName
  std::string root_line;  // "[savedata] root ..." until said
  std::string copy_line;  // "[savedata] another running copy ..." until said, or empty
};
SavedataHost& savedata_host();

// In the save root: the file every running copy holds a shared lock on, and
// the file the writability probe writes. Both names begin with the reserved
// prefix, which no profile may take.
inline constexpr char kSavedataCopiesName[] = ".kestrin-save.copies";
inline constexpr char kSavedataProbeName[] = ".kestrin-save.probe";

struct SavedataRootChoice {
  std::filesystem::path root;
  std::filesystem::path also_read;
  std::string line;  // the "[savedata] root ..." line, without a line break
};

// The decision: `preferred` when it is a directory (not a link) that can be
// written, or is missing and can be created (it is created then); else
// `fallback`, created on first use, and the line also says "(<preferred> is
// not a writable directory)" when something exists there. The other of the
// two is read too when it is a directory (not a link); the line then ends
// "; saves are read from <root> and <other>". An empty fallback keeps
// `preferred`.
SavedataRootChoice choose_savedata_root(const std::filesystem::path& preferred,
                                        const std::filesystem::path& fallback);

// The save root of this process, chosen on the first call of this or of
// note_other_running_copies from the settings object and the per-user data
// directory; the first call prints the "[savedata] root ..." line (and the
// second-copy line when not said yet).
std::filesystem::path savedata_root(Runtime& runtime);

// At start-up (the profile installation, once the settings are loaded):
// makes the choice and says at once when another running copy uses the
// same root: "[savedata] another running copy uses <root>: saves and loads
// take turns with it". The root line waits for the root's first use.
void note_other_running_copies(Runtime& runtime);

// savedata_root, after settling once per process what an interrupted commit
// left in it (recover_savedata_staging; tried again at the next call when
// another copy held the root's lock throughout).
std::filesystem::path prepare_savedata_root(Runtime& runtime);

// The roots saves are read from: prepare_savedata_root first, then the other
// root when one is read.
std::vector<std::filesystem::path> savedata_read_roots(Runtime& runtime);

// Removes every byte below 0x20 and every '/', ':' and '\'.
std::string sanitize_save_name(std::string_view text);

// The profile name of a parameter block: sanitised game name (+60, 13 bytes)
// then sanitised save name (+76, 20 bytes).
std::string savedata_profile_name(Runtime& runtime, uint32_t parameter);
std::filesystem::path savedata_profile_directory(Runtime& runtime, uint32_t parameter);

// The bytes of the regular files directly in `directory` (links followed).
// A missing or unreadable directory, and a walk that fails, count what was
// found so far; never throws.
uint64_t savedata_directory_bytes(const std::filesystem::path& directory);

// Zeroes the 8 bytes at `address` and writes kb + "KB" (or "99999KB" from
// 100000 on) with a zero byte. Throws the guest-memory error when unmapped.
void format_savedata_kb(Runtime& runtime, uint32_t address, uint64_t kb);

// The 28-byte size record: clusters, kilobytes and its text, kilobytes in
// whole clusters and its text; numbers clamped to 0xFFFFFFFF.
void write_savedata_size_fields(Runtime& runtime, uint32_t address, uint64_t bytes,
                                uint32_t cluster);

}  // namespace tervalo
