#pragma once

// Static model overrides: one segment of a game mesh, one triangle-strip
// draw, replaced by the model in
//   <KESTRIN_OVERRIDE_ROOT>/models/<mesh name>/part-<segment>.msh
// found with the shared case matcher (the name's own spelling first). A
// mesh name outside [A-Za-z0-9_.#-], empty, "." or ".." is never replaced.
//
// Answers are cached by path: loaded models (at most 256, and 256 MiB of
// accounted size; the 257th loaded model empties both) apart from the
// paths that gave no model (missing, not a regular file, failed to load or
// over the budget; up to 65,536, emptied whole when full), so a scene with
// many segments without a file keeps its loaded models. Over-budget paths
// are tried again once the loaded models were emptied. Log lines (standard
// error, through write_override_line):
//   "[overrides] MSH part loaded <path>"
//   "[overrides] <path>: <loader's message>; original model retained"
//   "[overrides] <path>: Model override cache budget exceeded; original model retained"
//
// Thread rule: called by the draw path only, on the thread that runs GE
// lists; the cache has no lock of its own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "overrides/model.h"

namespace tervalo {
class Runtime;
}

namespace kestrin::overrides {

inline constexpr uint64_t kModelOverrideBudgetBytes = 0x10000000;  // 256 MiB
inline constexpr size_t kModelOverrideLoadedLimit = 256;
inline constexpr size_t kModelOverrideEmptyLimit = 65536;

// What a cache asks of the file system; tests count through it. Empty
// members use std::filesystem::status and load_msh_model.
struct ModelOverrideFiles {
  // The status, following links; throws std::filesystem::filesystem_error
  // on a failure other than absence (a missing path is file_type::not_found).
  std::function<std::filesystem::file_status(const std::filesystem::path&)> status;
  std::function<bool(const std::filesystem::path&, Model*, std::string*)> load;
};

// 40 bytes per vertex and the pixel bytes of each part's diffuse and normal
// texture (a texture shared by parts counts once per part).
uint64_t model_accounted_bytes(const Model& model);

class ModelOverrideCache {
 public:
  explicit ModelOverrideCache(std::filesystem::path root, ModelOverrideFiles files = {});

  // The model for segment `segment` of the mesh named `name`, or null.
  // Never throws: a status failure other than absence answers null
  // uncached.
  std::shared_ptr<const Model> find(const std::string& name, uint32_t segment);

  uint64_t loaded_bytes() const { return loaded_bytes_; }
  size_t loaded_count() const { return loaded_.size(); }

 private:
  std::shared_ptr<const Model> load(const std::filesystem::path& path);

  std::filesystem::path models_;  // root / "models"
  ModelOverrideFiles files_;
  std::map<std::filesystem::path, std::shared_ptr<const Model>> loaded_;
  uint64_t loaded_bytes_ = 0;
  std::set<std::filesystem::path> empty_;        // no file, or failed to load
  std::set<std::filesystem::path> over_budget_;  // until loaded_ is emptied
};

// The replacement of a GE draw (vertex and index address registers, PRIM
// argument), or null: triangle strips only, through
// find_mesh_segment_for_draw and the process-wide cache under
// KESTRIN_OVERRIDE_ROOT (read once; unset or empty: always null). Never
// throws.
std::shared_ptr<const Model> find_model_override(tervalo::Runtime& runtime, uint32_t vertex_address,
                                                 uint32_t index_address, uint32_t primitive);

// Sets the model-road links of override_links() to find_model_override,
// find_guest_mesh, load_skin_candidate, SkinModel::apply_pose,
// world_geometry and build_converted_world_model, and consume_command_pose
// (its empty answer as nothing). At start-up, before the run.
void connect_model_links();

// Tests: reads KESTRIN_OVERRIDE_ROOT again and drops the process-wide cache.
void reset_model_overrides();

}  // namespace kestrin::overrides
