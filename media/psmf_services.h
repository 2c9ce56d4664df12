#pragma once

// The title's module-loading and PSMF movie services (ModuleMgrForUser and
// scePsmf). The game loads the PSP's PSMF.PRX from its disc, starts it and
// reads movie headers through two of its functions; the module's guest code
// never runs. The one supported file is recognised by name, size and
// SHA-256, recorded as a loaded module, and the two functions are done on the
// host from the header in guest memory. Any other module load stops the run.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/runtime.h"

namespace kestrin {

// What identifies the supported PSMF.PRX; a title setting carried with the
// program identity. Empty values accept no file.
struct PsmfModuleIdentity {
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// The header summary scePsmfSetPsmf records (eight words).
struct PsmfStreamInfo {
  uint32_t header_address = 0;
  uint32_t version_code = 0;  // 15, 31, 47, 63 for "0012".."0015"
  uint32_t stream_offset = 0;
  uint32_t stream_size = 0;
  uint32_t entries = 0;
  uint32_t video_streams = 0;
  uint32_t atrac_streams = 0;
  uint32_t pcm_streams = 0;
};

// Shared by the seven handlers the installer registers.
struct MediaState {
  PsmfModuleIdentity identity;
  uint32_t next_module_uid = 4096;
  std::unordered_map<uint32_t, bool> modules;  // uid -> started
  std::unordered_map<uint32_t, PsmfStreamInfo> psmf_streams;  // by header address
};

// Parses the 2048-byte PSMF header at `address`; throws tervalo::Error with
// "PSMF header crosses guest memory boundary", "Invalid PSMF magic",
// "Unsupported PSMF version", "Invalid PSMF stream directory" or
// "Unsupported PSMF stream descriptor".
PsmfStreamInfo parse_guest_psmf_header(tervalo::Runtime& runtime, uint32_t address);

// Creates one MediaState and registers sceKernelLoadModule,
// sceKernelLoadModuleByID, sceKernelStartModule, sceKernelStopModule,
// sceKernelUnloadModule, scePsmfSetPsmf and scePsmfGetNumberOfSpecificStreams,
// replacing the profile's module handlers. Called last among the installers.
// Without an identity no module load is accepted. Returns the state.
std::shared_ptr<MediaState> install_psmf_services(tervalo::Runtime& runtime,
                                                  const PsmfModuleIdentity& identity = {});

}  // namespace kestrin
