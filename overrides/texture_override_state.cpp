/*
 * Builds the texture override state from two environment paths at the first request and keeps it
 * for the process. A mutex guards construction, and an atomic pointer published afterwards lets
 * later calls return without locking. A failed build publishes nothing, so the activity check can
 * report it once and still retry.
 */
#include "overrides/texture_override_state.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "overrides/texture_tables.h"
#include "runtime/environment.h"
#include "runtime/host_case.h"

namespace kestrin::overrides {
namespace fs = std::filesystem;

namespace {

std::mutex state_mutex;
std::unique_ptr<TextureOverrideState> process_state;  // guarded by state_mutex
// Does not own the state: it mirrors process_state.get() and is null until construction has
// finished.
std::atomic<TextureOverrideState*> ready_state{nullptr};
std::atomic<bool> failure_reported{false};

fs::path environment_path(const char* name) {
  const std::optional<std::string> value = tervalo::env_value(name);
  return value ? fs::path(*value) : fs::path();
}

}  // namespace

void write_override_line(std::string_view text) {
  // Joining the line feed to the text first lets one fwrite emit both.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

TextureOverrideState load_texture_override_state(const fs::path& override_root,
                                                 const fs::path& dump_directory) {
  TextureOverrideState state;
  state.override_root = override_root;
  state.dump_directory = dump_directory;
  // With just a dump directory the state stays disabled and no tables are read.
  if (override_root.empty()) return state;
  state.textures = tervalo::match_host_case(override_root, "textures");
  std::error_code ec;
  const fs::file_status status = fs::status(state.textures, ec);
  // A missing folder may set ec as well, but it merely means that replacement is off.
  if (ec && status.type() != fs::file_type::not_found) {
    throw fs::filesystem_error("status", state.textures, ec);
  }
  state.enabled = fs::is_directory(status);
  if (state.enabled) load_texture_tables(state);
  return state;
}

TextureOverrideState& texture_override_state() {
  if (TextureOverrideState* state = ready_state.load(std::memory_order_acquire)) return *state;
  std::lock_guard<std::mutex> lock(state_mutex);
  // Checked again under the lock, because another thread may have built the state while this one
  // waited.
  if (!process_state) {
    process_state = std::make_unique<TextureOverrideState>(load_texture_override_state(
        environment_path("KESTRIN_OVERRIDE_ROOT"), environment_path("KESTRIN_DUMP_TEXTURES")));
    // The release store pairs with the acquire load above, so a thread that sees the pointer also
    // sees the finished state.
    ready_state.store(process_state.get(), std::memory_order_release);
  }
  return *process_state;
}

bool texture_overrides_active() {
  try {
    const TextureOverrideState& state = texture_override_state();
    return state.enabled || !state.dump_directory.empty();
  } catch (const std::exception& e) {
    // The exchange lets one caller log, even when several fail together.
    if (!failure_reported.exchange(true)) {
      write_override_line(std::string("[overrides] ") + e.what() + "; original texture retained");
    }
    return false;
  }
}

void reset_texture_override_state() {
  std::lock_guard<std::mutex> lock(state_mutex);
  // The pointer is cleared before the object it refers to is destroyed.
  ready_state.store(nullptr, std::memory_order_release);
  process_state.reset();
  failure_reported.store(false);
}

}  // namespace kestrin::overrides
