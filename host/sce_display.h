#pragma once

// The sceDisplay module: mode and framebuffer, the vblank count and phase of
// virtual time, and the four vblank waits, which all run the vblank hub
// (vblank_hub.h). Pointers are checked with GuestMemory::is_mapped (4 bytes);
// an unmapped one gives 0x800200D3, a bad argument 0x80000107.
//
// Main thread only.

#include <cstdint>
#include <string_view>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace tervalo {

inline constexpr uint32_t kErrorInvalidArgument = 0x80000107;
inline constexpr uint32_t kErrorInvalidPointer = 0x800200D3;

// One vblank period of virtual time, and the part of it counted as the
// blank (sceDisplayIsVblank).
inline constexpr uint64_t kVblankPeriodUs = 16'683;
inline constexpr uint64_t kVblankBlankUs = 730;

// a0 mode (0), a1 width 1..480, a2 height 1..272; else 0x80000107 and nothing
// changes. TERVALO_DISPLAY_DIAG (read each call): "[display] mode=0 <w>x<h>".
void sceDisplaySetMode(Runtime& runtime, AllegrexContext& context);
// Stores mode, width, height through the non-zero pointers a0..a2, in order;
// the first unmapped one ends the call with 0x800200D3.
void sceDisplayGetMode(Runtime& runtime, AllegrexContext& context);
// a0 address, a1 stride, a2 format, a3 sync. Checks in order: a non-zero
// unmapped address (0x800200D3); a non-zero stride below the width or above
// 2048, a format above 3, a sync above 1 (0x80000107). Nothing is stored on
// failure. TERVALO_DISPLAY_DIAG: "[display] framebuffer=0x... stride=..
// format=.. sync=..".
void sceDisplaySetFrameBuf(Runtime& runtime, AllegrexContext& context);
// a3 >= 2 gives 0x80000107; else stores address, stride, format through the
// non-zero pointers a0..a2 like sceDisplayGetMode.
void sceDisplayGetFrameBuf(Runtime& runtime, AllegrexContext& context);
// f0 = 59.94006 (bits 0x426FC29F).
void sceDisplayGetFramePerSec(Runtime& runtime, AllegrexContext& context);
// v0 = virtual time in microseconds * 60 / 1,000,000, truncated to 32 bits.
void sceDisplayGetVcount(Runtime& runtime, AllegrexContext& context);
// v0 = 1 while virtual time modulo 16,683 is at most 730, else 0.
void sceDisplayIsVblank(Runtime& runtime, AllegrexContext& context);

// The display component: its lookup (handlers by PSP name; the four waits
// are the vblank hub) and reset (the frame limiter's anchor at the loose-words
// step; the display state, the vblank counter and the frame-time bookkeeping
// at the display step, which also links the scheduler to the vblank counter).
HleHandler display_handler(Runtime& runtime, std::string_view function, marl::Variant variant);
void reset_display(Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);

// Enters the display component in the profile's tables. Call once at
// start-up, before marl::install_profile.
void provide_display_component();

}  // namespace tervalo
