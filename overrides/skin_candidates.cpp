/*
 * Finds the skinned replacement for a mesh name and remembers both hits and misses in one
 * process-wide cache. A request first needs an override root and a usable name, then takes the
 * mutex, looks among the loaded models, then among the misses, and only then touches the file
 * system. The mutex stays held during loading, so two threads asking for one name load it once.
 * Entries are keyed by name alone, so a name already answered keeps its answer when the root
 * changes, until it is evicted or the cache is reset.
 */
#include "overrides/skin_candidates.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "overrides/texture_override_state.h"
#include "runtime/host_case.h"

namespace kestrin::overrides {

namespace {

namespace fs = std::filesystem;

struct SkinCandidateCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const SkinModel>> loaded;
  std::set<std::string> missing;  // no files, or a failed load
  uint64_t bytes = 0;             // accounted to `loaded`
};

SkinCandidateCache& cache() {
  static SkinCandidateCache instance;
  return instance;
}

// The allowed set has no slash, backslash or colon, so a name stays a single path element. "." and
// ".." consist of allowed characters and need their own test.
bool usable_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.#";
  return name.find_first_not_of(kAllowed) == std::string_view::npos;
}

void add_texture_bytes(const std::shared_ptr<const Texture>& texture, std::set<const Texture*>& seen,
                       uint64_t& bytes) {
  // insert reports false for a pointer already seen, so an image shared by several parts is
  // counted once.
  if (texture && seen.insert(texture.get()).second) bytes += texture->pixels.size();
}

// Loads the candidate of `name` and records the answer. REQUIRES: the
// cache's mutex held; `name` in neither set.
std::shared_ptr<const SkinModel> load_locked(SkinCandidateCache& state, const fs::path& root, const std::string& name,
                                             const SkinFileAccess& access) {
  const fs::path folder = fs::path("models") / name;
  const fs::path msh = tervalo::match_host_case(root, folder / "model.msh");
  std::error_code ec;
  const fs::file_status status = access.status ? access.status(msh, ec) : fs::status(msh, ec);
  // The error code can be set for a file that is simply absent, so not_found goes on and is
  // recorded as a miss below.
  if (ec && status.type() != fs::file_type::not_found) return nullptr;  // may work later: nothing cached
  if (state.missing.size() >= kSkinCacheMaxMissingNames) state.missing.clear();
  if (!fs::is_regular_file(status)) {
    state.missing.insert(name);
    return nullptr;
  }
  const fs::path bindings = tervalo::match_host_case(root, folder / "model.bindings");
  auto skin = std::make_shared<SkinModel>();
  std::string error;
  bool loaded = access.load ? access.load(msh, bindings, skin.get(), &error)
                                  : load_skin_files(msh, bindings, skin.get(), &error);
  if (loaded) {
    const uint64_t bytes = skin_candidate_bytes(*skin);
    // Tested before the eviction, so a candidate that could never fit does not empty the cache.
    if (bytes > kSkinCacheBudgetBytes) {
      loaded = false;
      error = "Skin candidate exceeds cache budget";
    } else {
      // Eviction drops everything at once: with 200 MiB held, a 100 MiB arrival leaves only itself
      // and bytes at 100 MiB. Models still held by callers live on through their shared pointers.
      if (state.loaded.size() >= kSkinCacheMaxEntries || state.bytes + bytes > kSkinCacheBudgetBytes) {
        state.loaded.clear();
        state.bytes = 0;
      }
      state.bytes += bytes;
      write_override_line("[overrides] Skin candidate loaded " + msh.string());
      state.loaded.emplace(name, skin);
      return skin;
    }
  }
  write_override_line("[overrides] " + msh.string() + ": " + error + "; original model retained");
  state.missing.insert(name);
  return nullptr;
}

}  // namespace

uint64_t skin_candidate_bytes(const SkinModel& skin) {
  // A binding is two 4-byte integers and 16 floats, 72 bytes; a corner is four 8-byte influences,
  // 32 bytes. One binding with three vertices, three corners and no images counts 72 + 120 + 96 =
  // 288.
  uint64_t bytes = 72 * static_cast<uint64_t>(skin.bindings.size());
  std::set<const Texture*> seen;
  for (const ModelPart& part : skin.model.parts) {
    bytes += 40 * static_cast<uint64_t>(part.vertices.size());
    add_texture_bytes(part.diffuse_texture, seen, bytes);
    add_texture_bytes(part.normal_texture, seen, bytes);
  }
  for (const auto& corners : skin.weights) bytes += 32 * static_cast<uint64_t>(corners.size());
  return bytes;
}

std::shared_ptr<const SkinModel> load_skin_candidate(const GuestMesh& mesh, const SkinFileAccess& access) {
  try {
    const char* root = std::getenv("KESTRIN_OVERRIDE_ROOT");
    if (root == nullptr || *root == '\0') return nullptr;
    if (!usable_name(mesh.name)) return nullptr;
    SkinCandidateCache& state = cache();
    std::lock_guard lock(state.mutex);
    if (const auto found = state.loaded.find(mesh.name); found != state.loaded.end()) return found->second;
    if (state.missing.count(mesh.name) != 0) return nullptr;
    // An exception from here on ends as null without the name being recorded as missing, so a
    // later call tries again.
    return load_locked(state, fs::path(root), mesh.name, access);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void reset_skin_candidates() {
  SkinCandidateCache& state = cache();
  std::lock_guard lock(state.mutex);
  state.loaded.clear();
  state.missing.clear();
  state.bytes = 0;
}

}  // namespace kestrin::overrides
