#pragma once

// The file services of the PSP file API: guest paths under the runtime's host
// root, the virtual disc of raw sectors, override files, the file handlers,
// and the I/O hand-off they use (save data and dialog state join them here).
//   psp_paths.h          PSP path to host path, case matching, raw-sector paths
//   disc_sector_map.h    the virtual disc: sector ranges of the listed files
//   file_overrides.h     KESTRIN_OVERRIDE_ROOT replacement files
//   io_table.h           descriptors, listings, ranges, cached disc streams,
//                        read_disc_bytes
//   file_handlers.h      the IoFileMgrForUser handlers, sceUmdGetDriveStat,
//                        the io component and its links
//   disc_read_summary.h  the disc-read counters and their exit line
// Depends on hle/ (scheduler, hand-off, handler table), platform/ and
// runtime/. Main thread only unless a declaration says otherwise.

#include "io/disc_read_summary.h"
#include "io/disc_sector_map.h"
#include "io/file_handlers.h"
#include "io/file_overrides.h"
#include "io/io_table.h"
#include "io/psp_paths.h"
