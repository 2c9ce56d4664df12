/*
 * Finds the replacement model for a guest draw and keeps loaded ones for the life of the process.
 * A draw is matched to a recorded mesh and segment, whose name and number form a file path; that
 * path is looked up in memory before the disk is touched. Missing, failed and oversized models are
 * remembered too, so repeated draws do not probe the disk each time. connect_model_links publishes
 * this lookup, along with the skin, pose and world functions, through the shared link table.
 */
#include "overrides/model_overrides.h"

#include <string_view>
#include <utility>

#include "overrides/command_pose_store.h"
#include "overrides/guest_meshes.h"
#include "overrides/model_loader.h"
#include "overrides/override_links.h"
#include "overrides/skin_candidates.h"
#include "overrides/skin_model.h"
#include "overrides/texture_override_state.h"
#include "overrides/world_manifest.h"
#include "runtime/environment.h"
#include "runtime/host_case.h"

namespace kestrin::overrides {

namespace fs = std::filesystem;

namespace {

// With no separator, colon or space in the set, an accepted name forms exactly one path component.
constexpr std::string_view kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.#";

bool usable_mesh_name(const std::string& name) {
  // The dot is an allowed character, so the two directory names need their own test.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_not_of(kNameCharacters) == std::string::npos;
}

uint64_t texture_bytes(const std::shared_ptr<const Texture>& texture) {
  return texture ? texture->pixels.size() : 0;
}

void log_retained(const fs::path& path, const std::string& message) {
  write_override_line("[overrides] " + path.string() + ": " + message + "; original model retained");
}

struct ProcessCache {
  // Must stay declared before cache, whose initializer reads it. An unset or empty variable leaves
  // cache null, which turns the lookup off.
  std::string root = tervalo::env_value("KESTRIN_OVERRIDE_ROOT").value_or("");
  std::unique_ptr<ModelOverrideCache> cache =
      root.empty() ? nullptr : std::make_unique<ModelOverrideCache>(fs::path(root));
};

ProcessCache& process_cache() {
  // Built on first use, so the environment is read then and not at program start.
  static ProcessCache instance;
  return instance;
}

}  // namespace

uint64_t model_accounted_bytes(const Model& model) {
  uint64_t bytes = 0;
  for (const ModelPart& part : model.parts) {
    // Each part is charged 40 bytes per vertex plus its textures: 300 vertices without images cost
    // 12,000. A texture shared by two parts is counted twice.
    bytes += uint64_t{40} * part.vertices.size() + texture_bytes(part.diffuse_texture) +
             texture_bytes(part.normal_texture);
  }
  return bytes;
}

ModelOverrideCache::ModelOverrideCache(fs::path root, ModelOverrideFiles files)
    : models_(std::move(root) / "models"), files_(std::move(files)) {
  if (!files_.status) files_.status = [](const fs::path& path) { return fs::status(path); };
  if (!files_.load) {
    files_.load = [](const fs::path& path, Model* model, std::string* error) {
      return load_msh_model(path, model, error);
    };
  }
}

std::shared_ptr<const Model> ModelOverrideCache::find(const std::string& name, uint32_t segment) {
  if (!usable_mesh_name(name)) return nullptr;
  try {
    // Segment 2 of a mesh named door gives models/door/part-2.msh under the root. This unresolved
    // path is the key of all three containers, so a hit needs no case matching.
    const fs::path path = models_ / name / ("part-" + std::to_string(segment) + ".msh");
    if (const auto hit = loaded_.find(path); hit != loaded_.end()) return hit->second;
    if (empty_.contains(path) || over_budget_.contains(path)) return nullptr;
    return load(path);
  } catch (...) {
    // An exception records nothing, so the next draw of this mesh tries again.
    return nullptr;
  }
}

std::shared_ptr<const Model> ModelOverrideCache::load(const fs::path& path) {
  // Taken relative to the root, so the models directory itself is matched without regard to case
  // as well.
  const fs::path relative = path.lexically_relative(models_.parent_path());
  const fs::path on_disk = tervalo::match_host_case(models_.parent_path(), relative);
  std::shared_ptr<Model> model;
  if (fs::is_regular_file(files_.status(on_disk))) {
    model = std::make_shared<Model>();
    std::string error;
    if (!files_.load(on_disk, model.get(), &error)) {
      log_retained(on_disk, error);
      model = nullptr;
    }
  }
  // Covers both an absent file, which is not logged, and a failed load, which is. Clearing the
  // full set means those paths are probed again.
  if (!model) {
    if (empty_.size() >= kModelOverrideEmptyLimit) empty_.clear();
    empty_.insert(path);
    return nullptr;
  }
  // The flush must come before the budget test, which relies on the reset total. Refused paths are
  // forgotten too, as there is room again; callers holding a flushed model keep it alive.
  if (loaded_.size() >= kModelOverrideLoadedLimit) {
    loaded_.clear();
    loaded_bytes_ = 0;
    over_budget_.clear();
  }
  const uint64_t bytes = model_accounted_bytes(*model);
  // The total grows only after this test, so it stays within the budget and the subtraction cannot
  // wrap. With 10 bytes left, a model of 10 fits and one of 11 is refused.
  if (bytes > kModelOverrideBudgetBytes - loaded_bytes_) {
    log_retained(on_disk, "Model override cache budget exceeded");
    over_budget_.insert(path);
    return nullptr;
  }
  loaded_bytes_ += bytes;
  write_override_line("[overrides] MSH part loaded " + on_disk.string());
  loaded_.emplace(path, model);
  return model;
}

std::shared_ptr<const Model> find_model_override(tervalo::Runtime& runtime, uint32_t vertex_address,
                                                 uint32_t index_address, uint32_t primitive) {
  ProcessCache& state = process_cache();
  // The upper 16 bits must equal 4 exactly: 0x0004000C passes, 0x0003000C does not. Testing this
  // first spares other draws the mesh search.
  if (!state.cache || (primitive >> 16) != 4) return nullptr;
  try {
    const auto found = find_mesh_segment_for_draw(runtime, vertex_address, index_address, primitive);
    return found ? state.cache->find(found->mesh.name, found->segment) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void connect_model_links() {
  override_links().find_model_override = &find_model_override;
  override_links().find_guest_mesh = &find_guest_mesh;
  override_links().load_skin_candidate = [](const GuestMesh& mesh) { return load_skin_candidate(mesh); };
  override_links().consume_command_pose = [](tervalo::Runtime& runtime, uint32_t address, uint32_t vertex_address,
                                             uint32_t index_address, uint32_t argument) {
    CommandPose pose = consume_command_pose(runtime, address, vertex_address, index_address, argument);
    // A pose counts as absent only when both pointers are null; either one alone is passed on.
    const bool empty = pose.snapshot == nullptr && pose.batch_state == nullptr;
    return empty ? std::nullopt : std::optional<CommandPose>(std::move(pose));
  };
  override_links().apply_skin_pose = [](const SkinModel& skin, const PoseSnapshot& pose, Model* out,
                                        std::string* error) { return skin.apply_pose(pose, out, error); };
  override_links().world_geometry = &world_geometry;
  override_links().build_converted_world_model = &build_converted_world_model;
}

// Building a fresh ProcessCache reads the environment again, so a changed root takes effect and
// everything remembered is dropped.
void reset_model_overrides() { process_cache() = ProcessCache{}; }

}  // namespace kestrin::overrides
