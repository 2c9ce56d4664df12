#pragma once

// The IoFileMgrForUser handlers through which the game reads its data, the
// UMD drive status, device control, and how they join the profile.
//
// Every handler takes its arguments in a0..a3 and t0..t1 and answers in v0
// (sceIoLseek in v0/v1). SCE codes the guest sees:
//   0x80010002  no such file or directory, the host open failed, or a path
//               that would leave the disc root ("[io] rejected path" once)
//   0x80010009  unknown descriptor of the needed kind, or an unmapped buffer
//   0x80010016  invalid argument: seek target, whence, stat record, devctl
//   0x8001001E  a write open: the disc is a read-only file system
// A path string without a NUL in its first 256 bytes, or outside guest
// memory, ends the run in sceIoOpen and sceIoGetstat (128 bytes for the
// device name of sceIoDevctl); sceIoDopen answers 0x80010002 instead.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace tervalo {

inline constexpr uint32_t kIoErrorNotFound = 0x80010002;
inline constexpr uint32_t kIoErrorBadDescriptor = 0x80010009;
inline constexpr uint32_t kIoErrorInvalid = 0x80010016;
inline constexpr uint32_t kIoErrorReadOnly = 0x8001001E;
inline constexpr uint32_t kUmdDriveStat = 0x32;  // medium present, ready

// Services of the layers above that the handlers call. Null: not installed.
struct IoLinks {
  // The PC settings bridge sees every PSP path sceIoOpen opens, and the host
  // path of a disc file opened by sector.
  void (*note_file_open)(Runtime& runtime, AllegrexContext& live,
                         const std::string& path) = nullptr;
  // The frame timing: host nanoseconds of each read while
  // TERVALO_FRAME_TIME_DIAG is set.
  void (*add_io_ns)(int64_t nanoseconds) = nullptr;
};
// The one instance; a test resets it with `io_links() = {};`.
IoLinks& io_links();

// a0 PSP path, a1 flags (low two bits: 1 read; 2 and 3 write, refused).
void sceIoOpen(Runtime& runtime, AllegrexContext& context);
// a0 descriptor, a1 buffer, a2 count: v0 = bytes read. A read on a virtual
// disc range hands the processor over (marl::io_handoff_yield).
void sceIoRead(Runtime& runtime, AllegrexContext& context);
// a0 descriptor, a2/a3 signed 64-bit offset, t0 whence: v0/v1 the position,
// or an error sign-extended (v1 = 0xFFFFFFFF).
void sceIoLseek(Runtime& runtime, AllegrexContext& context);
// a0 descriptor, a1 signed 32-bit offset, a2 whence.
void sceIoLseek32(Runtime& runtime, AllegrexContext& context);
void sceIoClose(Runtime& runtime, AllegrexContext& context);
void sceIoDopen(Runtime& runtime, AllegrexContext& context);
// a0 descriptor, a1 352-byte entry: v0 1, 0 at the end, or an error.
void sceIoDread(Runtime& runtime, AllegrexContext& context);
void sceIoDclose(Runtime& runtime, AllegrexContext& context);
// a0 PSP path, a1 88-byte record; times in the host's local time zone.
void sceIoGetstat(Runtime& runtime, AllegrexContext& context);
// a0 device name, a1 command, a2/a3 input and length, t0/t1 output and length.
void sceIoDevctl(Runtime& runtime, AllegrexContext& context);
void sceUmdGetDriveStat(Runtime& runtime, AllegrexContext& context);

// The component's lookup and reset: a fresh table at the file-system step,
// the memory-stick word at the tables step.
HleHandler io_handler(Runtime& runtime, std::string_view function, marl::Variant variant);
void reset_io(Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);

// Enters the file handlers as the io component and answers the module
// manager's descriptor question. Call before the profile is installed.
void install_io_services();

}  // namespace tervalo
