// Fuzz target for the texture tables: the first byte picks the reader
// (names.tsv, manifest.json, or the alpha-policy matcher over at most 1,024
// bytes, as the lookup caps policy files), the rest is the file's text. Any
// text must parse (or be refused) without a crash, and every manifest value
// kept must stay inside the textures folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "overrides/texture_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::unordered_map<std::string, kestrin::overrides::TextureNameEntry> names;
      kestrin::overrides::parse_texture_names(text, names);
      for (const auto& [id, entry] : names) {
        if (!kestrin::overrides::texture_name_inside(entry.name)) std::abort();
      }
      break;
    }
    case 1: {
      std::unordered_map<std::string, std::string> manifest;
      kestrin::overrides::parse_texture_manifest(text, manifest);
      for (const auto& [key, value] : manifest) {
        if (!kestrin::overrides::texture_name_inside(value)) std::abort();
      }
      break;
    }
    default:
      kestrin::overrides::parse_alpha_policy(text.substr(0, 1024));
      break;
  }
  return 0;
}
