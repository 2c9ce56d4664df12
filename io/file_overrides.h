#pragma once

// File overrides: the "files" subdirectory of KESTRIN_OVERRIDE_ROOT mirrors
// the extracted disc tree, and a regular file there replaces the disc file
// with the same relative path (names matched as on the disc, ASCII case
// ignored where the exact name is missing).
//
// Thread rule: main thread only.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tervalo {

class Runtime;

// KESTRIN_OVERRIDE_ROOT joined with "files" when that variable is set and not
// empty, else empty (overrides off). Read on the first call; later changes of
// the variable have no effect.
const std::filesystem::path& override_files_root();

// The replacement of `host_path` (a file under the runtime's host root), or
// `host_path` itself when overrides are off, the path lies outside the root,
// canonical forms cannot be computed, or the override tree holds no regular
// file there (a directory, nothing, a broken link or a link loop). The first
// use of each replacement writes "[override] file <rel> <- <replacement>".
std::filesystem::path find_override_file(const Runtime& runtime,
                                         const std::filesystem::path& host_path);

// The same with the roots given; `reported` is the set of replacements
// already written.
std::filesystem::path find_override_file_in(const std::filesystem::path& disc_root,
                                            const std::filesystem::path& override_root,
                                            const std::filesystem::path& host_path,
                                            std::set<std::string>& reported);

}  // namespace tervalo
