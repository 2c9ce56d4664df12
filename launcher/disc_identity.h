#pragma once

// The identity of the one supported set of game files. The values come from
// code generated for the executable the build was made from (the game's
// BOOT.BIN, or the bundled demo program and its small disc tree), so the same
// launcher code serves both.

#include <cstdint>
#include <string>

namespace kestrin {

struct DiscIdentity {
  // Exact size in bytes of PSP_GAME/SYSDIR/BOOT.BIN.
  uint64_t boot_bin_size = 0;
  // SHA-256 of BOOT.BIN and of PSP_GAME/PARAM.SFO: 64 lower-case hexadecimal
  // digits each. A digest matches only when all 64 characters are equal.
  std::string boot_bin_sha256;
  std::string param_sfo_sha256;
};

// True when `digest` is exactly 64 characters and equals `expected`.
inline bool digest_matches(const std::string& digest,
                           const std::string& expected) {
  return digest.size() == 64 && digest == expected;
}

}  // namespace kestrin
