#pragma once

// The skin candidate cache: for a guest mesh, its skinned replacement
// R/models/<mesh name>/model.msh with model.bindings beside it
// (R = KESTRIN_OVERRIDE_ROOT; each path element found with the shared case
// matcher, the name's own spelling first), loaded once and kept.
//
// Loaded candidates are held by name, at most 256, within a budget of
// 256 MiB (72 bytes per binding, 40 per built vertex, 32 per compiled
// corner, the pixels of each distinct image); the 257th loaded candidate,
// or one that would pass the budget, empties them first. Names without
// files or whose load failed are held apart, at most 65,536, so that
// misses never push loaded skins out.
//
// Log lines (standard error):
//   "[overrides] Skin candidate loaded <msh path>"
//   "[overrides] <msh path>: <message>; original model retained"
// where the message is a load failure, or "Skin candidate exceeds cache
// budget" for a candidate larger than the whole budget.
//
// Thread rule: any thread; one mutex serialises each whole call, loading
// included. The returned SkinModel never changes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "overrides/guest_meshes.h"
#include "overrides/skin_model.h"

namespace kestrin::overrides {

inline constexpr size_t kSkinCacheMaxEntries = 256;
inline constexpr size_t kSkinCacheMaxMissingNames = 65536;
inline constexpr uint64_t kSkinCacheBudgetBytes = 0x10000000;  // 256 MiB

// The file system as the cache uses it; tests count the calls.
struct SkinFileAccess {
  // fs::status with an error code; the default when empty.
  std::function<std::filesystem::file_status(const std::filesystem::path&, std::error_code&)> status;
  // load_skin_files; the default when empty.
  std::function<bool(const std::filesystem::path& msh, const std::filesystem::path& bindings, SkinModel* out,
                     std::string* error)>
      load;
};

// The candidate of `mesh`, or null when it has none that loads (no override
// root, a name that cannot be a folder name, no model.msh, a failed load).
// Never throws.
std::shared_ptr<const SkinModel> load_skin_candidate(const GuestMesh& mesh, const SkinFileAccess& access = {});

// The bytes a candidate is accounted in the cache's budget.
uint64_t skin_candidate_bytes(const SkinModel& skin);

// Empties the cache (tests and benchmarks).
void reset_skin_candidates();

}  // namespace kestrin::overrides
