#pragma once

// Host paths spelled as they are on disk. The extracted disc tree is upper
// case, mod folders are spelled however their authors liked, and Linux names
// are case-sensitive; so a path under a root is matched element by element
// against the directories on disk: the exact name first, else an ASCII
// case-insensitive match.
//
// Thread safety: any thread. The process-wide cache of directory listings
// is guarded by one mutex; the file handlers (emulation thread) and the
// texture lookup (emulation thread or GE worker) share it.

#include <filesystem>

namespace tervalo {

// `root` joined with `relative` (no "." or ".." elements), each element
// spelled as on disk: the exact name when the directory has it, else the
// first name in byte order that equals it ignoring ASCII case (bytes from
// 0x80 compare exactly). Several candidates write one line per directory and
// name: "[io] ambiguous name \"<element>\" in \"<directory>\" -> \"<chosen>\"".
// An element with no match, and everything after it, stays as written, so
// opening the result fails normally.
//
// Directory listings are read once and cached for the process; a listing is
// read again only when a name it gave has vanished or the directory changed
// since it was read.
std::filesystem::path match_host_case(const std::filesystem::path& root,
                                      const std::filesystem::path& relative);

// Forgets every cached listing, match and reported ambiguity. The file
// services call it at each profile installation; tests call it between
// cases.
void reset_host_case_cache();

}  // namespace tervalo
