#pragma once

// What the generator emits for one guest executable, as the program entry
// sees it. The definitions are generated into the build tree by
// tools/unitgen for the executable the build was made from (the game's
// BOOT.BIN, or the bundled demo when no game is given).

#include <cstdint>

#include "runtime/runtime.h"

namespace kestrin {

// The identity of the supported game data, checked before anything is
// loaded: the exact size and SHA-256 of BOOT.BIN and the SHA-256 of
// PARAM.SFO (64 lower-case hexadecimal digits each).
struct ProgramIdentity {
  uint64_t boot_size;
  const char* boot_sha256;
  const char* param_sfo_sha256;
  // True only when the executable is the supported game: features at its
  // fixed guest addresses (title hooks, diagnostic probes) apply only then.
  bool is_game;
  // Where the HLE heap starts (the title file's heap_start).
  uint32_t heap_start = 0x08C40000;
  // The size and SHA-256 of the PSMF.PRX the title loads from its disc (the
  // title file's psmf_prx_size and psmf_prx_sha256); empty: none is accepted.
  uint64_t psmf_prx_size = 0;
  const char* psmf_prx_sha256 = "";
  // Where the executable is loaded (the title file's load_base): the units
  // were generated for code at these addresses.
  uint32_t load_base = 0x08804000;
};
const ProgramIdentity& program_identity();

// Registers every translated unit, then binds every import thunk.
void register_program(tervalo::Runtime& runtime);
// Binds the callback-entry units the title file lists at their entry
// addresses where nothing is registered yet. Called right after
// register_program.
void register_callback_entries(tervalo::Runtime& runtime);
// The entry function of the translated unit covering a guest page, or null.
tervalo::GuestFunction unit_entry_for_page(uint32_t page_address);

}  // namespace kestrin
