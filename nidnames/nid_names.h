#pragma once

// The table of PSP function names by module and NID, used only to word
// messages and histograms. Constant data of the program; no file is read.
//
// Depends on runtime/. Main thread only.

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/runtime.h"

namespace tervalo {

struct NidNameRow {
  std::string_view module;
  uint32_t nid;
  std::string_view name;
};

// The rows, modules in byte order of their names and NIDs ascending within a
// module, no key twice. Until the full table is entered it holds no rows and
// the runtime's built-in names word the messages.
std::span<const NidNameRow> nid_name_rows();

// Adds every row to the runtime's name table, in row order. Called once at
// start-up, after the title hooks and before the platform services.
void install_nid_names(Runtime& runtime);

}  // namespace tervalo
