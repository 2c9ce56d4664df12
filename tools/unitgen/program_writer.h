#pragma once

// The program-level sources: the import thunks with their bindings, the
// registration root, the executable's identity, the public header, and the
// manifest written beside the sources.

#include <string>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"
#include "tools/unitgen/title_file.h"
#include "tools/unitgen/unit_writer.h"

namespace unitgen {

// What the program entry of the launcher needs besides the registration:
// written only when `enabled` (the namespace is then the launcher's).
struct LauncherInterface {
  bool enabled = false;
  std::string param_sfo_sha256;  // 64 lower-case hexadecimal digits
  bool is_game = false;
  // Where the HLE heap starts (from the title file); program.h always has it.
  uint32_t heap_start = 0x08C40000;
  // The title's PSMF.PRX (from the title file); 0 and empty when not given.
  uint64_t psmf_prx_size = 0;
  std::string psmf_prx_sha256;
};

// program.h: register_program, register_import_thunks,
// register_callback_entries, unit_entry_for_page and the identity and
// layout constants.
std::string write_program_header(const GuestImage& image, const ProgramPlan& plan,
                                 const OutputNames& names, const LauncherInterface& launcher);
// program.cpp: the registration root and the unit entries by page.
std::string write_program_source(const GuestImage& image, const ProgramPlan& plan,
                                 const OutputNames& names);
// unit_identity.cpp: size and SHA-256 (and the launcher's identity record).
std::string write_identity_source(const GuestImage& image, const OutputNames& names,
                                  const LauncherInterface& launcher);
// import_thunks.cpp: one thunk per stub, in slot order, and their bindings.
std::string write_thunks_source(const GuestImage& image, const OutputNames& names);

struct ManifestFacts {
  const GuestImage& image;
  const ProgramPlan& plan;
  const TrapCensus& census;
  bool relocation_entries = false;
  const std::vector<HookSite>& hooks;
  const std::vector<CallbackEntry>& callbacks;
};
// manifest.txt: one line per unit and per import, and the trap census.
std::string write_manifest(const ManifestFacts& facts);

// A C++ string literal for arbitrary bytes (names read from the executable).
std::string string_literal(const std::string& text);

}  // namespace unitgen
