#pragma once

// The HLE layer: what the game's translated code meets when it calls into the
// PSP operating system. One host handler per PSP function, registered under
// its module and NID; a scheduler that runs every guest thread on the one
// emulation thread against a virtual clock.
//   profile.h            marl::install_profile: resets, start thread, hooks
//   handler_table.h      the handler tables as data, components and their
//                        lookups, the installer's steps
//   scheduler.h          thread records, ready rule, switching, blocking,
//                        thread end, returns through addresses 0 and 4
//   scheduler_clock.h    virtual clock, tick, delays, timed waits, preemption
//   dispatch_hooks.h     the per-dispatch hook and the frozen-clock guard
//   guest_printf.h       the kernel printf formatter
//   stdio.h              sceKernelPrintf and the StdioForUser descriptors
//   platform_services.h  kestrin::install_platform_services
// Depends on the runtime core only; the components above it (I/O, GE,
// display, audio and media, diagnostics) plug in through provide_component
// and SchedulerLinks. Main thread only unless a declaration says otherwise.

#include "hle/dispatch_hooks.h"
#include "hle/guest_printf.h"
#include "hle/handler_table.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "hle/stdio.h"
