#pragma once

// The world-geometry manifest named by KESTRIN_WORLD_GEOMETRY, read once per
// run. Whitespace-separated items, read with the classic locale:
//
//   KV_WORLD <version 1..3> <scale x y z>
//   [versions 2, 3: <translation x y z>]
//   <model count 1..64> <that many model paths>
//   [version 3: KV_BINDINGS <count 0..4096>, then per binding:
//    <model number> <from x y z> <to x y z>]
//
// A path is a token without whitespace, or text in double quotes where a
// backslash takes the next character as it is (\" and \\). On Linux a
// backslash left after that is a directory separator. A relative path is
// found below the manifest's directory with the shared case matcher; an
// absolute one is used as written.
//
// Messages, in the order they are checked:
//   "Invalid world geometry manifest"   "Missing world translation"
//   "Invalid world model count"         "Missing world model path"
//   <path>: <the loader's message>      "Invalid world vertex bindings"
//   "Invalid world vertex binding entry"
//   then build_world_geometry's messages for each model in order, then
//   "Trailing world manifest data".
// Log lines (standard error, through write_override_line):
//   "[overrides] Converted world geometry loaded models=<count>"
//   "[overrides] World geometry rejected: <message>"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "overrides/model.h"
#include "overrides/world_geometry.h"

namespace kestrin::overrides {

inline constexpr uint32_t kWorldMaxModels = 64;

// Loads one model of the manifest; load_msh_model unless a test or the
// fuzzer holds its models in memory.
using WorldModelLoader =
    std::function<bool(const std::filesystem::path& path, Model* model, std::string* error)>;

// Reads a manifest given as `text`, its relative paths below `directory`.
// On success returns the geometry; on failure returns null with the message
// in *error. Logs nothing. Never throws.
std::unique_ptr<WorldGeometry> read_world_geometry_text(std::string_view text, const std::filesystem::path& directory,
                                                        std::string* error, const WorldModelLoader& load = {});

// Reads the manifest KESTRIN_WORLD_GEOMETRY names: nothing when the variable
// is unset or empty; on failure one "World geometry rejected" line and
// nothing; on success the "loaded" line. Never throws.
std::unique_ptr<WorldGeometry> read_world_geometry_manifest();

// The converted world geometry of the run: the manifest is read at the
// first call (a second caller waits for it) and the answer kept; null when
// there is none. Any thread.
std::shared_ptr<const WorldGeometry> world_geometry();

// Takes the run's draw counters into *out and resets them: false (and *out
// untouched) when the run has no converted world geometry.
bool take_world_counters(WorldDrawCounters* out);

// Forgets the answer of world_geometry, so that the next call reads the
// manifest again. For tests; no draw may be running.
void reset_world_geometry();

}  // namespace kestrin::overrides
