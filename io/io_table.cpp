/*
 * Holds the file handlers' process-wide state in function-local statics, built on first call and
 * returned by reference so that callers change the one instance.
 */
#include "io/io_table.h"

#include "runtime/environment.h"

namespace tervalo {

IoTable& io_table() {
  static IoTable table;
  return table;
}

bool is_module_file_descriptor(int32_t descriptor) {
  const IoTable& table = io_table();
  return table.open_files.count(descriptor) != 0 ||
         table.empty_raw_descriptors.count(descriptor) != 0;
}

IoDiagnostics read_io_diagnostics() {
  // Filled by position: reordering the fields of IoDiagnostics would tie switches to the wrong
  // variables.
  return {env_exists("TERVALO_IO_DIAG"), env_exists("TERVALO_DISC_READ_DIAG"),
          env_exists("TERVALO_UMD_STREAM_DIAG"), env_exists("TERVALO_FRAME_TIME_DIAG")};
}

IoReported& io_reported() {
  static IoReported reported;
  return reported;
}

IoDiagnostics& io_diagnostics() {
  static IoDiagnostics diagnostics = read_io_diagnostics();
  return diagnostics;
}

}  // namespace tervalo
