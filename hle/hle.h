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
//   dispatch_hooks.h     the per-dispatch hook, the frozen-clock guard, the
//                        I/O hand-off and the collision-probe lines
//   guest_printf.h       the kernel printf formatter
//   stdio.h              sceKernelPrintf and the StdioForUser descriptors
//   thread_handlers.h    the thread manager handlers
//   kernel_names.h       names of the kernel objects a guest creates
//   memory_allocation.h  partitions, named blocks, fixed pools, thread stacks
//   sync_objects.h       semaphores and event flags
//   callbacks.h          kernel callbacks, GE callback queues, async frames
//   event_stall_report.h the report printed when an event poll stalls
//   platform_services.h  kestrin::install_platform_services
//   system_time.h        system time and the libc time functions
//   rtc.h                the real-time clock and date conversions
//   sub_interrupts.h     the sub-interrupt handler table
//   module_manager.h     module manager and utility-module stand-ins
// Depends on the runtime core only; the components above it (I/O, GE,
// display, audio and media, diagnostics) plug in through provide_component
// and SchedulerLinks. Main thread only unless a declaration says otherwise.

#include "hle/callbacks.h"
#include "hle/dispatch_hooks.h"
#include "hle/event_stall_report.h"
#include "hle/guest_printf.h"
#include "hle/handler_table.h"
#include "hle/kernel_names.h"
#include "hle/memory_allocation.h"
#include "hle/module_manager.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "hle/rtc.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "hle/stdio.h"
#include "hle/sub_interrupts.h"
#include "hle/sync_objects.h"
#include "hle/system_time.h"
#include "hle/thread_handlers.h"
