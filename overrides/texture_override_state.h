#pragma once

// The process-wide state of texture replacement: where the override files
// lie (R = KESTRIN_OVERRIDE_ROOT, T = its "textures" folder), whether
// replacement is on, where discovery dumps go, the names and manifest
// tables, and the lookup's caches. The draw path asks
// texture_overrides_active before it does any override work.
//
// Thread safety: the process-wide state is constructed once, thread-safely;
// afterwards it is used only by the thread that runs display lists (the
// emulation thread, or the GE worker under TERVALO_GE_ASYNC), one list at a
// time, and has no lock. A state a test constructs belongs to that test.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "overrides/texture.h"

namespace kestrin::overrides {

// One row of names.tsv: the texture's name and number.
struct TextureNameEntry {
  std::string name;
  uint32_t number = 0;
};

struct TextureOverrideState {
  std::filesystem::path override_root;   // R; empty when unset or empty
  std::filesystem::path dump_directory;  // KESTRIN_DUMP_TEXTURES; empty when unset or empty
  // The lookup's result cache by tex-v1 identity; an empty pointer is a
  // cached "nothing".
  std::map<std::string, std::shared_ptr<const Texture>> results;
  uint64_t result_bytes = 0;  // pixel bytes (with normal maps) held by `results`
  std::unordered_map<std::string, uint64_t> last_use;  // use stamp of each `results` key
  uint64_t use_counter = 0;  // the last stamp handed out
  std::set<std::string> dumped_lines;  // discovery lines already written
  bool enabled = false;  // T is a directory
  std::unordered_map<std::string, TextureNameEntry> names;  // by identity of any kind
  std::unordered_map<std::string, std::string> manifest;    // texture name -> file name
  std::unordered_map<std::string, std::shared_ptr<const Texture>> prompt_textures;
  bool resolving = false;  // a nested lookup for a button prompt's base runs
  // T as spelled on disk (each element matched with match_host_case); empty
  // without an override root.
  std::filesystem::path textures;
};

// Builds a state from these values: `override_root` and `dump_directory`
// as the environment gave them (empty when unset). Looks up T; when it is a
// directory, sets `enabled` and reads the tables (load_texture_tables).
// Throws std::filesystem::filesystem_error ("status") when the status of T
// fails for a reason other than "not found".
TextureOverrideState load_texture_override_state(const std::filesystem::path& override_root,
                                                 const std::filesystem::path& dump_directory);

// The one process-wide state, built on first use from KESTRIN_OVERRIDE_ROOT
// and KESTRIN_DUMP_TEXTURES. A construction that throws passes the error on
// and leaves no state; the next call tries again. Any thread may call it;
// see the thread rule above for what it returns.
TextureOverrideState& texture_override_state();

// True when `enabled` is set or `dump_directory` is not empty. When the
// state cannot be built, answers false and writes "[overrides] " + the
// error's message + "; original texture retained" once per run; later calls
// try again. Any thread.
bool texture_overrides_active();

// Drops the process-wide state and the once-per-run failure line, so the
// next use builds the state anew from the environment. For tests and
// benchmarks; no draw may be running.
void reset_texture_override_state();

// Writes `text` and a line feed to the standard error stream in one write
// (every "[overrides] " line goes through here). Any thread.
void write_override_line(std::string_view text);

}  // namespace kestrin::overrides
