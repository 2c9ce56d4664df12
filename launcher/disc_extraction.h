#pragma once

// First-run preparation of the installed layout: the game data lives in
// data/PSP_GAME beside the executable, and on the first start it comes from
// the single ".iso" image the user placed there. The image is read with our
// own reader (iso9660_reader.h), its PSP_GAME tree is copied into a fresh
// "data/.iso-extracting-<n>" directory, checked against the supported disc and
// only then renamed into place. The image is never changed.
//
// Every failure is a std::runtime_error with a fixed message (a GameDataError,
// game_data_error.h, when the image or the extracted tree is at fault; a
// refusal of the image carries the image's path), or a
// std::filesystem::filesystem_error naming the operation and the path; all
// reach the program entry's single error path. Main thread only.

#include <filesystem>
#include <istream>

#include "launcher/disc_identity.h"
#include "launcher/iso9660_reader.h"

namespace kestrin {

// Makes sure `exe_dir`/data/PSP_GAME holds a complete tree. Returns at once
// when it does (the identity is checked by the program entry, not here).
// Otherwise extracts the one ".iso" beside the executable and verifies the
// BOOT.BIN and PARAM.SFO digests of the result against `identity`. Refuses an
// existing but incomplete data/PSP_GAME, no image or more than one, any
// malformed image, an image whose files together would write more bytes than
// the image holds ("ISO files together exceed image size"), and any
// destination that passes through a link; all of these before anything is
// written. A failed attempt removes its own temporary directory and leaves
// data/PSP_GAME absent.
//
// Each attempt's temporary tree holds a lock file whose advisory lock the
// attempt holds while it runs. At every call, before anything else, every
// "data/.iso-extracting-*" directory whose lock can be taken (a start that
// was killed or lost power) is removed, links inside it removed as links, with
// a line "[setup] Removed data/<name>, left by an extraction that did not
// finish." Trees of starts still running are left alone.
// Writes two "[setup] ..." lines to standard error on an extraction.
void prepare_installed_data(const std::filesystem::path& exe_dir,
                            const DiscIdentity& identity);

// True when under `dir` "PSP_GAME/SYSDIR/BOOT.BIN" and "PSP_GAME/PARAM.SFO"
// are regular files and "PSP_GAME/USRDIR" is a directory (links followed;
// tested in that order). A missing path is false; any other failure to query
// a status is thrown as a filesystem_error "status".
bool installed_layout_complete(const std::filesystem::path& dir);

// Throws "Extraction destination must not contain symbolic links" (or, for a
// junction or other reparse point, "... junctions or reparse points") when
// the absolute form of `path` or any of its existing ancestors is one.
// Components that do not exist yet are passed over.
void reject_link_components(const std::filesystem::path& path);

// Copies `entry`'s data from `image` into a new file `dest` (truncating one
// that exists) through a single 1 MiB buffer. Throws "Cannot create extracted
// game file" when `dest` cannot be opened, the GameDataError "Cannot read game
// ISO" when a read of the image fails (it ends early), "Game extraction
// failed; check free disk space" when a write or the final close fails.
void extract_iso_file(std::istream& image, const IsoEntry& entry,
                      const std::filesystem::path& dest);

}  // namespace kestrin
