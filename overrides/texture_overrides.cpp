/*
 * Answers a decoded guest texture with its replacement, or with null when the game's own pixels
 * should stay. The pixels are hashed to an identity, optionally dumped, and looked up: button
 * prompts first, then the result cache, then candidate files on disk. A file that decodes gets its
 * normal map and alpha policy before it is cached. Errors thrown along the way end in
 * find_texture_override, which logs them and caches null for the identity. The state is changed
 * without a lock, so calls on one state must not overlap.
 */
#include "overrides/texture_overrides.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "overrides/button_prompts.h"
#include "overrides/image_decoder.h"
#include "overrides/override_links.h"
#include "overrides/texture_discovery.h"
#include "overrides/texture_identity.h"
#include "overrides/texture_tables.h"
#include "runtime/host_case.h"

namespace kestrin::overrides {
namespace fs = std::filesystem;

namespace {

// Eviction starts when either high mark is reached and stops when both low marks hold. The gap
// means that the full sort in evict serves thousands of insertions instead of running at each one.
constexpr size_t kEvictFromEntries = 16384;
constexpr uint64_t kEvictFromBytes = 2147483648ull;
constexpr size_t kEvictToEntries = 12288;
constexpr uint64_t kEvictToBytes = 1610612736ull;
constexpr uint64_t kPolicyLimit = 1024;

class HostTextureFiles : public TextureFiles {
 public:
  fs::file_status status(const fs::path& textures, const fs::path& path, fs::path* found,
                         std::error_code* ec) override {
    *found = tervalo::match_host_case(textures, path.lexically_relative(textures));
    const fs::file_status status = fs::status(*found, *ec);
    // With a missing file cleared here, candidate_status can treat any error left in ec as a real
    // failure.
    if (status.type() == fs::file_type::not_found) ec->clear();
    return status;
  }
};

// Both the additions to result_bytes and the subtractions from it must use this measure, or the
// total would drift. A cached null counts as 0.
uint64_t texture_bytes(const std::shared_ptr<const Texture>& texture) {
  if (!texture) return 0;
  uint64_t bytes = texture->pixels.size();
  if (texture->normal_map) bytes += texture->normal_map->pixels.size();
  return bytes;
}

// The counter is raised first, so stamps begin at 1 and 0 stays free for results without a stamp.
void stamp(TextureOverrideState& state, const std::string& id) { state.last_use[id] = ++state.use_counter; }

// Drops the least recently used results until the low marks hold.
void evict(TextureOverrideState& state) {
  // The pointers refer to keys inside the results map and are valid as long as nothing is erased.
  std::vector<std::pair<uint64_t, const std::string*>> order;
  order.reserve(state.results.size());
  for (const auto& [id, texture] : state.results) {
    const auto used = state.last_use.find(id);
    // A result can lack a stamp after its alpha policy failed; it then sorts as the oldest.
    order.emplace_back(used == state.last_use.end() ? 0 : used->second, &id);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  // The identities are copied, since erasing an entry destroys the key its pointer refers to.
  std::vector<std::string> victims;
  size_t entries = state.results.size();
  uint64_t bytes = state.result_bytes;
  for (const auto& [used, id] : order) {
    // With 16,384 cached nulls the byte mark already holds, and the loop drops 4,096 entries to
    // reach 12,288.
    if (bytes <= kEvictToBytes && entries <= kEvictToEntries) break;
    // The clamp keeps the unsigned total from wrapping below zero.
    bytes -= std::min(bytes, texture_bytes(state.results.at(*id)));
    --entries;
    victims.push_back(*id);
  }
  for (const std::string& id : victims) {
    state.results.erase(id);
    state.last_use.erase(id);
  }
  state.result_bytes = bytes;
}

// The status of a candidate; fails the lookup with `operation` on an error
// other than "not found".
fs::file_status candidate_status(TextureFiles& files, const TextureOverrideState& state,
                                 const fs::path& path, const char* operation, fs::path* found) {
  std::error_code ec;
  const fs::file_status status = files.status(state.textures, path, found, &ec);
  // The error names the path as spelled on disk, not the candidate as it was requested.
  if (ec) throw fs::filesystem_error(operation, *found, ec);
  return status;
}

// The first candidate of `bases` (with `suffix`) that decodes; logs each
// one that does not, with `consequence`.
std::shared_ptr<Texture> first_decoded(TextureFiles& files, const TextureOverrideState& state,
                                       const std::vector<fs::path>& bases, std::string_view suffix,
                                       const char* consequence, fs::path* source) {
  for (const fs::path& base : bases) {
    for (const fs::path& path : probe_texture_file(base, suffix)) {
      fs::path found;
      // Missing files and directories are passed over without a log line; just a regular file that
      // fails to decode is reported.
      if (!fs::is_regular_file(candidate_status(files, state, path, "status", &found))) continue;
      auto texture = std::make_shared<Texture>();
      std::string error;
      if (decode_override_image(found, texture.get(), &error)) {
        *source = found;
        return texture;
      }
      write_override_line("[overrides] " + found.string() + ": " + error + consequence);
    }
  }
  return nullptr;
}

// The alpha policy beside the source (or T/V.json): sets or clears
// keep_guest_alpha, or leaves the default when there is none. A policy
// that exists stores "nothing" under `id` first, so one that cannot be used
// answers nothing from then on.
void apply_alpha_policy(TextureFiles& files, TextureOverrideState& state, const std::string& id,
                        const fs::path& source, Texture& texture) {
  fs::path policy;
  if (!source.empty()) {
    std::string text = source.string();
    // The extension is cut off by its length: if it is ".png", "hero.png" leads to "hero.json". A
    // source is empty when just a normal map was found, and the policy is then sought under the
    // identity.
    text.resize(text.size() - texture_path_extension(source).size());
    policy = text + ".json";
  } else {
    policy = state.textures / (id + ".json");
  }
  fs::path found;
  if (!fs::exists(candidate_status(files, state, policy, "exists", &found))) return;
  state.results.emplace(id, nullptr);
  std::error_code ec;
  const uintmax_t size = fs::file_size(found, ec);
  if (ec) throw fs::filesystem_error("file_size", found, ec);
  // The size is checked before the buffer is allocated: 1024 bytes pass, 1025 do not.
  if (size > kPolicyLimit) throw std::runtime_error("Texture alpha policy exceeds 1024 bytes");
  std::ifstream in(found, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  // A file that has become shorter since its size was taken fails the read and counts as invalid.
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("Invalid texture alpha policy: " + found.string());
  }
  const std::optional<bool> original = parse_alpha_policy(text);
  if (!original) throw std::runtime_error("Invalid texture alpha policy: " + found.string());
  // This replaces the default that lookup set just before the call.
  texture.keep_guest_alpha = *original;
}

// The directory "data" beside the override root, where the game's
// extracted disc tree lies ("mods/" and "mods" give the same one).
fs::path data_directory(const fs::path& override_root) {
  // Trailing separators must go first: the parent of "game/mods/" is "game/mods", which would put
  // "data" inside the override root. A lone "/" is kept.
  std::string root = override_root.string();
  while (root.size() > 1 && (root.back() == '/' || root.back() == fs::path::preferred_separator)) root.pop_back();
  return fs::path(root).parent_path() / "data";
}

// The names-table name of V when it is a button prompt to paint for
// keyboard and mouse; empty otherwise.
std::string prompt_name(const TextureOverrideState& state, const std::string& v) {
  // During the nested lookup of prompt_texture this returns an empty name, which sends that lookup
  // down the ordinary path.
  if (state.resolving || state.override_root.empty()) return {};
  const auto entry = state.names.find(v);
  if (entry == state.names.end()) return {};
  const std::string& name = entry->second.name;
  if (name != "pspbuttons" && !name.starts_with("button_")) return {};
  // The input mode is asked on each lookup, so leaving mouse control brings back the ordinary
  // answer even when a painted prompt is stored.
  if (!modern_controls_mouse_active_link()) return {};
  return name;
}

// The button prompt of V painted over its ordinary answer (or the game's
// own pixels), once per identity; the ordinary answer when nothing is
// painted.
std::shared_ptr<const Texture> prompt_texture(TextureOverrideState& state, TextureFiles& files,
                                              const std::string& v, const std::string& name, uint32_t width,
                                              uint32_t height, std::span<const uint8_t> pixels,
                                              const GuestTextureInfo* info) {
  // Painted prompts live in their own map, outside result_bytes and evict.
  if (const auto painted = state.prompt_textures.find(v); painted != state.prompt_textures.end()) {
    return painted->second;
  }
  std::shared_ptr<const Texture> base;
  if (const auto known = state.results.find(v); known != state.results.end()) {
    // This may be null, a remembered "no replacement"; the game's pixels are then used below.
    base = known->second;
  } else {
    // The nested lookup resolves V like any other texture and skips this
    // branch, which would otherwise recurse.
    struct ClearOnExit {
      bool& flag;
      ~ClearOnExit() { flag = false; }
    } clear{state.resolving};
    // Set once the guard exists, so leaving the block clears the flag on each path, exceptions
    // included.
    state.resolving = true;
    // The nested call hashes the pixels again and handles its own failures, which arrive here as a
    // null base.
    base = find_texture_override(state, files, width, height, pixels, info);
  }
  std::shared_ptr<const Texture> over = base;
  if (!over) {
    auto own = std::make_shared<Texture>();
    own->width = width;
    own->height = height;
    // The pixels are copied because the span does not own them.
    own->pixels.assign(pixels.begin(), pixels.end());
    over = std::move(own);
  }
  std::shared_ptr<Texture> painted = provide_prompt_texture(name, *over, data_directory(state.override_root));
  // Nothing is stored in this case, so the next lookup asks for the prompt again.
  if (!painted) return base;
  painted->prompt = true;
  write_override_line("[overrides] keyboard prompts for " + name);
  state.prompt_textures[v] = painted;
  return painted;
}

std::shared_ptr<const Texture> lookup(TextureOverrideState& state, TextureFiles& files, const std::string& v,
                                      uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                      const GuestTextureInfo* info) {
  // Button prompts for keyboard and mouse.
  if (const std::string name = prompt_name(state, v); !name.empty()) {
    // Prompts come before the cache check, since the cache may hold the ordinary answer under the
    // same identity.
    return prompt_texture(state, files, v, name, width, height, pixels, info);
  }
  // Cache hit.
  if (const auto hit = state.results.find(v); hit != state.results.end()) {
    stamp(state, v);
    return hit->second;
  }
  // Eviction runs on a miss and before the insertion, so the new result cannot be among its
  // victims.
  if (state.results.size() >= kEvictFromEntries || state.result_bytes >= kEvictFromBytes) evict(state);

  // Secondary identities, only when the names table is in use and does not
  // know V.
  std::string idx;
  std::string rgb;
  if (!state.names.empty() && !state.names.contains(v)) {
    if (info != nullptr && info->raw_texels != nullptr && info->raw_texel_bytes != 0) {
      idx = texture_identity_indexed(width, height, *info);
    }
    // The RGB hash needs another pass over the pixels and is skipped when the indexed identity
    // already has a name.
    if (!state.names.contains(idx)) rgb = texture_identity_rgb(width, height, pixels);
  }
  TextureCandidates candidates;
  // Without an override root the candidates stay empty, both searches find nothing and null is
  // cached.
  if (!state.override_root.empty()) candidates = texture_override_candidates(state, v, idx, rgb);

  fs::path source;
  std::shared_ptr<Texture> main =
      first_decoded(files, state, candidates.paths, "", "; retaining original or next candidate", &source);
  fs::path normal_source;
  // The normal map is searched over all candidates independently, so it may come from another
  // candidate than the main image.
  std::shared_ptr<Texture> normal =
      first_decoded(files, state, candidates.paths, "_n", "; normal map ignored", &normal_source);
  if (!main && !normal) {
    // Null adds no pixel bytes, so result_bytes stays as it is.
    state.results[v] = nullptr;
    stamp(state, v);
    return nullptr;
  }
  if (!main) {
    // A normal map alone still needs an image to hang on, so the game's own pixels are copied to
    // carry it.
    main = std::make_shared<Texture>();
    main->width = width;
    main->height = height;
    main->pixels.assign(pixels.begin(), pixels.end());
  }
  if (normal) {
    write_override_line("[overrides] normal map " + v + "_n loaded (" + std::to_string(normal->width) +
                        "x" + std::to_string(normal->height) + ")");
    main->normal_map = std::move(normal);
  }
  // The secondary identities leave out alpha or the palette, so one file may serve textures whose
  // alpha differs; the guest's alpha is therefore kept by default. A file whose own name begins
  // with "tex-v1-" was made for one exact image and brings its own alpha.
  main->keep_guest_alpha = candidates.matched_by_secondary &&
                           source.filename().string().rfind("tex-v1-", 0) != 0;
  apply_alpha_policy(files, state, v, source, *main);

  std::shared_ptr<const Texture> result = std::move(main);
  const auto previous = state.results.find(v);
  // An entry can exist here because apply_alpha_policy stores null before it reads a policy; that
  // null subtracts 0.
  if (previous != state.results.end()) {
    state.result_bytes -= std::min(state.result_bytes, texture_bytes(previous->second));
  }
  state.result_bytes += texture_bytes(result);
  std::string line = "[overrides] texture " + v + " loaded";
  if (!source.empty()) line += " from " + source.string();
  if (result->keep_guest_alpha) line += " alpha=original";
  write_override_line(line);
  state.results[v] = result;
  stamp(state, v);
  return result;
}

}  // namespace

TextureFiles& host_texture_files() {
  static HostTextureFiles files;
  return files;
}

std::shared_ptr<const Texture> find_texture_override(TextureOverrideState& state, TextureFiles& files,
                                                     uint32_t width, uint32_t height,
                                                     std::span<const uint8_t> pixels,
                                                     const GuestTextureInfo* info) {
  std::string v;
  try {
    // The identity is declared outside the try block so the handler can tell whether hashing
    // succeeded. Invalid dimensions leave it empty, and nothing is cached for them.
    v = texture_identity_v1(width, height, pixels);
    if (!state.dump_directory.empty()) {
      // Discovery has its own handler, so a failed dump does not cost the texture its replacement.
      // It comes before the lookup and so also sees textures answered from the cache.
      try {
        record_texture_discovery(state, v, width, height, pixels, info);
      } catch (const std::exception& e) {
        write_override_line(std::string("[overrides] discovery: ") + e.what());
      }
    }
    return lookup(state, files, v, width, height, pixels, info);
  } catch (const std::exception& e) {
    write_override_line(std::string("[overrides] ") + e.what() + "; original texture retained");
    // A failure is logged once: the identity answers "nothing" from now on.
    if (!v.empty() && state.results.emplace(v, nullptr).second) stamp(state, v);
    return nullptr;
  }
}

std::shared_ptr<const Texture> find_texture_override(uint32_t width, uint32_t height,
                                                     std::span<const uint8_t> pixels,
                                                     const GuestTextureInfo* info) {
  try {
    // Building the state can throw before the inner function is entered, so that function's
    // handler would not catch it.
    return find_texture_override(texture_override_state(), host_texture_files(), width, height, pixels,
                                 info);
  } catch (const std::exception& e) {  // the state could not be built
    write_override_line(std::string("[overrides] ") + e.what() + "; original texture retained");
    return nullptr;
  }
}

}  // namespace kestrin::overrides
