/*
 * Turns the text manifest into a WorldGeometry and keeps one shared answer for the run. Text goes
 * through ManifestTokens in strict file order, the named models are loaded, then
 * build_world_geometry files them one after another into a single geometry. Errors inside the
 * reader travel as exceptions, and read_world_geometry_text turns them into a message.
 * world_geometry guards the kept answer, including "there is none", with a mutex and an atomic
 * flag, and reset_world_geometry clears both.
 */
#include "overrides/world_manifest.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "overrides/model_loader.h"
#include "overrides/texture_override_state.h"
#include "runtime/host_case.h"

namespace kestrin::overrides {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

using Vec3 = std::array<float, 3>;

// The manifest's items, read from a stream of its text.
class ManifestTokens {
 public:
  // The classic locale keeps "0.5" readable whatever global locale the process has set.
  explicit ManifestTokens(std::string_view text) : in_(std::string(text)) { in_.imbue(std::locale::classic()); }

  bool word(std::string* out) { return static_cast<bool>(in_ >> *out); }
  // Stream extraction accepts a minus sign and wraps, so "-1" arrives as 2^64 - 1; the callers'
  // upper bounds are what reject it.
  bool unsigned_number(uint64_t* out) { return static_cast<bool>(in_ >> *out); }
  bool vec3(Vec3* out) { return static_cast<bool>(in_ >> (*out)[0] >> (*out)[1] >> (*out)[2]); }

  // A bare token, or quoted text with backslash escapes; false at the end
  // of the text or without the closing quote.
  bool path(std::string* out) {
    in_ >> std::ws;
    if (in_.peek() != '"') return word(out);
    in_.get();
    out->clear();
    for (int c = in_.get(); c != std::char_traits<char>::eof(); c = in_.get()) {
      if (c == '"') return true;
      if (c == '\\') {
        // The character after a backslash is appended without being compared to the quote, so
        // "a\"b" yields a"b and does not end at the second quote.
        c = in_.get();
        if (c == std::char_traits<char>::eof()) break;
      }
      out->push_back(static_cast<char>(c));
    }
    in_.setstate(std::ios::failbit);
    return false;
  }

  // Meaningful only after successful reads, since peek also reports the end on a stream that has
  // already failed.
  bool at_end() {
    in_ >> std::ws;
    return in_.peek() == std::char_traits<char>::eof();
  }

 private:
  std::istringstream in_;
};

// A model path of the manifest as a host path: on Linux a backslash is a
// separator; a relative path is matched below `directory` element by
// element ("." dropped, leading ".." elements kept on the directory).
fs::path model_path(const fs::path& directory, std::string text) {
#ifndef _WIN32
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
#endif
  const fs::path written = utf8_to_path(text);
  if (written.is_absolute()) return written;
  fs::path root = directory.empty() ? fs::path(".") : directory;
  fs::path rest;
  // Normalizing first folds inner "..", so those left stand at the front. With directory "mods",
  // "../x/./a.msh" gives root "mods/.." and rest "x/a.msh"; only the rest goes through case
  // matching.
  for (const fs::path& element : written.lexically_normal()) {
    if (element.empty() || element == ".") continue;
    if (rest.empty() && element == "..") {
      root /= element;
    } else {
      rest /= element;
    }
  }
  return rest.empty() ? root : tervalo::match_host_case(root, rest);
}

bool load_model(const fs::path& path, Model* model, std::string* error) {
  return load_msh_model(path, model, error);
}

std::unique_ptr<WorldGeometry> read_text(std::string_view text, const fs::path& directory,
                                         const WorldModelLoader& load) {
  ManifestTokens tokens(text);
  std::string keyword;
  uint64_t version = 0;
  Vec3 scale{}, translation{};
  if (!tokens.word(&keyword) || !tokens.unsigned_number(&version) || !tokens.vec3(&scale) ||
      keyword != "KV_WORLD" || version < 1 || version > 3) {
    fail("Invalid world geometry manifest");
  }
  // Version 1 has no translation item, so the zero vector stays and models are only scaled.
  if (version >= 2 && !tokens.vec3(&translation)) fail("Missing world translation");
  uint64_t count = 0;
  // The count is bounded before it sizes the vectors below.
  if (!tokens.unsigned_number(&count) || count < 1 || count > kWorldMaxModels) fail("Invalid world model count");

  std::vector<Model> models(count);
  for (Model& model : models) {
    std::string written;
    if (!tokens.path(&written)) fail("Missing world model path");
    const fs::path path = model_path(directory, written);
    std::string error;
    // An empty std::function tests false, which selects the file loader.
    if (!(load ? load(path, &model, &error) : load_model(path, &model, &error))) {
      fail(path.string() + ": " + error);
    }
  }

  // One list per model, left empty for versions 1 and 2, so the build loop can index it for every
  // version.
  std::vector<std::vector<WorldVertexBinding>> bindings(count);
  if (version == 3) {
    uint64_t binding_count = 0;
    // The limit covers the bindings of all models together.
    if (!tokens.word(&keyword) || !tokens.unsigned_number(&binding_count) || keyword != "KV_BINDINGS" ||
        binding_count > kWorldMaxBindings) {
      fail("Invalid world vertex bindings");
    }
    for (uint64_t i = 0; i < binding_count; ++i) {
      uint64_t model = 0;
      WorldVertexBinding binding;
      // Model numbers start at 0: with two models, 0 and 1 are accepted and 2 is refused before it
      // can index the lists.
      if (!tokens.unsigned_number(&model) || !tokens.vec3(&binding.from) || !tokens.vec3(&binding.to) ||
          model >= count) {
        fail("Invalid world vertex binding entry");
      }
      bindings[model].push_back(binding);
    }
  }

  auto geometry = std::make_unique<WorldGeometry>();
  geometry->model_count = static_cast<uint32_t>(count);
  for (size_t m = 0; m < models.size(); ++m) {
    build_world_geometry(*geometry, models[m], scale, translation, bindings[m]);
    // Releasing each model once filed keeps its vertices from staying in memory while later ones
    // add records.
    models[m] = Model{};  // the records hold what they need
  }
  // Checked after the build, so a geometry error is reported ahead of trailing text.
  if (!tokens.at_end()) fail("Trailing world manifest data");
  geometry->records.shrink_to_fit();
  return geometry;
}

struct WorldGeometryOnce {
  // Read and nothing loaded: the answer of every strip draw of a run
  // without world geometry, given without the lock.
  std::atomic<bool> read_none{false};
  std::mutex mutex;
  bool read = false;  // guarded by mutex
  std::shared_ptr<const WorldGeometry> geometry;  // guarded by mutex
};

WorldGeometryOnce& world_once() {
  static WorldGeometryOnce once;
  return once;
}

}  // namespace

// `error` must not be null: it is written on both paths, and cleared on success.
std::unique_ptr<WorldGeometry> read_world_geometry_text(std::string_view text, const fs::path& directory,
                                                        std::string* error, const WorldModelLoader& load) {
  try {
    std::unique_ptr<WorldGeometry> geometry = read_text(text, directory, load);
    error->clear();
    return geometry;
  } catch (const std::exception& e) {
    *error = e.what();
  } catch (...) {
    *error = "Unknown error";
  }
  return nullptr;
}

std::unique_ptr<WorldGeometry> read_world_geometry_manifest() {
  const char* variable = std::getenv("KESTRIN_WORLD_GEOMETRY");
  if (variable == nullptr || variable[0] == '\0') return nullptr;
  // Stays the reported message when the stream cannot be opened or read; otherwise the reader
  // replaces it.
  std::string error = "Invalid world geometry manifest";  // an unreadable file
  std::unique_ptr<WorldGeometry> geometry;
  try {
    const fs::path manifest = utf8_to_path(variable);
    std::ifstream in(manifest, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in && !in.bad()) geometry = read_world_geometry_text(text, manifest.parent_path(), &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (geometry == nullptr) {
    write_override_line("[overrides] World geometry rejected: " + error);
    return nullptr;
  }
  write_override_line("[overrides] Converted world geometry loaded models=" + std::to_string(geometry->model_count));
  return geometry;
}

std::shared_ptr<const WorldGeometry> world_geometry() {
  WorldGeometryOnce& once = world_once();
  // Only the "nothing loaded" answer skips the lock. A loaded geometry is copied under the mutex,
  // because reset_world_geometry may replace that pointer.
  if (once.read_none.load(std::memory_order_acquire)) return nullptr;
  const std::lock_guard lock(once.mutex);
  if (!once.read) {
    // Set before reading, so a rejected manifest is neither read nor logged again on later calls.
    once.read = true;
    once.geometry = read_world_geometry_manifest();
    once.read_none.store(once.geometry == nullptr, std::memory_order_release);
  }
  return once.geometry;
}

bool take_world_counters(WorldDrawCounters* out) {
  // May itself trigger the first manifest read. The local pointer keeps the geometry alive while
  // its counters are taken.
  const std::shared_ptr<const WorldGeometry> geometry = world_geometry();
  if (geometry == nullptr) return false;
  take_world_draw_counters(*geometry, out);
  return true;
}

void reset_world_geometry() {
  WorldGeometryOnce& once = world_once();
  const std::lock_guard lock(once.mutex);
  once.read = false;
  // Must be cleared along with `read`; left true, it would make world_geometry return null before
  // looking at `read`. Holders of the old pointer keep that geometry alive.
  once.read_none.store(false, std::memory_order_release);
  once.geometry = nullptr;
}

}  // namespace kestrin::overrides
