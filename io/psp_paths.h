#pragma once

// PSP paths over the extracted disc tree. Every PSP path, whatever its device
// (disc0:, umd0:, ms0:, host0:), names a file under the runtime's host root;
// traversal out of that root is refused. The extracted tree is upper case and
// Linux names are case-sensitive, so each element is matched against the
// directory on disk: the exact name first, else an ASCII case-insensitive
// match. Raw-sector paths ("disc0:/sce_lbn0x<sector>_size0x<bytes>") address
// the virtual disc instead (disc_sector_map.h).
//
// Thread rule: main thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tervalo {

class Runtime;

// The host path a PSP path names: the device (everything up to the first
// ':') and leading '/' and '\' are dropped, '\' becomes '/', "." elements are
// skipped and the rest is matched element by element under the root with
// match_host_case (runtime/host_case.h). An empty remainder gives the root
// itself. A ".." element throws tervalo::Error "Rejected PSP path traversal: "
// + the path as given.
// Callers: the file handlers and the media module loader.
std::filesystem::path resolve_psp_path(const Runtime& runtime, std::string_view psp_path);
// The same under an explicit root (weakly canonical).
std::filesystem::path resolve_psp_path_under(const std::filesystem::path& root,
                                             std::string_view psp_path);

// The start sector and byte size a raw-sector path names.
struct RawSectorPath {
  uint32_t lbn = 0;
  uint64_t size = 0;
};

// "disc0:/sce_lbn0x" (exact case), hexadecimal sector, "_size0x",
// hexadecimal byte size; each number wholly parsed with at least one digit,
// the sector at most 0xFFFFFFFF. Anything else is no raw-sector path.
std::optional<RawSectorPath> parse_raw_sector_path(std::string_view psp_path);

}  // namespace tervalo
