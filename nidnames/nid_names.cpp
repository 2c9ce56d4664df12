#include "nidnames/nid_names.h"

namespace tervalo {

std::span<const NidNameRow> nid_name_rows() { return {}; }

void install_nid_names(Runtime& runtime) {
  NidNameTable& table = runtime.nid_names();
  for (const NidNameRow& row : nid_name_rows()) {
    table.add(std::string(row.module), row.nid, std::string(row.name));
  }
}

}  // namespace tervalo
