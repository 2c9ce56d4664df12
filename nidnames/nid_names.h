#pragma once

// The table of PSP function names by module and NID, used only to word
// messages and histograms (the missing-import stop reason, the HLE call
// histogram). Constant data of the program; no file is read.
//
// The rows are those whose keys can reach a message: every function the game
// imports that has a name of its own, and a few rows whose names the service
// installers replace or that stand beside another module's row of the same
// NID. Depends on runtime/. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace tervalo {

// How a row's function name is formed.
enum class NidNameForm : uint8_t {
  kNamed,        // the row's own name
  kPlaceholder,  // module, "_", the NID as eight upper-case hex digits
  // The same with the module's "_driver" suffix dropped from the stem
  // (sceRtc_driver 0x029CA3B3 is "sceRtc_029CA3B3").
  kShortStemPlaceholder,
};

inline constexpr std::string_view kDriverSuffix = "_driver";

struct NidNameRow {
  std::string_view module;
  uint32_t nid;
  std::string_view name;  // empty for a placeholder
  NidNameForm form = NidNameForm::kNamed;
};

// The rows, modules in byte order of their names and NIDs ascending within a
// module, no key twice.
std::span<const NidNameRow> nid_name_rows();

// The function name a row gives its key.
std::string nid_row_function_name(const NidNameRow& row);

// Adds every row to the runtime's name table, in row order (a present key
// takes the row's name). Called once at start-up, after the HLE profile and
// the title hooks and before the platform and media installers, whose names
// then win.
void install_nid_names(Runtime& runtime);

}  // namespace tervalo
