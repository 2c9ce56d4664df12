// The translated kernel programs of guest/programs/hle, run end to end on the
// installed profile: each prints, through sceKernelPrintf, what a game would
// see of threads, semaphores and event flags, and callbacks. The transcripts
// follow from the kernel's documented behaviour step by step (the comments
// give the reasoning where it is not plain); no clock tick is installed, so
// virtual time moves only when every thread waits and at each callback check.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_hle_hello/program.h"
#include "e2e_hle_kernel_callbacks/program.h"
#include "e2e_hle_kernel_console/program.h"
#include "e2e_hle_kernel_preemption/program.h"
#include "e2e_hle_kernel_sync/program.h"
#include "e2e_hle_kernel_threads/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "hle/scheduler_clock.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

struct KernelProgram {
  const char* module;
  void (*register_program)(tervalo::Runtime&);
  uint32_t load_base;
};

// Loads, installs the profile and the platform services, runs from the entry; returns what was printed.
// With `tick`, the scheduler's clock tick is configured as the launcher does
// it (every 256 counted events by default).
std::string run(const KernelProgram& program, std::string* stop_reason, bool tick = false) {
  hle_test::reset_process_state();
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(program.module);
  const tervalo::RelocationSummary relocations = executable.load(runtime, program.load_base);
  EXPECT_EQ(0u, relocations.invalid);
  EXPECT_EQ(0u, relocations.unsupported);
  program.register_program(runtime);
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);  // sceKernelPrintf
  if (tick) marl::configure_scheduler_clock();
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(program.load_base), 2000000);
  *stop_reason = runtime.stop_reason();
  hle_test::reset_process_state();
  return testing::internal::GetCapturedStderr();
}

// Thread ids in order of creation: urgent 1, lazy 2, sleeper 3, slow 4,
// ping 5, pong 6, napper 7, victim 8, watcher 9, the probes 10 and 11.
constexpr char kThreadsTranscript[] =
    "[psp] main: id 0 priority 32\n"
    "[psp] create errors 80020194 80020193 80020193\n"
    // Priority 16 outranks the caller (32): it runs inside the start call.
    "[psp] echo 1: 6 bytes \"hello\" at priority 16\n"
    "[psp] started 1: 0, exit status 42\n"
    "[psp] lazy 2 not run yet: 800201a4\n"
    "[psp] echo 2: 5 bytes \"lazy\" at priority 48\n"
    "[psp] lazy ended: 0, exit status 35\n"
    "[psp] delete 0, again 80020198\n"
    // The sleeper runs while main delays 100 us.
    "[psp] sleeper sleeps\n"
    "[psp] wake sleeper: 0\n"
    "[psp] sleeper woke with 0\n"
    "[psp] sleeper ended: 0, exit status 55\n"
    "[psp] two wake-ups let two sleeps return: 0 0; one more cancelled: 1\n"
    // At 100 us main waits 1000 us for a thread that delays 5000 us: the
    // clock jumps to 1100 and the wait times out. The second wait (deadline
    // 11100) ends when the thread returns at 5100: 6000 us are left.
    "[psp] wait 1000 us: 800201a8, left 0, after 1000 us\n"
    "[psp] slow done at 5100 us\n"
    "[psp] wait 10000 us: 0, left 6000, exit status 9\n"
    // Main (now 24) yields to its equals and each rotation passes the turn on.
    "[psp] ping round 0\n"
    "[psp] pong round 0\n"
    "[psp] main after its turn\n"
    "[psp] ping round 1\n"
    "[psp] pong round 1\n"
    "[psp] ping and pong ended: 0 0\n"
    "[psp] priority errors 80020193 80020198 80020193, back to 32\n"
    "[psp] suspend 0, again 800201a3\n"
    "[psp] main delayed 100 us at 5200 us\n"
    "[psp] resume 0, again 800201a5\n"
    "[psp] napper ran at 5200 us\n"
    "[psp] sleeper sleeps\n"
    "[psp] terminate 0, victim now 80020198, self 80020197\n"
    "[psp] watcher saw 800201ac\n"
    // The first probe's stack went back to the carve area, so the second
    // probe is carved at the same place.
    "[psp] probes 10 and 11 on one stack: yes; first probe now 80020198\n";

// Waiters are threads 1 to 9 in order of creation; flags 1536..1540 are the
// five poll cases, so the waited flag is 1541.
constexpr char kSyncTranscript[] =
    "[psp] sema 768, initial above maximum 800201b0\n"
    "[psp] signal 6: 80020199, wait 6: 800201bd, poll 1: 800201ad\n"
    "[psp] sema waiter 2 wanting 1: 00000000\n"
    "[psp] signal 2: 0\n"
    "[psp] sema waiter 1 wanting 3: 00000000\n"
    "[psp] signal 2 more: 0\n"
    "[psp] poll 1 after both: 800201ad\n"
    "[psp] sema waiter 3 wanting 5: 800201b5\n"
    "[psp] sema waiter 4 wanting 5: 800201b5\n"
    "[psp] delete sema: 0\n"
    "[psp] poll 5 for 5 mode 00: 00000000 saw 5 left 5\n"
    "[psp] poll 5 for 3 mode 00: 800201af saw 5 left 5\n"
    "[psp] poll 5 for 3 mode 01: 00000000 saw 5 left 5\n"
    "[psp] poll 5 for 3 mode 21: 00000000 saw 5 left 4\n"
    "[psp] poll 5 for 1 mode 10: 00000000 saw 5 left 0\n"
    "[psp] flag 1541: no bits 800201b1, bad mode 800201b1, unknown 8002019a\n"
    "[psp] flag waiter 5 bits 1 mode 11: 00000000 saw 1\n"
    "[psp] set 1: 0\n"
    "[psp] pattern 0\n"
    "[psp] flag waiter 6 bits 1 mode 00: 00000000 saw 3\n"
    "[psp] flag waiter 7 bits 2 mode 20: 00000000 saw 3\n"
    "[psp] set 3: 0\n"
    "[psp] pattern 1\n"
    "[psp] cleared: 0\n"
    // A deletion writes the pattern of that moment to each result word.
    "[psp] flag waiter 8 bits 4 mode 00: 800201b5 saw 0\n"
    "[psp] flag waiter 9 bits 4 mode 00: 800201b5 saw 0\n"
    "[psp] delete flag: 0\n"
    "[psp] set after delete: 8002019a\n";

// Every check takes 25 us of virtual time.
constexpr char kCallbacksTranscript[] =
    "[psp] callbacks 512 513\n"
    "[psp] callback A: count 1 argument 7 on thread 0\n"
    "[psp] callback B: count 3 argument 3 on thread 0\n"
    "[psp] checks 1 1 0 took 75 us\n"
    "[psp] callback B: count 1 argument 99 on thread 0\n"
    "[psp] check inside a callback: 0\n"
    "[psp] check: 1\n"
    "[psp] unknown 800201a1 800201a1, delete 0, check 0\n"
    // The notification readies main (more urgent) at its waiting call, which
    // runs the callback and waits again.
    "[psp] notifier 1 notifies\n"
    "[psp] callback B: count 1 argument 42 on thread 0\n"
    "[psp] notifier 1 ends\n"
    "[psp] wait with callbacks: 0, exit status 5\n";

TEST(KernelPrograms, ThreadsTranscript) {
  std::string stop;
  EXPECT_EQ(kThreadsTranscript,
            run({HLE_KERNEL_THREADS_MODULE, e2e_hle_kernel_threads::register_program,
                 e2e_hle_kernel_threads::kLoadBase},
                &stop));
  EXPECT_EQ("All PSP threads completed", stop);
}

TEST(KernelPrograms, SyncTranscript) {
  std::string stop;
  EXPECT_EQ(kSyncTranscript, run({HLE_KERNEL_SYNC_MODULE, e2e_hle_kernel_sync::register_program,
                                   e2e_hle_kernel_sync::kLoadBase},
                                  &stop));
  EXPECT_EQ("All PSP threads completed", stop);
}

TEST(KernelPrograms, CallbacksTranscript) {
  std::string stop;
  EXPECT_EQ(kCallbacksTranscript,
            run({HLE_KERNEL_CALLBACKS_MODULE, e2e_hle_kernel_callbacks::register_program,
                 e2e_hle_kernel_callbacks::kLoadBase},
                &stop));
  EXPECT_EQ("All PSP threads completed", stop);
}

// The results a console gives, where they differ from the published kernel
// behaviour as first built: timeouts honoured, deletions with the console's
// code, its count and priority codes, a new thread's FPU, partition blocks
// reused, the tick conversions and the time zone.
constexpr char kConsoleTranscript[] =
    // Nothing signals the first wait; a thread of priority 40 signals the
    // second after delaying 300 us. A timeout word of 0 fails at once and
    // writes nothing.
    "[psp] sema wait of 1000 us: 800201a8, word 0, after 1000 us\n"
    "[psp] sema wait granted: 00000000, word 700, after 300 us\n"
    "[psp] flag wait of 1000 us: 800201a8, word 0, saw 8\n"
    "[psp] flag wait of 0 us: 800201a8, word 0, saw ffffffff\n"
    "[psp] sema waiter 1: 800201b5\n"
    "[psp] sema waiter 2: 800201b5\n"
    "[psp] sema waiter 3: 800201b5\n"
    "[psp] delete sema: 0\n"
    "[psp] flag waiter 1: 800201b5, saw 0\n"
    "[psp] flag waiter 2: 800201b5, saw 0\n"
    "[psp] flag waiter 3: 800201b5, saw 0\n"
    "[psp] delete flag: 0\n"
    // A count of 0 or less is refused before the uid is looked up.
    "[psp] poll 2 of 1: 800201ad, poll 0: 800201bd, poll -1: 800201bd\n"
    "[psp] poll unknown for 0: 800201bd, for 1: 80020199\n"
    "[psp] wait 0: 800201bd, wait 3 of maximum 2: 800201bd\n"
    "[psp] rotate 7: 80020193, 0x78: 80020193, 1: 80020193, 0: 0, 8: 0, 0x77: 0\n"
    "[psp] new thread: f0 7f800001, all 32 alike: yes, fcr31 00000e00\n"
    // Every round reuses the range the round before freed.
    "[psp] 10000 rounds of 256 KiB: 0 failures, level at resident + 1000\n"
    "[psp] partition 1: 800200d6, 3: 800200d6, 7: 800200d2, no name: 80020001\n"
    "[psp] utc to local: 0, 63087424496000789, next 1122334455667788\n"
    "[psp] local to utc: 0, 63087424496000789, next 1122334455667788\n"
    "[psp] clock at zone 540: moved by the zone\n"
    "[psp] clock at zone -300: moved by the zone\n"
    "[psp] clock at zone 0: moved by the zone\n";

TEST(KernelPrograms, ConsoleTranscript) {
  std::string stop;
  EXPECT_EQ(kConsoleTranscript,
            run({HLE_KERNEL_CONSOLE_MODULE, e2e_hle_kernel_console::register_program,
                 e2e_hle_kernel_console::kLoadBase},
                &stop));
  EXPECT_EQ("All PSP threads completed", stop);
}

// The step function of the preemption program, computed here.
uint32_t preemption_result() {
  uint32_t value = 0x12345678;
  for (uint32_t i = 0; i < 100000; ++i) {
    value ^= value << 13;
    value ^= value >> 17;
    value ^= value << 5;
    value += i * 0x9E3779B9u;
  }
  return value;
}

// With the clock tick on, translated code is interrupted between counted
// calls: a more urgent thread whose delay ends runs at the next tick, one of
// equal priority does not, and the computation's result is unchanged.
TEST(KernelPrograms, TickPreemptsABusyThreadOnlyForAMoreUrgentOne) {
  test_support::ScopedEnv interval("TERVALO_TIME_TICK_DISPATCHES", std::nullopt);
  std::string stop;
  char result[16];
  std::snprintf(result, sizeof result, "%08x", preemption_result());
  EXPECT_EQ(std::string("[psp] urgent ran inside the computation: yes\n"
                        "[psp] urgent woke within a tick of its deadline: yes\n"
                        "[psp] equal thread ran before main blocked: no\n"
                        "[psp] equal thread saw the computation done: yes\n"
                        "[psp] result ") +
                result + ", again without interruptions " + result + "\n",
            run({HLE_KERNEL_PREEMPTION_MODULE, e2e_hle_kernel_preemption::register_program,
                 e2e_hle_kernel_preemption::kLoadBase},
                &stop, true));
  EXPECT_EQ("All PSP threads completed", stop);
}

// hello prints from the start thread (uid 0), computes through a table of
// function pointers (3 squared, 4 cubed: 64 is 4 mod 6) and a float scale of
// 1.5, delays, and returns from its thread: the last thread has ended.
TEST(KernelPrograms, HelloPrintsAndReturns) {
  std::string stop;
  EXPECT_EQ(
      "[psp] hello from thread 0\n"
      "[psp] square(3) = 9 (mod 6: three)\n"
      "[psp] cube(4) = 64 (mod 6: four)\n"
      "[psp] scaled = 96\n",
      run({HLE_HELLO_MODULE, e2e_hle_hello::register_program, e2e_hle_hello::kLoadBase}, &stop));
  EXPECT_EQ("All PSP threads completed", stop);
}

}  // namespace
