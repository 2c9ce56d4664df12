#pragma once

// The profile's module manager: stand-ins that pretend to load a module from
// an open file. A load records a module uid (from 1024, never reused within
// an installation) and reads nothing; starting and stopping only flip a flag,
// and no guest code runs. The codecs such modules stand for are implemented
// by the host. In the program's start-up order the media installer replaces
// these four handlers; the game reaches them only where the profile is used
// without it.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace marl {

inline constexpr uint32_t kErrorUnknownModule = 0x8002012E;
inline constexpr uint32_t kErrorBadDescriptor = 0x80010009;
inline constexpr uint32_t kFirstModuleUid = 1024;

struct LoadedModule {
  bool started = false;
};

struct ModuleTable {
  uint32_t next_uid = kFirstModuleUid;
  std::unordered_map<uint32_t, LoadedModule> modules;
};

// The one instance; replaced whenever the profile is installed.
ModuleTable& module_table();

// What the module manager asks of the file layer above this library, which
// sets the link at start-up.
struct ModuleLinks {
  // True when `descriptor` is an open file or an empty raw-sector descriptor
  // (not a virtual-disc range, not a directory). Null: no descriptor is
  // open, so every load is rejected.
  bool (*is_module_file)(int32_t descriptor) = nullptr;
};
// The one instance; a test resets it with `module_links() = {};`.
ModuleLinks& module_links();

// ---- ModuleMgrForUser: result in v0; TERVALO_IO_DIAG prints "[module] ..." ----

// a0 descriptor: v0 = the new uid, or 0x80010009 when the descriptor is not
// a module file.
void sceKernelLoadModuleByID(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// a0 uid, a3 status address or 0 (0 written there when mapped): v0 = uid.
void sceKernelStartModule(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// a0 uid, a3 status address as above: v0 = 0.
void sceKernelStopModule(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// a0 uid: the record removed; v0 = 0.
// Each of the three gives 0x8002012E for an unknown uid.
void sceKernelUnloadModule(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup (handlers by PSP name) and reset (a fresh table at
// the kernel-object step).
tervalo::HleHandler module_handler(tervalo::Runtime& runtime, std::string_view function,
                                   Variant variant);
void reset_modules(tervalo::Runtime& runtime, ProfileStep step, uint32_t heap_start);

}  // namespace marl
